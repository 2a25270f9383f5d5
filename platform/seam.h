// The platform seam: every device, module-loader and file-system access of
// the player and of _clokka passes through these calls. On the console they
// are the plain system calls; on the host the console's fixed paths resolve
// inside KESK_ROOT and "/dev/..." reaches the stand-ins of platform/host.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// The console's register window lies at physical address 0xC0000000, a
// mapping offset that a 32-bit off_t cannot name: the build asks for 64-bit
// file offsets on every target.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

int kesk_open(const char* path, int flags, mode_t mode = 0);
int kesk_close(int fd);
ssize_t kesk_read(int fd, void* buf, size_t count);
ssize_t kesk_write(int fd, const void* buf, size_t count);
off_t kesk_lseek(int fd, off_t offset, int whence);
int kesk_ioctl(int fd, unsigned long request, void* arg);
void* kesk_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int kesk_munmap(void* addr, size_t length);
int kesk_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);
int kesk_fcntl(int fd, int cmd, long arg = 0);

// The output the player was started for, as its display-mode words name it:
// disp_mode 1 "lcd", 2 "monitor", 3 "tv" with tv_standard 0 NTSC, else PAL.
// The console's launcher has set the output up before the player starts, so
// on the console nothing is done; the host console shows that output from
// now on, unless KESK_DISPLAY chose one. Called before anything reads the
// display registers.
void kesk_display_output(int disp_mode, int tv_standard);

// Runs the kernel module loader for `module` ("/sbin/modprobe <module>" on
// the console); returns its exit status, or -1 when it could not run.
int kesk_run_module_loader(const char* module);

// The real path of a console path: "/mnt/...", "/usr/kesk/..." lie inside
// KESK_ROOT on the host; any other path is returned as it is.
std::string kesk_path(const char* console_path);

int kesk_access(const char* path, int mode);
int kesk_stat(const char* path, struct stat* st);
// What an open descriptor is; a descriptor of a device reports a character
// device.
int kesk_fstat(int fd, struct stat* st);
// `name` within the folder open as `dirfd`, as fstatat does (`flags`
// AT_SYMLINK_NOFOLLOW looks at a link itself).
int kesk_fstatat(int dirfd, const char* name, struct stat* st, int flags);
FILE* kesk_fopen(const char* path, const char* mode);
DIR* kesk_opendir(const char* path);
int kesk_scandir(const char* path, struct dirent*** namelist,
                 int (*filter)(const struct dirent*),
                 int (*compar)(const struct dirent**, const struct dirent**));
int kesk_rename(const char* from, const char* to);
int kesk_unlink(const char* path);
int kesk_mkdir(const char* path, mode_t mode);

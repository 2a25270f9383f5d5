// Console back end: the seam is the system itself.
#include "platform/seam.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Each wrapper hands its arguments straight to the system call of the same name and returns that
// call's result, with errno set as the call left it.
int kesk_open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int kesk_close(int fd) { return close(fd); }
ssize_t kesk_read(int fd, void* buf, size_t count) { return read(fd, buf, count); }
ssize_t kesk_write(int fd, const void* buf, size_t count) { return write(fd, buf, count); }
off_t kesk_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
// The request travels as unsigned long and arg as an untyped pointer, whatever the request
// expects.
int kesk_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
void* kesk_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}
int kesk_munmap(void* addr, size_t length) { return munmap(addr, length); }
int kesk_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  return select(nfds, r, w, e, timeout);
}
// The third fcntl argument is passed as a long, which covers both flag values and descriptor
// numbers.
int kesk_fcntl(int fd, int cmd, long arg) { return fcntl(fd, cmd, arg); }

// The console needs no output switching here, so the call does nothing.
void kesk_display_output(int, int) {}

// Runs modprobe through the shell with the module name appended as given.
int kesk_run_module_loader(const char* module) {
  std::string command = std::string("/sbin/modprobe ") + module;
  int status = system(command.c_str());
  // The result is -1 when system itself fails; otherwise it is the command's exit status.
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// Console paths are used unchanged on the console.
std::string kesk_path(const char* console_path) { return console_path; }
int kesk_access(const char* path, int mode) { return access(path, mode); }
int kesk_stat(const char* path, struct stat* st) { return stat(path, st); }
int kesk_fstat(int fd, struct stat* st) { return fstat(fd, st); }
int kesk_fstatat(int dirfd, const char* name, struct stat* st, int flags) { return fstatat(dirfd, name, st, flags); }
FILE* kesk_fopen(const char* path, const char* mode) { return fopen(path, mode); }
DIR* kesk_opendir(const char* path) { return opendir(path); }
int kesk_scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
                 int (*compar)(const struct dirent**, const struct dirent**)) {
  return scandir(path, namelist, filter, compar);
}
int kesk_rename(const char* from, const char* to) { return rename(from, to); }
int kesk_unlink(const char* path) { return unlink(path); }
int kesk_mkdir(const char* path, mode_t mode) { return mkdir(path, mode); }

// Host back end of the seam. Console paths under "/mnt/" and "/usr/kesk/"
// resolve inside KESK_ROOT; every "/dev/..." path reaches a stand-in of
// host_devices and never a device of the PC (unknown ones fail with ENOENT).
#include "platform/seam.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/host/device.h"

namespace {

struct Instance {
  const HostDevice* dev;
  void* state;
  int flags;
};

std::mutex instances_mutex;
std::map<int, Instance> instances;  // by descriptor
thread_local int call_flags;        // of the read or write running on this thread

// The files opened for reading (the player's streams: the movie or sound
// file it plays), by descriptor, with the order they were opened in, for
// the window's title.
struct OpenFile {
  // Taken from the ever-rising files_opened counter, so the largest order is the most recently
  // opened file.
  uint64_t order;
  std::string console_path;
};
std::mutex files_mutex;
std::map<int, OpenFile> open_files;
uint64_t files_opened;

// Only read-only regular files are noted. A descriptor number that is reused simply replaces its
// old entry.
void note_open_file(int fd, const char* path, int flags) {
  struct stat st;
  if ((flags & O_ACCMODE) != O_RDONLY || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(files_mutex);
  open_files[fd] = OpenFile{++files_opened, path};
}

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

bool is_device_path(const char* path) { return starts_with(path, "/dev/"); }

// host_devices and each device's paths list both end in null. The first device that lists the
// exact path wins.
const HostDevice* find_device(const char* path) {
  for (const HostDevice* const* d = host_devices; *d; ++d)
    for (const char* const* p = (*d)->paths; *p; ++p)
      if (strcmp(*p, path) == 0) return *d;
  return nullptr;
}

// Copies the instance under the lock, so the device call that follows runs without holding the
// mutex.
bool lookup(int fd, Instance* out) {
  std::lock_guard<std::mutex> lock(instances_mutex);
  auto it = instances.find(fd);
  if (it == instances.end()) return false;
  *out = it->second;
  return true;
}

int64_t monotonic_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A path outside "/dev/" can still name a device of the PC: "//dev/mem",
// a link to /dev/tty0, "/mnt/../../dev/fb0" under a shallow KESK_ROOT.
// Those are refused (EACCES), so that only stand-ins answer for devices.
bool names_pc_device(const std::string& real) {
  char resolved[PATH_MAX];
  // An existing path is judged by where it really resolves. It counts as a PC device if it
  // resolves under /dev/ or is a character or block device.
  if (realpath(real.c_str(), resolved)) {
    struct stat st;
    return starts_with(resolved, "/dev/") ||
           (stat(resolved, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)));
  }
  // Not there: judged by the folder it would be in.
  const size_t slash = real.find_last_of('/');
  // "/mnt/x/new.txt" is judged by "/mnt/x/"; a bare name with no slash is judged by the current
  // folder.
  const std::string dir = slash == std::string::npos ? "." : real.substr(0, slash + 1);
  // A folder that cannot be resolved either means the open will fail anyway, so it is not refused
  // here.
  if (!realpath(dir.c_str(), resolved)) return false;
  return strcmp(resolved, "/dev") == 0 || starts_with(resolved, "/dev/");
}

bool refuse_pc_device(const std::string& real) {
  if (!names_pc_device(real)) return false;
  errno = EACCES;
  return true;
}

// A device that is absent answers ENOENT whatever is asked of it.
const HostDevice* present_device(const char* path) {
  const HostDevice* dev = find_device(path);
  // A device with no present operation is always present.
  if (!dev || (dev->present && !dev->present(dev->state))) return nullptr;
  return dev;
}

}  // namespace

int64_t host_console_us() {
  // The first call fixes the origin, so the console clock reads 0 at that moment.
  static const int64_t origin = monotonic_us();
  return monotonic_us() - origin;
}

// Truncated to 32 bits, so it wraps after 2^32 ms, about 49.7 days.
uint32_t host_console_ms() { return uint32_t(host_console_us() / 1000); }

int host_call_flags() { return call_flags; }

// Returns the console path of the most recently opened file that is still open, or an empty string
// when none is.
std::string host_played_file() {
  std::lock_guard<std::mutex> lock(files_mutex);
  const OpenFile* last = nullptr;
  for (const auto& [fd, file] : open_files)
    if (!last || file.order > last->order) last = &file;
  return last ? last->console_path : std::string();
}

// Resets the device even when it is absent. -1 only means the path is unknown.
int host_device_reset(const char* path) {
  const HostDevice* dev = find_device(path);
  if (!dev) return -1;
  if (dev->reset) dev->reset(dev->state);
  return 0;
}

const char* host_root() {
  // Worked out once: KESK_ROOT, otherwise $HOME/.kesk-root, otherwise ./.kesk-root when HOME is
  // empty or unset.
  static const std::string root = [] {
    const char* env = getenv("KESK_ROOT");
    if (env && *env) return std::string(env);
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.kesk-root";
  }();
  return root.c_str();
}

std::string kesk_path(const char* console_path) {
  // Maps "/mnt/a" to root + "/mnt/a". "/mntx" does not match and, like every other path, is
  // returned unchanged.
  if (starts_with(console_path, "/mnt/") || strcmp(console_path, "/mnt") == 0 ||
      starts_with(console_path, "/usr/kesk/") || strcmp(console_path, "/usr/kesk") == 0)
    return std::string(host_root()) + console_path;
  return console_path;
}

int kesk_open(const char* path, int flags, mode_t mode) {
  if (!is_device_path(path)) {
    const std::string real = kesk_path(path);
    // The check runs on the mapped path, because that is the one actually opened.
    if (refuse_pc_device(real)) return -1;
    const int fd = open(real.c_str(), flags, mode);
    if (fd >= 0) note_open_file(fd, path, flags);
    return fd;
  }
  const HostDevice* dev = present_device(path);
  if (!dev) {
    errno = ENOENT;
    return -1;
  }
  void* state = dev->open(dev->state, flags);
  // A null state is the device refusing the open; errno is whatever the device left.
  if (!state) return -1;
  // A descriptor of our own (no device behind it) gives the instance a
  // number that cannot clash with a real file's.
  int fd = eventfd(0, EFD_CLOEXEC);
  if (fd < 0) {
    // Saves errno so the device's close cannot overwrite the eventfd error.
    int err = errno;
    if (dev->close) dev->close(state);
    errno = err;
    return -1;
  }
  // Registered last, so a descriptor only reaches the table once its device is open.
  std::lock_guard<std::mutex> lock(instances_mutex);
  instances[fd] = Instance{dev, state, flags};
  return fd;
}

int kesk_close(int fd) {
  {
    std::lock_guard<std::mutex> lock(files_mutex);
    // Dropped first, so a closed file stops counting for host_played_file even if close fails.
    open_files.erase(fd);
  }
  Instance inst;
  {
    std::lock_guard<std::mutex> lock(instances_mutex);
    auto it = instances.find(fd);
    if (it == instances.end()) return close(fd);
    inst = it->second;
    instances.erase(it);
  }
  // The device's close runs outside the lock, after the entry is gone, so no other call can reach
  // that state any more.
  if (inst.dev->close) inst.dev->close(inst.state);
  return close(fd);
}

ssize_t kesk_read(int fd, void* buf, size_t count) {
  Instance inst;
  if (!lookup(fd, &inst)) return read(fd, buf, count);
  if (!inst.dev->read) {
    errno = EINVAL;
    return -1;
  }
  call_flags = inst.flags;
  return inst.dev->read(inst.state, buf, count);
}

ssize_t kesk_write(int fd, const void* buf, size_t count) {
  Instance inst;
  if (!lookup(fd, &inst)) return write(fd, buf, count);
  if (!inst.dev->write) {
    errno = EINVAL;
    return -1;
  }
  call_flags = inst.flags;
  return inst.dev->write(inst.state, buf, count);
}

off_t kesk_lseek(int fd, off_t offset, int whence) {
  Instance inst;
  if (!lookup(fd, &inst)) return lseek(fd, offset, whence);
  errno = ESPIPE;
  return -1;
}

int kesk_ioctl(int fd, unsigned long request, void* arg) {
  Instance inst;
  if (!lookup(fd, &inst) || !inst.dev->ioctl) {
    // The host's own descriptors take no console requests.
    errno = ENOTTY;
    return -1;
  }
  return inst.dev->ioctl(inst.state, request, arg);
}

void* kesk_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  Instance inst;
  if (!lookup(fd, &inst)) return mmap(addr, length, prot, flags, fd, offset);
  if (!inst.dev->mmap) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return inst.dev->mmap(inst.state, addr, length, prot, flags, offset);
}

int kesk_munmap(void* addr, size_t length) { return munmap(addr, length); }

int kesk_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
  // Stand-ins are polled through their ready operation, the real
  // descriptors through select, in short rounds until one is ready.
  const int64_t deadline = timeout ? monotonic_us() + timeout->tv_sec * 1000000LL + timeout->tv_usec : -1;
  fd_set want_r, want_w, want_e;
  FD_ZERO(&want_r);
  FD_ZERO(&want_w);
  FD_ZERO(&want_e);
  if (r) want_r = *r;
  if (w) want_w = *w;
  if (e) want_e = *e;
  for (;;) {
    fd_set got_r, got_w, got_e, real_r, real_w, real_e;
    FD_ZERO(&got_r);
    FD_ZERO(&got_w);
    FD_ZERO(&got_e);
    FD_ZERO(&real_r);
    FD_ZERO(&real_w);
    FD_ZERO(&real_e);
    int ready = 0, real_max = 0;
    for (int fd = 0; fd < nfds; ++fd) {
      bool wr = FD_ISSET(fd, &want_r), ww = FD_ISSET(fd, &want_w), we = FD_ISSET(fd, &want_e);
      if (!wr && !ww && !we) continue;
      Instance inst;
      if (!lookup(fd, &inst)) {
        if (wr) FD_SET(fd, &real_r);
        if (ww) FD_SET(fd, &real_w);
        if (we) FD_SET(fd, &real_e);
        real_max = fd + 1;
        continue;
      }
      if (wr && (!inst.dev->ready || inst.dev->ready(inst.state, 0))) FD_SET(fd, &got_r), ++ready;
      if (ww && (!inst.dev->ready || inst.dev->ready(inst.state, 1))) FD_SET(fd, &got_w), ++ready;
    }
    int64_t now = monotonic_us();
    int64_t wait_us = ready ? 0 : 1000;
    if (deadline >= 0) wait_us = std::min<int64_t>(wait_us, std::max<int64_t>(0, deadline - now));
    timeval tv{time_t(wait_us / 1000000), suseconds_t(wait_us % 1000000)};
    int n = select(real_max, &real_r, &real_w, &real_e, &tv);
    // A select error, including an interruption, ends the call with -1 and select's errno.
    if (n < 0) return -1;
    for (int fd = 0; fd < real_max; ++fd) {
      if (FD_ISSET(fd, &real_r)) FD_SET(fd, &got_r), ++ready;
      if (FD_ISSET(fd, &real_w)) FD_SET(fd, &got_w), ++ready;
      if (FD_ISSET(fd, &real_e)) FD_SET(fd, &got_e), ++ready;
    }
    if (ready || (deadline >= 0 && monotonic_us() >= deadline)) {
      if (r) *r = got_r;
      if (w) *w = got_w;
      if (e) *e = got_e;
      return ready;
    }
  }
}

int kesk_fcntl(int fd, int cmd, long arg) {
  // The lock is held for the whole call, the pass-through to fcntl included.
  std::lock_guard<std::mutex> lock(instances_mutex);
  auto it = instances.find(fd);
  if (it == instances.end()) return fcntl(fd, cmd, arg);
  switch (cmd) {
    case F_GETFL:
      return it->second.flags;
    case F_SETFL:  // as the kernel does, the access mode stays
      // With O_RDWR open and arg O_WRONLY | O_NONBLOCK, the flags become O_RDWR | O_NONBLOCK.
      it->second.flags = (it->second.flags & O_ACCMODE) | (int(arg) & ~O_ACCMODE);
      return 0;
    case F_GETFD:
    case F_SETFD:  // close-on-exec belongs to the descriptor itself
      return fcntl(fd, cmd, arg);
    default:
      errno = EINVAL;
      return -1;
  }
}

// The first device whose module name matches gets its load_module call.
int kesk_run_module_loader(const char* module) {
  // Nothing is run: loading a module brings its stand-in device.
  for (const HostDevice* const* d = host_devices; *d; ++d) {
    if ((*d)->module && strcmp((*d)->module, module) == 0) {
      if ((*d)->load_module) (*d)->load_module((*d)->state);
      return 0;
    }
  }
  return 1;  // as modprobe does for a module it cannot find
}

int kesk_access(const char* path, int mode) {
  if (!is_device_path(path)) return access(kesk_path(path).c_str(), mode);
  if (present_device(path)) return 0;
  errno = ENOENT;
  return -1;
}

int kesk_stat(const char* path, struct stat* st) {
  if (!is_device_path(path)) return stat(kesk_path(path).c_str(), st);
  if (!present_device(path)) {
    errno = ENOENT;
    return -1;
  }
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0666;
  return 0;
}

int kesk_fstat(int fd, struct stat* st) {
  Instance inst;
  if (!lookup(fd, &inst)) return fstat(fd, st);
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0666;
  return 0;
}

// Passed straight through: the name is relative to dirfd and is not mapped.
int kesk_fstatat(int dirfd, const char* name, struct stat* st, int flags) {
  return fstatat(dirfd, name, st, flags);
}

FILE* kesk_fopen(const char* path, const char* mode) {
  if (is_device_path(path)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string real = kesk_path(path);
  if (refuse_pc_device(real)) return nullptr;
  return fopen(real.c_str(), mode);
}

DIR* kesk_opendir(const char* path) {
  if (is_device_path(path)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string real = kesk_path(path);
  if (refuse_pc_device(real)) return nullptr;
  return opendir(real.c_str());
}

int kesk_scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
                 int (*compar)(const struct dirent**, const struct dirent**)) {
  if (is_device_path(path)) {
    errno = ENOENT;
    return -1;
  }
  const std::string real = kesk_path(path);
  if (refuse_pc_device(real)) return -1;
  return scandir(real.c_str(), namelist, filter, compar);
}

// These three map their paths and call the host directly, with no device check.
int kesk_rename(const char* from, const char* to) {
  return rename(kesk_path(from).c_str(), kesk_path(to).c_str());
}

int kesk_unlink(const char* path) { return unlink(kesk_path(path).c_str()); }

int kesk_mkdir(const char* path, mode_t mode) { return mkdir(kesk_path(path).c_str(), mode); }

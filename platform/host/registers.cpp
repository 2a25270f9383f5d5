/*
 * Provides the console chip's 64 KiB register window as memory that several processes can share.
 * The window is a file mapped into each process. The first user creates the file, filled with a
 * console's reset values, through a temporary file that is linked into place. If that file cannot
 * be made, an anonymous memfd gives this process registers of its own. window() builds the mapping
 * lazily on first use. Reads and writes are single 16-bit sequentially consistent atomics. The PLL
 * helpers convert between a clock in MHz and the FPLL register code.
 */
#include "platform/host/registers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/host/device.h"

namespace {

constexpr uint32_t CRYSTAL_HZ = 7372800;

struct Window {
  int fd = -1;
  uint16_t* regs = nullptr;
};

// Reset values: the PLL at the normal clock, the display controller not interlaced, and a 320 x
// 240 display, since the size registers hold size minus one. Every other register is zero.
void fill_initial(uint16_t* regs) {
  memset(regs, 0, HOST_REG_SIZE);
  regs[HOST_REG_FPLL / 2] = host_pll_for_mhz(HOST_CLOCK_NORMAL_MHZ);
  regs[HOST_REG_DPC_CNTL / 2] = 0;
  regs[HOST_REG_DPC_X_MAX / 2] = 320 - 1;
  regs[HOST_REG_DPC_Y_MAX / 2] = 240 - 1;
}

// Makes the backing file whole before anyone can see it: written aside and
// linked into place, so that two processes starting together never read a
// half-written window and neither overwrites the other's registers.
int open_backing_file() {
  std::string dir = std::string(host_root()) + "/.host";
  // mkdir errors are ignored here; if the folder is missing, the open below fails and the caller
  // falls back.
  mkdir(host_root(), 0755);
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/registers";
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int t = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (t >= 0) {
      static uint16_t initial[HOST_REG_SIZE / 2];
      fill_initial(initial);
      // Only a completely written temporary file is linked. link fails when the name already
      // exists, so the first process to finish wins, and every process then opens that one file.
      bool ok = write(t, initial, HOST_REG_SIZE) == ssize_t(HOST_REG_SIZE);
      close(t);
      if (ok) link(tmp.c_str(), path.c_str());  // loses quietly to a faster process
      unlink(tmp.c_str());
    }
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  struct stat st;
  // A shorter existing file is grown to the full window size, and the new bytes read as zero.
  // Otherwise the mapping would reach past the end of the file.
  if (fstat(fd, &st) != 0 || (st.st_size < off_t(HOST_REG_SIZE) && ftruncate(fd, HOST_REG_SIZE) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A function-local static, so the window is built once, on first use, even when several threads
// race to it. regs stays null if every mapping fails, and then reads return 0 and writes are
// dropped.
Window& window() {
  static Window w = [] {
    Window w;
    w.fd = open_backing_file();
    if (w.fd < 0) {
      // Registers private to this process are better than none.
      fprintf(stderr, "host console: register window file under %s/.host cannot be made (%s); registers are not shared\n",
              host_root(), strerror(errno));
      // Mapped MAP_SHARED like the file, so host_registers_fd can still hand out this descriptor.
      // It starts from the same reset values.
      w.fd = memfd_create("kesk-registers", MFD_CLOEXEC);
      if (w.fd < 0 || ftruncate(w.fd, HOST_REG_SIZE) != 0) return w;
      void* p = mmap(nullptr, HOST_REG_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, w.fd, 0);
      if (p == MAP_FAILED) return w;
      w.regs = static_cast<uint16_t*>(p);
      fill_initial(w.regs);
      return w;
    }
    void* p = mmap(nullptr, HOST_REG_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, w.fd, 0);
    if (p != MAP_FAILED) w.regs = static_cast<uint16_t*>(p);
    return w;
  }();
  return w;
}

// The offset must be even and inside the window, which keeps offset / 2 below 0x8000 entries.
bool valid(uint32_t offset) { return offset < HOST_REG_SIZE && offset % 2 == 0; }

}  // namespace

int host_registers_fd() { return window().fd; }

uint16_t host_reg_read(uint32_t offset) {
  uint16_t* regs = window().regs;
  if (!regs || !valid(offset)) return 0;
  return __atomic_load_n(&regs[offset / 2], __ATOMIC_SEQ_CST);
}

void host_reg_write(uint32_t offset, uint16_t value) {
  uint16_t* regs = window().regs;
  if (!regs || !valid(offset)) return;
  __atomic_store_n(&regs[offset / 2], value, __ATOMIC_SEQ_CST);
}

uint16_t host_pll_for_mhz(unsigned mhz) {
  // m = mhz * 3 MHz / crystal, truncated: 200 MHz gives 600000000 / 7372800 = 81. The code stores
  // m - 8 = 73 in bits 15..8 and P-code 1 in bits 7..2, giving 0x4904.
  uint32_t m = uint32_t(uint64_t(mhz) * 1000000u * 3u / CRYSTAL_HZ);
  return uint16_t((((m - 8) << 8) & 0xFF00) | 0x0004);
}

unsigned host_mhz_of_pll(uint16_t value) {
  // Decodes the register: p = P-code + 2 and m = M-code + 8. For 0x4904, p = 3 and m = 81, so 81 *
  // 7372800 / 3 = 199065600 Hz, which rounds to 199.
  uint64_t p = ((value & 0xFC) >> 2) + 2;
  uint64_t m = (value >> 8) + 8;
  return unsigned((m * CRYSTAL_HZ / p + 500000) / 1000000);
}

void host_registers_set_display(int width, int height, bool interlaced) {
  // Read-modify-write of the control register changes only the interlace bit and keeps the others.
  uint16_t cntl = host_reg_read(HOST_REG_DPC_CNTL);
  cntl = interlaced ? cntl | HOST_DPC_INTERLACE : cntl & ~HOST_DPC_INTERLACE;
  host_reg_write(HOST_REG_DPC_CNTL, cntl);
  host_reg_write(HOST_REG_DPC_X_MAX, uint16_t(width - 1));
  // An interlaced height counts both fields: 480 interlaced stores 239, while 240 progressive also
  // stores 239.
  host_reg_write(HOST_REG_DPC_Y_MAX, uint16_t((interlaced ? height / 2 : height) - 1));
}

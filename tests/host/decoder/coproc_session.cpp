/*
 * Builds the 16-bit-field command records the decoder tests send and drives one coprocessor
 * session through the kesk_ seam. open maps the window from /dev/mem and then opens /dev/dualcpu.
 * setup sends INIT and the six INIT_BUF records, each followed by a status read. load fills the
 * window before each RUN. A per-process console root is set up in the environment before any of
 * this runs.
 */
#include "tests/host/decoder/coproc_session.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/devices/coproc_window.h"
#include "platform/seam.h"
#include "tests/support/media.h"

namespace {

// Every test process gets a console root of its own before the host
// console first looks for one.
const bool root_set = [] {
  // Runs at static initialisation; mkdir failing because scratch already exists is ignored, and
  // KESK_ROOT is only set when mkdtemp has filled in the X's.
  std::string base = std::string(KESK_BUILD_DIR) + "/scratch";
  mkdir(base.c_str(), 0755);
  std::string dir = base + "/decoder-root-XXXXXX";
  if (mkdtemp(dir.data())) setenv("KESK_ROOT", dir.c_str(), 1);
  return true;
}();

}  // namespace

// Each value goes low byte first and is cut to 16 bits: 0x1234 gives 34 12.
Record fields16(std::initializer_list<unsigned> values) {
  Record r;
  for (unsigned v : values) {
    r.push_back(uint8_t(v));
    r.push_back(uint8_t(v >> 8));
  }
  return r;
}

// The inverse of fields16 for one field; offset counts bytes.
unsigned field16(const uint8_t* rec, int offset) { return rec[offset] | rec[offset + 1] << 8; }

Record init_record(unsigned width, unsigned height, unsigned codec) {
  // The second field is 1 only for codec 311, and the same flag is sent as div3_mode in RUN and
  // RELEASE.
  return fields16({1, codec == 311, width, height, codec, 0x0000, 0x0228, 0x200, 0x2F0, 0x2E0, 0x220, 0, 0x230,
                   0x300, 4, 2});
}

Record init_buf_record(int b) {
  const HostFrameBuffer& fb = host_frame_buffers[b];
  return fields16({16, fb.group, fb.index, fb.y, fb.cb, fb.cr});
}

Record run_record(unsigned div3_mode) { return fields16({2, div3_mode, 0, 0, 0, 0, 0x0000, 0x0200}); }

Record release_record(unsigned div3_mode) { return fields16({4, div3_mode}); }

// Matching is case-sensitive, so each tag is listed in both cases; any other tag gives 0.
unsigned codec_of_tag(const std::string& tag) {
  static const struct {
    const char* tag;
    unsigned codec;
  } table[] = {{"DIV3", 311}, {"div3", 311}, {"DIVX", 500}, {"divx", 500}, {"DX50", 500},
               {"dx50", 500}, {"XVID", 900}, {"xvid", 900}, {"FFDS", 500}, {"ffds", 500}};
  for (const auto& e : table)
    if (tag == e.tag) return e.codec;
  return 0;
}

bool CoprocSession::open() {
  (void)root_set;
  mem = kesk_open("/dev/mem", O_RDWR | O_SYNC);
  if (mem < 0) return false;
  // When a later step fails, handles opened earlier stay set and close, which the destructor
  // calls, releases them.
  void* p = kesk_mmap(nullptr, HOST_COPROC_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, mem, HOST_COPROC_PHYS);
  if (p == MAP_FAILED) return false;
  window = static_cast<uint8_t*>(p);
  dev = kesk_open("/dev/dualcpu", O_RDWR);
  return dev >= 0;
}

void CoprocSession::close() {
  if (dev >= 0) kesk_close(dev);
  if (window) kesk_munmap(window, HOST_COPROC_SIZE);
  if (mem >= 0) kesk_close(mem);
  // Resetting the handles makes a second close, and the destructor after an explicit close, do
  // nothing.
  dev = mem = -1;
  window = nullptr;
}

int CoprocSession::send(unsigned long request, const Record& rec) {
  Record copy = rec;  // the driver must not depend on the caller's record staying put
  return kesk_ioctl(dev, request, copy.data());
}

bool CoprocSession::status(uint8_t out[32]) { return kesk_read(dev, out, 32) == 32; }

bool CoprocSession::setup(unsigned width, unsigned height, unsigned codec) {
  uint8_t st[32];
  // Each command must be accepted with 1 and answered with a 32-byte status; setup stops at the
  // first failure.
  if (send(IOCTL_INIT, init_record(width, height, codec)) != 1 || !status(st)) return false;
  for (int b = 0; b < 6; ++b)
    if (send(IOCTL_INIT_BUF, init_buf_record(b)) != 1 || !status(st)) return false;
  return true;
}

void CoprocSession::load(const std::vector<uint8_t>& frame) {
  // An empty frame copies nothing, so the 2048 zero bytes then start at the beginning of the
  // window.
  if (!frame.empty()) memcpy(window, frame.data(), frame.size());
  memset(window + frame.size(), 0, 2048);
}

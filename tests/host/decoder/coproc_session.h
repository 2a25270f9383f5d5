// What the decoder tests share: a console root of their own, the command
// records as the console's driver takes them, and a session that maps the
// coprocessor window and talks to /dev/dualcpu through the seam, as the
// player does.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using Record = std::vector<uint8_t>;

// Little-endian 16-bit fields.
Record fields16(std::initializer_list<unsigned> values);
unsigned field16(const uint8_t* rec, int offset);

constexpr unsigned long IOCTL_INIT = 0x40206401, IOCTL_INIT_BUF = 0x400C6402, IOCTL_RUN = 0x40106403,
                        IOCTL_RELEASE = 0x40046404;

Record init_record(unsigned width, unsigned height, unsigned codec);
Record init_buf_record(int buffer);
Record run_record(unsigned div3_mode);
Record release_record(unsigned div3_mode);

// The codec number of a compression tag, 0 when the firmware has none.
unsigned codec_of_tag(const std::string& tag);

struct CoprocSession {
  int mem = -1, dev = -1;
  uint8_t* window = nullptr;  // the player's mapping of the 16 MiB window

  ~CoprocSession() { close(); }
  bool open();
  void close();
  int send(unsigned long request, const Record& rec);
  // Reads one status record; false when the read does not give 32 bytes.
  bool status(uint8_t out[32]);
  // INIT and the six INIT_BUF, each answered.
  bool setup(unsigned width, unsigned height, unsigned codec);
  // Puts a compressed frame and its 2048 zero bytes into the data buffer.
  void load(const std::vector<uint8_t>& frame);
};

// stderr of `fn`, for the driver's log lines.
template <typename Fn>
std::string stderr_of(Fn fn);

#include <gtest/gtest.h>
template <typename Fn>
std::string stderr_of(Fn fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// A scripted decoder driver, post-processor and framebuffers behind the
// seam calls of the coprocessor path, recording every request, so that the
// sequences it sends can be compared with the drivers' tables byte for byte.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

struct Request {
  std::string device;  // "dualcpu", "vpp", "fb0", "fb1"
  unsigned long request;
  std::vector<uint8_t> record;  // the record's bytes (empty for a value)
  uintptr_t value;              // the argument when it is a value
};

struct FakeCoproc {
  // Script.
  int dualcpu_missing_opens = 0;  // opens of the decoder device that fail first
  bool module_loader_brings_driver = true;
  int refuse_init = 0;           // INIT requests refused before one is taken
  int refuse_release = 0;        // RELEASE requests refused before one is taken
  bool vpp_missing = false;
  bool fb_control_fails = false;
  int vpp_busy_polls = 2;        // 0x760B answers 1 this many times per picture
  std::deque<std::vector<uint8_t>> statuses;  // status records for reads; empty: read fails

  // What happened.
  std::vector<Request> requests;
  std::vector<std::string> opened;
  int module_loads = 0;
  int window_writes_seen = 0;
  std::vector<uint8_t> window;  // the 16 MiB coprocessor window
  std::vector<uint8_t> overlay; // fb1 memory, 320 x 240 RGB565
};

extern FakeCoproc fake;
void fake_reset();

// A status record: code, more, pictures, then up to two plane triples.
std::vector<uint8_t> status_record(unsigned code, unsigned more, unsigned pictures,
                                   std::initializer_list<unsigned> planes = {});
// The requests sent to one device, in order.
std::vector<Request> requests_to(const std::string& device);

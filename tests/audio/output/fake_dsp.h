// A scriptable OSS sound card and mixer behind the seam calls the output
// driver makes, so that its arithmetic can be checked against any card.
#pragma once

#include <string>
#include <vector>

struct FakeDsp {
  // What the card offers.
  bool open_fails = false;
  bool has_ospace = true;
  bool has_odelay = true;
  bool has_blksize = true;
  bool writable = true;     // select reports the card writable
  int writable_bytes = -1;  // select turns false after this many bytes (-1: never)
  int fragsize = 4096, fragments = 16, fragstotal = 16;
  int queued = 0;             // GETODELAY answer
  int fmt_answer = 0;         // SETFMT answer (0: the requested format)
  int stereo_answer = -1;     // STEREO answer (-1: the requested value)
  int channels_answer = 0;    // CHANNELS answer (0: the requested count)
  int blksize = 2048;
  // The mixer.
  bool mixer_present = true;
  int devmask = 1 << 4;  // "pcm"
  int mixer_value = 0x3232;
  bool eq_fails = false;

  // What the driver did.
  std::vector<std::string> opened;       // paths
  std::vector<unsigned long> dsp_calls;  // ioctl requests on the card
  std::vector<unsigned long> mixer_calls;
  std::vector<int> setfmt_requests;
  std::vector<unsigned char> written;
  std::vector<int> write_sizes;
  int mixer_written = -1;
  int eq_setting = -1;
  int open_fds = 0;
  int flags_at_open = 0;
  int last_setfl = -1;
  bool cloexec = false;
};

extern FakeDsp fake;

void fake_reset();
int count_calls(const std::vector<unsigned long>& calls, unsigned long request);

// libFuzzer target: any bytes as a subtitle file, read under the reader's
// settings (merging, text clean-up, recoding, a name marking UTF-8, the
// frame rate) taken from its last byte, then looked up at every moment and
// stepped through. Seeds: tests/fuzz/seeds/subtitles.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/ql_msg.h"
#include "subtitles/subreader.h"

namespace {

// The memory file under two names, so that the name's suffix can vary.
struct Names {
  int fd = -1;
  std::string plain, utf;
  Names() {
    fd = memfd_create("kesk-fuzz-subreader", 0);
    const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    const std::string base = "/tmp/kesk-fuzz-subreader-" + std::to_string(getpid());
    plain = base + ".srt";
    utf = base + ".utf";
    unlink(plain.c_str());
    unlink(utf.c_str());
    if (symlink(target.c_str(), plain.c_str()) != 0 || symlink(target.c_str(), utf.c_str()) != 0) fd = -1;
  }
};

void check(const SubtitleData* d) {
  if (d->count <= 0 || !d->subtitles) __builtin_trap();
  for (int i = 0; i < d->count; ++i) {
    const Subtitle& s = d->subtitles[i];
    if (s.lines < 0 || s.lines > SUB_MAX_TEXT) __builtin_trap();
    for (int l = 0; l < SUB_MAX_TEXT; ++l) {
      if ((l < s.lines) != (s.text[l] != nullptr)) __builtin_trap();
      // Recoding can triple a 999-byte line.
      if (s.text[l] && strlen(s.text[l]) > 3 * 999) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Names names;
  static bool quiet = (ql_msg_set_level(-1), true);
  (void)quiet;
  if (names.fd < 0 || ftruncate(names.fd, 0) != 0) return 0;
  if (size && pwrite(names.fd, data, size, 0) != (ssize_t)size) return 0;

  static char cp949[] = "CP949";
  static const float rates[] = {25.0f, 23.976f, 0.0f, 1000.0f};
  const uint8_t k = size ? data[size - 1] : 0;
  suboverlap_enabled = k % 3;
  sub_no_text_pp = (k >> 2) & 1;
  sub_cp = (k >> 3) & 1 ? cp949 : nullptr;
  const std::string& path = (k >> 4) & 1 ? names.utf : names.plain;
  const float fps = rates[(k >> 5) & 3];

  SubtitleData* d = sub_read_file(path.c_str(), fps);
  if (d) {
    check(d);
    sub_fps = fps;
    current_sub = 0;
    vo_sub = nullptr;
    nosub_range_start = nosub_range_end = -1;
    const uint32_t last = d->subtitles[d->count - 1].end;
    const uint32_t step = last / 300 + 1;
    for (uint64_t key = 0; key <= uint64_t(last) + step; key += step) find_sub(d, int(key));
    for (int64_t key = int64_t(last) + step; key >= -5; key -= int64_t(step) * 7) find_sub(d, int(key));
    for (int move : {1, 1, -1, 5, -20, 100}) step_sub(d, float(k), move);
    vo_sub = nullptr;
    sub_delay = 0;
    sub_free(d);
  }
  return 0;
}

// Any bytes as a subtitle file beside a movie: read in each timing (frames
// at a few rates), then looked up at every moment from before its first
// entry to past its last, forwards and backwards, as the video thread does.
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/ql_msg.h"
#include "subtitles/subreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = [] {
    ql_msg_set_level(MSGL_STATUS);
    return memfd_create("kesk-fuzz-sub", 0);
  }();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  static const float rates[] = {25.0f, 23.976f, 0.0f};
  for (float fps : rates) {
    SubtitleData* subs = sub_read_file(path, fps);
    if (!subs) continue;
    if (subs->count < 0 || (subs->count > 0 && !subs->subtitles)) __builtin_trap();
    for (int i = 0; i < subs->count; i++) {
      const Subtitle& s = subs->subtitles[i];
      if (s.lines < 0 || s.lines > SUB_MAX_TEXT) __builtin_trap();
    }
    const uint32_t last = subs->count ? subs->subtitles[subs->count - 1].end : 0;
    const uint32_t step = last / 200 + 1;
    for (uint64_t key = 0; key <= uint64_t(last) + step; key += step) find_sub(subs, int(key));
    for (int64_t key = int64_t(last) + step; key >= 0; key -= int64_t(step) * 7) find_sub(subs, int(key));
    sub_free(subs);
  }
  return 0;
}

// Any text as the codec table's text form: it is loaded or refused without
// harm, and a loaded table answers look-ups, selections and its listing and
// is released when the built-in table comes back.
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/ql_msg.h"
#include "config/codec-cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = [] {
    ql_msg_set_level(MSGL_STATUS);
    return memfd_create("kesk-fuzz-codecs", 0);
  }();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  if (parse_codec_cfg(path)) {
    for (int audio = 0; audio < 2; audio++) {
      int count = 0;
      CodecEntry* list = codecs_list(audio, &count);
      // Every tag the table names leads back to an entry, and a chain of
      // entries for one tag ends.
      for (int i = 0; i < count; i++) {
        for (int t = 0; t < CODECS_MAX_FOURCC && list[i].fourcc[t] != 0xFFFFFFFF; t++) {
          uint32_t map = 0;
          int steps = 0;
          for (CodecEntry* e = find_codec(list[i].fourcc[t], &map, nullptr, audio); e && steps <= count;
               e = find_codec(list[i].fourcc[t], &map, e, audio))
            steps++;
          if (steps == 0 || steps > count) __builtin_trap();
        }
      }
      if (count) select_codec(list[count - 1].name, audio);
      list_codecs(audio);
      codecs_reset_selection(audio);
    }
  }
  all_codec_register();
  return 0;
}

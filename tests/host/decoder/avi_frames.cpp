#include "tests/host/decoder/avi_frames.h"

#include <stdio.h>
#include <string.h>

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Reader {
  std::vector<uint8_t> data;
  int stream = 0, video_stream = -1;
  AviVideo* out;

  // Walks the chunks in [begin, end).
  void walk(size_t begin, size_t end) {
    for (size_t at = begin; at + 8 <= end;) {
      const uint8_t* c = &data[at];
      uint32_t size = le32(c + 4);
      size_t body = at + 8, next = body + size + (size & 1);
      if (body + size > end) return;
      if (memcmp(c, "LIST", 4) == 0 && size >= 4) {
        walk(body + 4, body + size);
      } else if (memcmp(c, "strh", 4) == 0 && size >= 8) {
        if (memcmp(&data[body], "vids", 4) == 0 && video_stream < 0) video_stream = stream;
        ++stream;
      } else if (memcmp(c, "strf", 4) == 0 && video_stream == stream - 1 && out->width == 0 && size >= 20) {
        out->width = int(le32(&data[body + 4]));
        out->height = int(le32(&data[body + 8]));
        out->tag.assign(reinterpret_cast<const char*>(&data[body + 16]), 4);
      } else if (video_stream >= 0 && c[0] == '0' + video_stream / 10 && c[1] == '0' + video_stream % 10 &&
                 c[2] == 'd' && (c[3] == 'c' || c[3] == 'b')) {
        out->frames.emplace_back(&data[body], &data[body] + size);
      }
      at = next;
    }
  }
};

// The VOP start code 00 00 01 B6 at or after `from`; npos when none.
size_t next_vop(const std::vector<uint8_t>& f, size_t from) {
  for (size_t i = from; i + 4 <= f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6) return i;
  return std::string::npos;
}

bool is_b_vop(const std::vector<uint8_t>& f) {
  size_t v = next_vop(f, 0);
  return v != std::string::npos && v + 4 < f.size() && (f[v + 4] >> 6) == 2;
}

}  // namespace

bool read_avi_video(const std::string& path, AviVideo* out) {
  *out = AviVideo();
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return false;
  Reader r;
  r.out = out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) r.data.insert(r.data.end(), buf, buf + n);
  fclose(fp);
  if (r.data.size() < 12 || memcmp(&r.data[0], "RIFF", 4) != 0 || memcmp(&r.data[8], "AVI ", 4) != 0) return false;
  r.walk(12, r.data.size());
  return r.video_stream >= 0 && out->width > 0;
}

std::vector<std::vector<uint8_t>> pack_b_frames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<std::vector<uint8_t>> packed;
  for (const auto& f : frames) {
    if (!packed.empty() && is_b_vop(f)) packed.back().insert(packed.back().end(), f.begin(), f.end());
    else packed.push_back(f);
  }
  return packed;
}

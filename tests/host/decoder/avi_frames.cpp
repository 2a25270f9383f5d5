/*
 * Reads a whole AVI file into memory, walks its RIFF chunks and collects the first video stream's
 * size, compression tag and chunks in file order. While walking, Reader also records the offsets
 * of the header fields and lists that rewrite_avi_video needs. rewrite_avi_video uses them to
 * patch the tag, rebuild the movie list with new chunks, and fix idx1 and the RIFF size. The pack
 * functions regroup MPEG-4 frames by moving each B-VOP into the frame before it. The second pack
 * function also leaves a not-coded VOP in the B-VOP's place and puts a user-data record into the
 * first frame.
 */
#include "tests/host/decoder/avi_frames.h"

#include <stdio.h>
#include <string.h>

namespace {

// Little-endian, as every RIFF size and BITMAPINFOHEADER field is stored; example bytes 10 00 00
// 00 give 16.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

void append32(std::vector<uint8_t>& v, uint32_t x) {
  v.resize(v.size() + 4);
  put32(v, v.size() - 4, x);
}

// One pass over one file; `stream` counts the strh headers seen so far, so it is the index of the
// next stream, and video_stream keeps the first one whose type is vids.
struct Reader {
  std::vector<uint8_t> data;
  int stream = 0, video_stream = -1;
  AviVideo* out;
  // Where the writer changes things: the video stream's handler (strh) and
  // compression (strf) fields, the movie list and idx1 (0: none).
  size_t handler_at = 0, compression_at = 0, movi_at = 0, idx1_at = 0;

  // A stream's data chunks are named by its two-digit decimal index then dc or db: stream 0 gives
  // 00dc, stream 12 gives 12db.
  bool is_video_chunk(const uint8_t* c) const {
    return video_stream >= 0 && c[0] == '0' + video_stream / 10 && c[1] == '0' + video_stream % 10 && c[2] == 'd' &&
           (c[3] == 'c' || c[3] == 'b');
  }

  // Walks the chunks in [begin, end).
  void walk(size_t begin, size_t end) {
    // A chunk is only read when its 8-byte header fits; bodies are padded to even length, so a
    // size of 5 moves on by 8 + 6.
    for (size_t at = begin; at + 8 <= end;) {
      const uint8_t* c = &data[at];
      uint32_t size = le32(c + 4);
      size_t body = at + 8, next = body + size + (size & 1);
      // A chunk that claims more bytes than its parent holds ends the walk of this level.
      if (body + size > end) return;
      if (memcmp(c, "LIST", 4) == 0 && size >= 4) {
        // Only the first movi list is remembered; every LIST is entered, so headers inside nested
        // lists are found as well.
        if (memcmp(&data[body], "movi", 4) == 0 && !movi_at) movi_at = at;
        walk(body + 4, body + size);
      } else if (memcmp(c, "strh", 4) == 0 && size >= 8) {
        // The handler field follows the 4-byte stream type inside strh.
        if (memcmp(&data[body], "vids", 4) == 0 && video_stream < 0) {
          video_stream = stream;
          handler_at = body + 4;
        }
        ++stream;
      } else if (memcmp(c, "strf", 4) == 0 && video_stream == stream - 1 && out->width == 0 && size >= 20) {
        out->width = int(le32(&data[body + 4]));
        out->height = int(le32(&data[body + 8]));
        out->tag.assign(reinterpret_cast<const char*>(&data[body + 16]), 4);
        compression_at = body + 16;
      } else if (memcmp(c, "idx1", 4) == 0) {
        idx1_at = at;
      } else if (is_video_chunk(c)) {
        out->frames.emplace_back(&data[body], &data[body] + size);
      }
      at = next;
    }
  }
};

// The VOP start code 00 00 01 B6 at or after `from`; npos when none.
size_t next_vop(const std::vector<uint8_t>& f, size_t from) {
  // Plain byte scan; a start code split over the end of `f` is not found.
  for (size_t i = from; i + 4 <= f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6) return i;
  return std::string::npos;
}

bool is_b_vop(const std::vector<uint8_t>& f) {
  size_t v = next_vop(f, 0);
  // vop_coding_type is the top two bits of the byte after the start code, and 2 means B; a start
  // code with no byte behind it is not a B-VOP.
  return v != std::string::npos && v + 4 < f.size() && (f[v + 4] >> 6) == 2;
}


// `out` is reset first, so a failed read leaves it empty; success needs both a video stream and a
// width above zero.
bool read_into(const std::string& path, Reader* r, AviVideo* out) {
  *out = AviVideo();
  r->out = out;
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) r->data.insert(r->data.end(), buf, buf + n);
  fclose(fp);
  if (r->data.size() < 12 || memcmp(&r->data[0], "RIFF", 4) != 0 || memcmp(&r->data[8], "AVI ", 4) != 0) return false;
  r->walk(12, r->data.size());
  return r->video_stream >= 0 && out->width > 0;
}

}  // namespace

bool read_avi_video(const std::string& path, AviVideo* out) {
  Reader r;
  return read_into(path, &r, out);
}

bool rewrite_avi_video(const std::string& from, const std::string& to, const std::string& tag,
                       const std::vector<std::vector<uint8_t>>& frames) {
  Reader r;
  AviVideo v;
  // One replacement frame is needed for each video chunk found, and a movi list must exist.
  if (!read_into(from, &r, &v) || tag.size() != 4 || !r.movi_at || v.frames.size() != frames.size()) return false;
  const std::vector<uint8_t>& d = r.data;
  // Everything before the movie list is copied unchanged; the handler and compression offsets lie
  // in that part, so the tag can be patched in the copy.
  std::vector<uint8_t> out(d.begin(), d.begin() + long(r.movi_at));
  memcpy(&out[r.handler_at], tag.data(), 4);
  memcpy(&out[r.compression_at], tag.data(), 4);
  // The movie list, chunk by chunk, with the new video chunks.
  const size_t list = out.size(), movi_end = r.movi_at + 8 + le32(&d[r.movi_at + 4]);
  // The LIST header and its movi type, 12 bytes; the size is patched after the chunks are written.
  out.insert(out.end(), d.begin() + long(r.movi_at), d.begin() + long(r.movi_at) + 12);
  std::vector<size_t> chunks;  // where each chunk went, in order
  size_t next_frame = 0;
  for (size_t at = r.movi_at + 12; at + 8 <= movi_end;) {
    const uint8_t* c = &d[at];
    const uint32_t size = le32(c + 4);
    if (memcmp(c, "LIST", 4) == 0) return false;  // grouped chunks: not handled
    // `chunks` holds each new chunk's offset in `out`, in the same order as the idx1 entries are
    // expected to follow.
    chunks.push_back(out.size());
    if (r.is_video_chunk(c)) {
      const std::vector<uint8_t>& f = frames[next_frame++];
      out.insert(out.end(), c, c + 4);
      append32(out, uint32_t(f.size()));
      out.insert(out.end(), f.begin(), f.end());
      // An odd frame gets one pad byte, which is not counted in its size field.
      if (f.size() & 1) out.push_back(0);
    } else {
      out.insert(out.end(), c, c + 8 + size + (size & 1));
    }
    at += 8 + size + (size & 1);
  }
  // The new list size counts from the movi type to the last chunk, so the 8-byte LIST header is
  // left out.
  put32(out, list + 4, uint32_t(out.size() - list - 8));
  // The rest of the file; idx1's entries follow the chunks in order, their
  // offsets counted from wherever the original counted them.
  const size_t rest = out.size();
  // idx1 keeps its distance from the end of the movie list, so its new place is found from `rest`.
  out.insert(out.end(), d.begin() + long(movi_end), d.end());
  if (r.idx1_at) {
    // idx skips the idx1 header; each 16-byte entry holds id, flags, offset and size, so offset is
    // at +8 and size at +12.
    const size_t idx = rest + (r.idx1_at - movi_end) + 8;
    const size_t entries = le32(&d[r.idx1_at + 4]) / 16;
    if (entries != chunks.size()) return false;
    // The first entry's offset keeps whichever origin the file used; each new offset is that base
    // plus the chunk's distance from the first chunk. Example: base 4, chunks at 900 and 1000 give
    // offsets 4 and 104.
    const uint32_t base = entries ? le32(&out[idx + 8]) : 0;
    for (size_t i = 0; i < entries; ++i) {
      put32(out, idx + 16 * i + 8, uint32_t(base + chunks[i] - chunks[0]));
      // The size is read back from the new chunk header, so it is the replacement frame's size.
      put32(out, idx + 16 * i + 12, le32(&out[chunks[i] + 4]));
    }
  }
  // The RIFF size covers everything after its own 8-byte header.
  put32(out, 4, uint32_t(out.size() - 8));
  FILE* fp = fopen(to.c_str(), "wb");
  if (!fp) return false;
  const bool ok = fwrite(out.data(), 1, out.size(), fp) == out.size();
  // Both the write and the close must succeed.
  return fclose(fp) == 0 && ok;
}


std::vector<std::vector<uint8_t>> pack_b_frames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<std::vector<uint8_t>> packed;
  for (const auto& f : frames) {
    // A B-VOP that comes first stays a frame of its own, because there is nothing before it to
    // join.
    if (!packed.empty() && is_b_vop(f)) packed.back().insert(packed.back().end(), f.begin(), f.end());
    else packed.push_back(f);
  }
  return packed;
}

namespace {

// Reads bits most significant first; bits past the end of the data read as 0.
struct BitReader {
  const std::vector<uint8_t>& d;
  size_t bit;
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = v << 1 | (bit / 8 < d.size() ? (d[bit / 8] >> (7 - bit % 8)) & 1 : 0);
    return v;
  }
};

struct BitWriter {
  std::vector<uint8_t> out;
  // used 8 means the last byte is full (or none exists), so the next bit starts a new byte.
  int used = 8;
  void put(unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) out.push_back(0), used = 0;
      out.back() |= uint8_t(((v >> i) & 1) << (7 - used++));
    }
  }
};

// The bits of vop_time_increment, from the first video object layer
// header (start codes 00 00 01 20 to 2F); 0 when there is none.
int time_increment_bits(const std::vector<uint8_t>& f) {
  for (size_t i = 0; i + 4 < f.size(); ++i) {
    // Needs 00 00 01 and a fourth byte from 0x20 to 0x2F; the loop's i + 4 < size keeps at least
    // one byte after the start code.
    if (f[i] || f[i + 1] || f[i + 2] != 1 || (f[i + 3] & 0xF0) != 0x20) continue;
    BitReader r{f, (i + 4) * 8};
    r.get(1 + 8);                    // random access, object type
    if (r.get(1)) r.get(4 + 3);      // layer verid, priority
    if (r.get(4) == 15) r.get(16);   // aspect ratio, extended
    if (r.get(1)) {                  // control parameters
      r.get(2 + 1);                  // chroma format, low delay
      if (r.get(1)) r.get(79);       // VBV parameters
    }
    // A non-zero video_object_layer_shape moves the fields that follow, so such layers give 0.
    if (r.get(2) != 0) return 0;     // only rectangular layers
    r.get(1);
    // vop_time_increment_resolution; bits is the smallest count, at least 1, with 2^bits not below
    // it. Example: 25 gives 5, because 16 < 25 ≤ 32.
    const unsigned resolution = r.get(16);
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    return bits;
  }
  return 0;
}

// A P-VOP with vop_coded 0: "nothing changed", the placeholder.
std::vector<uint8_t> not_coded_vop(int increment_bits) {
  BitWriter w;
  for (uint8_t b : {0x00, 0x00, 0x01, 0xB6}) w.put(b, 8);
  w.put(1, 2);  // P
  w.put(0, 1);  // modulo time base
  w.put(1, 1);  // marker
  w.put(0, increment_bits);
  w.put(1, 1);  // marker
  w.put(0, 1);  // vop_coded
  w.put(0, 1);  // stuffing: a zero, then ones to the byte's end
  // Example with 5 increment bits: 32 + 2 + 1 + 1 + 5 + 1 + 1 + 1 = 44 bits, so used is 4 and 0x0F
  // fills the last 4 bits with ones.
  if (w.used != 8) w.put(0xFF >> w.used, 8 - w.used);
  return w.out;
}

}  // namespace

std::vector<std::vector<uint8_t>> pack_b_frames_as_divx(const std::vector<std::vector<uint8_t>>& frames) {
  // The bit count is taken from the first frame's header only; with no frames or no usable header
  // the result is empty.
  const int bits = frames.empty() ? 0 : time_increment_bits(frames[0]);
  if (bits == 0) return {};
  std::vector<std::vector<uint8_t>> packed;
  for (const auto& f : frames) {
    if (!packed.empty() && is_b_vop(f)) {
      packed.back().insert(packed.back().end(), f.begin(), f.end());
      // The placeholder goes after the frame that took the B-VOP, so the frame count stays the
      // same.
      packed.push_back(not_coded_vop(bits));
    } else {
      packed.push_back(f);
    }
  }
  // The literal is split so that the \xB2 escape does not take in the letters after it; sizeof - 1
  // leaves out the closing NUL.
  static const char kUserData[] = "\x00\x00\x01\xB2" "DivX503b1393p";
  std::vector<uint8_t>& first = packed[0];
  // The user data goes before the first frame's first VOP start code, after its headers; with no
  // VOP it is appended.
  const size_t vop = next_vop(first, 0);
  first.insert(first.begin() + long(vop == std::string::npos ? first.size() : vop), kUserData,
               kUserData + sizeof kUserData - 1);
  return packed;
}

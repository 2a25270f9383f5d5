/*
 * Takes an AVI file apart into its header payloads and its data chunks, and builds a new AVI from
 * them in memory before writing it out. fix_read first makes one recursive pass with walk to pick
 * up avih, the strh/strf pairs, the idx1 key flags and the movi bounds. A second, flat pass over
 * movi then collects the data chunks in file order. fix_write lays out the header lists, then one
 * or two movi parts through Writer, whose open size fields must be closed with end in reverse
 * order of begin. OpenDML index fields are written as zeros first and patched once every chunk
 * position is known.
 */
#include "tests/demux/avi/avi_fixture.h"

#include <stdio.h>
#include <string.h>

#include <map>

// Packs the four characters little-endian, so the bytes land in file order; fix_fourcc turns the
// value back into text.
uint32_t fix_id(const char* s) {
  return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
         (uint32_t)(uint8_t)s[3] << 24;
}

std::string fix_fourcc(uint32_t id) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; i++) s[i] = (char)(id >> (8 * i));
  return s;
}

static uint32_t le32(const std::string& b, size_t at) {
  // A read past the buffer gives 0 instead of going out of range.
  if (at + 4 > b.size()) return 0;
  const unsigned char* p = (const unsigned char*)b.data() + at;
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((char)(v >> (8 * i)));
}
static void put16(std::string& b, uint16_t v) {
  b.push_back((char)v);
  b.push_back((char)(v >> 8));
}
static void set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
}

// Appends the whole file to out; false only when it cannot be opened.
static bool slurp(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// Walks the chunks of [begin, end): lists are entered, the others handed to `f`.
template <typename F>
static void walk(const std::string& b, size_t begin, size_t end, F&& f) {
  size_t at = begin;
  while (at + 8 <= end) {
    uint32_t id = le32(b, at), size = le32(b, at + 4);
    if (id == fix_id("LIST") || id == fix_id("RIFF")) {
      f(le32(b, at + 8), at, size, true);
      // A list's children are bounded by its own size and by end, and the callback got the list
      // type instead of LIST or RIFF.
      walk(b, at + 12, std::min(end, at + 8 + (size_t)size), f);
    } else {
      f(id, at, size, false);
    }
    // Chunks are padded to even length, so a size of 5 advances 8 + 6 = 14 bytes.
    at += 8 + ((size_t)size + 1) / 2 * 2;
  }
}

bool fix_read(const std::string& path, FixAvi* avi) {
  std::string b;
  // The first 12 bytes are RIFF, the size and the form type, so walking starts after them.
  if (!slurp(path, &b) || b.size() < 12 || le32(b, 0) != fix_id("RIFF")) return false;
  *avi = FixAvi();
  size_t movi = 0, movi_end = 0;
  std::vector<std::pair<size_t, uint32_t>> idx;  // chunk data position, flags
  // First pass: headers and where movi is.
  walk(b, 12, b.size(), [&](uint32_t id, size_t at, uint32_t size, bool list) {
    if (list) {
      if (id == fix_id("movi")) {
        // movi marks the first chunk after the list type; movi_end is where the list's size says
        // it stops.
        movi = at + 12;
        movi_end = at + 8 + size;
      }
      return;
    }
    // Data chunks are collected in the second pass, so this pass ignores everything inside movi.
    if (movi && at >= movi && at < movi_end) return;
    std::string payload = b.substr(at + 8, size);
    if (id == fix_id("avih")) avi->avih = payload;
    if (id == fix_id("strh")) avi->streams.push_back({payload, {}});
    // strf is attached to the most recent strh; one that comes before any strh is dropped.
    if (id == fix_id("strf") && !avi->streams.empty()) avi->streams.back().strf = payload;
    if (id == fix_id("idx1"))
      for (size_t e = 0; e + 16 <= payload.size(); e += 16) idx.push_back({le32(payload, e + 8), le32(payload, e + 4)});
  });
  if (!movi) return false;
  std::map<size_t, bool> keys;  // chunk header position -> key
  // Offsets become chunk header positions; a chunk counts as a key frame when its entry has flag
  // 0x10.
  for (auto& [off, flags] : idx) {
    // ffmpeg writes offsets relative to the movi list type ("movi" at movi-4).
    keys[movi - 4 + off] = flags & 0x10;
  }
  size_t at = movi;
  while (at + 8 <= movi_end) {
    uint32_t id = le32(b, at), size = le32(b, at + 4);
    // A LIST inside movi is entered by skipping just its 12-byte header, so its chunks are read by
    // this same loop.
    if (id == fix_id("LIST")) {
      at += 12;
      continue;
    }
    // JUNK is dropped, and so is any chunk whose size runs past the end of the file; a chunk
    // without an idx1 entry counts as a key frame.
    if (id != fix_id("JUNK") && (id & 0xFFFF) != fix_id("ix00") && size <= b.size() - at - 8)
      avi->chunks.push_back({id, keys.count(at) ? keys[at] : true, b.substr(at + 8, size)});
    at += 8 + ((size_t)size + 1) / 2 * 2;
  }
  // False when movi held no data chunk.
  return !avi->chunks.empty();
}

namespace {
// Builds the file in b. begin writes the id, a zero size and the type and pushes the size
// position; end pops the latest one and fills in the byte count after the size field, type
// included.
struct Writer {
  std::string b;
  std::vector<size_t> open;  // positions of open size fields
  void begin(const char* fcc, const char* type) {
    put32(b, fix_id(fcc));
    open.push_back(b.size());
    put32(b, 0);
    put32(b, fix_id(type));
  }
  void end() {
    size_t at = open.back();
    open.pop_back();
    set32(b, at, (uint32_t)(b.size() - at - 4));
  }
  // Writes a chunk padded to even length and returns its header position, which idx1 and the
  // OpenDML indexes point at.
  size_t chunk(uint32_t id, const std::string& data) {
    size_t at = b.size();
    put32(b, id);
    put32(b, (uint32_t)data.size());
    b += data;
    if (data.size() & 1) b.push_back(0);
    return at;
  }
};

// One data chunk as written: its id, its key flag, its header position and its unpadded size.
struct Placed {
  uint32_t id;
  bool key;
  size_t at;  // chunk header
  uint32_t size;
};
}  // namespace

// True when the third character of the id is 'd', as in "00dc"; "01wb" is not video.
static bool is_video(uint32_t id) { return ((id >> 16) & 0xFF) == 'd'; }

bool fix_write(const std::string& path, const FixAvi& avi, const FixOptions& o) {
  // order is file order, or with video_first every video chunk in file order followed by every
  // other chunk.
  std::vector<const FixChunk*> order;
  for (auto& c : avi.chunks)
    if (!o.video_first || is_video(c.id)) order.push_back(&c);
  if (o.video_first)
    for (auto& c : avi.chunks)
      if (!is_video(c.id)) order.push_back(&c);

  const bool odml = o.odml_split > 0;
  const size_t nstreams = avi.streams.size();
  // Each stream's indx has room for four entries; fix_write fails if a stream needs more.
  const uint32_t ixslots = 4;  // super index entries reserved per stream
  Writer w;
  w.begin("RIFF", "AVI ");
  w.begin("LIST", "hdrl");
  w.chunk(fix_id("avih"), avi.avih);
  std::vector<size_t> indx_at;
  for (size_t s = 0; s < nstreams; s++) {
    w.begin("LIST", "strl");
    w.chunk(fix_id("strh"), avi.streams[s].strh);
    w.chunk(fix_id("strf"), avi.streams[s].strf);
    if (odml) {
      std::string indx;
      // A super index with 4 longs per entry, of type index of indexes; the count, the id and the
      // entries are filled in at the end.
      put16(indx, 4);
      indx.push_back(0);
      indx.push_back(0);  // index of indexes
      put32(indx, 0);     // entries in use, patched
      put32(indx, 0);     // chunk id, patched
      indx.append(12, '\0');
      indx.append(16 * ixslots, '\0');
      indx_at.push_back(w.chunk(fix_id("indx"), indx));
    }
    w.end();
  }
  if (odml) {
    w.begin("LIST", "odml");
    std::string dmlh;
    uint32_t frames = 0;
    for (auto* c : order) frames += is_video(c->id);
    put32(dmlh, frames);
    dmlh.append(244, '\0');
    w.chunk(fix_id("dmlh"), dmlh);
    w.end();
  }
  w.end();  // hdrl

  std::vector<Placed> placed;
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> ix(nstreams);  // per stream: ix chunk, duration
  auto write_part = [&](size_t from, size_t to) {
    w.begin("LIST", "movi");
    size_t movi_type = w.b.size() - 4;
    size_t first = placed.size();
    for (size_t i = from; i < to; i++) {
      const FixChunk* c = order[i];
      // With video_first this holds once, at the first non-video chunk after the video run.
      if (o.junk_between && !is_video(c->id) && i > 0 && is_video(order[i - 1]->id) && o.video_first)
        w.chunk(fix_id("JUNK"), std::string(o.junk_between, '\0'));
      placed.push_back({c->id, c->key, w.chunk(c->id, c->data), (uint32_t)c->data.size()});
    }
    if (odml) {
      for (size_t s = 0; s < nstreams; s++) {
        std::vector<Placed*> mine;
        for (size_t p = first; p < placed.size(); p++)
          if ((size_t)((placed[p].id & 0xFF) - '0') * 10 + ((placed[p].id >> 8 & 0xFF) - '0') == s) mine.push_back(&placed[p]);
        if (mine.empty()) continue;
        // A standard index of stream s in this part, based at its first chunk's header; each entry
        // holds the data offset from that base (header + 8) and the size, with the top bit set for
        // non-key chunks.
        uint64_t base = mine.front()->at;
        std::string d;
        put16(d, 2);
        d.push_back(0);
        d.push_back(1);  // index of chunks
        put32(d, (uint32_t)mine.size());
        put32(d, mine.front()->id);
        put32(d, (uint32_t)base);
        put32(d, (uint32_t)(base >> 32));
        put32(d, 0);
        for (Placed* p : mine) {
          put32(d, (uint32_t)(p->at + 8 - base));
          put32(d, p->size | (p->key ? 0 : 0x80000000u));
        }
        char name[5] = {'i', 'x', (char)('0' + s / 10), (char)('0' + s % 10), 0};
        // The ix chunk sits inside the movi list; its position and chunk count feed the super
        // index.
        size_t at = w.chunk(fix_id(name), d);
        ix[s].push_back({at, (uint32_t)mine.size()});
      }
    }
    w.end();
    return movi_type;
  };

  // split is capped at the chunk count, so an odml_split past the end gives a single RIFF with no
  // AVIX.
  size_t split = odml ? std::min(o.odml_split, order.size()) : order.size();
  size_t movi_type = write_part(0, split);
  // idx1 follows the first movi and covers only its chunks, as placed holds nothing else yet.
  if (o.idx1 && (!odml || o.odml_idx1)) {
    std::string idx;
    for (auto& p : placed) {
      put32(idx, p.id);
      put32(idx, p.key ? 0x10 : 0);
      // Offsets point at chunk headers, measured from the movi type or from the start of the file;
      // fix_read reads the relative form back the same way.
      put32(idx, (uint32_t)(o.idx1_relative ? p.at - movi_type : p.at));
      put32(idx, p.size);
    }
    w.chunk(fix_id("idx1"), idx);
  }
  w.end();  // RIFF AVI
  if (odml && split < order.size()) {
    w.begin("RIFF", "AVIX");
    write_part(split, order.size());
    w.end();
  }
  if (odml) {
    for (size_t s = 0; s < nstreams; s++) {
      // Past the indx header: entries in use sit at +4, the chunk id at +8, the entries from +24.
      size_t at = indx_at[s] + 8;
      if (ix[s].size() > ixslots) return false;
      set32(w.b, at + 4, (uint32_t)ix[s].size());
      // The chunk id is that of the stream's first chunk, or 0 if it has none.
      uint32_t id = 0;
      for (auto& p : placed)
        if ((size_t)((p.id & 0xFF) - '0') * 10 + ((p.id >> 8 & 0xFF) - '0') == s) {
          id = p.id;
          break;
        }
      set32(w.b, at + 8, id);
      for (size_t e = 0; e < ix[s].size(); e++) {
        size_t ent = at + 24 + 16 * e;
        uint64_t off = ix[s][e].first;
        set32(w.b, ent, (uint32_t)off);
        set32(w.b, ent + 4, (uint32_t)(off >> 32));
        // The entry's size is the ix chunk's own size field plus its 8-byte header; the last field
        // is the number of chunks it indexes.
        set32(w.b, ent + 8, le32(w.b, off + 4) + 8);
        set32(w.b, ent + 12, ix[s][e].second);
      }
    }
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(w.b.data(), 1, w.b.size(), f) == w.b.size();
  // False if the file cannot be opened, the write is short or closing fails.
  return fclose(f) == 0 && ok;
}

// The QuickTime and ISO base media reader (demuxer type 7): the top-level
// atom walk that recognises the file, the movie header (inflated first when
// it is compressed), a sample index per track built from its tables, and
// packets read straight from that index, each queue on its own. Seeking
// goes by the same index to key frames.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "demux/aviheader.h"
#include "demux/byte_view.h"
#include "demux/demuxer.h"
#include "demux/mpeg4_config.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t tag(const char (&s)[5]) {
  return (uint32_t)(unsigned char)s[0] << 24 | (uint32_t)(unsigned char)s[1] << 16 |
         (uint32_t)(unsigned char)s[2] << 8 | (uint32_t)(unsigned char)s[3];
}

// A big-endian atom type as the little-endian four-character code the rest
// of the player keeps in its headers.
uint32_t fourcc_of(uint32_t type) {
  return mmioFOURCC(type >> 24 & 0xFF, type >> 16 & 0xFF, type >> 8 & 0xFF, type & 0xFF);
}

// A reference movie: a playlist of other files, which no reader serves.
constexpr int DEMUXER_TYPE_PLAYLIST = 131072;

// The movie header is read whole into memory; a larger one (or one that
// inflates to more) is taken as damaged. A two-hour movie's is a few MiB.
constexpr int64_t kMaxHeader = 32 << 20;
// Index entries per track: about 10 hours of 25 fps video with MP3 sound.
constexpr size_t kMaxEntries = 2000000;

// The next child atom of `b`: its type and body. A size that runs past the
// parent is cut at the parent's end (the file was cut short); a size too
// small to hold its own header ends the walk.
bool next_atom(ByteView& b, uint32_t* type, ByteView* body) {
  if (b.left() < 8) return false;
  uint64_t size = b.be32();
  *type = b.be32();
  uint64_t header = 8;
  if (size == 1) {
    if (b.left() < 8) return false;
    size = b.be64();
    header = 16;
  } else if (size == 0) {
    size = b.left() + header;
  }
  if (size < header) return false;
  *body = b.sub((size_t)std::min<uint64_t>(size - header, b.left()));
  return true;
}

// A descriptor of the MPEG-4 systems layer: tag and length (7 bits a byte).
bool next_descriptor(ByteView& b, unsigned* tag_out, ByteView* body) {
  if (b.left() < 2) return false;
  *tag_out = b.u8();
  uint32_t len = 0;
  for (int i = 0; i < 4; i++) {
    uint32_t c = b.u8();
    len = len << 7 | (c & 0x7F);
    if (!(c & 0x80)) break;
  }
  *body = b.sub(len);
  return !b.bad || body->n;
}

struct Entry {
  int32_t pos;
  uint32_t size;
  int64_t dts;     // in the track's time scale
  uint32_t frames;  // samples of the sample tables it stands for
  uint8_t key;
};

enum { KIND_NONE = 0, KIND_VIDEO, KIND_AUDIO };

struct Track {
  int id = 0;
  int kind = KIND_NONE;
  uint32_t timescale = 0;
  uint32_t type = 0;  // of the first sample description
  std::vector<unsigned char> desc;  // the first sample description, whole
  std::vector<unsigned char> config;  // decoder record (esds, avcC)
  unsigned object_type = 0;  // esds objectTypeIndication
  uint32_t avg_bitrate = 0;
  std::vector<unsigned char> palette;  // RGBQUADs
  // Sound description.
  int channels = 0, bits = 0, rate = 0;
  int sound_version = 0;
  uint32_t samples_per_packet = 0, bytes_per_frame = 0;  // 0: not stated
  uint32_t lpcm_flags = 0;
  // Video description.
  int width = 0, height = 0, depth = 0;
  uint32_t pasp_h = 0, pasp_v = 0;
  // Time: empty edits before the media, and where in the media play starts.
  double start = 0;  // seconds
  int64_t media_time = 0;
  std::vector<Entry> index;
  int64_t duration = 0;  // in the time scale, from the index
  int next = 0;  // the entry the next fill reads
  uint32_t skip = 0;  // bytes of `next` already played (a seek inside a packet)
  bool send_config = false;  // put the decoder record in front of the next packet
  bool config_in_band = false;  // the decoder needs it in the data
};

struct MovPriv {
  int64_t moov_pos = -1, moov_size = 0;
  int64_t mdat_start = -1, mdat_end = 0;
  bool reference = false;
  uint32_t timescale = 0;
  uint64_t duration = 0;
  std::vector<Track> tracks;
  int audio = -1, video = -1;  // selected track index
};

MovPriv* priv_of(Demuxer* d) { return (MovPriv*)d->priv; }

double seconds(const Track& t, int64_t dts) {
  return t.timescale ? (double)(dts - t.media_time) / t.timescale + t.start : 0.0;
}

// ---- the probe

const char* brand(uint32_t b, char out[5]) {
  for (int i = 0; i < 4; i++) {
    int c = b >> (24 - 8 * i) & 0xFF;
    out[i] = c >= 32 && c < 127 ? (char)c : '.';
  }
  out[4] = 0;
  return out;
}

// Whether a movie header holds a reference movie ("rmra" with "rdrf"
// entries), listing its references. `body` is the header's body.
bool reference_movie(ByteView body) {
  uint32_t type;
  ByteView a;
  bool found = false;
  while (next_atom(body, &type, &a)) {
    if (type != tag("rmra")) continue;
    if (!found) ql_msg(MSGT_DEMUX, MSGL_INFO, "MOV: Reference Media file!!!\n");
    found = true;
    uint32_t t2;
    ByteView rmda;
    while (next_atom(a, &t2, &rmda)) {
      if (t2 != tag("rmda")) continue;
      uint32_t t3;
      ByteView rdrf;
      while (next_atom(rmda, &t3, &rdrf)) {
        if (t3 != tag("rdrf")) continue;
        rdrf.be32();
        const uint32_t kind = rdrf.be32();
        const uint32_t len = rdrf.be32();
        if (kind == tag("url ") && len <= rdrf.left()) {
          ql_msg(MSGT_DEMUX, MSGL_V, "MOV: reference: %.*s\n", (int)len, (const char*)rdrf.here());
          ql_msg(MSGT_DEMUX, MSGL_V, "Added reference to playlist\n");
        }
      }
    }
  }
  return found;
}

int mov_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for MOV\n");
  MovPriv* priv = new MovPriv;
  demuxer->priv = priv;
  int64_t pos = stream_position(s);
  const int64_t end = s->end_pos > 0 ? s->end_pos : INT64_MAX;
  bool header = false, data = false;
  for (;;) {
    if (pos + 8 > end || pos > STREAM_POS_MAX - 8) break;
    if (!stream_seek(s, (int32_t)pos)) break;
    uint64_t size = stream_read_dword(s);
    const uint32_t type = stream_read_dword(s);
    if (stream_at_end(s)) break;
    int64_t header_len = 8;
    if (size == 1) {
      size = (uint64_t)stream_read_dword(s) << 32;
      size |= stream_read_dword(s);
      header_len = 16;
      if (stream_at_end(s)) break;
    } else if (size == 0) {
      size = end == INT64_MAX ? (uint64_t)INT64_MAX : (uint64_t)(end - pos);
    }
    if (size < (uint64_t)header_len) {
      ql_msg(MSGT_DEMUX, MSGL_V, "MOV: bad atom size %llu at 0x%llX\n", (unsigned long long)size,
             (unsigned long long)pos);
      break;
    }
    const int64_t next = size > (uint64_t)(INT64_MAX - pos) ? INT64_MAX : pos + (int64_t)size;
    char b[5];
    switch (type) {
      case tag("free"): case tag("junk"): case tag("skip"): case tag("wide"): case tag("PICT"):
      case tag("pnot"):
        break;
      case tag("ftyp"): {
        const uint32_t major = stream_read_dword(s);
        ql_msg(MSGT_DEMUX, MSGL_INFO, "ISO: File Type Major Brand: %s\n", brand(major, b));
        ql_msg(MSGT_DEMUX, MSGL_V, "ISO: File Type Minor Version: %u\n", stream_read_dword(s));
        for (int64_t at = pos + header_len + 8; at + 4 <= next && at + 4 <= end; at += 4)
          ql_msg(MSGT_DEMUX, MSGL_V, "ISO: File Type Compatible Brand: %s\n", brand(stream_read_dword(s), b));
        break;
      }
      case tag("moov"):
      case tag("cmov"): {
        header = true;
        priv->moov_pos = pos;
        priv->moov_size = std::min(next, end) - pos;
        ql_msg(MSGT_DEMUX, MSGL_V, "MOV: Movie header found at 0x%llX (%lld bytes)\n", (unsigned long long)pos,
               (long long)priv->moov_size);
        // A reference movie says so in its first children; look at no more
        // than a header of reasonable size.
        const int64_t body_len = priv->moov_size - header_len;
        if (type == tag("moov") && body_len > 0 && body_len <= kMaxHeader) {
          std::vector<unsigned char> body((size_t)body_len);
          const int got = stream_read(s, (char*)body.data(), (int)body_len);
          ByteView view{body.data(), (size_t)std::max(got, 0)};
          if (reference_movie(view)) priv->reference = true;
        }
        break;
      }
      case tag("mdat"):
        data = true;
        priv->mdat_start = pos + header_len;
        priv->mdat_end = std::min(next, end);
        ql_msg(MSGT_DEMUX, MSGL_V, "MOV: Movie DATA found at 0x%llX - 0x%llX\n", (unsigned long long)pos,
               (unsigned long long)priv->mdat_end);
        break;
      default:
        ql_msg(MSGT_DEMUX, MSGL_V, "MOV: unknown chunk: %.4s %d\n", brand(type, b), (int)std::min<uint64_t>(size, INT32_MAX));
        goto walked;
    }
    if (header && data) {
      if (priv->reference) demuxer->type = DEMUXER_TYPE_PLAYLIST;
      return 1;
    }
    pos = next;
  }
walked:
  if (header && priv->reference) {
    demuxer->type = DEMUXER_TYPE_PLAYLIST;
    return 1;
  }
  if (header) ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: missing data (mdat) chunk! Maybe broken file...\n");
  if (data) ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: missing header (moov/cmov) chunk! Maybe broken file...\n");
  return 0;
}

// ---- the movie header

// A compressed movie header ("cmov": "dcom" names the method, "cmvd" holds
// the inflated size and the zlib data) inflated into `out`.
bool inflate_header(ByteView cmov, std::vector<unsigned char>* out) {
  uint32_t type, method = 0;
  ByteView a, data;
  bool have = false;
  while (next_atom(cmov, &type, &a)) {
    if (type == tag("dcom")) method = a.be32();
    if (type == tag("cmvd")) {
      data = a;
      have = true;
    }
  }
  if (method != tag("zlib")) {
    char b[5];
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: unknown compression of the movie header: '%s'\n", brand(method, b));
    return false;
  }
  if (!have || data.left() < 4) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: compressed movie header without its data\n");
    return false;
  }
  const uint32_t size = data.be32();
  if (size < 8 || size > kMaxHeader) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: compressed movie header of %u bytes refused\n", size);
    return false;
  }
  out->resize(size);
  z_stream z{};
  z.next_in = (Bytef*)data.here();
  z.avail_in = (uInt)data.left();
  z.next_out = out->data();
  z.avail_out = size;
  if (inflateInit(&z) != Z_OK) return false;
  const int r = inflate(&z, Z_FINISH);
  const uLong got = z.total_out;
  inflateEnd(&z);
  if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: the compressed movie header does not inflate (zlib %d)\n", r);
    return false;
  }
  out->resize(got);
  ql_msg(MSGT_DEMUX, MSGL_V, "MOV: movie header inflated: %u bytes announced, %lu made\n", size, (unsigned long)got);
  return got >= 8;
}

// The raw tables of one track, as views into the header.
struct Tables {
  ByteView stts, stsc, stsz, stz2, stco, co64, stss, elst;
  bool has_stss = false;
  int elst_version = 0;
};

void read_esds(Track* t, ByteView b) {
  b.be32();  // version and flags
  unsigned d;
  ByteView es;
  while (next_descriptor(b, &d, &es)) {
    if (d != 0x03) continue;
    es.be16();
    const uint32_t flags = es.u8();
    if (flags & 0x80) es.be16();
    if (flags & 0x40) es.take(es.u8());
    if (flags & 0x20) es.be16();
    ByteView dc;
    while (next_descriptor(es, &d, &dc)) {
      if (d != 0x04) continue;
      t->object_type = dc.u8();
      dc.u8();
      dc.be24();
      dc.be32();
      t->avg_bitrate = dc.be32();
      ByteView info;
      while (next_descriptor(dc, &d, &info))
        if (d == 0x05) t->config.assign(info.p, info.p + info.n);
      return;
    }
  }
}

// The extension atoms after a sample description's fixed part.
void read_description_atoms(Track* t, ByteView b) {
  uint32_t type;
  ByteView a;
  while (next_atom(b, &type, &a)) {
    switch (type) {
      case tag("esds"): read_esds(t, a); break;
      case tag("avcC"): case tag("glbl"): t->config.assign(a.p, a.p + a.n); break;
      case tag("pasp"):
        t->pasp_h = a.be32();
        t->pasp_v = a.be32();
        break;
      case tag("wave"): read_description_atoms(t, a); break;  // QuickTime sound: "frma", "esds"...
      default: break;
    }
  }
}

void read_stsd(Track* t, ByteView b, uint32_t handler) {
  b.be32();  // version and flags
  if (b.be32() == 0) return;
  uint32_t type;
  ByteView e;
  if (!next_atom(b, &type, &e)) return;
  t->type = type;
  t->desc.assign(e.p - 8, e.p + e.n);  // with its size and type
  e.take(6);
  e.be16();  // data reference index
  if (handler == tag("vide")) {
    t->kind = KIND_VIDEO;
    e.take(16);
    t->width = (int)e.be16();
    t->height = (int)e.be16();
    e.take(14);
    e.take(32);  // compressor name
    t->depth = (int)e.be16();
    const int ctab = (int16_t)e.be16();
    if ((t->depth & 0x1F) <= 8 && (t->depth & 0x1F) > 0 && ctab == 0) {
      // The colours follow in the description: seed, flags, count - 1, then
      // index and 16-bit red, green, blue.
      e.be32();
      e.be16();
      const uint32_t count = e.be16() + 1;
      const uint32_t colours = 1u << (t->depth & 0x1F);
      t->palette.assign(4 * (size_t)colours, 0);
      for (uint32_t i = 0; i < count && e.left() >= 8; i++) {
        const uint32_t idx = e.be16();
        const uint32_t r = e.be16() >> 8, g = e.be16() >> 8, bl = e.be16() >> 8;
        if (idx < colours) {
          t->palette[4 * idx] = (unsigned char)bl;
          t->palette[4 * idx + 1] = (unsigned char)g;
          t->palette[4 * idx + 2] = (unsigned char)r;
        }
      }
    }
    if (!e.bad) read_description_atoms(t, e.sub(e.left()));
  } else if (handler == tag("soun")) {
    t->kind = KIND_AUDIO;
    t->sound_version = (int)e.be16();
    e.be16();  // revision
    e.be32();  // vendor
    t->channels = (int)e.be16();
    t->bits = (int)e.be16();
    e.be16();  // compression id
    e.be16();  // packet size
    t->rate = (int)(e.be32() >> 16);
    if (t->sound_version == 1) {
      t->samples_per_packet = e.be32();
      e.be32();  // bytes per packet (one channel)
      t->bytes_per_frame = e.be32();
      e.be32();  // bytes per sample
    } else if (t->sound_version == 2) {
      e.be32();  // size of the structure
      uint64_t r = e.be64();
      double rate;
      memcpy(&rate, &r, sizeof rate);
      t->rate = rate > 0 && rate < 1e7 ? (int)lrint(rate) : 0;
      t->channels = (int)e.be32();
      e.be32();
      t->bits = (int)e.be32();
      t->lpcm_flags = e.be32();
      t->bytes_per_frame = e.be32();
      t->samples_per_packet = e.be32();
    }
    if (!e.bad) read_description_atoms(t, e.sub(e.left()));
  }
}

// Entries stated in a table that its atom cannot hold are damage: the
// count is cut to what is there.
uint32_t table_count(ByteView& b, size_t entry, const char* name, int track) {
  const uint32_t n = b.be32();
  if (entry && n > b.left() / entry) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: %s states %u entries but holds %u\n", track, name, n,
           (unsigned)(b.left() / entry));
    return (uint32_t)(b.left() / entry);
  }
  return n;
}

// Walks the time-to-sample runs: the time of sample after sample.
struct TimeWalk {
  ByteView runs;
  uint32_t left_in_run = 0, delta = 0, runs_left = 0;
  int64_t dts = 0;
  void begin(ByteView b, int track) {
    runs = b;
    runs.be32();
    runs_left = table_count(runs, 8, "the time-to-sample table", track);
  }
  // The time of the current sample; then moves on by `k` samples.
  int64_t advance(uint64_t k) {
    const int64_t now = dts;
    while (k > 0) {
      if (left_in_run == 0) {
        if (runs_left == 0) {
          dts += (int64_t)(k * delta);  // the last delta goes on
          break;
        }
        runs_left--;
        left_in_run = runs.be32();
        delta = runs.be32();
        continue;
      }
      const uint32_t step = (uint32_t)std::min<uint64_t>(k, left_in_run);
      dts += (int64_t)step * delta;
      left_in_run -= step;
      k -= step;
    }
    return now;
  }
};

bool is_pcm_like(uint32_t type) {
  switch (type) {
    case tag("twos"): case tag("sowt"): case tag("raw "): case tag("NONE"): case tag("in24"): case tag("in32"):
    case tag("fl32"): case tag("fl64"): case tag("lpcm"): case tag("ulaw"): case tag("alaw"):
      return true;
    default:
      return false;
  }
}

// ByteView of one sample frame (all channels) and the frames one such unit
// decodes to, for sound whose sample size is constant.
void sound_unit(const Track& t, uint32_t stsz_size, uint32_t* frames_per_unit, uint32_t* bytes_per_unit) {
  const uint32_t ch = t.channels > 0 ? (uint32_t)t.channels : 1;
  *frames_per_unit = 1;
  if (t.sound_version >= 1 && t.samples_per_packet && t.bytes_per_frame) {
    *frames_per_unit = t.sound_version == 2 ? std::max<uint32_t>(t.samples_per_packet, 1) : t.samples_per_packet;
    *bytes_per_unit = t.bytes_per_frame;
    return;
  }
  switch (t.type) {
    case tag("ima4"):
      *frames_per_unit = 64;
      *bytes_per_unit = 34 * ch;
      return;
    case tag("ulaw"): case tag("alaw"):
      *bytes_per_unit = ch;
      return;
    case tag("in24"): *bytes_per_unit = 3 * ch; return;
    case tag("in32"): case tag("fl32"): *bytes_per_unit = 4 * ch; return;
    case tag("fl64"): *bytes_per_unit = 8 * ch; return;
    case tag("raw "): *bytes_per_unit = ch; return;
    default: break;
  }
  if (is_pcm_like(t.type) && t.bits > 0)
    *bytes_per_unit = ch * (uint32_t)((t.bits + 7) / 8);
  else
    *bytes_per_unit = std::max<uint32_t>(stsz_size, 1);
}

// The sample index of one track: chunk by chunk, each sample with its
// place, size, time and key flag. Sound of constant sample size is cut into
// packets of at most 1024 frames instead of one entry per frame.
void build_index(Track* t, Tables& tb, Stream* s) {
  ByteView stsz = tb.stsz.p ? tb.stsz : tb.stz2;
  const bool compact = !tb.stsz.p && tb.stz2.p;
  stsz.be32();
  uint32_t constant = 0, field = 32;
  if (compact) {
    stsz.be24();
    field = stsz.u8();
    if (field != 4 && field != 8 && field != 16) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: sample sizes of %u bits\n", t->id, field);
      return;
    }
  } else {
    constant = stsz.be32();
  }
  uint32_t samples = stsz.be32();
  if (!constant) {
    const uint64_t room = (uint64_t)stsz.left() * 8 / field;
    if (samples > room) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: %u sample sizes stated, %llu present\n", t->id, samples,
             (unsigned long long)room);
      samples = (uint32_t)room;
    }
  }
  ByteView sizes = stsz;
  const size_t base = sizes.at;
  auto next_size = [&](uint32_t i) -> uint32_t {
    if (constant) return constant;
    if (field == 32) return sizes.be32();
    if (field == 16) return sizes.be16();
    if (field == 8) return sizes.u8();
    const unsigned char byte = sizes.p[base + i / 2];  // i < samples, which the atom holds
    return i % 2 ? byte & 0x0F : byte >> 4;
  };

  const bool co64 = !tb.stco.p && tb.co64.p;
  ByteView offsets = co64 ? tb.co64 : tb.stco;
  if (!offsets.p) return;
  offsets.be32();
  const uint32_t chunks = table_count(offsets, co64 ? 8 : 4, "the chunk offset table", t->id);
  ByteView stsc = tb.stsc;
  stsc.be32();
  const uint32_t runs = stsc.p ? table_count(stsc, 12, "the sample-to-chunk table", t->id) : 0;
  ByteView stss = tb.stss;
  uint32_t keys_left = 0, next_key = 0;
  if (tb.has_stss) {
    stss.be32();
    keys_left = table_count(stss, 4, "the sync sample table", t->id);
    if (keys_left) {
      next_key = stss.be32();
      keys_left--;
    }
  }

  TimeWalk time;
  time.begin(tb.stts, t->id);

  // Sound of constant sample size whose samples are single frames (each
  // lasts one unit of time) comes in packets of frames; otherwise each
  // sample is a packet of its own.
  bool frames = t->kind == KIND_AUDIO && constant;
  if (frames) {
    ByteView runs = tb.stts;
    runs.be32();
    for (uint32_t n = table_count(runs, 8, "the time-to-sample table", t->id); n > 0 && frames; n--) {
      runs.be32();
      frames = runs.be32() == 1;
    }
  }
  const bool grouped = frames;
  uint32_t frames_per_unit = 1, bytes_per_unit = constant;
  if (grouped) sound_unit(*t, constant, &frames_per_unit, &bytes_per_unit);
  const uint32_t max_frames = frames_per_unit > 1 ? std::max<uint32_t>(1024 / frames_per_unit, 1) * frames_per_unit : 1024;

  const int64_t file_end = s->end_pos > 0 ? s->end_pos : (int64_t)STREAM_POS_MAX;
  uint32_t run = 0, run_first = 0, per_chunk = 0, next_first = 0;
  if (runs) {
    run_first = stsc.be32();
    per_chunk = stsc.be32();
    stsc.be32();
    run = 1;
    next_first = run < runs ? stsc.be32() : UINT32_MAX;
  }
  (void)run_first;
  uint32_t sample = 0;
  bool refused = false, cut = false;
  for (uint32_t c = 0; c < chunks && sample < samples; c++) {
    while (run < runs && c + 1 >= next_first) {
      per_chunk = stsc.be32();
      stsc.be32();
      run++;
      next_first = run < runs ? stsc.be32() : UINT32_MAX;
    }
    const uint64_t offset = co64 ? offsets.be64() : offsets.be32();
    uint32_t in_chunk = (uint32_t)std::min<uint64_t>(per_chunk, samples - sample);
    if (offset > (uint64_t)STREAM_POS_MAX) {
      // A position this player cannot reach: refused, not cut to 32 bits.
      if (!refused)
        ql_msg(MSGT_DEMUX, MSGL_ERR,
               "MOV: track %d: chunk offset 0x%llX lies past 2 GiB, which this player cannot read; "
               "the track is refused\n",
               t->id, (unsigned long long)offset);
      refused = true;
      break;
    }
    int64_t pos = (int64_t)offset;
    if (grouped) {
      // Frames of the chunk, in whole units, in packets of max_frames.
      uint64_t frames = in_chunk;
      sample += in_chunk;
      while (frames > 0) {
        uint32_t take = (uint32_t)std::min<uint64_t>(frames, max_frames);
        if (frames_per_unit > 1 && take >= frames_per_unit) take -= take % frames_per_unit;
        const uint64_t bytes = (uint64_t)(take + frames_per_unit - 1) / frames_per_unit * bytes_per_unit;
        if (t->index.size() >= kMaxEntries) {
          cut = true;
          break;
        }
        const int64_t dts = time.advance(take);
        if (pos <= file_end && bytes <= 0x7FFFFFFF) t->index.push_back({(int32_t)pos, (uint32_t)bytes, dts, take, 1});
        pos += (int64_t)bytes;
        frames -= take;
        if (pos > STREAM_POS_MAX) break;
      }
    } else {
      for (uint32_t i = 0; i < in_chunk; i++, sample++) {
        const uint32_t size = next_size(sample);
        if (sizes.bad) {
          samples = sample;
          break;
        }
        bool key = true;
        if (tb.has_stss) {
          // Sync samples are numbered from 1 and listed in order; 0: none left.
          while (next_key && next_key < sample + 1) next_key = keys_left ? (keys_left--, stss.be32()) : 0;
          key = next_key == sample + 1;
        }
        if (t->index.size() >= kMaxEntries) {
          cut = true;
          break;
        }
        const int64_t dts = time.advance(1);
        if (pos <= file_end) t->index.push_back({(int32_t)pos, size, dts, 1, (uint8_t)key});
        pos += size;
        if (pos > STREAM_POS_MAX) break;
      }
    }
    if (cut) break;
  }
  if (refused) t->index.clear();
  if (cut)
    ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: sample index cut at %u entries\n", t->id, (unsigned)kMaxEntries);
  t->duration = time.dts;
  if (!t->index.empty()) {
    const Entry& last = t->index.back();
    t->duration = std::max<int64_t>(time.dts, last.dts);
  }
}

void read_edit_list(Track* t, Tables& tb, uint32_t movie_timescale) {
  if (!tb.elst.p) return;
  ByteView b = tb.elst;
  const int version = (int)(b.be32() >> 24);
  const uint32_t n = table_count(b, version == 1 ? 20 : 12, "the edit list", t->id);
  bool media = false;
  for (uint32_t i = 0; i < n; i++) {
    const uint64_t duration = version == 1 ? b.be64() : b.be32();
    const int64_t media_time = version == 1 ? (int64_t)b.be64() : (int32_t)b.be32();
    b.be32();  // rate
    if (media_time == -1) {
      if (!media && movie_timescale) t->start += (double)duration / movie_timescale;
      continue;
    }
    if (media) {
      ql_msg(MSGT_DEMUX, MSGL_V, "MOV: track %d: edit %u not followed (only the first media edit is)\n", t->id, i);
      continue;
    }
    media = true;
    t->media_time = media_time;
  }
  if (t->start != 0 || t->media_time != 0)
    ql_msg(MSGT_DEMUX, MSGL_V, "MOV: track %d: starts at %.3f s with media time %lld\n", t->id, t->start,
           (long long)t->media_time);
}

void read_stbl(Track* t, Tables* tb, ByteView b, uint32_t handler) {
  uint32_t type;
  ByteView a;
  while (next_atom(b, &type, &a)) {
    switch (type) {
      case tag("stsd"): read_stsd(t, a, handler); break;
      case tag("stts"): tb->stts = a; break;
      case tag("stsc"): tb->stsc = a; break;
      case tag("stsz"): tb->stsz = a; break;
      case tag("stz2"): tb->stz2 = a; break;
      case tag("stco"): tb->stco = a; break;
      case tag("co64"): tb->co64 = a; break;
      case tag("stss"):
        tb->stss = a;
        tb->has_stss = true;
        break;
      default: break;
    }
  }
}

void read_trak(MovPriv* priv, ByteView b, Stream* s) {
  Track t;
  t.id = (int)priv->tracks.size();
  Tables tb;
  uint32_t handler = 0;
  uint32_t type;
  ByteView a;
  ByteView stbl;
  while (next_atom(b, &type, &a)) {
    if (type == tag("edts")) {
      uint32_t t2;
      ByteView e;
      while (next_atom(a, &t2, &e))
        if (t2 == tag("elst")) tb.elst = e;
    } else if (type == tag("mdia")) {
      uint32_t t2;
      ByteView m;
      while (next_atom(a, &t2, &m)) {
        if (t2 == tag("mdhd")) {
          const int version = (int)(m.be32() >> 24);
          m.take(version == 1 ? 16 : 8);
          t.timescale = m.be32();
        } else if (t2 == tag("hdlr")) {
          m.be32();
          m.be32();
          handler = m.be32();
        } else if (t2 == tag("minf")) {
          uint32_t t3;
          ByteView mi;
          while (next_atom(m, &t3, &mi))
            if (t3 == tag("stbl")) stbl = mi;
        }
      }
    }
  }
  // The handler decides how the sample description reads.
  if (stbl.p) read_stbl(&t, &tb, stbl, handler);
  char h[5], c[5];
  ql_msg(MSGT_DEMUX, MSGL_V, "MOV: track %d: handler '%s', codec '%s', time scale %u\n", t.id, brand(handler, h),
         brand(t.type, c), t.timescale);
  if (t.kind != KIND_NONE && t.timescale && tb.stts.p && (tb.stsz.p || tb.stz2.p) && (tb.stco.p || tb.co64.p)) {
    read_edit_list(&t, tb, priv->timescale);
    build_index(&t, tb, s);
  } else if (t.kind != KIND_NONE) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d lacks its time scale or sample tables; not played\n", t.id);
    t.kind = KIND_NONE;
  }
  priv->tracks.push_back(std::move(t));
}

// Texts of the user data: QuickTime's "©nam"-style atoms (a length, a
// language, the text) and the iTunes-style list under "meta"/"ilst".
void add_user_text(Demuxer* demuxer, uint32_t type, const char* text, size_t len) {
  const char* name = nullptr;
  switch (type & 0x00FFFFFF) {
    case tag("\xA9nam") & 0x00FFFFFF: name = "name"; break;
    case tag("\xA9" "ART") & 0x00FFFFFF: case tag("\xA9" "aut") & 0x00FFFFFF: name = "author"; break;
    case tag("\xA9" "cpy") & 0x00FFFFFF: name = "copyright"; break;
    case tag("\xA9" "cmt") & 0x00FFFFFF: case tag("\xA9" "inf") & 0x00FFFFFF: name = "comments"; break;
    default: break;
  }
  std::string value(text, strnlen(text, len));
  char b[5];
  ql_msg(MSGT_DEMUX, MSGL_V, "MOV: user data '%s': %s\n", brand(type, b), value.c_str());
  if (name && !demux_info_get(demuxer, name)) demux_info_add(demuxer, name, value.c_str());
}

void read_udta(Demuxer* demuxer, ByteView b) {
  uint32_t type;
  ByteView a;
  while (next_atom(b, &type, &a)) {
    if (type == tag("meta")) {
      a.be32();
      uint32_t t2;
      ByteView m;
      while (next_atom(a, &t2, &m)) {
        if (t2 != tag("ilst")) continue;
        uint32_t item;
        ByteView it;
        while (next_atom(m, &item, &it)) {
          uint32_t t3;
          ByteView d;
          while (next_atom(it, &t3, &d)) {
            if (t3 != tag("data") || d.left() < 8) continue;
            const uint32_t kind = d.be32();
            d.be32();
            if ((kind & 0xFFFFFF) == 1) add_user_text(demuxer, item, (const char*)d.here(), d.left());
          }
        }
      }
    } else if ((type >> 24) == 0xA9 && a.left() >= 4) {
      const uint32_t len = a.be16();
      a.be16();
      if (len <= a.left()) add_user_text(demuxer, type, (const char*)a.here(), len);
    }
  }
}

bool read_moov(Demuxer* demuxer, ByteView moov, int depth) {
  MovPriv* priv = priv_of(demuxer);
  uint32_t type;
  ByteView a;
  while (next_atom(moov, &type, &a)) {
    switch (type) {
      case tag("cmov"): {
        if (depth > 0) break;
        std::vector<unsigned char> inflated;
        if (!inflate_header(a, &inflated)) return false;
        ByteView whole{inflated.data(), inflated.size()};
        uint32_t t2;
        ByteView inner;
        if (!next_atom(whole, &t2, &inner) || t2 != tag("moov")) {
          ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: the inflated movie header is not a movie header\n");
          return false;
        }
        return read_moov(demuxer, inner, depth + 1);
      }
      case tag("mvhd"): {
        const int version = (int)(a.be32() >> 24);
        a.take(version == 1 ? 16 : 8);
        priv->timescale = a.be32();
        priv->duration = version == 1 ? a.be64() : a.be32();
        break;
      }
      case tag("trak"):
        if (priv->tracks.size() < MAX_A_STREAMS) read_trak(priv, a, demuxer->stream);
        break;
      case tag("udta"): read_udta(demuxer, a); break;
      default: break;
    }
  }
  return true;
}

// ---- headers for the player

// MPEG-4 Part 2 video, which the console's decoder takes under its own
// tags: ISO sample entries ("mp4v" naming visual object type 0x20) and the
// other encoders' tags are presented as "XVID".
bool is_mpeg4_part2(const Track& t) {
  if (t.type == tag("mp4v") || t.type == tag("MP4V")) return t.object_type == 0 || t.object_type == 0x20;
  return mpeg4_part2_tag(fourcc_of(t.type));
}

uint32_t video_format(const Track& t) {
  const uint32_t code = fourcc_of(t.type);
  // Only the decoder's own tags reach it; other names of the same video
  // are presented under one of them.
  static const uint32_t own[] = {mmioFOURCC('X', 'V', 'I', 'D'), mmioFOURCC('x', 'v', 'i', 'd'),
                                 mmioFOURCC('D', 'I', 'V', 'X'), mmioFOURCC('d', 'i', 'v', 'x'),
                                 mmioFOURCC('D', 'X', '5', '0'), mmioFOURCC('d', 'x', '5', '0'),
                                 mmioFOURCC('F', 'F', 'D', 'S'), mmioFOURCC('f', 'f', 'd', 's')};
  if (is_mpeg4_part2(t) && std::find(std::begin(own), std::end(own), code) == std::end(own))
    return mmioFOURCC('X', 'V', 'I', 'D');
  return code;
}

void make_video_header(Demuxer* demuxer, Track* t) {
  VideoHeader* sh = new_sh_video(demuxer, t->id);
  if (!sh) return;
  sh->format = video_format(*t);
  sh->disp_w = t->width;
  sh->disp_h = t->height;
  // The frame rate of the run of equal durations that covers most frames.
  std::vector<std::pair<int64_t, size_t>> runs;
  for (size_t i = 0; i + 1 < t->index.size(); i++) {
    const int64_t d = t->index[i + 1].dts - t->index[i].dts;
    if (runs.empty() || runs.back().first != d) {
      auto it = std::find_if(runs.begin(), runs.end(), [&](auto& r) { return r.first == d; });
      if (it == runs.end()) {
        if (runs.size() < 64) runs.push_back({d, 1});
        continue;
      }
      it->second++;
    } else {
      runs.back().second++;
    }
  }
  int64_t delta = 0;
  size_t most = 0;
  for (auto& r : runs)
    if (r.second > most && r.first > 0) {
      most = r.second;
      delta = r.first;
    }
  if (!delta && t->index.size() == 1 && t->duration > 0) delta = t->duration;
  if (delta > 0) {
    sh->fps = (float)t->timescale / (float)delta;
    sh->frametime = (float)delta / (float)t->timescale;
  }
  uint64_t bytes = 0;
  for (const Entry& e : t->index) bytes += e.size;
  const double secs = t->timescale ? (double)t->duration / t->timescale : 0;
  if (secs > 0) sh->i_bps = (int)std::min<double>(bytes / secs, INT32_MAX);
  if (t->pasp_h && t->pasp_v && t->height)
    sh->aspect = (float)((double)t->width * t->pasp_h / ((double)t->height * t->pasp_v));
  const std::vector<unsigned char>& extra = t->palette.empty() ? t->config : t->palette;
  BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER) + extra.size());
  bih->biSize = (int32_t)(sizeof(BITMAPINFOHEADER) + extra.size());
  bih->biWidth = t->width;
  bih->biHeight = t->height;
  bih->biPlanes = 1;
  bih->biBitCount = (uint16_t)(t->depth & 0x1F ? t->depth & 0x3F : 24);
  bih->biCompression = fourcc_of(t->type);
  bih->biSizeImage = bih_image_size(t->width, t->height, bih->biBitCount / 8 * 8);
  if (!t->palette.empty()) bih->biClrUsed = (uint32_t)(t->palette.size() / 4);
  if (!extra.empty()) memcpy(bih + 1, extra.data(), extra.size());
  sh->bih = bih;
  sh->image_desc = t->desc.data();
  // Files of this family keep the decoder record apart from the frames;
  // the console's decoder sees only frames, so the record goes in front of
  // the first one read (and of the first after each seek).
  t->config_in_band = is_mpeg4_part2(*t) && mpeg4_has_vol(t->config.data(), t->config.size());
  t->send_config = t->config_in_band;
}

// The sound's format tag for the decoders: MPEG audio in an ISO "mp4a"
// entry is MP3 (0x55); integer PCM in the newer description is PCM (1) or
// big-endian samples ("twos"); other entries keep their code.
uint32_t audio_format(const Track& t) {
  switch (t.type) {
    case tag("mp4a"): case tag("MP4A"):
      if (t.object_type == 0x6B || t.object_type == 0x69) return 0x55;
      break;
    case tag("lpcm"):
      if (!(t.lpcm_flags & 1)) {
        const bool big = t.lpcm_flags & 2;
        if (!big && t.bits >= 16) return 0x1;
        if (big && t.bits == 16) return fourcc_of(tag("twos"));
        if (t.bits == 8) return fourcc_of(tag(t.lpcm_flags & 4 ? "twos" : "raw "));
      }
      break;
    default: break;
  }
  return fourcc_of(t.type);
}

// AAC states its rate and channels in its decoder record (the sample
// entry says two channels whatever the sound has).
void aac_config(const Track& t, int* rate, int* channels) {
  if (t.object_type != 0x40 && (t.object_type < 0x66 || t.object_type > 0x68)) return;
  static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; i++) bits = bits << 8 | (i < t.config.size() ? t.config[i] : 0);
  int at = 64;
  auto take = [&](int n) {
    at -= n;
    return (uint32_t)(bits >> at & ((1u << n) - 1));
  };
  if (t.config.size() < 2) return;
  if (take(5) == 31) take(6);
  const uint32_t index = take(4);
  const int r = index == 15 ? (int)take(24) : index < 13 ? rates[index] : 0;
  const uint32_t c = take(4);
  if (r > 0) *rate = r;
  if (c > 0) *channels = c == 7 ? 8 : (int)c;
}

void make_audio_header(Demuxer* demuxer, Track* t) {
  AudioHeader* sh = new_sh_audio(demuxer, t->id);
  if (!sh) return;
  sh->format = audio_format(*t);
  int rate = t->rate;
  int stated_channels = t->channels;
  aac_config(*t, &rate, &stated_channels);
  if (rate < 1 || rate > 1000000) {
    const int got = rate;
    rate = t->timescale >= 1000 && t->timescale <= 1000000 ? (int)t->timescale : 0;
    if (!rate) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: unable to determine audio samplerate, assuming 44.1kHz (got %d)\n", got);
      rate = 44100;
    }
  }
  const int channels = stated_channels > 0 && stated_channels <= 64 ? stated_channels : 1;
  uint32_t frames_per_unit = 1, bytes_per_unit = 0;
  sound_unit(*t, 0, &frames_per_unit, &bytes_per_unit);
  int bits = t->bits > 0 && t->bits <= 64 ? t->bits : 16;
  if (t->type == tag("ulaw") || t->type == tag("alaw")) bits = 8;
  if (t->type == tag("ima4")) bits = 4;
  uint32_t avg = 0, align = 1;
  if (is_pcm_like(t->type) || t->type == tag("ima4") || sh->format == 0x1) {
    avg = (uint32_t)((uint64_t)rate * bytes_per_unit / std::max<uint32_t>(frames_per_unit, 1));
    align = bytes_per_unit;
  } else {
    uint64_t bytes = 0;
    for (const Entry& e : t->index) bytes += e.size;
    const double secs = t->timescale ? (double)t->duration / t->timescale : 0;
    avg = t->avg_bitrate ? t->avg_bitrate / 8 : secs > 0 ? (uint32_t)std::min<double>(bytes / secs, INT32_MAX) : 0;
  }
  const size_t extra = std::min<size_t>(t->config.size(), 0xFFFF);
  WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX) + extra);
  wf->wFormatTag = (uint16_t)(sh->format <= 0xFFFF ? sh->format : sh->format & 0xFFFF);
  wf->nChannels = (uint16_t)channels;
  wf->nSamplesPerSec = (uint32_t)rate;
  wf->nAvgBytesPerSec = avg;
  wf->nBlockAlign = (uint16_t)std::min<uint32_t>(align, 0xFFFF);
  wf->wBitsPerSample = (uint16_t)bits;
  wf->cbSize = (uint16_t)extra;
  if (extra) memcpy(wf + 1, t->config.data(), extra);
  sh->wave_format = wf;
  sh->channels = channels;
  sh->sample_rate = rate;
  sh->sample_size = (bits + 7) / 8 > 0 && bits >= 8 ? (bits + 7) / 8 : 2;
  sh->in_bytes_per_sec = (int)avg;
  if (!t->config.empty()) {
    sh->codec_data = t->config.data();
    sh->codec_data_len = (int)t->config.size();
  }
}

// ---- the reader

Track* track_of(Demuxer* demuxer, DemuxStream* ds) {
  MovPriv* priv = priv_of(demuxer);
  const int i = ds == demuxer->video ? priv->video : ds == demuxer->audio ? priv->audio : -1;
  return i >= 0 ? &priv->tracks[(size_t)i] : nullptr;
}

// Picks the track of one kind: the one asked for, else the longest.
int select_track(MovPriv* priv, DemuxStream* ds, int kind, int longest) {
  if (ds->id == -2) return -1;
  if (ds->id >= 0) {
    const bool ok = ds->id < (int)priv->tracks.size() && priv->tracks[(size_t)ds->id].kind == kind &&
                    !priv->tracks[(size_t)ds->id].index.empty();
    if (!ok) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, kind == KIND_AUDIO ? "MOV: selected audio stream (%d) does not exists\n"
                                                        : "MOV: selected video stream (%d) does not exists\n",
             ds->id);
      ds->id = -2;
      return -1;
    }
    return ds->id;
  }
  ds->id = longest;
  return longest;
}

Demuxer* mov_read_header(Demuxer* demuxer) {
  MovPriv* priv = priv_of(demuxer);
  Stream* s = demuxer->stream;
  if (demuxer->type == DEMUXER_TYPE_PLAYLIST) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: a reference movie only names other files; it has nothing to play itself\n");
    // No reader serves the playlist type, so nothing would close the record.
    delete priv;
    demuxer->priv = nullptr;
    return nullptr;
  }
  if (!priv || priv->moov_pos < 0) return nullptr;
  if (!(s->flags & STREAM_FLAG_SEEK)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: the source cannot seek; its samples cannot be reached\n");
    return nullptr;
  }
  if (priv->moov_size > kMaxHeader) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: a movie header of %lld bytes is too large\n", (long long)priv->moov_size);
    return nullptr;
  }
  std::vector<unsigned char> moov((size_t)priv->moov_size);
  stream_seek(s, (int32_t)priv->moov_pos);
  const int got = stream_read(s, (char*)moov.data(), (int)moov.size());
  if (got < (int)moov.size())
    ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: the movie header is cut short (%d of %d bytes)\n", got, (int)moov.size());
  ByteView whole{moov.data(), (size_t)std::max(got, 0)};
  uint32_t type;
  ByteView body;
  if (!next_atom(whole, &type, &body)) return nullptr;
  if (type == tag("cmov")) {
    // A compressed header standing at the top level: read as if in "moov".
    std::vector<unsigned char> wrapped(moov.begin(), moov.begin() + std::max(got, 0));
    ByteView top{wrapped.data(), wrapped.size()};
    if (!read_moov(demuxer, top, 0)) return nullptr;
  } else if (!read_moov(demuxer, body, 0)) {
    return nullptr;
  }

  int longest_a = -1, longest_v = -1;
  size_t na = 0, nv = 0;
  for (Track& t : priv->tracks) {
    if (t.index.empty()) continue;
    if (t.kind == KIND_AUDIO && t.index.size() > na) {
      na = t.index.size();
      longest_a = t.id;
    }
    if (t.kind == KIND_VIDEO && t.index.size() > nv) {
      nv = t.index.size();
      longest_v = t.id;
    }
  }
  // Audio counts its packets, not the frames they hold.
  ql_msg(MSGT_DEMUX, MSGL_INFO, "MOV: longest streams: A: #%d (%d samples)  V: #%d (%d samples)\n", longest_a,
         (int)na, longest_v, (int)nv);
  priv->audio = select_track(priv, demuxer->audio, KIND_AUDIO, longest_a);
  priv->video = select_track(priv, demuxer->video, KIND_VIDEO, longest_v);
  if (priv->audio < 0 && priv->video < 0) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "MOV: no playable audio or video track\n");
    return nullptr;
  }
  if (priv->video >= 0) {
    Track* t = &priv->tracks[(size_t)priv->video];
    make_video_header(demuxer, t);
    demuxer->video->sh = demuxer->v_streams[t->id];
    if (demuxer->video->sh) ((VideoHeader*)demuxer->video->sh)->demux_stream = demuxer->video;
  } else {
    demuxer->video->id = -2;
  }
  if (priv->audio >= 0) {
    Track* t = &priv->tracks[(size_t)priv->audio];
    make_audio_header(demuxer, t);
    demuxer->audio->sh = demuxer->a_streams[t->id];
    if (demuxer->audio->sh) ((AudioHeader*)demuxer->audio->sh)->demux_stream = demuxer->audio;
  } else {
    demuxer->audio->id = -2;
  }
  if (priv->mdat_start >= 0) {
    demuxer->movi_start = (int32_t)std::min<int64_t>(priv->mdat_start, STREAM_POS_MAX);
    demuxer->movi_end = (int32_t)std::min<int64_t>(priv->mdat_end, STREAM_POS_MAX);
  }
  return demuxer;
}

// The next packet of the track that `ds` reads: one sample (or one packet
// of sound frames), with the decoder record in front where it is due.
int demux_mov_fill_buffer(Demuxer* demuxer, DemuxStream* ds) {
  Track* t = track_of(demuxer, ds);
  if (!t) return 0;
  Stream* s = demuxer->stream;
  while (t->next < (int)t->index.size()) {
    const Entry& e = t->index[(size_t)t->next];
    const uint32_t skip = t->skip;
    t->next++;
    t->skip = 0;
    const uint32_t size = e.size - std::min(skip, e.size);
    const int32_t pos = e.pos + (int32_t)std::min(skip, e.size);
    if (size > MAX_PACK_BYTES) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: sample %d of %u bytes skipped (damaged size?)\n", t->id,
             t->next - 1, size);
      continue;
    }
    if (!stream_seek(s, pos) || stream_position(s) != pos) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: sample %d lies past the end of the file; truncated?\n", t->id,
             t->next - 1);
      t->next = (int)t->index.size();
      return 0;
    }
    demuxer->filepos = pos;
    double time = seconds(*t, e.dts);
    if (skip && e.size) {
      // A packet entered inside: its time is that of its first frame left.
      const Entry* next = t->next < (int)t->index.size() ? &t->index[(size_t)t->next] : nullptr;
      const int64_t span = next ? next->dts - e.dts : (int64_t)e.frames;
      time = seconds(*t, e.dts) + (double)span * skip / e.size / t->timescale;
    }
    const bool config = t->send_config && t->config_in_band;
    t->send_config = false;
    const int head = config ? (int)t->config.size() : 0;
    DemuxPacket* dp = new_demux_packet(head + (int)size);
    const int read = size ? stream_read(s, (char*)dp->buffer + head, (int)size) : 0;
    if (read <= 0 && size) {
      free_demux_packet(dp);
      ql_msg(MSGT_DEMUX, MSGL_WARN, "MOV: track %d: the file ends inside sample %d; truncated?\n", t->id,
             t->next - 1);
      t->next = (int)t->index.size();
      return 0;
    }
    if (config && mpeg4_has_vol(dp->buffer + head, (size_t)std::min(read, 64))) {
      // The frame carries its own.
      memmove(dp->buffer, dp->buffer + head, (size_t)read);
      resize_demux_packet(dp, read);
    } else if (config) {
      memcpy(dp->buffer, t->config.data(), t->config.size());
      resize_demux_packet(dp, head + read);
    } else if (read != (int)size) {
      resize_demux_packet(dp, read);
    }
    dp->pts = (float)time;
    dp->pos = pos;
    dp->flags = e.key ? 1 : 0;
    ds_add_packet(ds, dp);
    return 1;
  }
  return 0;
}

// The entry of `t` that holds stream position `pos` (a packet handed out
// earlier), or -1.
int entry_at(const Track& t, int32_t pos) {
  for (size_t i = 0; i < t.index.size(); i++) {
    const Entry& e = t.index[i];
    if (pos >= e.pos && (int64_t)pos < (int64_t)e.pos + std::max<uint32_t>(e.size, 1)) return (int)i;
  }
  return -1;
}

double entry_time(const Track& t, int i) { return seconds(t, t.index[(size_t)i].dts); }

// The video track's landing for a target time: forward, the first key
// frame at or after it (so that a seek ahead always moves at least as far
// as asked; past the last key frame, that one, when it lies ahead); back,
// the key frame at or before it, never before the first frame.
int video_landing(const Track& t, double target, bool forward, int current, bool absolute) {
  const int n = (int)t.index.size();
  const double eps = 0.5 / std::max<uint32_t>(t.timescale, 1);
  if (forward) {
    for (int i = 0; i < n; i++)
      if (t.index[(size_t)i].key && entry_time(t, i) >= target - eps) return i;
    int last = n - 1;
    while (last > 0 && !t.index[(size_t)last].key) --last;
    return last > current || absolute ? last : n;
  }
  int found = 0;
  for (int i = 0; i < n; i++) {
    if (entry_time(t, i) > target + eps) break;
    if (t.index[(size_t)i].key) found = i;
  }
  return found;
}

// Sound positioned at `time`: the packet that holds it, entered at the
// frame where it starts when the packet's frames are of constant size.
void audio_to(Track* t, double time) {
  const int n = (int)t->index.size();
  int i = 0;
  while (i + 1 < n && entry_time(*t, i + 1) <= time) i++;
  t->next = i;
  t->skip = 0;
  if (i >= n) return;
  const Entry& e = t->index[(size_t)i];
  const double start = entry_time(*t, i);
  if (e.frames > 1 && time > start && t->timescale) {
    const double end = i + 1 < n ? entry_time(*t, i + 1) : start + (double)e.frames / t->timescale;
    if (end > start) {
      const uint32_t unit = e.size / std::max<uint32_t>(e.frames, 1);
      // A hair over, so that a time on a frame's boundary is not read as
      // the frame before it.
      const uint64_t frames = (uint64_t)floor((time - start) / (end - start) * e.frames + 1e-6);
      if (unit && frames < e.frames) t->skip = (uint32_t)(frames * unit);
    }
  }
}

void demux_seek_mov(Demuxer* demuxer, float rel_seek_secs, int flags) {
  MovPriv* priv = priv_of(demuxer);
  Track* v = priv->video >= 0 ? &priv->tracks[(size_t)priv->video] : nullptr;
  Track* a = priv->audio >= 0 ? &priv->tracks[(size_t)priv->audio] : nullptr;
  Track* lead = v ? v : a;
  if (!lead || lead->index.empty()) return;
  DemuxStream* lead_ds = v ? demuxer->video : demuxer->audio;

  // Where playing stands: the packet the queue took last.
  const int current = lead_ds->pack_no ? std::max(entry_at(*lead, lead_ds->pos), 0) : 0;
  double now = entry_time(*lead, current);
  double length = priv->timescale ? (double)priv->duration / priv->timescale : 0;
  if (!(length > 0)) length = seconds(*lead, lead->duration);
  double target;
  if (flags & DEMUX_SEEK_FACTOR)
    target = length * rel_seek_secs;
  else if (flags & DEMUX_SEEK_ABSOLUTE)
    target = rel_seek_secs;
  else
    target = now + rel_seek_secs;
  if (!std::isfinite(target)) return;
  const bool forward = rel_seek_secs > 0 && !(flags & DEMUX_SEEK_AT_OR_BEFORE);

  double landed = target;
  if (v) {
    const int i = video_landing(*v, target, forward, current, flags & DEMUX_SEEK_ABSOLUTE);
    v->next = i;
    v->skip = 0;
    v->send_config = v->config_in_band;
    landed = i < (int)v->index.size() ? entry_time(*v, i) : seconds(*v, v->duration);
    demuxer->video->pts = (float)landed;
    VideoHeader* sh = (VideoHeader*)demuxer->video->sh;
    if (sh) {
      sh->num_frames_decoded = i;
      sh->num_frames = (float)i;
    }
    ql_msg(MSGT_SEEK, MSGL_V, "MOV: seek %.3f s -> video sample %d at %.3f s\n", target, i, landed);
  }
  if (a) {
    audio_to(a, std::max(landed, 0.0));
    demuxer->audio->pts = (float)landed;
    AudioHeader* sh = (AudioHeader*)demuxer->audio->sh;
    if (sh && sh->resync) sh->resync(sh);
  }
}

int demux_mov_control(Demuxer* demuxer, int cmd, void* arg) {
  MovPriv* priv = priv_of(demuxer);
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  double length = priv->timescale ? (double)priv->duration / priv->timescale : 0;
  if (!(length > 0)) {
    for (int i : {priv->video, priv->audio})
      if (i >= 0) length = std::max(length, seconds(priv->tracks[(size_t)i], priv->tracks[(size_t)i].duration));
  }
  if (!(length > 0)) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = length;
  return DEMUXER_CTRL_OK;
}

void demux_close_mov(Demuxer* demuxer) {
  delete priv_of(demuxer);
  demuxer->priv = nullptr;
}

}  // namespace

const DemuxerDesc demuxer_desc_mov = {
    .type = DEMUXER_TYPE_MOV,
    .name = "QuickTime/MOV",
    .check_file = mov_check_file,
    .open = mov_read_header,
    .fill_buffer = demux_mov_fill_buffer,
    .seek = demux_seek_mov,
    .close = demux_close_mov,
    .control = demux_mov_control,
};

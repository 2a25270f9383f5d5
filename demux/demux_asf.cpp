// The Advanced Systems Format reader (demuxer type 6): the header object
// with its stream properties, content descriptions and the data packets'
// size; data packets cut into payloads and fragmented media objects joined
// before they are queued; seeking to key frames through the simple index,
// or from the packet position the time suggests.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "demux/byte_view.h"
#include "demux/demuxer.h"
#include "demux/mpeg4_config.h"
#include "demux/stheader.h"
#include "demux/waveformat.h"
#include "stream/stream.h"

namespace {

typedef unsigned char Guid[16];

const Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kSimpleIndex = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                           0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kExtendedContent = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                               0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const Guid kExtendedStreamProperties = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                        0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
const Guid kStreamBitrates = {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                              0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
const Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
const Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kVideoMedia = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kAudioSpread = {0x50, 0xCD, 0xC3, 0xBF, 0x8F, 0x61, 0xCF, 0x11, 0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20};

// A header object larger than this is taken as damaged.
constexpr uint64_t kMaxHeader = 32 << 20;
// The smallest data packet that can hold its own headers and a payload.
constexpr uint32_t kMinPacket = 32;

bool same(const unsigned char* a, const Guid& b) { return !memcmp(a, b, 16); }

// A field of the packet headers: absent (0), a byte, a word or a dword.
uint32_t sized(ByteView& b, int type) { return type == 1 ? b.u8() : type == 2 ? b.le16() : type == 3 ? b.le32() : 0; }

// The next object of a list: its GUID and body (the 24-byte head taken
// off). A size past the list is cut at its end.
bool next_object(ByteView& b, const unsigned char** guid, ByteView* body) {
  if (b.left() < 24) return false;
  *guid = b.here();
  b.take(16);
  const uint64_t size = b.le64();
  if (size < 24) return false;
  *body = b.sub((size_t)std::min<uint64_t>(size - 24, b.left()));
  return true;
}

// UTF-16LE text of `bytes` bytes as UTF-8, up to its first zero.
std::string utf8_of(const unsigned char* p, size_t bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t c = p[i] | (uint32_t)p[i + 1] << 8;
    if (!c) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes) {
      const uint32_t low = p[i + 2] | (uint32_t)p[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | c >> 18);
      out += (char)(0x80 | (c >> 12 & 0x3F));
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

enum { KIND_NONE = 0, KIND_AUDIO, KIND_VIDEO };

struct AsfPriv {
  uint32_t packet_size = 0;
  uint64_t packets = 0;  // stated in the data object
  uint32_t preroll = 0;  // ms, taken off every time
  uint64_t play_duration = 0;  // 100 ns units, preroll included
  unsigned char kind[128] = {};  // by stream number
  unsigned char spread[128] = {};  // sound scrambled over several packets
  uint32_t aspect_x[128] = {}, aspect_y[128] = {};
  uint32_t bitrate[128] = {};  // bits per second
  // The simple index: for each interval, the packet where the latest key
  // frame at or before it begins.
  uint64_t index_interval = 0;  // 100 ns units
  std::vector<uint32_t> index;
  std::vector<unsigned char> packet;  // the packet being taken apart
  int filled[2] = {0, 0};  // bytes of the audio and video partial packets
  // After a seek: video objects are dropped up to the key frame landed on,
  // sound before it is held back (the latest one may still reach over it)
  // or, when the sound leads, dropped.
  bool drop_video = false, hold_audio = false, keep_held = false;
  bool send_config = false;  // the picture format's decoder record goes in front of the next frame
  double landing = 0;
  DemuxPacket* held = nullptr;
};

AsfPriv* priv_of(Demuxer* d) { return (AsfPriv*)d->priv; }

// ---- the header

void add_audio(Demuxer* demuxer, AsfPriv* priv, int number, ByteView spec, ByteView error_correction,
               const unsigned char* ec_type) {
  AudioHeader* sh = new_sh_audio(demuxer, number);
  if (!sh) return;
  priv->kind[number] = KIND_AUDIO;
  const size_t len = std::max<size_t>(spec.n, sizeof(WAVEFORMATEX));
  WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, len);
  memcpy(wf, spec.p, spec.n);
  // The extra bytes announced are those the stream holds, no more.
  wf->cbSize = (uint16_t)std::min<size_t>(wf->cbSize, len - sizeof(WAVEFORMATEX));
  wave_format_resolve(wf, spec.n);
  sh->wave_format = wf;
  sh->format = wf->wFormatTag;
  sh->channels = wf->nChannels;
  sh->sample_rate = (int)wf->nSamplesPerSec;
  sh->in_bytes_per_sec = (int)wf->nAvgBytesPerSec;
  if (wf->wBitsPerSample >= 8) sh->sample_size = (wf->wBitsPerSample + 7) / 8;
  ql_msg(MSGT_HEADER, MSGL_V, "ASF: audio stream %d: tag 0x%X, %u Hz, %u channels, %u bits, %u bytes/s\n", number,
         wf->wFormatTag, wf->nSamplesPerSec, wf->nChannels, wf->wBitsPerSample, wf->nAvgBytesPerSec);
  if (same(ec_type, kAudioSpread) && error_correction.left() >= 5) {
    const uint32_t span = error_correction.u8();
    if (span > 1) {
      // The order of such sound's bytes is not published: it is not played.
      priv->spread[number] = 1;
      ql_msg(MSGT_HEADER, MSGL_WARN, "ASF: audio stream %d is spread over %u packets, which this player cannot undo\n",
             number, span);
    }
  }
}

void add_video(Demuxer* demuxer, AsfPriv* priv, int number, ByteView spec) {
  spec.le32();  // encoded width
  spec.le32();  // encoded height
  spec.u8();
  const uint32_t size = spec.le16();
  ByteView format = spec.sub(size);
  if (format.n < sizeof(BITMAPINFOHEADER)) {
    ql_msg(MSGT_HEADER, MSGL_WARN, "ASF: video stream %d has no picture format\n", number);
    return;
  }
  VideoHeader* sh = new_sh_video(demuxer, number);
  if (!sh) return;
  priv->kind[number] = KIND_VIDEO;
  BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, format.n);
  memcpy(bih, format.p, format.n);
  bih->biSize = (int32_t)format.n;
  sh->bih = bih;
  sh->format = bih->biCompression;
  sh->disp_w = bih->biWidth;
  sh->disp_h = abs(bih->biHeight);
  char code[5] = {(char)(bih->biCompression & 0xFF), (char)(bih->biCompression >> 8 & 0xFF),
                  (char)(bih->biCompression >> 16 & 0xFF), (char)(bih->biCompression >> 24), 0};
  ql_msg(MSGT_HEADER, MSGL_V, "ASF: video stream %d: [%.4s] %dx%d, %u extra bytes\n", number, code, bih->biWidth,
         bih->biHeight, (unsigned)(format.n - sizeof(BITMAPINFOHEADER)));
}

void stream_properties(Demuxer* demuxer, AsfPriv* priv, ByteView b) {
  if (b.left() < 54) return;
  const unsigned char* type = b.here();
  b.take(16);
  const unsigned char* ec_type = b.here();
  b.take(16);
  b.le64();  // time offset
  const uint32_t spec_len = b.le32();
  const uint32_t ec_len = b.le32();
  const int number = (int)(b.le16() & 0x7F);
  b.le32();
  ByteView spec = b.sub(spec_len);
  ByteView ec = b.sub(ec_len);
  if (b.bad || number == 0) return;
  if (priv->kind[number]) {
    ql_msg(MSGT_HEADER, MSGL_WARN, "ASF: stream %d described twice; the first description holds\n", number);
    return;
  }
  if (same(type, kAudioMedia))
    add_audio(demuxer, priv, number, spec, ec, ec_type);
  else if (same(type, kVideoMedia))
    add_video(demuxer, priv, number, spec);
  else
    ql_msg(MSGT_HEADER, MSGL_V, "ASF: stream %d is neither sound nor picture\n", number);
}

void content_description(Demuxer* demuxer, ByteView b) {
  uint32_t len[5];
  for (uint32_t& l : len) l = b.le16();
  static const char* const names[5] = {"name", "author", "copyright", "comments", nullptr};
  for (int i = 0; i < 5; i++) {
    ByteView text = b.sub(len[i]);
    if (!names[i] || !text.n) continue;
    const std::string value = utf8_of(text.p, text.n);
    if (!value.empty() && !demux_info_get(demuxer, names[i])) demux_info_add(demuxer, names[i], value.c_str());
  }
}

// Listed; the texts that stand for the content description's fields
// fill those the description left empty (some writers put the comment only
// here).
void extended_content(ByteView b, std::vector<std::pair<std::string, std::string>>* texts) {
  const uint32_t n = b.le16();
  for (uint32_t i = 0; i < n && !b.bad; i++) {
    ByteView name = b.sub(b.le16());
    const uint32_t type = b.le16();
    ByteView value = b.sub(b.le16());
    if (b.bad) break;
    std::string text;
    if (type == 0)
      text = utf8_of(value.p, value.n);
    else if (type == 2 || type == 3)
      text = std::to_string(value.le32());
    else if (type == 4)
      text = std::to_string(value.le64());
    else if (type == 5)
      text = std::to_string(value.le16());
    else
      text = "(" + std::to_string(value.n) + " bytes)";
    const std::string key = utf8_of(name.p, name.n);
    ql_msg(MSGT_HEADER, MSGL_V, "ASF: %s: %s\n", key.c_str(), text.c_str());
    static const char* const kNames[][2] = {{"title", "name"},          {"wm/title", "name"},
                                            {"author", "author"},       {"wm/author", "author"},
                                            {"copyright", "copyright"}, {"description", "comments"},
                                            {"wm/comments", "comments"}};
    for (const auto& n : kNames)
      if (type == 0 && !strcasecmp(key.c_str(), n[0]) && !text.empty()) texts->push_back({n[1], text});
  }
}

void metadata(AsfPriv* priv, ByteView b) {
  const uint32_t n = b.le16();
  for (uint32_t i = 0; i < n && !b.bad; i++) {
    b.le16();
    const uint32_t number = b.le16() & 0x7F;
    const uint32_t name_len = b.le16();
    const uint32_t type = b.le16();
    const uint32_t data_len = b.le32();
    ByteView name = b.sub(name_len);
    ByteView data = b.sub(data_len);
    if (b.bad) break;
    const std::string key = utf8_of(name.p, name.n);
    const uint32_t value = type == 3 ? data.le32() : type == 5 ? data.le16() : 0;
    if (key == "AspectRatioX") priv->aspect_x[number] = value;
    if (key == "AspectRatioY") priv->aspect_y[number] = value;
  }
}

void header_extension(Demuxer* demuxer, AsfPriv* priv, ByteView b) {
  b.take(18);
  ByteView list = b.sub(b.le32());
  const unsigned char* guid;
  ByteView o;
  while (next_object(list, &guid, &o)) {
    if (same(guid, kMetadata)) {
      metadata(priv, o);
    } else if (same(guid, kExtendedStreamProperties)) {
      // A stream described here carries its stream properties inside,
      // after the fixed part and the stream names and extension systems.
      o.take(60);
      const uint32_t names = o.le16();
      const uint32_t systems = o.le16();
      for (uint32_t i = 0; i < names && !o.bad; i++) {
        o.le16();
        o.take(o.le16());
      }
      for (uint32_t i = 0; i < systems && !o.bad; i++) {
        o.take(18);
        o.take(o.le32());
      }
      const unsigned char* inner;
      ByteView sp;
      if (!o.bad && next_object(o, &inner, &sp) && same(inner, kStreamProperties))
        stream_properties(demuxer, priv, sp);
    }
  }
}

// Reads the header object (the stream stands on it) and the data object's
// head. False when the file cannot be played.
bool read_asf_header(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  AsfPriv* priv = priv_of(demuxer);
  const int32_t start = stream_position(s);
  unsigned char head[30];
  if (stream_read(s, (char*)head, 30) != 30 || !same(head, kHeader)) return false;
  ByteView h{head, 30};
  h.take(16);
  const uint64_t size = h.le64();
  const uint32_t objects = h.le32();
  if (size < 30 || size > kMaxHeader || size > (uint64_t)STREAM_POS_MAX - start) {
    ql_msg(MSGT_HEADER, MSGL_ERR, "ASF: header object of %llu bytes refused\n", (unsigned long long)size);
    return false;
  }
  std::vector<unsigned char> body((size_t)size - 30);
  const int got = stream_read(s, (char*)body.data(), (int)body.size());
  if (got != (int)body.size()) {
    ql_msg(MSGT_HEADER, MSGL_ERR, "ASF: the header object is cut short\n");
    return false;
  }
  ByteView list{body.data(), body.size()};
  const unsigned char* guid;
  ByteView o;
  bool file_properties = false;
  std::vector<std::pair<std::string, std::string>> texts;
  for (uint32_t i = 0; i < objects && next_object(list, &guid, &o); i++) {
    if (same(guid, kFileProperties)) {
      o.take(16);
      o.le64();  // file size
      o.le64();  // creation date
      o.le64();  // data packets
      priv->play_duration = o.le64();
      o.le64();  // send duration
      priv->preroll = (uint32_t)std::min<uint64_t>(o.le64(), UINT32_MAX);
      const uint32_t flags = o.le32();
      const uint32_t min_packet = o.le32();
      const uint32_t max_packet = o.le32();
      if (o.bad) continue;
      file_properties = true;
      if (!(flags & 2)) ql_msg(MSGT_HEADER, MSGL_V, "ASF: the file does not call itself seekable\n");
      priv->packet_size = max_packet;
      if (min_packet != max_packet)
        ql_msg(MSGT_HEADER, MSGL_WARN, "ASF: packet sizes %u and %u differ; taking %u\n", min_packet, max_packet,
               max_packet);
      ql_msg(MSGT_HEADER, MSGL_V, "ASF: packets of %u bytes, preroll %u ms, length %.3f s\n", max_packet,
             priv->preroll, priv->play_duration / 1e7);
    } else if (same(guid, kStreamProperties)) {
      stream_properties(demuxer, priv, o);
    } else if (same(guid, kContentDescription)) {
      content_description(demuxer, o);
    } else if (same(guid, kExtendedContent)) {
      extended_content(o, &texts);
    } else if (same(guid, kHeaderExtension)) {
      header_extension(demuxer, priv, o);
    } else if (same(guid, kStreamBitrates)) {
      const uint32_t n = o.le16();
      for (uint32_t k = 0; k < n && !o.bad; k++) {
        const uint32_t number = o.le16() & 0x7F;
        priv->bitrate[number] = o.le32();
      }
    }
  }
  for (const auto& [name, value] : texts)
    if (!demux_info_get(demuxer, name.c_str())) demux_info_add(demuxer, name.c_str(), value.c_str());
  if (!file_properties || priv->packet_size < kMinPacket || priv->packet_size > MAX_PACK_BYTES) {
    ql_msg(MSGT_HEADER, MSGL_ERR, "ASF: no usable data packet size (%u)\n", priv->packet_size);
    return false;
  }

  // The data object follows the header.
  unsigned char data[50];
  if (stream_read(s, (char*)data, 50) != 50 || !same(data, kData)) {
    ql_msg(MSGT_HEADER, MSGL_ERR, "ASF: no data object after the header\n");
    return false;
  }
  ByteView d{data, 50};
  d.take(16);
  const uint64_t data_size = d.le64();
  d.take(16);
  priv->packets = d.le64();
  const int64_t data_start = (int64_t)start + (int64_t)size;
  demuxer->movi_start = (int32_t)(data_start + 50);
  int64_t end = data_size >= 50 ? data_start + (int64_t)std::min<uint64_t>(data_size, STREAM_POS_MAX) : INT64_MAX;
  if (s->end_pos > 0 && end > s->end_pos) end = s->end_pos;
  demuxer->movi_end = (int32_t)std::min<int64_t>(end, STREAM_POS_MAX);
  ql_msg(MSGT_HEADER, MSGL_V, "ASF: data from 0x%X to 0x%X, %llu packets\n", demuxer->movi_start, demuxer->movi_end,
         (unsigned long long)priv->packets);

  for (int n = 1; n < 128; n++)
    if (priv->kind[n] == KIND_VIDEO && demuxer->v_streams[n]) {
      VideoHeader* sh = demuxer->v_streams[n];
      if (priv->aspect_x[n] && priv->aspect_y[n] && sh->disp_h)
        sh->aspect = (float)((double)sh->disp_w * priv->aspect_x[n] / ((double)sh->disp_h * priv->aspect_y[n]));
      sh->i_bps = (int)(priv->bitrate[n] / 8);
    }

  // The simple index after the data object.
  if ((s->flags & STREAM_FLAG_SEEK) && s->end_pos > 0 && demuxer->movi_end < s->end_pos) {
    int64_t at = demuxer->movi_end;
    while (at + 24 <= s->end_pos && stream_seek(s, (int32_t)at)) {
      unsigned char oh[24];
      if (stream_read(s, (char*)oh, 24) != 24) break;
      ByteView ob{oh, 24};
      ob.take(16);
      const uint64_t osize = ob.le64();
      if (osize < 24 || osize > (uint64_t)(s->end_pos - at)) break;
      if (same(oh, kSimpleIndex) && priv->index.empty() && osize >= 56) {
        std::vector<unsigned char> ib((size_t)osize - 24);
        if (stream_read(s, (char*)ib.data(), (int)ib.size()) != (int)ib.size()) break;
        ByteView x{ib.data(), ib.size()};
        x.take(16);
        priv->index_interval = x.le64();
        x.le32();
        const uint32_t count = std::min<uint32_t>(x.le32(), (uint32_t)(x.left() / 6));
        for (uint32_t k = 0; k < count; k++) {
          priv->index.push_back(x.le32());
          x.le16();
        }
        if (!priv->index_interval) priv->index.clear();
        ql_msg(MSGT_HEADER, MSGL_V, "ASF: simple index of %u entries, one every %.3f s\n", (unsigned)priv->index.size(),
               priv->index_interval / 1e7);
      }
      at += (int64_t)osize;
    }
  }
  return true;
}

// ---- data packets

struct Payload {
  int stream;
  bool key;
  uint32_t object;  // media object number
  uint32_t offset;  // of this fragment in the object
  uint32_t object_size;  // 0: not stated (the payload is the whole object)
  uint32_t time;  // presentation time, ms
  const unsigned char* data;
  uint32_t len;
};

// Takes one data packet apart; `each` gets every payload (the parts of a
// compressed payload one by one, as whole objects). False when the packet
// is malformed beyond its first payloads.
template <typename F>
bool parse_packet(const unsigned char* p, uint32_t size, F each) {
  ByteView b{p, size};
  uint32_t flags = b.u8();
  if (flags & 0x80) {
    // Error correction data first, then the flags proper.
    if (flags & 0x60) return false;
    b.take(flags & 0x0F);
    flags = b.u8();
  }
  const bool multiple = flags & 1;
  const int sequence_type = flags >> 1 & 3, padding_type = flags >> 3 & 3, length_type = flags >> 5 & 3;
  const uint32_t props = b.u8();
  const int rep_type = props & 3, offset_type = props >> 2 & 3, object_type = props >> 4 & 3;
  const int number_type = props >> 6 & 3;
  const uint32_t length = sized(b, length_type);
  sized(b, sequence_type);
  uint32_t padding = sized(b, padding_type);
  b.le32();  // send time
  b.le16();  // duration
  if (b.bad) return false;
  if (length_type && length < size) padding += size - length;
  if (padding > size - b.at) return false;
  const size_t end = size - padding;
  uint32_t count = 1;
  int payload_length_type = 0;
  if (multiple) {
    const uint32_t pf = b.u8();
    count = pf & 0x3F;
    payload_length_type = pf >> 6 & 3;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (b.at >= end) return false;
    Payload pl{};
    const uint32_t sn = number_type ? sized(b, number_type) : b.u8();
    pl.stream = (int)(sn & 0x7F);
    pl.key = sn & 0x80;
    pl.object = sized(b, object_type);
    pl.offset = sized(b, offset_type);
    const uint32_t rep = sized(b, rep_type);
    bool compressed = false;
    uint32_t delta = 0;
    if (rep == 1) {
      compressed = true;
      pl.time = pl.offset;
      pl.offset = 0;
      delta = b.u8();
    } else {
      ByteView r = b.sub(rep);
      if (rep >= 8) {
        pl.object_size = r.le32();
        pl.time = r.le32();
      }
    }
    uint32_t len;
    if (multiple)
      len = payload_length_type ? sized(b, payload_length_type) : (uint32_t)(end - std::min(end, b.at));
    else
      len = (uint32_t)(end - std::min(end, b.at));
    if (b.bad || b.at > end) return false;
    if (len > end - b.at) len = (uint32_t)(end - b.at);
    ByteView data = b.sub(len);
    if (!compressed) {
      pl.data = data.p;
      pl.len = (uint32_t)data.n;
      each(pl);
      continue;
    }
    // Whole small objects, each with a length byte.
    for (uint32_t k = 0; data.left() > 0; k++) {
      const uint32_t l = data.u8();
      ByteView part = data.sub(l);
      Payload one = pl;
      one.object = pl.object + k;
      one.time = pl.time + k * delta;
      one.object_size = (uint32_t)part.n;
      one.data = part.p;
      one.len = (uint32_t)part.n;
      each(one);
    }
  }
  return true;
}

// The stream's queue, choosing the first stream of each kind seen when no
// id was asked for. Null for streams nobody reads.
DemuxStream* queue_of(Demuxer* demuxer, int stream) {
  AsfPriv* priv = priv_of(demuxer);
  if (priv->kind[stream] == KIND_AUDIO && !priv->spread[stream]) {
    DemuxStream* ds = demuxer->audio;
    if (ds->id == -1 && demuxer->a_streams[stream]) {
      ds->id = stream;
      ql_msg(MSGT_DEMUX, MSGL_V, "Auto-selected ASF audio ID = %d\n", stream);
    }
    if (ds->id != stream) return nullptr;
    if (!ds->sh) ds->sh = demuxer->a_streams[stream];
    return ds;
  }
  if (priv->kind[stream] == KIND_VIDEO) {
    DemuxStream* ds = demuxer->video;
    if (ds->id == -1 && demuxer->v_streams[stream]) {
      ds->id = stream;
      ql_msg(MSGT_DEMUX, MSGL_V, "Auto-selected ASF video ID = %d\n", stream);
    }
    if (ds->id != stream) return nullptr;
    if (!ds->sh) ds->sh = demuxer->v_streams[stream];
    return ds;
  }
  return nullptr;
}

double seconds_of(const AsfPriv* priv, uint32_t ms) { return ((double)ms - priv->preroll) / 1000.0; }

// The playing length, in whole milliseconds first so that 5.1 s less a
// 3.1 s preroll is 2 s, not a hair under.
double length_of(const AsfPriv* priv) {
  return ((double)(int64_t)(priv->play_duration / 10000) - priv->preroll) / 1000.0;
}

// Whether the selected video is MPEG-4 Part 2 with its decoder record in
// the picture format rather than in the frames.
bool needs_config(Demuxer* demuxer) {
  const VideoHeader* sh = (const VideoHeader*)demuxer->video->sh;
  if (!sh || !sh->bih || !mpeg4_part2_tag(sh->bih->biCompression)) return false;
  const int extra = sh->bih->biSize - (int)sizeof(BITMAPINFOHEADER);
  return extra > 0 && mpeg4_has_vol((const unsigned char*)(sh->bih + 1), (size_t)extra);
}

// A whole object for its queue, past the filters a seek sets.
void deliver(Demuxer* demuxer, DemuxStream* ds, DemuxPacket* dp) {
  AsfPriv* priv = priv_of(demuxer);
  if (ds == demuxer->video && priv->drop_video) {
    if (!(dp->flags & 1) || dp->pts + 1e-4 < priv->landing) {
      free_demux_packet(dp);
      return;
    }
    priv->drop_video = false;
  }
  if (ds == demuxer->video && priv->send_config) {
    priv->send_config = false;
    const VideoHeader* sh = (const VideoHeader*)ds->sh;
    const int extra = sh && sh->bih ? sh->bih->biSize - (int)sizeof(BITMAPINFOHEADER) : 0;
    if (needs_config(demuxer) && dp->len && !mpeg4_has_vol(dp->buffer, (size_t)std::min(dp->len, 64))) {
      DemuxPacket* with = new_demux_packet(extra + dp->len);
      memcpy(with->buffer, sh->bih + 1, (size_t)extra);
      memcpy(with->buffer + extra, dp->buffer, (size_t)dp->len);
      with->pts = dp->pts;
      with->pos = dp->pos;
      with->flags = dp->flags;
      free_demux_packet(dp);
      dp = with;
    }
  }
  if (ds == demuxer->audio && priv->hold_audio) {
    if (dp->pts < priv->landing - 1e-4) {
      // The latest object before the landing may still sound over it.
      if (priv->held) free_demux_packet(priv->held);
      priv->held = priv->keep_held ? dp : nullptr;
      if (!priv->keep_held) free_demux_packet(dp);
      return;
    }
    priv->hold_audio = false;
    if (priv->held) {
      // One that starts on the landing itself leaves nothing to reach over.
      if (dp->pts > priv->landing + 1e-4)
        ds_add_packet(ds, priv->held);
      else
        free_demux_packet(priv->held);
      priv->held = nullptr;
    }
  }
  ds_add_packet(ds, dp);
}

void take_payload(Demuxer* demuxer, const Payload& pl, int32_t data_pos) {
  AsfPriv* priv = priv_of(demuxer);
  DemuxStream* ds = queue_of(demuxer, pl.stream);
  if (!ds) return;
  const int slot = ds == demuxer->video ? 1 : 0;
  const float pts = (float)seconds_of(priv, pl.time);
  // Every sound object starts a decodable unit, whatever its flag says.
  const bool key = pl.key || ds == demuxer->audio;
  DemuxPacket* dp = ds->partial_packet;
  if (!pl.object_size) {
    // Not fragmented: the payload is the object.
    DemuxPacket* whole = new_demux_packet((int)pl.len);
    if (pl.len) memcpy(whole->buffer, pl.data, pl.len);
    whole->pts = pts;
    whole->pos = data_pos;
    whole->flags = key ? 1 : 0;
    deliver(demuxer, ds, whole);
    return;
  }
  if (pl.offset == 0) {
    if (dp) {
      ql_msg(MSGT_DEMUX, MSGL_V, "ASF: stream %d: object %d incomplete (%d of %d bytes), dropped\n", pl.stream,
             ds->partial_seq, priv->filled[slot], dp->len);
      free_demux_packet(dp);
      ds->partial_packet = dp = nullptr;
    }
    if (pl.object_size > MAX_PACK_BYTES) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "ASF: stream %d: object of %u bytes skipped (damaged size?)\n", pl.stream,
             pl.object_size);
      return;
    }
    dp = new_demux_packet((int)pl.object_size);
    dp->pts = pts;
    dp->pos = data_pos;
    dp->flags = key ? 1 : 0;
    ds->partial_packet = dp;
    ds->partial_seq = (int)pl.object;
    priv->filled[slot] = 0;
  } else if (!dp || ds->partial_seq != (int)pl.object || (uint32_t)priv->filled[slot] != pl.offset) {
    // A fragment whose beginning was lost (or a seek came between).
    if (dp) {
      free_demux_packet(dp);
      ds->partial_packet = nullptr;
    }
    return;
  }
  const uint32_t room = (uint32_t)(dp->len - priv->filled[slot]);
  const uint32_t n = std::min(pl.len, room);
  if (n) memcpy(dp->buffer + priv->filled[slot], pl.data, n);
  priv->filled[slot] += (int)n;
  if (priv->filled[slot] >= dp->len) {
    ds->partial_packet = nullptr;
    deliver(demuxer, ds, dp);
  }
}

// Reads the data packet at the stream position into `priv->packet`.
bool read_data_packet(Demuxer* demuxer, int32_t* at) {
  AsfPriv* priv = priv_of(demuxer);
  Stream* s = demuxer->stream;
  *at = stream_position(s);
  if ((int64_t)*at + priv->packet_size > demuxer->movi_end) return false;
  priv->packet.resize(priv->packet_size);
  return stream_read(s, (char*)priv->packet.data(), (int)priv->packet_size) == (int)priv->packet_size;
}

int demux_asf_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  AsfPriv* priv = priv_of(demuxer);
  int32_t at;
  if (!read_data_packet(demuxer, &at)) return 0;
  demuxer->filepos = at;
  const unsigned char* base = priv->packet.data();
  const bool ok = parse_packet(base, priv->packet_size, [&](const Payload& pl) {
    take_payload(demuxer, pl, at + (int32_t)(pl.data - base));
  });
  if (!ok) ql_msg(MSGT_DEMUX, MSGL_V, "ASF: damaged data packet at 0x%X\n", at);
  return 1;
}

// ---- seeking

struct KeySeen {
  int64_t packet;
  double time;
};

// Object starts of stream `number` from packet `from` on: the first
// object's time, and the key objects until `done` says enough.
template <typename Done>
double scan(Demuxer* demuxer, int number, int64_t from, std::vector<KeySeen>* keys, Done done) {
  AsfPriv* priv = priv_of(demuxer);
  Stream* s = demuxer->stream;
  double first = NAN;
  const int64_t start = demuxer->movi_start;
  for (int64_t p = from;; p++) {
    const int64_t pos = start + p * priv->packet_size;
    if (pos + priv->packet_size > demuxer->movi_end || !stream_seek(s, (int32_t)pos)) break;
    int32_t at;
    if (!read_data_packet(demuxer, &at)) break;
    bool stop = false;
    parse_packet(priv->packet.data(), priv->packet_size, [&](const Payload& pl) {
      if (pl.stream != number || pl.offset != 0 || stop) return;
      const double t = seconds_of(priv, pl.time);
      if (std::isnan(first)) first = t;
      // Every sound object starts a decodable unit, whatever its flag says.
      if (pl.key || priv->kind[number] == KIND_AUDIO) {
        keys->push_back({p, t});
        stop = done(t);
      }
    });
    if (stop) break;
  }
  return first;
}

// The key object a seek lands on: forward, the first at or after the
// target (so that a seek ahead moves at least as far as asked); back, the
// last at or before it. The search starts from the index's packet for the
// target, or from the packet the time suggests, and steps back until it
// starts before the target.
bool find_landing(Demuxer* demuxer, int number, double target, bool forward, KeySeen* out) {
  AsfPriv* priv = priv_of(demuxer);
  const int64_t total = (demuxer->movi_end - demuxer->movi_start) / (int64_t)priv->packet_size;
  if (total <= 0) return false;
  int64_t from;
  if (!priv->index.empty()) {
    const double units = (target * 1000.0 + priv->preroll) * 1e4 / (double)priv->index_interval;
    const size_t i = units <= 0 ? 0 : std::min<size_t>((size_t)units, priv->index.size() - 1);
    from = priv->index[i];
  } else {
    const double length = length_of(priv);
    from = length > 0 ? (int64_t)(target / length * (double)total) : 0;
  }
  from = std::clamp<int64_t>(from, 0, total - 1);
  int64_t step = std::max<int64_t>(total / 64, 1);
  for (;;) {
    std::vector<KeySeen> keys;
    const double first = scan(demuxer, number, from, &keys, [&](double t) { return forward ? t >= target - 1e-4 : t > target + 1e-4; });
    // Too late a start: nothing of the stream there, it begins after the
    // target, or no key frame follows it (or, back, none before the target).
    if (from > 0 && (std::isnan(first) || first > target + 1e-4 || keys.empty() ||
                     (!forward && keys.front().time > target + 1e-4))) {
      from = std::max<int64_t>(from - step, 0);
      step *= 2;
      continue;
    }
    if (keys.empty()) return false;
    if (forward) {
      *out = keys.back();  // the first at or after, or the last key of all
      return true;
    }
    *out = keys.front();
    for (const KeySeen& k : keys)
      if (k.time <= target + 1e-4) *out = k;
    return true;
  }
}

// The packet to read from so that the sound sounding at `time` comes too:
// writers put a sound object ahead of the picture it goes with, often in
// an earlier packet than the key frame's.
int64_t sound_start(Demuxer* demuxer, int64_t packet, double time) {
  AsfPriv* priv = priv_of(demuxer);
  const int number = demuxer->audio->id;
  if (!demuxer->audio->sh || number < 0) return packet;
  for (int64_t p = packet; p >= 0 && p > packet - 256; p--) {
    const int64_t pos = demuxer->movi_start + p * priv->packet_size;
    int32_t at;
    if (!stream_seek(demuxer->stream, (int32_t)pos) || !read_data_packet(demuxer, &at)) break;
    bool found = false;
    parse_packet(priv->packet.data(), priv->packet_size, [&](const Payload& pl) {
      if (pl.stream == number && pl.offset == 0 && seconds_of(priv, pl.time) <= time + 1e-4) found = true;
    });
    if (found) return p;
  }
  return packet;
}

// Where playing stands: the time of the object the queue took last, found
// again in its packet by the position it was read from.
double current_time(Demuxer* demuxer, DemuxStream* ds) {
  AsfPriv* priv = priv_of(demuxer);
  if (!ds->pack_no || ds->pos < demuxer->movi_start) return 0;
  const int64_t p = (ds->pos - demuxer->movi_start) / (int64_t)priv->packet_size;
  const int64_t pos = demuxer->movi_start + p * priv->packet_size;
  int32_t at;
  if (!stream_seek(demuxer->stream, (int32_t)pos) || !read_data_packet(demuxer, &at)) return 0;
  double t = 0;
  const unsigned char* base = priv->packet.data();
  parse_packet(base, priv->packet_size, [&](const Payload& pl) {
    if (at + (pl.data - base) == ds->pos && pl.stream == ds->id) t = seconds_of(priv, pl.time);
  });
  return t;
}

void demux_seek_asf(Demuxer* demuxer, float rel_seek_secs, int flags) {
  AsfPriv* priv = priv_of(demuxer);
  DemuxStream* lead = demuxer->video->sh ? demuxer->video : demuxer->audio->sh ? demuxer->audio : nullptr;
  if (!lead || lead->id < 0) return;
  const double length = length_of(priv);
  double target;
  if (flags & DEMUX_SEEK_FACTOR)
    target = length * rel_seek_secs;
  else if (flags & DEMUX_SEEK_ABSOLUTE)
    target = rel_seek_secs;
  else
    target = current_time(demuxer, lead) + rel_seek_secs;
  if (!std::isfinite(target)) return;
  const bool forward = rel_seek_secs > 0 && !(flags & DEMUX_SEEK_AT_OR_BEFORE);
  KeySeen landing;
  if (!find_landing(demuxer, lead->id, std::max(target, 0.0), forward, &landing)) {
    ql_msg(MSGT_SEEK, MSGL_V, "ASF: no key frame found for %.3f s\n", target);
    landing = {0, 0};
  }
  ql_msg(MSGT_SEEK, MSGL_V, "ASF: seek %.3f s -> packet %lld, key frame at %.3f s\n", target,
         (long long)landing.packet, landing.time);
  const int64_t from = lead == demuxer->video ? sound_start(demuxer, landing.packet, landing.time) : landing.packet;
  stream_seek(demuxer->stream, (int32_t)(demuxer->movi_start + from * priv->packet_size));
  demuxer->stream->eof = 0;
  priv->filled[0] = priv->filled[1] = 0;
  priv->landing = landing.time;
  priv->drop_video = lead == demuxer->video;
  priv->send_config = needs_config(demuxer);
  priv->hold_audio = demuxer->audio->sh != nullptr;
  priv->keep_held = lead == demuxer->video;
  if (priv->held) free_demux_packet(priv->held);
  priv->held = nullptr;
  demuxer->video->pts = (float)landing.time;
  AudioHeader* sh = (AudioHeader*)demuxer->audio->sh;
  if (sh && sh->resync) sh->resync(sh);
}

int demux_asf_control(Demuxer* demuxer, int cmd, void* arg) {
  AsfPriv* priv = priv_of(demuxer);
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  const double length = length_of(priv);
  if (!(length > 0)) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = length;
  return DEMUXER_CTRL_OK;
}

void demux_close_asf(Demuxer* demuxer) {
  AsfPriv* priv = priv_of(demuxer);
  if (priv->held) free_demux_packet(priv->held);
  delete priv;
  demuxer->priv = nullptr;
}

// ---- probe and set-up

int asf_check_header(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  unsigned char head[30];
  if (stream_read(s, (char*)head, 30) != 30 || !same(head, kHeader)) {
    ql_msg(MSGT_HEADER, MSGL_V, "ASF_check: not ASF guid!\n");
    return 0;
  }
  const uint32_t count = head[24] | (uint32_t)head[25] << 8 | (uint32_t)head[26] << 16 | (uint32_t)head[27] << 24;
  if (count > 256) {
    ql_msg(MSGT_HEADER, MSGL_V, "ASF_check: invalid subchunks_no %d\n", (int)count);
    return 0;
  }
  return 1;
}

Demuxer* demux_open_asf(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  demuxer->priv = new AsfPriv;
  stream_reset(s);
  stream_seek(s, s->start_pos);
  if (!read_asf_header(demuxer)) return nullptr;
  AsfPriv* priv = priv_of(demuxer);
  demuxer->seekable = s->flags & STREAM_FLAG_SEEK ? 1 : 0;
  stream_reset(s);
  stream_seek(s, demuxer->movi_start);

  DemuxStream* d_video = demuxer->video;
  DemuxStream* d_audio = demuxer->audio;
  bool any_video = false, any_audio = false;
  for (int n = 1; n < 128; n++) {
    any_video |= priv->kind[n] == KIND_VIDEO;
    any_audio |= priv->kind[n] == KIND_AUDIO && !priv->spread[n];
  }
  // Without a stream of a kind, looking for its first packet would read
  // the whole file into the other queue.
  // The first frame is taken below: it gets the decoder record too.
  priv->send_config = true;
  if (any_video && d_video->id != -2 && ds_fill_buffer(d_video)) {
    VideoHeader* sh = (VideoHeader*)d_video->sh;
    sh->demux_stream = d_video;
    sh->fps = 1000.0f;
    sh->frametime = 0.001f;
  } else {
    ql_msg(MSGT_DEMUXER, MSGL_WARN, "ASF: No video stream found.\n");
    ds_free_packs(d_video);
    d_video->sh = nullptr;
    d_video->id = -2;
  }
  if (d_audio->id != -2) {
    ql_msg(MSGT_DEMUXER, MSGL_V, "ASF: Searching for audio stream (id:%d).\n", d_audio->id);
    if (any_audio && ds_fill_buffer(d_audio)) {
      AudioHeader* sh = (AudioHeader*)d_audio->sh;
      sh->demux_stream = d_audio;
      const unsigned char* wf = (const unsigned char*)sh->wave_format;
      sh->format = wf ? (uint32_t)(wf[0] | wf[1] << 8) : 0;
    } else {
      ql_msg(MSGT_DEMUXER, MSGL_INFO, "ASF: No audio stream found -> no sound.\n");
      ds_free_packs(d_audio);
      d_audio->sh = nullptr;
      d_audio->id = -2;
    }
  }
  if (!d_video->sh && !d_audio->sh) {
    ql_msg(MSGT_DEMUXER, MSGL_ERR, "ASF: neither a picture nor a sound stream that plays\n");
    return nullptr;
  }
  return demuxer;
}

}  // namespace

const DemuxerDesc demuxer_desc_asf = {
    .type = DEMUXER_TYPE_ASF,
    .name = "ASF",
    .check_file = asf_check_header,
    .open = demux_open_asf,
    .fill_buffer = demux_asf_fill_buffer,
    .seek = demux_seek_asf,
    .close = demux_close_asf,
    .control = demux_asf_control,
};

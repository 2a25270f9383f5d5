// The MPEG transport-stream reader (demuxer type 29): the packet-size test,
// the program association and program map tables, PES packets reassembled
// from the transport packets of the chosen streams and queued with their
// times, and seeking to the key frame at or before a time by bisecting the
// file on the video's time stamps.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

constexpr int kTsPacket = 188;  // the packet proper; 192 and 204 carry 4 or 16 bytes more
constexpr int kCheckSpan = 65535;
constexpr int kCheckBytes = 6528;  // 32 packets of the largest size
// How far the open looks for the tables and the first packets, and a
// seek for a key frame.
constexpr int32_t kOpenBytes = 8 * 1024 * 1024;
constexpr int32_t kKeyScanBytes = 4 * 1024 * 1024;
constexpr int32_t kTailBytes = 2 * 1024 * 1024;
constexpr int kMaxPes = 4 * 1024 * 1024;  // a PES longer than this is cut
constexpr int kMaxEs = 64;
constexpr int kMaxPmt = 32;

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t((unsigned char)a) | uint32_t((unsigned char)b) << 8 | uint32_t((unsigned char)c) << 16 |
         uint32_t((unsigned char)d) << 24;
}

enum { VIDEO_MPEG1 = 0x10000001, VIDEO_MPEG2 = 0x10000002, VIDEO_MPEG4 = 0x10000004, VIDEO_H264 = 0x10000005 };
enum { AUDIO_MPEG = 0x50, AUDIO_AC3 = 0x2000, AUDIO_DTS = 0x2001, AUDIO_LPCM = 0x10001 };
// ES_PRIVATE: stream type 0x06 without a descriptor that names its data;
// its first PES decides.
enum EsKind { ES_NONE, ES_VIDEO, ES_AUDIO, ES_SUB, ES_PRIVATE };

struct TsEs {
  int pid;
  int kind;
  uint32_t format;
  int stream_type;
  char lang[4];
};

// A table section being put together from the packets of one PID.
struct Section {
  int pid;
  unsigned char buf[1024 + 3];
  int len;
  bool open;
};

// A PES packet being put together from the packets of one chosen stream.
struct Pes {
  int pid;  // -1: no stream
  DemuxStream* ds;
  unsigned char* buf;
  int len, cap;
  int header;  // bytes of PES header at the start of buf; 0 until known
  int expect;  // payload bytes announced; 0 until the next packet begins
  int64_t pts, dts;  // 90 kHz, -1 when absent
  int32_t pos;
  int rai;
  int cc;  // last continuity counter, -1 none
  bool open;
};

struct TsPrivate {
  int packet_size;
  int32_t first_pos;  // the first sync byte
  int pmt_pids[kMaxPmt];
  bool pmt_done[kMaxPmt];
  int num_pmt;
  bool pat_done;
  Section sections[kMaxPmt + 1];
  int num_sections;
  TsEs es[kMaxEs];
  int num_es;
  Pes video, audio;
  int64_t base_raw;  // the first time stamp: later ones are unwrapped around it
  float first_time, last_time_in_file;  // of the timing stream, seconds
  float last_time;  // of the timing stream's last packet queued
  float drop_audio_before;  // after a seek, audio before the video's landing goes
};

TsPrivate* priv_of(Demuxer* d) { return static_cast<TsPrivate*>(d->priv); }

int be16(const unsigned char* b) { return b[0] << 8 | b[1]; }

int64_t read_timestamp(const unsigned char* b) {
  return (int64_t)(b[0] >> 1 & 7) << 30 | (int64_t)be16(b + 1) >> 1 << 15 | be16(b + 3) >> 1;
}

// Seconds of a 90 kHz stamp; stamps that wrapped past 2^33 after the first
// one count on from it.
float seconds(const TsPrivate* p, int64_t raw) {
  if (raw < 0) return 0.0f;
  if (p->base_raw >= 0 && raw < p->base_raw - (1LL << 32)) raw += 1LL << 33;
  return float((double)raw / 90000.0);
}

// ---- the packet-size test

bool packets_of(const unsigned char* buf, int size) {
  for (int i = 0; i < 32; i++)
    if (buf[i * size] != 0x47) return false;
  return true;
}

int ts_check_file(Demuxer* d) {
  Stream* s = d->stream;
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for MPEG-TS...\n");
  const int32_t start = stream_position(s);
  unsigned char buf[kCheckBytes];
  int32_t pos = start;
  int size = 0;
  for (;;) {
    // The next sync byte.
    int c = 0;
    while (pos - start <= kCheckSpan - 1 && (c = stream_read_byte(s)) != 0x47 && c >= 0) pos++;
    if (c != 0x47 || pos - start > kCheckSpan - 1) {
      ql_msg(MSGT_DEMUX, MSGL_V, "THIS DOESN'T LOOK LIKE AN MPEG-TS FILE!\n");
      return 0;
    }
    buf[0] = 0x47;
    if (stream_read(s, (char*)buf + 1, kCheckBytes - 1) < kCheckBytes - 1) {
      ql_msg(MSGT_DEMUX, MSGL_V, "COULDN'T READ ENOUGH DATA, EXITING TS_CHECK\n");
      stream_reset(s);
      return 0;
    }
    size = packets_of(buf, 188) ? 188 : packets_of(buf, 204) ? 204 : packets_of(buf, 192) ? 192 : 0;
    if (size) break;
    if (++pos - start > kCheckSpan - 1) {
      ql_msg(MSGT_DEMUX, MSGL_V, "THIS DOESN'T LOOK LIKE AN MPEG-TS FILE!\n");
      return 0;
    }
    stream_seek(s, pos);
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "TRIED UP TO POSITION %llu, FOUND %x, packet_size= %d, SEEMS A TS? %d\n",
         (unsigned long long)pos, 0x47, size, 1);
  stream_seek(s, pos);

  // The continuity counters of the 32 packets: each PID's must follow on.
  int last_cc[8192];
  memset(last_cc, -1, sizeof last_cc);
  int good = 0, bad = 0;
  for (int i = 0; i < 32; i++) {
    const unsigned char* pk = buf + i * size;
    const int pid = (pk[1] & 0x1F) << 8 | pk[2];
    const int cc = pk[3] & 0x0F;
    if (pid < 16 || pid > 8190) continue;
    if (last_cc[pid] < 0 || cc == ((last_cc[pid] + 1) & 0x0F))
      good++;
    else
      bad++;
    last_cc[pid] = cc;
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "GOOD CC: %d, BAD CC: %d\n", good, bad);
  if (good < bad) return 0;
  TsPrivate* p = static_cast<TsPrivate*>(calloc(1, sizeof(TsPrivate)));
  p->packet_size = size;
  p->first_pos = pos;
  d->priv = p;
  return size;
}

// ---- reading packets

// The next transport packet (its first 188 bytes in `pk`) and where it
// began; false at the end. A lost sync byte is searched for again: a 0x47
// that another one follows a packet later.
bool read_packet(Demuxer* d, TsPrivate* p, unsigned char* pk, int32_t* at) {
  Stream* s = d->stream;
  unsigned char extra[16];
  for (;;) {
    *at = stream_position(s);
    if (stream_read(s, (char*)pk, kTsPacket) < kTsPacket) return false;
    if (p->packet_size > kTsPacket && stream_read(s, (char*)extra, p->packet_size - kTsPacket) < 0) return false;
    if (pk[0] == 0x47) return true;
    // Searched in windows read at once: a seek for every byte tried made a
    // damaged file take minutes.
    const int size = p->packet_size;
    int32_t from = *at + 1, found = -1;
    unsigned char win[16384];
    for (int32_t tried = 0; found < 0 && tried < kKeyScanBytes;) {
      s->eof = 0;
      if (!stream_seek(s, from)) return false;
      const int got = stream_read(s, (char*)win, (int)sizeof win);
      if (got <= 0) return false;
      const bool last = got < (int)sizeof win;  // the data ends after it
      for (int i = 0; i < got && found < 0; i++) {
        if (win[i] != 0x47) continue;
        if (i + size < got ? win[i + size] == 0x47 : last && i + size == got) found = from + i;
        else if (i + size >= got && !last) break;  // looked at again in the next window
      }
      if (found < 0 && last) return false;
      if (found < 0) {
        // The next window begins with the candidates whose partner lay
        // beyond this one.
        from += got - size;
        tried += got - size;
      }
    }
    if (found < 0) return false;
    ql_msg(MSGT_DEMUX, MSGL_V, "TS: sync lost at 0x%X, found again at 0x%X\n", *at, found);
    s->eof = 0;
    stream_seek(s, found);
  }
}

struct TsHeader {
  int pid;
  bool start;
  int cc;
  bool has_payload;
  bool rai;
  const unsigned char* payload;
  int len;
};

bool parse_packet(const unsigned char* pk, TsHeader* h) {
  if (pk[1] & 0x80) return false;  // the transport error indicator
  h->pid = (pk[1] & 0x1F) << 8 | pk[2];
  h->start = pk[1] & 0x40;
  h->cc = pk[3] & 0x0F;
  const int afc = pk[3] >> 4 & 3;
  int off = 4;
  h->rai = false;
  if (afc & 2) {
    const int alen = pk[4];
    if (alen > kTsPacket - 5) return false;
    h->rai = alen > 0 && (pk[5] & 0x40);
    off = 5 + alen;
  }
  h->has_payload = (afc & 1) && off < kTsPacket;
  h->payload = pk + off;
  h->len = h->has_payload ? kTsPacket - off : 0;
  return true;
}

// ---- tables

const char* kind_name(int kind) {
  return kind == ES_VIDEO ? "video" : kind == ES_AUDIO ? "audio" : kind == ES_SUB ? "subtitles" : "private data";
}

void add_es(TsPrivate* p, int pid, int stream_type, const unsigned char* desc, int desc_len) {
  int kind = ES_NONE;
  uint32_t format = 0;
  char lang[4] = {};
  switch (stream_type) {
    case 0x01: kind = ES_VIDEO, format = VIDEO_MPEG1; break;
    case 0x02: kind = ES_VIDEO, format = VIDEO_MPEG2; break;
    case 0x10: kind = ES_VIDEO, format = VIDEO_MPEG4; break;
    case 0x1B: kind = ES_VIDEO, format = VIDEO_H264; break;
    case 0x03:
    case 0x04: kind = ES_AUDIO, format = AUDIO_MPEG; break;
    case 0x0F: kind = ES_AUDIO, format = fourcc('M', 'P', '4', 'A'); break;
    case 0x81: kind = ES_AUDIO, format = AUDIO_AC3; break;
    case 0x8A: kind = ES_AUDIO, format = AUDIO_DTS; break;
    default: break;
  }
  for (int i = 0; i + 2 <= desc_len && i + 2 + desc[i + 1] <= desc_len; i += 2 + desc[i + 1]) {
    const int tag = desc[i], len = desc[i + 1];
    const unsigned char* d = desc + i + 2;
    switch (tag) {
      case 0x05:  // registration: the format's owner names it
        if (len >= 4 && stream_type == 0x06) {
          if (!memcmp(d, "AC-3", 4)) kind = ES_AUDIO, format = AUDIO_AC3;
          if (!memcmp(d, "DTS1", 4) || !memcmp(d, "DTS2", 4) || !memcmp(d, "DTS3", 4)) kind = ES_AUDIO, format = AUDIO_DTS;
          if (!memcmp(d, "BSSD", 4)) kind = ES_AUDIO, format = AUDIO_LPCM;
        }
        break;
      case 0x0A:  // language
        if (len >= 3) memcpy(lang, d, 3);
        break;
      case 0x6A:  // DVB AC-3
        if (stream_type == 0x06) kind = ES_AUDIO, format = AUDIO_AC3;
        break;
      case 0x7B:  // DVB DTS
        if (stream_type == 0x06) kind = ES_AUDIO, format = AUDIO_DTS;
        break;
      case 0x59:  // DVB subtitling
        if (stream_type == 0x06) kind = ES_SUB, format = fourcc('d', 'v', 'b', 's');
        if (len >= 3) memcpy(lang, d, 3);
        break;
      case 0x52:  // stream identifier (the component tag)
        if (len >= 1) ql_msg(MSGT_DEMUX, MSGL_V, "TS: PID %d is component %d\n", pid, d[0]);
        break;
      default:
        break;
    }
  }
  if (kind == ES_NONE && stream_type == 0x06) kind = ES_PRIVATE;
  if (kind == ES_NONE) {
    ql_msg(MSGT_DEMUX, MSGL_V, "TS: PID %d of stream type 0x%02X is not used\n", pid, stream_type);
    return;
  }
  for (int i = 0; i < p->num_es; i++)
    if (p->es[i].pid == pid) return;
  if (p->num_es >= kMaxEs) return;
  TsEs* es = &p->es[p->num_es++];
  *es = TsEs{pid, kind, format, stream_type, {lang[0], lang[1], lang[2], 0}};
  ql_msg(MSGT_DEMUX, MSGL_V, "TS: PID %d: %s 0x%X%s%s\n", pid, kind_name(kind), format, lang[0] ? " language " : "",
         lang);
}

void parse_pat(TsPrivate* p, const unsigned char* b, int len) {
  if (b[0] != 0x00 || len < 12) return;
  for (int i = 8; i + 4 <= len - 4; i += 4) {
    const int program = be16(b + i), pid = be16(b + i + 2) & 0x1FFF;
    if (!program) continue;  // the network information table
    bool known = false;
    for (int k = 0; k < p->num_pmt; k++) known |= p->pmt_pids[k] == pid;
    if (!known && p->num_pmt < kMaxPmt) {
      p->pmt_pids[p->num_pmt] = pid;
      p->pmt_done[p->num_pmt++] = false;
    }
  }
  p->pat_done = true;
}

void parse_pmt(TsPrivate* p, int which, const unsigned char* b, int len) {
  if (b[0] != 0x02 || len < 16) return;
  const int info_len = be16(b + 10) & 0x0FFF;
  int i = 12 + info_len;
  while (i + 5 <= len - 4) {
    const int type = b[i], pid = be16(b + i + 1) & 0x1FFF, es_len = be16(b + i + 3) & 0x0FFF;
    if (i + 5 + es_len > len - 4) break;
    add_es(p, pid, type, b + i + 5, es_len);
    i += 5 + es_len;
  }
  p->pmt_done[which] = true;
}

// Puts a section of table PID `pid` together; parses it once whole.
void feed_section(TsPrivate* p, const TsHeader& h) {
  Section* sec = nullptr;
  for (int i = 0; i < p->num_sections; i++)
    if (p->sections[i].pid == h.pid) sec = &p->sections[i];
  if (!sec) {
    if (p->num_sections >= kMaxPmt + 1) return;
    sec = &p->sections[p->num_sections++];
    sec->pid = h.pid;
    sec->len = 0;
    sec->open = false;
  }
  const unsigned char* data = h.payload;
  int len = h.len;
  if (h.start) {
    const int pointer = data[0];
    if (pointer + 1 >= len) return;
    data += 1 + pointer;
    len -= 1 + pointer;
    sec->len = 0;
    sec->open = true;
  } else if (!sec->open) {
    return;
  }
  const int room = (int)sizeof sec->buf - sec->len;
  const int n = len < room ? len : room;
  memcpy(sec->buf + sec->len, data, (size_t)n);
  sec->len += n;
  if (sec->len < 3) return;
  const int want = 3 + (be16(sec->buf + 1) & 0x0FFF);
  if (want > (int)sizeof sec->buf) {
    sec->open = false;
    return;
  }
  if (sec->len < want) return;
  sec->open = false;
  if (h.pid == 0) {
    parse_pat(p, sec->buf, want);
    return;
  }
  for (int k = 0; k < p->num_pmt; k++)
    if (p->pmt_pids[k] == h.pid) parse_pmt(p, k, sec->buf, want);
}

bool tables_done(const TsPrivate* p) {
  if (!p->pat_done || !p->num_pmt) return false;
  for (int k = 0; k < p->num_pmt; k++)
    if (!p->pmt_done[k]) return false;
  return true;
}

bool is_pmt(const TsPrivate* p, int pid) {
  for (int k = 0; k < p->num_pmt; k++)
    if (p->pmt_pids[k] == pid) return true;
  return false;
}

// ---- elementary data

// Whether a PES payload begins a picture a decoder can start on.
bool starts_key_frame(uint32_t format, const unsigned char* b, int len) {
  for (int i = 0; i + 4 < len; i++) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
    const int code = b[i + 3];
    switch (format) {
      case VIDEO_MPEG1:
      case VIDEO_MPEG2:
        if (code == 0xB3 || code == 0xB8) return true;
        if (code == 0x00) return i + 5 < len && ((b[i + 5] >> 3) & 7) == 1;
        break;
      case VIDEO_MPEG4:
        if (code <= 0x2F || code == 0xB0 || code == 0xB5) return true;
        if (code == 0xB6) return (b[i + 4] >> 6) == 0;
        break;
      case VIDEO_H264: {
        const int nal = code & 0x1F;
        if (nal == 5 || nal == 7) return true;
        if (nal >= 1 && nal <= 4) return false;
        break;
      }
      default:
        return true;
    }
  }
  return format != VIDEO_MPEG1 && format != VIDEO_MPEG2 && format != VIDEO_MPEG4 && format != VIDEO_H264;
}

struct PesHead {
  int header;  // bytes before the payload
  int payload;  // announced payload bytes, 0 when unbounded
  int64_t pts, dts;
};

// A PES header at the start of b; false when it is not one or not whole.
bool parse_pes_header(const unsigned char* b, int len, PesHead* h) {
  if (len < 6 || b[0] || b[1] || b[2] != 1) return false;
  const int sid = b[3];
  const int pes_len = be16(b + 4);
  h->pts = h->dts = -1;
  if (sid == 0xBC || sid == 0xBE || sid == 0xBF || sid == 0xF0 || sid == 0xF1 || sid == 0xFF || sid == 0xF2 ||
      sid == 0xF8) {
    h->header = 6;
  } else if (len >= 9 && (b[6] & 0xC0) == 0x80) {
    h->header = 9 + b[8];
    if (len < h->header) return false;
    if ((b[7] & 0x80) && b[8] >= 5) h->pts = read_timestamp(b + 9);
    if ((b[7] & 0xC0) == 0xC0 && b[8] >= 10) h->dts = read_timestamp(b + 14);
  } else {
    // The MPEG-1 form: stuffing, a buffer size, then the stamps.
    int i = 6;
    while (i < len && i < 6 + 16 && b[i] == 0xFF) i++;
    if (i < len && (b[i] & 0xC0) == 0x40) i += 2;
    if (i >= len) return false;
    if ((b[i] & 0xF0) == 0x20) {
      if (i + 5 > len) return false;
      h->pts = read_timestamp(b + i);
      i += 5;
    } else if ((b[i] & 0xF0) == 0x30) {
      if (i + 10 > len) return false;
      h->pts = read_timestamp(b + i);
      h->dts = read_timestamp(b + i + 5);
      i += 10;
    } else if (b[i] == 0x0F) {
      i++;
    } else {
      return false;
    }
    h->header = i;
  }
  h->payload = pes_len ? pes_len - (h->header - 6) : 0;
  if (h->payload < 0) h->payload = 0;
  return true;
}

void pes_reset(Pes* pes) {
  pes->len = 0;
  pes->header = 0;
  pes->expect = 0;
  pes->open = false;
  pes->cc = -1;
}

// Queues the PES put together so far (its payload), when it has one.
bool pes_finish(Demuxer* d, TsPrivate* p, Pes* pes) {
  if (!pes->open) return false;
  pes->open = false;
  if (!pes->header || !pes->ds) return false;
  int len = pes->len - pes->header;
  if (pes->expect > 0 && len > pes->expect) len = pes->expect;
  if (len <= 0) return false;
  const float t = seconds(p, pes->pts);
  if (pes == &p->audio && p->drop_audio_before > 0) {
    // After a seek the sound starts with the picture it lands on.
    if (t + 1e-4f < p->drop_audio_before) return false;
    p->drop_audio_before = 0;
  }
  DemuxPacket* dp = new_demux_packet(len);
  memcpy(dp->buffer, pes->buf + pes->header, (size_t)len);
  dp->pts = t;
  dp->pos = pes->pos;
  const uint32_t format = pes == &p->video ? ((VideoHeader*)pes->ds->sh)->format : 0;
  dp->flags = pes == &p->audio || pes->rai || starts_key_frame(format, dp->buffer, len < 512 ? len : 512);
  ds_add_packet(pes->ds, dp);
  if (pes == &p->video || !p->video.ds) p->last_time = t;
  return true;
}

// One transport packet of a chosen stream; true when a PES was queued.
bool pes_feed(Demuxer* d, TsPrivate* p, Pes* pes, const TsHeader& h, int32_t at) {
  if (!h.has_payload) return false;
  if (pes->cc >= 0 && h.cc == pes->cc && !h.start) return false;  // a repeated packet
  if (pes->cc >= 0 && h.cc != ((pes->cc + 1) & 0x0F))
    ql_msg(MSGT_DEMUX, MSGL_V, "TS: PID %d lost packets at 0x%X\n", pes->pid, at);
  pes->cc = h.cc;
  bool queued = false;
  if (h.start) {
    queued = pes_finish(d, p, pes);
    pes->len = pes->header = pes->expect = 0;
    pes->open = true;
    pes->pos = at;
    pes->rai = h.rai;
    pes->pts = pes->dts = -1;
  } else if (!pes->open) {
    return false;
  }
  if (pes->len + h.len > pes->cap) {
    pes->cap = (pes->len + h.len) * 2;
    pes->buf = static_cast<unsigned char*>(realloc(pes->buf, (size_t)pes->cap));
  }
  memcpy(pes->buf + pes->len, h.payload, (size_t)h.len);
  pes->len += h.len;
  if (!pes->header) {
    PesHead head;
    if (parse_pes_header(pes->buf, pes->len, &head)) {
      pes->header = head.header;
      pes->expect = head.payload;
      pes->pts = head.pts;
      pes->dts = head.dts;
    } else if (pes->len >= 6 + 16 + 13) {
      pes->open = false;  // not a PES: dropped
    }
  }
  if (pes->header && pes->expect > 0 && pes->len - pes->header >= pes->expect) queued |= pes_finish(d, p, pes);
  if (pes->open && pes->len > kMaxPes) queued |= pes_finish(d, p, pes);
  return queued;
}

// Reads transport packets until a PES of a chosen stream is queued.
int fill(Demuxer* d, TsPrivate* p) {
  unsigned char pk[kTsPacket];
  int32_t at;
  for (;;) {
    if (!read_packet(d, p, pk, &at)) {
      // The last PES of each stream ends with the file.
      bool queued = pes_finish(d, p, &p->video);
      queued |= pes_finish(d, p, &p->audio);
      return queued ? 1 : 0;
    }
    d->filepos = at;
    TsHeader h;
    if (!parse_packet(pk, &h)) continue;
    Pes* pes = h.pid == p->video.pid ? &p->video : h.pid == p->audio.pid ? &p->audio : nullptr;
    if (pes && pes_feed(d, p, pes, h, at)) return 1;
  }
}

// ---- first looks at the streams

void audio_properties(AudioHeader* sh, const unsigned char* b, int len) {
  if (sh->format == AUDIO_MPEG) {
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    for (int i = 0; i + 4 <= len; i++) {
      if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) continue;
      const int version = b[i + 1] >> 3 & 3, layer = b[i + 1] >> 1 & 3, rate = b[i + 2] >> 2 & 3;
      if (version == 1 || layer == 0 || rate == 3 || (b[i + 2] >> 4) == 15) continue;
      sh->sample_rate = rates[version == 3 ? 0 : version == 2 ? 1 : 2][rate];
      sh->channels = (b[i + 3] >> 6) == 3 ? 1 : 2;
      return;
    }
  } else if (sh->format == AUDIO_AC3) {
    static const int channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    for (int i = 0; i + 8 <= len; i++) {
      if (b[i] != 0x0B || b[i + 1] != 0x77) continue;
      const int fscod = b[i + 4] >> 6;
      if (fscod == 3) continue;
      sh->sample_rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
      const int acmod = b[i + 6] >> 5;
      int bit = 3;  // the bits after acmod in that byte, counted from the top
      if ((acmod & 1) && acmod != 1) bit += 2;
      if (acmod & 4) bit += 2;
      if (acmod == 2) bit += 2;
      const int word = b[i + 6] << 8 | b[i + 7];
      const int lfe = word >> (15 - bit) & 1;
      sh->channels = channels[acmod] + lfe;
      return;
    }
  }
}

// The visual object layer of MPEG-4 Part 2 video: the picture size and,
// where the rate is fixed, the frame rate.
struct BitReader {
  const unsigned char* b;
  int len, pos;  // pos in bits
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; i++, pos++) v = v << 1 | (pos / 8 < len ? (b[pos / 8] >> (7 - pos % 8)) & 1 : 0);
    return v;
  }
};

void mpeg4_properties(VideoHeader* sh, const unsigned char* b, int len) {
  for (int i = 0; i + 4 < len; i++) {
    if (b[i] || b[i + 1] || b[i + 2] != 1 || b[i + 3] < 0x20 || b[i + 3] > 0x2F) continue;
    BitReader r{b + i + 4, len - i - 4, 0};
    r.get(1);  // random accessible
    r.get(8);  // object type
    int verid = 1;
    if (r.get(1)) {
      verid = (int)r.get(4);
      r.get(3);
    }
    if (r.get(4) == 15) r.get(16);  // an extended pixel aspect
    if (r.get(1)) {
      r.get(3);
      if (r.get(1)) r.get(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    const unsigned shape = r.get(2);
    if (shape == 3 && verid != 1) r.get(4);
    r.get(1);
    const unsigned resolution = r.get(16);
    r.get(1);
    if (r.get(1) && resolution) {
      int bits = 1;
      while ((1u << bits) < resolution) bits++;
      const unsigned increment = r.get(bits);
      if (increment) {
        sh->fps = float((double)resolution / increment);
        sh->frametime = 1.0f / sh->fps;
      }
    }
    if (shape == 0) {
      r.get(1);
      const unsigned width = r.get(13);
      r.get(1);
      const unsigned height = r.get(13);
      if (r.pos / 8 < r.len) {
        sh->disp_w = (int)width;
        sh->disp_h = (int)height;
      }
    }
    return;
  }
}

// The frame rate from the first pictures' decoding times, where the
// elementary stream does not state it.
void rate_from_stamps(VideoHeader* sh, const int64_t* stamps, int n) {
  int64_t step = 0;
  for (int i = 1; i < n; i++) {
    const int64_t dt = stamps[i] - stamps[i - 1];
    if (dt > 0 && (!step || dt < step)) step = dt;
  }
  if (step <= 0 || step > 90000) return;
  sh->fps = float(90000.0 / (double)step);
  sh->frametime = float((double)step / 90000.0);
}

// The first stamp of a PES of `pid` at or after `from` (within `span`
// bytes) that a decoder can start on; false when there is none.
struct KeyPoint {
  int32_t pos;
  int64_t stamp;  // the decoding time, else the presentation time
  int64_t pts;
};

bool next_key(Demuxer* d, TsPrivate* p, int pid, uint32_t format, int32_t from, int32_t span, KeyPoint* out) {
  Stream* s = d->stream;
  const int32_t aligned = p->first_pos + (from - p->first_pos) / p->packet_size * p->packet_size;
  s->eof = 0;
  if (!stream_seek(s, aligned < p->first_pos ? p->first_pos : aligned)) return false;
  unsigned char pk[kTsPacket];
  int32_t at;
  while (read_packet(d, p, pk, &at)) {
    if (at - from > span) return false;
    TsHeader h;
    if (!parse_packet(pk, &h) || h.pid != pid || !h.start || !h.has_payload) continue;
    PesHead head;
    if (!parse_pes_header(h.payload, h.len, &head) || head.pts < 0) continue;
    if (!h.rai && !starts_key_frame(format, h.payload + head.header, h.len - head.header)) continue;
    out->pos = at;
    out->pts = head.pts;
    out->stamp = head.dts >= 0 ? head.dts : head.pts;
    return true;
  }
  return false;
}

// The last presentation time of `pid` in the end of the file.
int64_t last_stamp(Demuxer* d, TsPrivate* p, int pid) {
  Stream* s = d->stream;
  int32_t from = d->movi_end - kTailBytes;
  if (from < p->first_pos) from = p->first_pos;
  from = p->first_pos + (from - p->first_pos) / p->packet_size * p->packet_size;
  s->eof = 0;
  if (!stream_seek(s, from)) return -1;
  int64_t last = -1;
  unsigned char pk[kTsPacket];
  int32_t at;
  while (read_packet(d, p, pk, &at)) {
    TsHeader h;
    PesHead head;
    if (parse_packet(pk, &h) && h.pid == pid && h.start && h.has_payload &&
        parse_pes_header(h.payload, h.len, &head) && head.pts >= 0) {
      int64_t t = head.pts;
      if (p->base_raw >= 0 && t < p->base_raw - (1LL << 32)) t += 1LL << 33;
      if (t > last) last = t;
    }
  }
  return last;
}

// What a private stream (type 0x06 without a descriptor that says) holds,
// from its PES stream id and the first bytes of its payload: ffmpeg's
// 192-byte streams carry MPEG-4 video and MP3 sound that way.
void classify_private(TsEs* es, int sid, const unsigned char* b, int len) {
  es->kind = ES_NONE;
  if (sid >= 0xC0 && sid <= 0xDF) {
    es->kind = ES_AUDIO, es->format = AUDIO_MPEG;
  } else if (sid == 0xBD && len >= 2 && b[0] == 0x0B && b[1] == 0x77) {
    es->kind = ES_AUDIO, es->format = AUDIO_AC3;
  } else if (sid >= 0xE0 && sid <= 0xEF) {
    for (int i = 0; i + 4 < len; i++) {
      if (b[i] || b[i + 1] || b[i + 2] != 1) continue;
      const int code = b[i + 3];
      if (code == 0xB3) {
        es->kind = ES_VIDEO, es->format = VIDEO_MPEG2;
      } else if (code == 0xB0 || (code >= 0x20 && code <= 0x2F) || code == 0xB6) {
        es->kind = ES_VIDEO, es->format = VIDEO_MPEG4;
      } else if (code == 0x09 || (code & 0x1F) == 7) {
        es->kind = ES_VIDEO, es->format = VIDEO_H264;
      } else {
        continue;
      }
      break;
    }
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "TS: private PID %d (stream id 0x%02X) holds %s 0x%X\n", es->pid, sid,
         es->kind == ES_NONE ? "nothing known" : kind_name(es->kind), es->format);
}

// Decides the private streams by their first PES within the open's span.
void classify_privates(Demuxer* d, TsPrivate* p) {
  int left = 0;
  for (int i = 0; i < p->num_es; i++) left += p->es[i].kind == ES_PRIVATE;
  if (!left) return;
  d->stream->eof = 0;
  stream_seek(d->stream, p->first_pos);
  unsigned char pk[kTsPacket];
  int32_t at;
  while (left && read_packet(d, p, pk, &at) && at - p->first_pos < kOpenBytes) {
    TsHeader h;
    PesHead head;
    if (!parse_packet(pk, &h) || !h.start || !h.has_payload || !parse_pes_header(h.payload, h.len, &head)) continue;
    for (int i = 0; i < p->num_es; i++) {
      TsEs* es = &p->es[i];
      if (es->pid != h.pid || es->kind != ES_PRIVATE) continue;
      classify_private(es, h.payload[3], h.payload + head.header, h.len - head.header);
      left--;
    }
  }
  for (int i = 0; i < p->num_es; i++)
    if (p->es[i].kind == ES_PRIVATE) p->es[i].kind = ES_NONE;
}

Demuxer* ts_open(Demuxer* d) {
  TsPrivate* p = priv_of(d);
  Stream* s = d->stream;
  if (!p) return nullptr;
  p->video.pid = p->audio.pid = -1;
  pes_reset(&p->video);
  pes_reset(&p->audio);
  p->base_raw = -1;
  d->movi_start = p->first_pos;

  // The tables, from the first packets.
  stream_seek(s, p->first_pos);
  unsigned char pk[kTsPacket];
  int32_t at;
  while (!tables_done(p) && read_packet(d, p, pk, &at) && at - p->first_pos < kOpenBytes) {
    TsHeader h;
    if (!parse_packet(pk, &h) || !h.has_payload) continue;
    if (h.pid == 0 || is_pmt(p, h.pid)) feed_section(p, h);
  }
  classify_privates(d, p);
  if (!p->num_es) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "TS: no program map with a stream this player knows\n");
    return nullptr;
  }

  // The streams asked for: the first of each kind, or the one of the id.
  int num_video = 0, num_audio = 0;
  TsEs *video = nullptr, *audio = nullptr;
  for (int i = 0; i < p->num_es; i++) {
    TsEs* es = &p->es[i];
    if (es->kind == ES_VIDEO) {
      VideoHeader* sh = new_sh_video(d, num_video);
      if (sh) sh->format = es->format;
      if (!video && d->video->id != -2 && (d->video->id < 0 || d->video->id == num_video)) {
        video = es;
        d->video->id = num_video;
      }
      num_video++;
    } else if (es->kind == ES_AUDIO) {
      AudioHeader* sh = new_sh_audio(d, num_audio);
      if (sh) sh->format = es->format;
      if (!audio && d->audio->id != -2 && (d->audio->id < 0 || d->audio->id == num_audio)) {
        audio = es;
        d->audio->id = num_audio;
      }
      num_audio++;
    }
  }
  if (video && d->v_streams[d->video->id]) {
    VideoHeader* sh = d->v_streams[d->video->id];
    sh->demux_stream = d->video;
    d->video->sh = sh;
    p->video.pid = video->pid;
    p->video.ds = d->video;
  }
  if (audio && d->a_streams[d->audio->id]) {
    AudioHeader* sh = d->a_streams[d->audio->id];
    sh->demux_stream = d->audio;
    d->audio->sh = sh;
    p->audio.pid = audio->pid;
    p->audio.ds = d->audio;
  }
  if (!d->video->sh && !d->audio->sh) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "TS: no audio or video stream to play\n");
    return nullptr;
  }
  if (!d->video->sh) d->video->id = -2;
  if (!d->audio->sh) d->audio->id = -2;

  // The first packets: the sound's rate and channels, the picture's size
  // and rate where the stream itself does not give them.
  s->eof = 0;
  stream_seek(s, p->first_pos);
  VideoHeader* shv = (VideoHeader*)d->video->sh;
  AudioHeader* sha = (AudioHeader*)d->audio->sh;
  while ((shv && d->video->packs < 8) || (sha && d->audio->packs < 1)) {
    if (d->filepos - p->first_pos > kOpenBytes || !fill(d, p)) break;
  }
  int64_t stamps[8];
  int n = 0;
  for (DemuxPacket* dp = d->video->first; dp && n < 8; dp = dp->next) stamps[n++] = (int64_t)llround(dp->pts * 90000.0);
  if (shv) {
    if (shv->format == VIDEO_MPEG4 && d->video->first)
      mpeg4_properties(shv, d->video->first->buffer, d->video->first->len);
    if (shv->format == VIDEO_MPEG4 || shv->format == VIDEO_H264)
      if (!(shv->fps > 0)) rate_from_stamps(shv, stamps, n);
  }
  if (sha && d->audio->first) audio_properties(sha, d->audio->first->buffer, d->audio->first->len);

  // The span of the movie's times, from its first and last stamps.
  DemuxStream* timing = shv ? d->video : d->audio;
  float first = 0;
  bool have_first = false;
  for (DemuxPacket* dp = timing->first; dp; dp = dp->next)
    if (dp->pts > 0 && (!have_first || dp->pts < first)) first = dp->pts, have_first = true;
  if (have_first) {
    p->first_time = first;
    p->base_raw = (int64_t)llround(first * 90000.0);
  }
  const int32_t resume = stream_position(s);
  if ((s->flags & STREAM_FLAG_SEEK) && s->end_pos > 0) {
    const int64_t last = last_stamp(d, p, shv ? p->video.pid : p->audio.pid);
    if (last >= 0) p->last_time_in_file = seconds(p, last);
    s->eof = 0;
    stream_seek(s, resume);
  }
  if (shv && p->last_time_in_file > p->first_time && d->movi_end > d->movi_start)
    shv->i_bps = (int)((d->movi_end - d->movi_start) / (p->last_time_in_file - p->first_time));

  ql_msg(MSGT_DEMUX, MSGL_INFO, "Opened TS demuxer, audio: %x(pid %d), video: %x(pid %d)...POS=%llu\n",
         sha ? sha->format : 0, p->audio.pid, shv ? shv->format : 0, p->video.pid,
         (unsigned long long)p->first_pos);
  return d;
}

}  // namespace

int demux_ts_fill_buffer(Demuxer* d, DemuxStream*) { return fill(d, priv_of(d)); }

void demux_seek_ts(Demuxer* d, float rel_seek_secs, int flags) {
  TsPrivate* p = priv_of(d);
  Stream* s = d->stream;
  VideoHeader* shv = (VideoHeader*)d->video->sh;
  AudioHeader* sha = (AudioHeader*)d->audio->sh;
  const Pes& timing = shv ? p->video : p->audio;
  if (timing.pid < 0 || !(s->flags & STREAM_FLAG_SEEK)) return;
  const uint32_t format = shv ? shv->format : 0;
  const float length = p->last_time_in_file - p->first_time;
  // Where the movie is now: the picture shown, or the sound read.
  const float now = shv && shv->pts > 0 ? shv->pts : p->last_time;
  float target;
  if (flags & DEMUX_SEEK_FACTOR)
    target = ((flags & DEMUX_SEEK_ABSOLUTE) ? p->first_time : now) + rel_seek_secs * (length > 0 ? length : 0);
  else
    target = ((flags & DEMUX_SEEK_ABSOLUTE) ? p->first_time : now) + rel_seek_secs;
  if (!isfinite(target)) return;
  const int64_t want = (int64_t)llround((double)target * 90000.0);
  // Key frames are compared by the time they are shown: the landing is the
  // last one shown at or before the target.
  auto stamp_of = [&](const KeyPoint& k) {
    int64_t t = k.pts;
    if (p->base_raw >= 0 && t < p->base_raw - (1LL << 32)) t += 1LL << 33;
    return t;
  };

  // Bisection for a key frame close before the target, then key frame by
  // key frame to the last one at or before it.
  int32_t lo = d->movi_start, hi = d->movi_end > d->movi_start ? d->movi_end : d->movi_start;
  KeyPoint best{-1, 0, 0}, k;
  for (int round = 0; round < 40 && hi - lo > 64 * 1024; round++) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (!next_key(d, p, timing.pid, format, mid, hi - mid, &k)) {
      hi = mid;
    } else if (stamp_of(k) <= want) {
      lo = k.pos;
      best = k;
    } else {
      hi = mid;
    }
  }
  int32_t from = best.pos >= 0 ? best.pos + p->packet_size : lo;
  while (next_key(d, p, timing.pid, format, from, kKeyScanBytes, &k) && stamp_of(k) <= want) {
    best = k;
    from = k.pos + p->packet_size;
  }
  if (best.pos < 0 && !next_key(d, p, timing.pid, format, d->movi_start, kKeyScanBytes, &best))
    best = KeyPoint{d->movi_start, p->base_raw, p->base_raw};

  s->eof = 0;
  stream_seek(s, best.pos);
  pes_reset(&p->video);
  pes_reset(&p->audio);
  // The start-code parser's pending code belongs to the old place.
  videobuf_code_len = 0;
  const float landed = seconds(p, best.pts);
  p->last_time = landed;
  p->drop_audio_before = shv ? landed : 0;
  ql_msg(MSGT_SEEK, MSGL_V, "TS: seek to %5.3f lands on the key frame at 0x%X (%5.3f)\n", target, best.pos, landed);
  if (shv) d->video->pts = landed;
  if (sha) {
    d->audio->pts = landed;
    if (sha->resync) sha->resync(sha);
  }
}

int demux_ts_control(Demuxer* d, int cmd, void* arg) {
  TsPrivate* p = priv_of(d);
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  const float length = p ? p->last_time_in_file - p->first_time : 0;
  if (!(length > 0)) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = (double)(int)length;
  return DEMUXER_CTRL_GUESS;
}

void demux_close_ts(Demuxer* d) {
  TsPrivate* p = priv_of(d);
  if (!p) return;
  free(p->video.buf);
  free(p->audio.buf);
  free(p);
  d->priv = nullptr;
}

const DemuxerDesc demuxer_desc_ts = {
    .type = DEMUXER_TYPE_MPEG_TS,
    .name = "TS",
    .check_file = ts_check_file,
    .open = ts_open,
    .fill_buffer = demux_ts_fill_buffer,
    .seek = demux_seek_ts,
    .close = demux_close_ts,
    .control = demux_ts_control,
};

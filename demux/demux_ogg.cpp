// The Ogg reader (demuxer type 18): pages through the Ogg framing library,
// logical streams recognised by their first packet (Vorbis, Theora, and the
// video, audio and text streams of the embedded-stream header), one packet
// per queue entry with times from the granule positions, seeking through a
// table of sync points, and the Vorbis sound of AVI files handed over to it.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <tremor/ivorbiscodec.h>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

enum OggKind { OGG_UNKNOWN, OGG_VORBIS, OGG_THEORA, OGG_VIDEO, OGG_AUDIO, OGG_TEXT };

// What the framing library is fed at a time.
constexpr int kReadSize = 4096;
// The first page must turn up within this many bytes for the data to count
// as Ogg (a page is at most 65307 bytes).
constexpr int kProbeBytes = 65536 + 65307;
// How much of the end of the file is read for the last granule position.
constexpr int32_t kTailBytes = 256 * 1024;

struct OggStream {
  ogg_stream_state os;
  int serial;
  int kind;
  int id;  // audio or video stream id, -1 for the others
  DemuxStream* ds;  // where its packets go; null when not delivered
  int headers;  // header packets still to come
  // Vorbis: the stream's own copy of the headers, for the packets' block
  // sizes, from which their durations follow.
  vorbis_info vi;
  vorbis_comment vc;
  int vi_ready;
  long last_blocksize;
  // Granule units (samples or frames) at the start of the next packet; -1
  // until a page with a granule position has told.
  int64_t granule;
  double rate;  // granule units per second
  int shift;  // Theora: bits of the granule position counting from the key frame
  int theora_counts_frames;  // Theora 3.2.1 on: the granule counts frames shown
  int64_t end_units;  // the last granule position seen, in units
  // The page where the packet in progress began (for the sync points).
  int32_t packet_page;
  unsigned char* first;  // the identification packet, queued once chosen
  int first_len;
};

struct SyncPoint {
  int32_t pos;  // a page where a packet of the seek stream begins
  float time;  // the time of that packet
  int64_t units;  // the same in granule units
  long last_blocksize;  // Vorbis: the block size of the packet before it
};

struct OggPrivate {
  ogg_sync_state sync;
  OggStream* streams;
  int num_streams;
  int num_audio, num_video, num_text;
  int32_t sync_pos;  // stream position of the next byte the framing library examines
  int nested;  // over another demuxer's queue: no seeking in the stream
  int adopt_serial;  // nested with the headers given: the first stream seen is ours
  int seek_stream;  // the stream the sync points describe, -1 none
  SyncPoint* syncpoints;
  int num_syncpoints;  // -1 until the table is built
  float length;  // seconds, 0 unknown
  float last_time;  // time of the last packet of the seek stream queued
  float drop_before;  // after a seek: packets before the landing go (frames of the GOP before)
};

OggPrivate* priv_of(Demuxer* d) { return static_cast<OggPrivate*>(d->priv); }

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t((unsigned char)a) | uint32_t((unsigned char)b) << 8 | uint32_t((unsigned char)c) << 16 |
         uint32_t((unsigned char)d) << 24;
}

uint32_t rd_le32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24; }
uint16_t rd_le16(const unsigned char* b) { return uint16_t(b[0] | b[1] << 8); }
int64_t rd_le64(const unsigned char* b) { return (int64_t)((uint64_t)rd_le32(b) | (uint64_t)rd_le32(b + 4) << 32); }
uint32_t rd_be(const unsigned char* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[i];
  return v;
}

// The next page of the stream, or 0 at its end (or when `max_read` bytes
// were read without one, where that is not 0). `page_pos` is where it began.
int read_page(Demuxer* d, OggPrivate* p, ogg_page* page, int32_t* page_pos, int max_read = 0) {
  int read = 0;
  for (;;) {
    const long n = ogg_sync_pageseek(&p->sync, page);
    if (n > 0) {
      *page_pos = p->sync_pos;
      p->sync_pos += (int32_t)n;
      return 1;
    }
    if (n < 0) {
      p->sync_pos += (int32_t)-n;
      continue;
    }
    if (max_read && read >= max_read) return 0;
    char* buf = ogg_sync_buffer(&p->sync, kReadSize);
    if (!buf) return 0;
    const int got = stream_read(d->stream, buf, kReadSize);
    if (got <= 0) return 0;
    ogg_sync_wrote(&p->sync, got);
    read += got;
  }
}

// Starts reading afresh at `pos` (the stream must stand there).
void restart_sync(OggPrivate* p, int32_t pos) {
  ogg_sync_reset(&p->sync);
  p->sync_pos = pos;
  for (int i = 0; i < p->num_streams; i++) {
    OggStream* st = &p->streams[i];
    ogg_stream_reset(&st->os);
    st->granule = -1;
    st->last_blocksize = 0;
    st->packet_page = -1;
  }
}

OggStream* find_stream(OggPrivate* p, int serial) {
  for (int i = 0; i < p->num_streams; i++)
    if (p->streams[i].serial == serial) return &p->streams[i];
  return nullptr;
}

OggStream* add_stream(OggPrivate* p, int serial) {
  p->streams = static_cast<OggStream*>(realloc(p->streams, sizeof(OggStream) * (size_t)(p->num_streams + 1)));
  OggStream* st = &p->streams[p->num_streams++];
  memset(st, 0, sizeof *st);
  st->serial = serial;
  st->id = -1;
  st->granule = -1;
  st->end_units = -1;
  st->packet_page = -1;
  ogg_stream_init(&st->os, serial);
  vorbis_info_init(&st->vi);
  vorbis_comment_init(&st->vc);
  return st;
}

// Granule units completed at the end of a page whose granule position is g.
int64_t units_of(const OggStream* st, int64_t g) {
  if (st->kind != OGG_THEORA) return g;
  const int64_t key = g >> st->shift;
  const int64_t delta = g - (key << st->shift);
  return key + delta + (st->theora_counts_frames ? 0 : 1);
}

float seconds_of(const OggStream* st, int64_t units) { return st->rate > 0 ? float((double)units / st->rate) : 0.0f; }

// The Vorbis comment fields this reader knows; the rest is the decoder's.
void read_comments(Demuxer* d, const OggStream* st, int index) {
  static const struct {
    const char* key;
    const char* info;
  } fields[] = {{"ENCODED_USING=", "Encoded using"}, {"LANGUAGE=", "Language"}};
  for (int i = 0; i < st->vc.comments; i++) {
    const char* c = st->vc.user_comments[i];
    if (!c) continue;
    for (const auto& f : fields) {
      const size_t n = strlen(f.key);
      if (strncasecmp(c, f.key, n) != 0) continue;
      ql_msg(MSGT_DEMUX, MSGL_V, "Ogg stream %d: %s %s\n", index, f.info, c + n);
      // The first stream's value stands; later ones are only listed.
      if (!demux_info_get(d, f.info)) demux_info_add(d, f.info, c + n);
    }
  }
}

// A header packet of a Vorbis stream, into the stream's own record.
bool vorbis_header(OggStream* st, unsigned char* data, long len, bool first) {
  ogg_packet op = {};
  op.packet = data;
  op.bytes = len;
  op.b_o_s = first;
  return vorbis_synthesis_headerin(&st->vi, &st->vc, &op) == 0;
}

VideoHeader* video_header(Demuxer* d, OggPrivate* p, uint32_t fourcc, int width, int height, float fps) {
  VideoHeader* sh = new_sh_video(d, p->num_video);
  if (!sh) return nullptr;
  sh->format = fourcc;
  sh->disp_w = width;
  sh->disp_h = height;
  sh->fps = fps;
  sh->frametime = fps > 0 ? 1.0f / fps : 0.0f;
  BITMAPINFOHEADER* bih = static_cast<BITMAPINFOHEADER*>(calloc(1, sizeof(BITMAPINFOHEADER)));
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 1;
  bih->biBitCount = 24;
  bih->biCompression = fourcc;
  bih->biSizeImage = bih_image_size(width, height, 24);
  sh->bih = bih;
  return sh;
}

// Decides a logical stream's kind from its first packet and makes its
// header. `index` numbers the logical streams in the order they began.
void identify_stream(Demuxer* d, OggPrivate* p, OggStream* st, unsigned char* pk, long len, int index) {
  if (len >= 30 && pk[0] == 1 && !memcmp(pk + 1, "vorbis", 6)) {
    if (!vorbis_header(st, pk, len, true)) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "Ogg : stream %d has a broken Vorbis identification header\n", index);
      return;
    }
    AudioHeader* sh = new_sh_audio(d, p->num_audio);
    if (!sh) return;
    ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg : stream %d is vorbis\n", index);
    st->kind = OGG_VORBIS;
    st->headers = 2;
    st->rate = (double)st->vi.rate;
    sh->format = 0xFFFE;
    sh->channels = st->vi.channels;
    sh->sample_rate = (int)st->vi.rate;
    sh->in_bytes_per_sec = st->vi.bitrate_nominal > 0 ? (int)(st->vi.bitrate_nominal / 8) : 0;
    st->id = p->num_audio++;
    return;
  }
  if (len >= 42 && pk[0] == 0x80 && !memcmp(pk + 1, "theora", 6)) {
    const int version = pk[7] << 16 | pk[8] << 8 | pk[9];
    const int width = (int)rd_be(pk + 14, 3), height = (int)rd_be(pk + 17, 3);
    const uint32_t num = rd_be(pk + 22, 4), den = rd_be(pk + 26, 4);
    if (!num || !den || !width || !height) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "Ogg : stream %d has a broken Theora identification header\n", index);
      return;
    }
    const float fps = float((double)num / den);
    VideoHeader* sh = video_header(d, p, fourcc('t', 'h', 'e', 'o'), width, height, fps);
    if (!sh) return;
    const uint32_t par_n = rd_be(pk + 30, 3), par_d = rd_be(pk + 33, 3);
    if (par_n && par_d) sh->aspect = float((double)width * par_n / ((double)height * par_d));
    ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg : stream %d is theora v%d.%d.%d %dx%d, %.3f FPS\n", index, version >> 16,
           version >> 8 & 0xFF, version & 0xFF, width, height, fps);
    st->kind = OGG_THEORA;
    st->headers = 2;
    st->rate = (double)num / den;
    st->shift = (pk[40] & 3) << 3 | pk[41] >> 5;
    st->theora_counts_frames = version >= 0x030201;
    st->id = p->num_video++;
    return;
  }
  // The embedded-stream header: a type byte 1, then "video", "audio" or
  // "text" padded to 8 bytes, the subtype, the record's size, the time unit
  // (100 ns), samples per unit, default length, buffer size, bits per
  // sample, padding and the video or audio part.
  if (len >= 1 + 52 && pk[0] == 1) {
    const unsigned char* h = pk + 1;
    const int64_t time_unit = rd_le64(h + 16), samples_per_unit = rd_le64(h + 24);
    if (!memcmp(h, "video", 5) && time_unit > 0) {
      const uint32_t fourcc = rd_le32(h + 8);
      const int width = (int)rd_le32(h + 44), height = (int)rd_le32(h + 48);
      const float fps = float(1e7 / (double)time_unit);
      VideoHeader* sh = video_header(d, p, fourcc, width, height, fps);
      if (!sh) return;
      sh->bih->biBitCount = rd_le16(h + 40);
      ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg stream %d is video (new hdr)\n", index);
      st->kind = OGG_VIDEO;
      st->rate = 1e7 / (double)time_unit;
      st->id = p->num_video++;
      return;
    }
    if (!memcmp(h, "audio", 5) && time_unit > 0 && samples_per_unit > 0) {
      char tag[5] = {(char)h[8], (char)h[9], (char)h[10], (char)h[11], 0};
      AudioHeader* sh = new_sh_audio(d, p->num_audio);
      if (!sh) return;
      ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg stream %d is audio (new hdr)\n", index);
      WAVEFORMATEX* wf = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX)));
      wf->wFormatTag = (uint16_t)strtoul(tag, nullptr, 16);
      wf->nChannels = rd_le16(h + 44);
      wf->nBlockAlign = rd_le16(h + 46);
      wf->nAvgBytesPerSec = rd_le32(h + 48);
      wf->nSamplesPerSec = (uint32_t)samples_per_unit;
      wf->wBitsPerSample = rd_le16(h + 40);
      sh->wave_format = wf;
      sh->format = wf->wFormatTag;
      sh->channels = wf->nChannels;
      sh->sample_rate = (int)wf->nSamplesPerSec;
      sh->in_bytes_per_sec = (int)wf->nAvgBytesPerSec;
      st->kind = OGG_AUDIO;
      st->rate = (double)samples_per_unit * 1e7 / (double)time_unit;
      st->id = p->num_audio++;
      return;
    }
    if (!memcmp(h, "text", 4)) {
      ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg stream %d is text (new hdr)\n", index);
      st->kind = OGG_TEXT;
      p->num_text++;
      return;
    }
  }
  ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg stream %d is of an unknown type\n", index);
}

// Chooses the audio and video stream the queues ask for, and queues the
// identification packets of the chosen Xiph streams (their decoders read
// all headers from the queue).
void choose_streams(Demuxer* d, OggPrivate* p) {
  for (int i = 0; i < p->num_streams; i++) {
    OggStream* st = &p->streams[i];
    const bool audio = st->kind == OGG_VORBIS || st->kind == OGG_AUDIO;
    const bool video = st->kind == OGG_THEORA || st->kind == OGG_VIDEO;
    DemuxStream* ds = audio ? d->audio : video ? d->video : nullptr;
    if (!ds || ds->sh || ds->id == -2 || (ds->id >= 0 && ds->id != st->id)) continue;
    ds->id = st->id;
    st->ds = ds;
    if (audio) {
      AudioHeader* sh = d->a_streams[st->id];
      sh->demux_stream = ds;
      ds->sh = sh;
    } else {
      VideoHeader* sh = d->v_streams[st->id];
      sh->demux_stream = ds;
      ds->sh = sh;
    }
    if (st->first && (st->kind == OGG_VORBIS || st->kind == OGG_THEORA)) {
      DemuxPacket* dp = new_demux_packet(st->first_len);
      memcpy(dp->buffer, st->first, (size_t)st->first_len);
      dp->flags = 1;
      ds_add_packet(ds, dp);
    }
  }
  // Video decides where a seek lands, when there is video.
  p->seek_stream = -1;
  for (int i = 0; i < p->num_streams; i++)
    if (p->streams[i].ds == d->video || (p->seek_stream < 0 && p->streams[i].ds)) p->seek_stream = i;
  for (int i = 0; i < p->num_streams; i++) {
    free(p->streams[i].first);
    p->streams[i].first = nullptr;
  }
}

// Duration of a data packet in granule units (0 when it adds no output).
int64_t packet_units(OggStream* st, ogg_packet* op) {
  switch (st->kind) {
    case OGG_VORBIS: {
      if (!st->vi_ready) return 0;
      const long bs = vorbis_packet_blocksize(&st->vi, op);
      if (bs <= 0) return 0;
      const int64_t n = st->last_blocksize ? (st->last_blocksize + bs) / 4 : 0;
      st->last_blocksize = bs;
      return n;
    }
    case OGG_THEORA:
    case OGG_VIDEO:
      return 1;
    case OGG_AUDIO: {
      // The number of length bytes is in bits 6, 7 and 1 of the type byte.
      const unsigned char* pk = op->packet;
      const int n = (pk[0] >> 6) | ((pk[0] & 2) << 1);
      int64_t samples = 0;
      for (int i = n; i >= 1 && i < op->bytes; i--) samples = samples << 8 | pk[i];
      return samples;
    }
    default:
      return 0;
  }
}

// A header packet (not queued as data); true when it was one.
bool header_packet(Demuxer* d, OggStream* st, ogg_packet* op, int index) {
  const unsigned char* pk = op->packet;
  switch (st->kind) {
    case OGG_VORBIS:
      // Audio packets have the lowest bit of their first byte clear.
      if (op->bytes < 1 || !(pk[0] & 1)) return false;
      if (st->headers <= 0) return true;
      if (!vorbis_header(st, op->packet, op->bytes, false))
        ql_msg(MSGT_DEMUX, MSGL_WARN, "Ogg : stream %d has a broken Vorbis header\n", index);
      if (--st->headers == 1) read_comments(d, st, index);
      if (st->headers == 0) st->vi_ready = 1;
      return true;
    case OGG_THEORA:
      // Frames have the highest bit clear; an empty packet is a frame too.
      if (op->bytes < 1 || !(pk[0] & 0x80)) return false;
      if (st->headers > 0) --st->headers;
      return true;
    case OGG_VIDEO:
    case OGG_AUDIO:
    case OGG_TEXT:
      return op->bytes < 1 || (pk[0] & 1);
    default:
      return true;
  }
}

struct Pending {
  DemuxPacket* dp;
  int64_t units;
};

// Takes the packets completed on a page of stream `st` and queues those of
// a delivered stream with their times. Returns the packets queued.
int handle_page(Demuxer* d, OggPrivate* p, OggStream* st, ogg_page* page, int32_t page_pos) {
  const int index = (int)(st - p->streams);
  const int64_t g = ogg_page_granulepos(page);
  if (!ogg_page_continued(page) || st->packet_page < 0) st->packet_page = page_pos;
  if (ogg_stream_pagein(&st->os, page) != 0) return 0;

  Pending pending[256];  // a page ends at most 255 packets
  int n = 0;
  ogg_packet op;
  int r;
  while ((r = ogg_stream_packetout(&st->os, &op)) != 0) {
    const int32_t began = st->packet_page;
    st->packet_page = page_pos;
    if (r < 0) {
      // A page is missing: the times start again from the next granule.
      st->granule = -1;
      st->last_blocksize = 0;
      continue;
    }
    const bool to_queue = st->ds != nullptr;
    if (header_packet(d, st, &op, index)) {
      if (to_queue && (st->kind == OGG_VORBIS || st->kind == OGG_THEORA)) {
        DemuxPacket* dp = new_demux_packet((int)op.bytes);
        if (op.bytes) memcpy(dp->buffer, op.packet, (size_t)op.bytes);
        dp->flags = 1;
        ds_add_packet(st->ds, dp);
      }
      continue;
    }
    const int64_t units = packet_units(st, &op);
    if (!to_queue || n >= 256) continue;
    const unsigned char* data = op.packet;
    long len = op.bytes;
    int key = 1;
    if (st->kind == OGG_THEORA) {
      key = len > 0 && !(data[0] & 0x40);
    } else if (st->kind == OGG_VIDEO || st->kind == OGG_AUDIO) {
      // The type byte and the length bytes go; the rest is the codec's.
      const int lenbytes = len > 0 ? (data[0] >> 6) | ((data[0] & 2) << 1) : 0;
      key = len > 0 && (data[0] & 8);
      const long skip = 1 + lenbytes < len ? 1 + lenbytes : len;
      data += skip;
      len -= skip;
    }
    DemuxPacket* dp = new_demux_packet((int)len);
    if (len) memcpy(dp->buffer, data, (size_t)len);
    dp->flags = key;
    dp->pos = began >= 0 ? began : page_pos;
    pending[n++] = {dp, units};
  }

  if (g >= 0) {
    const int64_t end = units_of(st, g);
    if (st->granule < 0) {
      int64_t sum = 0;
      for (int i = 0; i < n; i++) sum += pending[i].units;
      st->granule = end - sum;
    }
    st->end_units = end;
  }
  int queued = 0;
  for (int i = 0; i < n; i++) {
    DemuxPacket* dp = pending[i].dp;
    const float t = st->granule >= 0 ? seconds_of(st, st->granule) : 0.0f;
    dp->pts = t;
    if (st->granule >= 0) st->granule += pending[i].units;
    if (t + 1e-4f < p->drop_before) {
      free_demux_packet(dp);
      continue;
    }
    if (index == p->seek_stream) p->last_time = t;
    ds_add_packet(st->ds, dp);
    queued++;
  }
  // The last page's position may state fewer units than its packets hold
  // (the end trimmed); the next page's own position is what counts then.
  if (g >= 0 && !ogg_page_eos(page)) st->granule = units_of(st, g);
  return queued;
}

OggPrivate* new_private(Demuxer* d) {
  OggPrivate* p = static_cast<OggPrivate*>(calloc(1, sizeof(OggPrivate)));
  ogg_sync_init(&p->sync);
  p->sync_pos = stream_position(d->stream);
  p->seek_stream = -1;
  p->num_syncpoints = -1;
  p->nested = d->stream->type == STREAM_TYPE_DEMUX;
  // A nested demuxer is made by hand, not by the probe: its seeks find this
  // reader by the format.
  if (!d->file_format) d->file_format = DEMUXER_TYPE_OGG;
  d->priv = p;
  return p;
}

// The length of the seek stream from the last granule position in the end
// of the file; the stream is put back where it stood.
void read_length(Demuxer* d, OggPrivate* p) {
  Stream* s = d->stream;
  if (p->nested || p->seek_stream < 0 || !(s->flags & STREAM_FLAG_SEEK) || s->end_pos <= 0) return;
  OggStream* st = &p->streams[p->seek_stream];
  const int32_t back = stream_position(s);
  int32_t from = s->end_pos - kTailBytes;
  if (from < d->movi_start) from = d->movi_start;
  if (!stream_seek(s, from)) return;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  int64_t last = -1;
  for (;;) {
    ogg_page page;
    const long n = ogg_sync_pageseek(&sync, &page);
    if (n > 0) {
      if (ogg_page_serialno(&page) == st->serial && ogg_page_granulepos(&page) >= 0)
        last = ogg_page_granulepos(&page);
      continue;
    }
    if (n < 0) continue;
    char* buf = ogg_sync_buffer(&sync, kReadSize);
    const int got = buf ? stream_read(s, buf, kReadSize) : 0;
    if (got <= 0) break;
    ogg_sync_wrote(&sync, got);
  }
  ogg_sync_clear(&sync);
  if (last >= 0) p->length = seconds_of(st, units_of(st, last));
  s->eof = 0;
  stream_seek(s, back);
}

void free_private(OggPrivate* p) {
  for (int i = 0; i < p->num_streams; i++) {
    OggStream* st = &p->streams[i];
    ogg_stream_clear(&st->os);
    vorbis_comment_clear(&st->vc);
    vorbis_info_clear(&st->vi);
    free(st->first);
  }
  free(p->streams);
  free(p->syncpoints);
  ogg_sync_clear(&p->sync);
  free(p);
}

// Reads pages until one of a delivered stream queued something. Pages of
// streams that begin later (a chained file) are passed over.
int fill(Demuxer* d, OggPrivate* p) {
  for (;;) {
    ogg_page page;
    int32_t pos;
    if (!read_page(d, p, &page, &pos)) {
      ql_msg(MSGT_DEMUX, MSGL_V, "Ogg : Stream EOF !!!!\n");
      return 0;
    }
    const int serial = ogg_page_serialno(&page);
    OggStream* st = find_stream(p, serial);
    if (!st && p->adopt_serial && p->num_streams == 1) {
      st = &p->streams[0];
      st->serial = serial;
      ogg_stream_reset_serialno(&st->os, serial);
      p->adopt_serial = 0;
    }
    if (!st || !st->ds) continue;
    d->filepos = pos;
    if (handle_page(d, p, st, &page, pos) > 0) return 1;
  }
}

// Scans the whole file once for the pages where packets of the seek
// stream begin (Vorbis: any packet; video: a key frame), with their times.
void build_syncpoints(Demuxer* d, OggPrivate* p) {
  Stream* s = d->stream;
  OggStream* st = &p->streams[p->seek_stream];
  int cap = 0;
  p->num_syncpoints = 0;
  if (!stream_seek(s, d->movi_start)) return;
  s->eof = 0;
  restart_sync(p, d->movi_start);
  const int32_t span = d->movi_end > d->movi_start ? d->movi_end - d->movi_start : 0;
  int last_percent = -1;
  DemuxStream* ds = st->ds;
  st->ds = nullptr;  // nothing is queued while scanning
  ogg_page page;
  int32_t pos;
  while (read_page(d, p, &page, &pos)) {
    if (ogg_page_serialno(&page) != st->serial) continue;
    if (span > 0) {
      const int percent = (int)((int64_t)(pos - d->movi_start) * 100 / span);
      if (percent != last_percent) ql_msg(MSGT_DEMUX, MSGL_V, "Building syncpoint table %d%%\r", percent);
      last_percent = percent;
    }
    const int64_t g = ogg_page_granulepos(&page);
    if (!ogg_page_continued(&page) || st->packet_page < 0) st->packet_page = pos;
    if (ogg_stream_pagein(&st->os, &page) != 0) continue;
    struct Begun {
      int32_t pos;
      int64_t units;
      long last_blocksize;
      bool key;
    } begun[256];
    int n = 0;
    ogg_packet op;
    int r;
    while ((r = ogg_stream_packetout(&st->os, &op)) != 0) {
      const int32_t at = st->packet_page;
      st->packet_page = pos;
      if (r < 0) {
        st->granule = -1;
        st->last_blocksize = 0;
        continue;
      }
      if (op.bytes < 1 || header_packet(d, st, &op, p->seek_stream)) continue;
      const bool key = st->kind == OGG_THEORA ? !(op.packet[0] & 0x40) : st->kind == OGG_VIDEO ? (op.packet[0] & 8) : true;
      const long last_blocksize = st->last_blocksize;
      const int64_t units = packet_units(st, &op);
      if (n < 256) begun[n++] = {at, units, last_blocksize, key};
    }
    if (g >= 0 && st->granule < 0) {
      int64_t sum = 0;
      for (int i = 0; i < n; i++) sum += begun[i].units;
      st->granule = units_of(st, g) - sum;
    }
    for (int i = 0; i < n; i++) {
      const int64_t units = st->granule;
      const float t = units >= 0 ? seconds_of(st, units) : -1.0f;
      if (st->granule >= 0) st->granule += begun[i].units;
      if (!begun[i].key || t < 0) continue;
      if (p->num_syncpoints && p->syncpoints[p->num_syncpoints - 1].pos >= begun[i].pos) continue;
      if (p->num_syncpoints == cap) {
        cap = cap ? cap * 2 : 256;
        p->syncpoints = static_cast<SyncPoint*>(realloc(p->syncpoints, sizeof(SyncPoint) * (size_t)cap));
      }
      p->syncpoints[p->num_syncpoints++] = {begun[i].pos, t, units, begun[i].last_blocksize};
    }
    if (g >= 0 && !ogg_page_eos(&page)) st->granule = units_of(st, g);
    if (g >= 0) {
      const float end = seconds_of(st, units_of(st, g));
      if (end > p->length) p->length = end;
    }
  }
  st->ds = ds;
  ql_msg(MSGT_DEMUX, MSGL_V, "Ogg syncpoints table builed: %d syncpoints\n", p->num_syncpoints);
}

Demuxer* ogg_open_step(Demuxer* d) { return demux_ogg_open(d) ? d : nullptr; }

}  // namespace

int demux_ogg_open(Demuxer* d) {
  OggPrivate* p = new_private(d);
  ogg_page page;
  int32_t pos;
  // The beginning pages of all logical streams come first; the first other
  // page ends the list.
  bool have_data_page = false;
  while (read_page(d, p, &page, &pos, p->num_streams ? 0 : kProbeBytes)) {
    const int serial = ogg_page_serialno(&page);
    if (!ogg_page_bos(&page) || find_stream(p, serial)) {
      have_data_page = true;
      break;
    }
    OggStream* st = add_stream(p, serial);
    if (p->num_streams == 1) d->movi_start = pos;
    ogg_stream_pagein(&st->os, &page);
    ogg_packet op;
    if (ogg_stream_packetout(&st->os, &op) == 1 && op.bytes > 0) {
      identify_stream(d, p, st, op.packet, op.bytes, p->num_streams - 1);
      st->first = static_cast<unsigned char*>(malloc((size_t)op.bytes));
      memcpy(st->first, op.packet, (size_t)op.bytes);
      st->first_len = (int)op.bytes;
    }
    st->packet_page = -1;
  }
  if (!p->num_streams) {
    free_private(p);
    d->priv = nullptr;
    return 0;
  }
  ql_msg(MSGT_DEMUX, MSGL_INFO, "Ogg demuxer : found %d audio stream%s, %d video stream%s and %d text stream%s\n",
         p->num_audio, p->num_audio == 1 ? "" : "s", p->num_video, p->num_video == 1 ? "" : "s", p->num_text,
         p->num_text == 1 ? "" : "s");
  choose_streams(d, p);
  if (p->nested) d->seekable = 1;  // it follows the seeks of the demuxer it is nested in
  read_length(d, p);
  if (have_data_page) {
    OggStream* st = find_stream(p, ogg_page_serialno(&page));
    if (st && st->ds) handle_page(d, p, st, &page, pos);
  }
  return 1;
}

int demux_ogg_fill_buffer(Demuxer* d, DemuxStream*) { return fill(d, priv_of(d)); }

void demux_ogg_seek(Demuxer* d, float rel_seek_secs, int flags) {
  OggPrivate* p = priv_of(d);
  Stream* s = d->stream;
  AudioHeader* sh_audio = (AudioHeader*)d->audio->sh;
  if (p->nested) {
    // The outer demuxer has moved the bytes on: start afresh at a page.
    restart_sync(p, stream_position(s));
    s->buf_pos = s->buf_len;
    if (sh_audio && sh_audio->resync) sh_audio->resync(sh_audio);
    return;
  }
  if (p->seek_stream < 0 || !(s->flags & STREAM_FLAG_SEEK)) return;
  if (p->num_syncpoints < 0) build_syncpoints(d, p);
  if (p->num_syncpoints <= 0) return;

  float target;
  if (flags & DEMUX_SEEK_FACTOR)
    target = rel_seek_secs * p->length + ((flags & DEMUX_SEEK_ABSOLUTE) ? 0.0f : p->last_time);
  else
    target = rel_seek_secs + ((flags & DEMUX_SEEK_ABSOLUTE) ? 0.0f : p->last_time);
  if (!isfinite(target)) return;
  // The last sync point at or before the target; the first when it lies
  // before them all. A picture counts from half a frame before its time,
  // so that a target is the frame shown then.
  OggStream* st = &p->streams[p->seek_stream];
  const bool video = st->ds == d->video;
  const float slack = video && st->rate > 0 ? float(0.5 / st->rate) : 1e-4f;
  int lo = 0, hi = p->num_syncpoints - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (p->syncpoints[mid].time <= target + slack)
      lo = mid;
    else
      hi = mid - 1;
  }
  const SyncPoint& sp = p->syncpoints[lo];
  ql_msg(MSGT_SEEK, MSGL_V, "Ogg: seek to %5.3f lands at 0x%X (%5.3f)\n", target, sp.pos, sp.time);
  s->eof = 0;
  if (!stream_seek(s, sp.pos)) return;
  restart_sync(p, sp.pos);
  // The landing packet's time is known; its duration depends on the packet
  // before it, which the landing leaves behind.
  st->granule = sp.units;
  st->last_blocksize = sp.last_blocksize;
  p->last_time = sp.time;
  // Every stream starts where the landing packet does.
  p->drop_before = sp.time;
  if (d->video->sh) d->video->pts = sp.time;
  if (d->audio->sh) d->audio->pts = sp.time;
  if (sh_audio && sh_audio->resync) sh_audio->resync(sh_audio);
}

int demux_ogg_control(Demuxer* d, int cmd, void* arg) {
  OggPrivate* p = priv_of(d);
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  if (!p || !(p->length > 0)) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = (double)(int)p->length;
  return DEMUXER_CTRL_OK;
}

void demux_close_ogg(Demuxer* d) {
  OggPrivate* p = priv_of(d);
  if (!p) return;
  free_private(p);
  d->priv = nullptr;
}

// Vorbis in AVI under the tag 0xFFFE: after the 22 bytes of the format's
// extension come the lengths of the three header packets (32-bit little
// endian each) and the packets themselves; the chunks carry the Ogg pages
// of the data packets. A nested Ogg demuxer reads those pages through the
// AVI's audio queue, with the headers put in front. Null when that cannot
// be done.
static Demuxer* avi_with_vorbis_headers(Demuxer* avi) {
  AudioHeader* sh_avi = (AudioHeader*)avi->audio->sh;
  const WAVEFORMATEX* wf = sh_avi ? sh_avi->wave_format : nullptr;
  const unsigned char* extra = wf ? reinterpret_cast<const unsigned char*>(wf) + sizeof(WAVEFORMATEX) + 22 : nullptr;
  uint32_t sizes[3] = {};
  bool ok = false;
  if (!wf || wf->cbSize < 22 + 12) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI Ogg : Initial audio header is too small !!!!!\n");
  } else {
    uint64_t total = 22 + 12;
    for (int i = 0; i < 3; i++) total += sizes[i] = rd_le32(extra + 4 * i);
    if (total > wf->cbSize)
      ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI Ogg : Audio header is too small !!!!!\n");
    else
      ok = true;
  }

  Stream* s = nullptr;
  Demuxer* od = nullptr;
  if (ok) {
    s = new_ds_stream(avi->audio);
    od = new_demuxer(s, DEMUXER_TYPE_OGG, 0, -2, -2, nullptr);
    OggPrivate* p = new_private(od);
    p->adopt_serial = 1;
    OggStream* st = add_stream(p, 0);
    unsigned char* packet = const_cast<unsigned char*>(extra) + 12;
    for (int i = 0; i < 3 && ok; i++) {
      ok = sizes[i] > 0 && vorbis_header(st, packet, sizes[i], i == 0);
      if (ok) {
        DemuxPacket* dp = new_demux_packet((int)sizes[i]);
        memcpy(dp->buffer, packet, sizes[i]);
        dp->flags = 1;
        ds_add_packet(od->audio, dp);
      }
      packet += sizes[i];
    }
    if (ok) {
      AudioHeader* sh = new_sh_audio(od, 0);
      st->kind = OGG_VORBIS;
      st->vi_ready = 1;
      st->rate = (double)st->vi.rate;
      st->id = 0;
      st->ds = od->audio;
      p->num_audio = 1;
      p->seek_stream = 0;
      sh->format = 0xFFFE;
      sh->channels = st->vi.channels;
      sh->sample_rate = (int)st->vi.rate;
      sh->in_bytes_per_sec = st->vi.bitrate_nominal > 0 ? (int)(st->vi.bitrate_nominal / 8) : 0;
      sh->demux_stream = od->audio;
      od->audio->id = 0;
      od->audio->sh = sh;
      return new_demuxers_demuxer(avi, od, avi);
    }
    ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI Ogg : the Vorbis headers are broken\n");
  }
  free_demuxer(od);
  if (s) free_stream(s);
  return nullptr;
}

// Whole Ogg pages in the audio chunks (tag 0x674F): the nested demuxer finds
// the headers in them itself. Null when it cannot.
static Demuxer* avi_with_ogg_pages(Demuxer* avi) {
  Stream* s = new_ds_stream(avi->audio);
  Demuxer* od = new_demuxer(s, DEMUXER_TYPE_OGG, -1, -2, -2, nullptr);
  if (demux_ogg_open(od)) return new_demuxers_demuxer(avi, od, avi);
  free_demuxer(od);
  free_stream(s);
  return nullptr;
}

Demuxer* init_avi_with_ogg(Demuxer* avi) {
  const AudioHeader* sh = (const AudioHeader*)avi->audio->sh;
  Demuxer* combined = sh && sh->format == 0x674F ? avi_with_ogg_pages(avi) : avi_with_vorbis_headers(avi);
  if (combined) return combined;
  // The picture plays without sound.
  ql_msg(MSGT_DEMUXER, MSGL_ERR, "Unable to open the ogg demuxer.\n");
  ds_free_packs(avi->audio);
  avi->audio->sh = nullptr;
  avi->audio->id = -2;
  return avi;
}

const DemuxerDesc demuxer_desc_ogg = {
    .type = DEMUXER_TYPE_OGG,
    .name = "Ogg",
    .check_file = nullptr,
    .open = ogg_open_step,
    .fill_buffer = demux_ogg_fill_buffer,
    .seek = demux_ogg_seek,
    .close = demux_close_ogg,
    .control = demux_ogg_control,
    .probe = DEMUXER_PROBE_OPEN,
};

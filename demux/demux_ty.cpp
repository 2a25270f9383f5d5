// The TiVo recording reader (type 33). A recording is a row of 128 KiB
// chunks. A chunk that begins with 0xF5467ABD is a part header and is
// passed over; any other begins with its record count (byte 0), then
// 16-byte record headers (20-bit size, 4-bit subtype, type; a set top bit
// marks a record whose data sits in the header, as closed captions and
// XDS do) and then the records' data in the same order. Type 0xE0 records
// carry MPEG-2 video, 0xC0 MPEG audio and 0x09 AC-3, each possibly behind a
// PES header, which is taken off (its time kept).
//
// There is no open of its own: the probe's first video packet is the
// test, and the reader sets itself up on its first fill.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  TY_CHUNK = 128 * 1024,
  TY_PART_HEADER = (int)0xF5467ABD,
  TY_RECORD_HEADER = 16,
  TY_VIDEO = 0xE0,
  TY_MPEG_AUDIO = 0xC0,
  TY_AC3_AUDIO = 0x09,
  TY_VIDEO_ID = 0,
  TY_MPEG_AUDIO_ID = 0,     // the MPEG-PS numbering: 0x00... MPEG audio
  TY_AC3_AUDIO_ID = 0x80,   // 0x80... AC-3
};

struct Record {
  int type;
  int subtype;
  uint32_t size;  // 0 for a record whose data is in its header
};

struct TyPriv {
  std::vector<unsigned char> chunk;
  std::vector<Record> records;
  size_t next_record = 0;
  size_t data_pos = 0;       // where the next record's data starts in the chunk
  int32_t chunk_pos = 0;     // of the chunk in the stream
  bool need_sequence = false;  // after a seek: video from the next sequence header on
  float last_video_pts = 0;
};

// A PES header at the start of `p` of one of the given stream ids: its
// length, and its time in `pts` when it has one; 0 when there is none.
size_t pes_header(const unsigned char* p, size_t n, int id_mask, int id_value, float* pts) {
  if (n < 9 || p[0] || p[1] || p[2] != 1 || (p[3] & id_mask) != id_value) return 0;
  const size_t len = 9 + (size_t)p[8];
  if (len > n) return 0;
  if ((p[7] & 0x80) && p[8] >= 5) {
    const unsigned char* t = p + 9;
    const uint64_t v = (uint64_t)(t[0] & 0x0E) << 29 | (uint64_t)t[1] << 22 | (uint64_t)(t[2] & 0xFE) << 14 |
                       (uint64_t)t[3] << 7 | (uint64_t)(t[4] >> 1);
    *pts = (float)((double)v / 90000.0);
  }
  return len;
}

bool has_sequence_header(const unsigned char* p, size_t n) {
  for (size_t i = 0; i + 3 < n; i++)
    if (!p[i] && !p[i + 1] && p[i + 2] == 1 && p[i + 3] == 0xB3) return true;
  return false;
}

// Reads the next chunk with records; false at the end.
bool next_chunk(Demuxer* demuxer, TyPriv* priv) {
  Stream* s = demuxer->stream;
  for (;;) {
    priv->chunk_pos = stream_position(s);
    priv->chunk.resize(TY_CHUNK);
    const int got = stream_read(s, (char*)priv->chunk.data(), TY_CHUNK);
    if (got < 4) return false;
    priv->chunk.resize((size_t)got);
    const unsigned char* c = priv->chunk.data();
    const uint32_t first = (uint32_t)c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
    if (first == 0) return false;
    if (first == (uint32_t)TY_PART_HEADER) continue;
    const size_t count = c[0];
    if (4 + count * TY_RECORD_HEADER > (size_t)got) continue;  // no room for its headers: damaged
    priv->records.clear();
    for (size_t i = 0; i < count; i++) {
      const unsigned char* h = c + 4 + i * TY_RECORD_HEADER;
      Record r;
      r.type = h[3];
      r.subtype = h[2] & 0x0F;
      r.size = (h[0] & 0x80) ? 0 : ((uint32_t)h[0] << 12 | (uint32_t)h[1] << 4 | (uint32_t)h[2] >> 4);
      priv->records.push_back(r);
    }
    // Records that do not fit the chunk: not a chunk of a recording.
    size_t total = 4 + count * TY_RECORD_HEADER;
    for (const Record& r : priv->records) total += r.size;
    if (total > (size_t)got) {
      ql_msg(MSGT_DEMUX, MSGL_V, "ty: chunk at %d holds more than it has room for\n", (int)priv->chunk_pos);
      priv->records.clear();
      continue;
    }
    priv->next_record = 0;
    priv->data_pos = 4 + count * TY_RECORD_HEADER;
    demuxer->filepos = priv->chunk_pos;
    return true;
  }
}

AudioHeader* audio_header(Demuxer* demuxer, int id, uint32_t format) {
  if (!demuxer->a_streams[id]) {
    AudioHeader* sh = new_sh_audio(demuxer, id);
    sh->format = format;
    if (format == 0x50) ql_msg(MSGT_DEMUX, MSGL_V, "ty:Setting MPEG Audio\n");
  }
  return demuxer->a_streams[id];
}

}  // namespace

void demux_close_ty(Demuxer* demuxer) {
  delete (TyPriv*)demuxer->priv;
  demuxer->priv = nullptr;
}

int demux_ty_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  if (!demuxer->priv) demuxer->priv = new TyPriv();
  TyPriv* priv = (TyPriv*)demuxer->priv;
  for (;;) {
    if (priv->next_record >= priv->records.size() && !next_chunk(demuxer, priv)) return 0;
    if (priv->next_record >= priv->records.size()) continue;
    const Record r = priv->records[priv->next_record++];
    const size_t at = priv->data_pos;
    priv->data_pos += r.size;
    const unsigned char* p = priv->chunk.data() + at;
    size_t n = r.size;
    if (!n) continue;  // closed captions, XDS and other header-only records
    float pts = 0.0f;
    DemuxStream* ds = nullptr;
    int id = 0;
    if (r.type == TY_VIDEO) {
      const size_t skip = pes_header(p, n, 0xF0, 0xE0, &pts);
      p += skip, n -= skip;
      if (priv->need_sequence) {
        if (!has_sequence_header(p, n)) continue;
        priv->need_sequence = false;
      }
      if (!demuxer->v_streams[TY_VIDEO_ID]) {
        VideoHeader* sh = new_sh_video(demuxer, TY_VIDEO_ID);
        sh->format = 0x10000002;  // MPEG-2 video
      }
      if (demuxer->video->id == -1) demuxer->video->id = TY_VIDEO_ID;
      if (demuxer->video->id == TY_VIDEO_ID) {
        ds = demuxer->video;
        if (!ds->sh) ds->sh = demuxer->v_streams[TY_VIDEO_ID];
      }
      if (pts > 0) priv->last_video_pts = pts;
    } else if (r.type == TY_MPEG_AUDIO || r.type == TY_AC3_AUDIO) {
      const bool ac3 = r.type == TY_AC3_AUDIO;
      id = ac3 ? TY_AC3_AUDIO_ID : TY_MPEG_AUDIO_ID;
      const size_t skip = ac3 ? pes_header(p, n, 0xFF, 0xBD, &pts) : pes_header(p, n, 0xE0, 0xC0, &pts);
      p += skip, n -= skip;
      if (priv->need_sequence) continue;  // the sound waits for the picture after a seek
      audio_header(demuxer, id, ac3 ? 0x2000 : 0x50);
      if (demuxer->audio->id == -1) demuxer->audio->id = id;
      if (demuxer->audio->id == id) {
        ds = demuxer->audio;
        if (!ds->sh) ds->sh = demuxer->a_streams[id];
      }
    }
    if (!ds || !n) continue;
    DemuxPacket* dp = new_demux_packet((int)n);
    memcpy(dp->buffer, p, n);
    dp->pts = pts;
    dp->pos = priv->chunk_pos + (int32_t)at;
    ds_add_packet(ds, dp);
    return 1;
  }
}

// By chunks, at the rate the video times so far show, then on to the next
// sequence header; the sound is taken up again from there.
void demux_seek_ty(Demuxer* demuxer, float rel_seek_secs, int flags) {
  if (!demuxer->priv) demuxer->priv = new TyPriv();
  TyPriv* priv = (TyPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  const int64_t size = (int64_t)demuxer->movi_end - demuxer->movi_start;
  const int32_t here = priv->chunk_pos;
  int64_t target;
  if (flags & DEMUX_SEEK_FACTOR) {
    target = demuxer->movi_start + (int64_t)(rel_seek_secs * size);
  } else {
    double rate = 500000.0;  // bytes a second until the times say better
    if (priv->last_video_pts > 1.0f) rate = (double)(here + TY_CHUNK - demuxer->movi_start) / priv->last_video_pts;
    target = ((flags & DEMUX_SEEK_ABSOLUTE) ? demuxer->movi_start : here) + (int64_t)(rel_seek_secs * rate);
  }
  if (target < demuxer->movi_start) target = demuxer->movi_start;
  if (target > demuxer->movi_end) target = demuxer->movi_end;
  target = demuxer->movi_start + (target - demuxer->movi_start) / TY_CHUNK * TY_CHUNK;
  ql_msg(MSGT_DEMUX, MSGL_V, "ty:Seeking to %7.1f\n", (double)target);
  priv->records.clear();
  priv->next_record = 0;
  priv->need_sequence = true;
  stream_seek(s, (int32_t)target);
  if (AudioHeader* sh = (AudioHeader*)demuxer->audio->sh)
    if (sh->resync) sh->resync(sh);
}

int demux_ty_control(Demuxer* demuxer, int cmd, void* arg) {
  TyPriv* priv = (TyPriv*)demuxer->priv;
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  if (!priv || priv->last_video_pts < 1.0f || priv->chunk_pos <= demuxer->movi_start) return DEMUXER_CTRL_DONTKNOW;
  // A guess from the bytes read so far and the time they held.
  const double rate = (double)(priv->chunk_pos + TY_CHUNK - demuxer->movi_start) / priv->last_video_pts;
  *(double*)arg = (double)(demuxer->movi_end - demuxer->movi_start) / rate;
  return DEMUXER_CTRL_GUESS;
}

// The probe's test: a first video packet.
static int ty_check_file(Demuxer* demuxer) { return ds_fill_buffer(demuxer->video); }

// The MPEG set-up: the video header linked with its queue, and a first
// audio packet, whose stream id gives the sound its format.
static Demuxer* ty_set_up(Demuxer* demuxer) { return demux_mpeg_link_streams(demuxer); }

const DemuxerDesc demuxer_desc_ty = {
    .type = DEMUXER_TYPE_MPEG_TY,
    .name = "TiVo",
    .check_file = ty_check_file,
    .open = ty_set_up,
    .fill_buffer = demux_ty_fill_buffer,
    .seek = demux_seek_ty,
    .close = demux_close_ty,
    .control = demux_ty_control,
};

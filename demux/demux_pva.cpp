// The PVA reader (type 23; TechnoTrend's recording format). Every packet
// has an 8-byte header: "AV", the stream (1 video, 2 audio), a counter,
// 0x55, flags, and the big-endian payload length. A video payload is MPEG
// video, preceded by a 4-byte time (90 kHz) when flag 0x10 is set; audio
// payloads carry MPEG audio in PES packets, each of which begins a PVA
// packet and may run on into the following ones.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  PVA_VIDEO = 1,
  PVA_AUDIO = 2,
  PVA_HEADER = 8,
  PVA_MAX_PAYLOAD = 6136,
  PVA_VIDEO_FORMAT = 0x10000002,  // MPEG-2 video
  PVA_AUDIO_FORMAT = 0x50,        // MPEG audio
};

struct PvaPriv {
  int pes_left;  // bytes of the audio PES packet still to come in later packets
  float last_video_pts;
  int32_t last_video_pos;
};

// Whether a PVA packet header starts at `p`.
bool header_at(const unsigned char* p) {
  return p[0] == 'A' && p[1] == 'V' && (p[2] == PVA_VIDEO || p[2] == PVA_AUDIO) && p[4] == 0x55 &&
         (p[6] << 8 | p[7]) <= PVA_MAX_PAYLOAD;
}

// Moves the stream to the next packet header; false at the end.
bool resync(Stream* s) {
  unsigned char w[PVA_HEADER];
  for (;;) {
    const int32_t pos = stream_position(s);
    if (stream_read(s, (char*)w, PVA_HEADER) != PVA_HEADER) return false;
    if (header_at(w)) {
      stream_seek(s, pos);
      return true;
    }
    const unsigned char* a = (const unsigned char*)memchr(w + 1, 'A', PVA_HEADER - 1);
    stream_seek(s, a ? pos + (int32_t)(a - w) : pos + PVA_HEADER);
  }
}

float pes_time(const unsigned char* p) {
  const uint64_t t = (uint64_t)(p[0] & 0x0E) << 29 | (uint64_t)p[1] << 22 | (uint64_t)(p[2] & 0xFE) << 14 |
                     (uint64_t)p[3] << 7 | (uint64_t)(p[4] >> 1);
  return (float)((double)t / 90000.0);
}

}  // namespace

int pva_check_file(Demuxer* demuxer) {
  unsigned char h[5];
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for PVA\n");
  const int ok = stream_read(demuxer->stream, (char*)h, 5) == 5 && h[0] == 'A' && h[1] == 'V' && h[4] == 0x55;
  ql_msg(MSGT_DEMUX, MSGL_DBG2, ok ? "Success: PVA\n" : "Failed: PVA\n");
  return ok;
}

void demux_close_pva(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

int demux_pva_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  PvaPriv* priv = (PvaPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (;;) {
    int32_t pos = stream_position(s);
    if (demuxer->movi_end > 0 && pos >= demuxer->movi_end) return 0;
    unsigned char h[PVA_HEADER];
    if (stream_read(s, (char*)h, PVA_HEADER) != PVA_HEADER) return 0;
    if (!header_at(h)) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "demux_pva: pva_get_payload() missed a SyncWord at %ld!! Trying to sync...\n",
             (long)pos);
      stream_seek(s, pos + 1);
      if (!resync(s)) return 0;
      priv->pes_left = 0;
      continue;
    }
    demuxer->filepos = pos;
    int len = h[6] << 8 | h[7];
    float pts = 0.0f;
    if (h[2] == PVA_VIDEO) {
      if (h[5] & 0x10) {
        if (len < 4) continue;
        unsigned char t[4];
        stream_read(s, (char*)t, 4);
        pts = (float)((double)((uint32_t)t[0] << 24 | t[1] << 16 | t[2] << 8 | t[3]) / 90000.0);
        len -= 4;
        priv->last_video_pts = pts;
        priv->last_video_pos = pos;
      }
      if (demuxer->video->sh && len > 0) {
        ds_read_packet(demuxer->video, s, len, pts, pos, 0);
        return 1;
      }
      stream_skip(s, len);
      if (s->eof) return 0;
      continue;
    }
    // Audio: a PES header unless the last PES packet runs on here.
    if (priv->pes_left <= 0) {
      unsigned char pes[9 + 255];
      // A packet that runs on past the end ends the data: a seek there
      // fails and lands before it, from where it would be read again.
      if (len < 9 || stream_read(s, (char*)pes, 9) != 9) {
        if (!stream_seek(s, pos + PVA_HEADER + len)) return 0;
        continue;
      }
      const int hdr_len = pes[8];
      if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || 9 + hdr_len > len ||
          stream_read(s, (char*)pes + 9, hdr_len) != hdr_len) {
        ql_msg(MSGT_DEMUX, MSGL_V, "demux_pva: audio packet at %ld without its PES header\n", (long)pos);
        if (!stream_seek(s, pos + PVA_HEADER + len)) return 0;
        continue;
      }
      const int pes_len = pes[4] << 8 | pes[5];
      if ((pes[7] & 0x80) && hdr_len >= 5 && (pes[9] & 0xF0) == 0x20) pts = pes_time(pes + 9);
      len -= 9 + hdr_len;
      priv->pes_left = pes_len - 3 - hdr_len;
    }
    priv->pes_left -= len;
    if (priv->pes_left < 0) priv->pes_left = 0;
    if (demuxer->audio->sh && len > 0) {
      ds_read_packet(demuxer->audio, s, len, pts, pos, 1);
      return 1;
    }
    stream_skip(s, len);
    if (s->eof) return 0;
  }
}

// By bytes, at the rate the video times so far show, then on to the next
// packet header.
void demux_seek_pva(Demuxer* demuxer, float rel_seek_secs, int flags) {
  PvaPriv* priv = (PvaPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  const int64_t span = (int64_t)demuxer->movi_end - demuxer->movi_start;
  double rate = 250000.0;  // bytes a second, until the times say better
  if (priv->last_video_pts > 0.5f)
    rate = (double)(priv->last_video_pos - demuxer->movi_start) / priv->last_video_pts;
  int64_t target = (flags & DEMUX_SEEK_ABSOLUTE) ? demuxer->movi_start : stream_position(s);
  target += (flags & DEMUX_SEEK_FACTOR) ? (int64_t)(rel_seek_secs * span) : (int64_t)(rel_seek_secs * rate);
  if (target < demuxer->movi_start) target = demuxer->movi_start;
  if (target > demuxer->movi_end) target = demuxer->movi_end;
  priv->pes_left = 0;
  if (!stream_seek(s, (int32_t)target) || !resync(s)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_pva: Couldn't seek!\n");
    return;
  }
  if (AudioHeader* sh = (AudioHeader*)demuxer->audio->sh)
    if (sh->resync) sh->resync(sh);
}

static Demuxer* demux_open_pva(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos);
  demuxer->priv = calloc(1, sizeof(PvaPriv));
  demuxer->movi_start = s->start_pos;
  if (demuxer->video->id != -2) {
    VideoHeader* sh = new_sh_video(demuxer, 0);
    sh->format = PVA_VIDEO_FORMAT;
    demuxer->video->id = 0;
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
  }
  if (demuxer->audio->id != -2) {
    AudioHeader* sh = new_sh_audio(demuxer, 0);
    sh->format = PVA_AUDIO_FORMAT;
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  return demuxer;
}

const DemuxerDesc demuxer_desc_pva = {
    .type = DEMUXER_TYPE_PVA,
    .name = "PVA",
    .check_file = pva_check_file,
    .open = demux_open_pva,
    .fill_buffer = demux_pva_fill_buffer,
    .seek = demux_seek_pva,
    .close = demux_close_pva,
    .control = nullptr,
};

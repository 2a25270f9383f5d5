// The Nullsoft Streaming Video reader (type 36). An optional "NSVf" file
// header (its size at byte 4) is followed by frames: a sync frame ("NSVs",
// video and audio codes, width, height, frame rate, sync offset) or a
// short one (0xEF 0xBE), then 3 bytes of auxiliary-chunk count (4 bits)
// and video length (20 bits), 2 bytes of audio length, the auxiliary
// chunks, the video and the audio. All little endian.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t le_code(const char* c) {
  return (uint32_t)(unsigned char)c[0] | (uint32_t)(unsigned char)c[1] << 8 | (uint32_t)(unsigned char)c[2] << 16 |
         (uint32_t)(unsigned char)c[3] << 24;
}

enum { NSV_SYNC_HEADER = 19, NSV_SEARCH_LIMIT = 1 << 20 };

struct NsvPriv {
  float fps;
  int frames;     // frames read, for the times
  bool need_key;  // the video waits for its first key frame
};

// The frame-rate byte: a whole rate below 128, else a multiple or a
// fraction of 30, 29.97, 25 or 23.976.
float nsv_fps(int v) {
  if (!(v & 0x80)) return (float)v;
  static const double base[4] = {30.0, 30000.0 / 1001.0, 25.0, 24000.0 / 1001.0};
  const int t = (v & 0x7F) >> 2;
  const double b = base[v & 3];
  return (float)(t < 16 ? b / (t + 1) : b * (t - 15));
}

// Whether a video frame opens with a key picture, for the codes whose
// first bit says so; unknown codes count every frame as one.
bool key_frame(uint32_t format, const unsigned char* p, int len) {
  if (len <= 0) return false;
  if (format == le_code("VP61") || format == le_code("VP62") || format == le_code("VP60") ||
      format == le_code("VP31") || format == le_code("VP30") || format == le_code("VP3 "))
    return !(p[0] & 0x80);
  return true;
}

// Finds the next "NSVs" or 0xBEEF frame start within the search limit.
bool find_frame(Stream* s) {
  for (int i = 0; i < NSV_SEARCH_LIMIT; i++) {
    const int32_t pos = stream_position(s);
    const int c = stream_read_byte(s);
    if (c < 0) return false;
    if (c == 'N' || c == 0xEF) {
      unsigned char b[3];
      if (stream_read(s, (char*)b, 3) != 3) return false;
      stream_seek(s, pos);
      if ((c == 'N' && !memcmp(b, "SVs", 3)) || (c == 0xEF && b[0] == 0xBE)) return true;
      stream_seek(s, pos + 1);
    }
  }
  return false;
}

}  // namespace

// "NSVf" or "NSVs"; the stream goes back where it was.
int nsv_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  const int32_t orig = stream_position(s);
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for Nullsoft Streaming Video\n");
  char id[4];
  const int found = stream_read(s, id, 4) == 4 && (!memcmp(id, "NSVf", 4) || !memcmp(id, "NSVs", 4));
  stream_seek(s, orig);
  return found;
}

void demux_close_nsv(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

int demux_nsv_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  NsvPriv* priv = (NsvPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  VideoHeader* sh_video = (VideoHeader*)demuxer->video->sh;
  for (;;) {
    const int32_t pos = stream_position(s);
    unsigned char h[NSV_SYNC_HEADER];
    if (stream_read(s, (char*)h, 2) != 2) return 0;
    if (h[0] == 'N' && h[1] == 'S') {
      if (stream_read(s, (char*)h + 2, NSV_SYNC_HEADER - 2) != NSV_SYNC_HEADER - 2) return 0;
      if (memcmp(h, "NSVs", 4)) goto lost;
    } else if (!(h[0] == 0xEF && h[1] == 0xBE)) {
      goto lost;
    }
    {
      demuxer->filepos = pos;
      unsigned char l[5];
      if (stream_read(s, (char*)l, 5) != 5) return 0;
      const int aux = l[0] & 0x0F;
      // The auxiliary chunks count in the video length.
      int video_len = (l[0] >> 4) | l[1] << 4 | l[2] << 12;
      const int audio_len = l[3] | l[4] << 8;
      for (int i = 0; i < aux; i++) {
        const int len = (int)stream_read_le16(s);
        stream_skip(s, 4 + len);  // its code and data
        video_len -= 2 + 4 + len;
      }
      if (s->eof) return 0;
      const float pts = priv->fps > 0 ? (float)priv->frames / priv->fps : 0.0f;
      priv->frames++;
      int queued = 0;
      if (video_len > 0) {
        if (sh_video) {
          DemuxPacket* dp = new_demux_packet(video_len);
          const int got = stream_read(s, (char*)dp->buffer, video_len);
          resize_demux_packet(dp, got > 0 ? got : 0);
          const bool key = key_frame(sh_video->format, dp->buffer, got);
          if (priv->need_key && !key) {
            free_demux_packet(dp);
          } else {
            priv->need_key = false;
            dp->pts = pts;
            dp->pos = pos;
            dp->flags = key ? 1 : 0;
            ds_add_packet(demuxer->video, dp);
            queued = 1;
          }
        } else {
          stream_skip(s, video_len);
        }
      }
      if (audio_len > 0) {
        // The sound before the first picture is dropped with it.
        if (demuxer->audio->sh && !priv->need_key) {
          ds_read_packet(demuxer->audio, s, audio_len, pts, pos, 1);
          queued = 1;
        } else {
          stream_skip(s, audio_len);
        }
      }
      if (s->eof && !queued) return 0;
      if (queued) return 1;
      continue;
    }
  lost:
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_nsv: no frame at %d, searching on\n", (int)pos);
    stream_seek(s, pos + 1);
    if (!find_frame(s)) return 0;
  }
}

static Demuxer* demux_open_nsv(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos);
  char id[4];
  stream_read(s, id, 4);
  if (!memcmp(id, "NSVf", 4)) {
    const uint32_t size = stream_read_dword_le(s);
    if (size < 8 || !stream_seek(s, s->start_pos + (int32_t)size)) return nullptr;
  } else {
    stream_seek(s, s->start_pos);
  }
  // The first sync frame gives the codes, the size and the rate.
  if (!find_frame(s)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_nsv: no sync frame\n");
    return nullptr;
  }
  const int32_t first = stream_position(s);
  unsigned char h[NSV_SYNC_HEADER];
  if (stream_read(s, (char*)h, NSV_SYNC_HEADER) != NSV_SYNC_HEADER || memcmp(h, "NSVs", 4)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_nsv: no sync frame\n");
    return nullptr;
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "demux_nsv: Header: %.12s\n", (const char*)h);
  NsvPriv* priv = (NsvPriv*)calloc(1, sizeof(NsvPriv));
  demuxer->priv = priv;
  uint32_t vcode, acode;
  memcpy(&vcode, h + 4, 4);
  memcpy(&acode, h + 8, 4);
  const int width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
  priv->fps = nsv_fps(h[16]);
  if (vcode != le_code("NONE") && demuxer->video->id != -2) {
    VideoHeader* sh = new_sh_video(demuxer, 0);
    BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biCompression = vcode;
    bih->biSizeImage = bih_image_size(width, height, 24);
    sh->bih = bih;
    sh->format = vcode;
    sh->disp_w = width;
    sh->disp_h = height;
    sh->fps = priv->fps > 0 ? priv->fps : 25.0f;
    sh->frametime = 1.0f / sh->fps;
    demuxer->video->id = 0;
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
    priv->need_key = true;
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_nsv: searching %.4s keyframe...\n", (const char*)&vcode);
  }
  if (acode != le_code("NONE") && demuxer->audio->id != -2) {
    AudioHeader* sh = new_sh_audio(demuxer, 0);
    sh->format = acode == le_code("MP3 ") ? 0x55 : acode;
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  demuxer->movi_start = first;
  demuxer->seekable = 0;
  stream_seek(s, first);
  return demuxer;
}

const DemuxerDesc demuxer_desc_nsv = {
    .type = DEMUXER_TYPE_NSV,
    .name = "Nullsoft Streaming Video",
    .check_file = nsv_check_file,
    .open = demux_open_nsv,
    .fill_buffer = demux_nsv_fill_buffer,
    .seek = nullptr,
    .close = demux_close_nsv,
    .control = nullptr,
    .probe = DEMUXER_PROBE_CHECK_UNLESS_FORCED,
};

// The NuppelVideo reader (type 13). A 72-byte file header ("NuppelVideo",
// version "0.05", width, height, aspect, frame rate...; little endian) and
// then frames, each a 12-byte header (kind, compression, key-frame flag,
// filters, time in milliseconds, length) and its data. Pictures ('V') and
// the picture decoder's tables ('D' with compression 'R') are queued with
// their frame header, which the decoder reads; sound ('A') without it;
// seek points ('R') carry no data, and the other kinds are passed over.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  NUV_FILE_HEADER = 72,
  NUV_FRAME_HEADER = 12,
  NUV_MAX_FRAME = 16 << 20,  // far above any picture; a larger length is damage
};

struct NuvFrame {
  unsigned char raw[NUV_FRAME_HEADER];
  char kind, comp;
  bool key;
  uint32_t ms;
  uint32_t len;
};

struct NuvPriv {
  uint32_t last_ms;
};

bool read_frame_header(Stream* s, NuvFrame* f) {
  if (stream_read(s, (char*)f->raw, NUV_FRAME_HEADER) != NUV_FRAME_HEADER) return false;
  const unsigned char* p = f->raw;
  f->kind = (char)p[0];
  f->comp = (char)p[1];
  f->key = p[2] == 0;
  f->ms = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
  f->len = (uint32_t)p[8] | (uint32_t)p[9] << 8 | (uint32_t)p[10] << 16 | (uint32_t)p[11] << 24;
  if (f->kind == 'R') f->len = 0;  // a seek point: the length field holds marker bytes
  return true;
}

double read_double_le(Stream* s) {
  unsigned char b[8];
  stream_read(s, (char*)b, 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | b[i];
  double d;
  memcpy(&d, &v, sizeof d);
  return d;
}

}  // namespace

// A zero-terminated "NuppelVideo" at byte 0 and "0.05" at byte 12; the
// stream goes back where it was.
int nuv_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  const int32_t orig = stream_position(s);
  char id[20];
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for NuppelVideo\n");
  const int found = stream_read(s, id, 20) == 20 && !memcmp(id, "NuppelVideo", 12) && !memcmp(id + 12, "0.05", 5);
  stream_seek(s, orig);
  return found;
}

void demux_close_nuv(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

int demux_nuv_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  NuvPriv* priv = (NuvPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (;;) {
    const int32_t pos = stream_position(s);
    NuvFrame f;
    if (!read_frame_header(s, &f)) return 0;
    if (f.len > NUV_MAX_FRAME) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "NuppelVideo: frame of %u bytes at %d, the file ends here\n", f.len, (int)pos);
      return 0;
    }
    demuxer->filepos = pos;
    const float pts = (float)f.ms / 1000.0f;
    DemuxStream* video = demuxer->video->sh ? demuxer->video : nullptr;
    if ((f.kind == 'V' || (f.kind == 'D' && f.comp == 'R')) && video) {
      // The frame header goes first: the decoder takes its kind from it.
      DemuxPacket* dp = new_demux_packet(NUV_FRAME_HEADER + (int)f.len);
      memcpy(dp->buffer, f.raw, NUV_FRAME_HEADER);
      const int got = stream_read(s, (char*)dp->buffer + NUV_FRAME_HEADER, (int)f.len);
      resize_demux_packet(dp, NUV_FRAME_HEADER + (got > 0 ? got : 0));
      dp->pts = f.kind == 'V' ? pts : 0.0f;
      dp->pos = pos;
      dp->flags = f.kind == 'V' && f.key ? 1 : 0;
      ds_add_packet(video, dp);
      if (f.kind == 'V') priv->last_ms = f.ms;
      return 1;
    }
    if (f.kind == 'A' && demuxer->audio->sh) {
      ds_read_packet(demuxer->audio, s, (int)f.len, pts, pos + NUV_FRAME_HEADER, 1);
      return 1;
    }
    stream_skip(s, (int32_t)f.len);
    if (s->eof) return 0;
  }
}

// To the first key picture at or after the target time.
void demux_seek_nuv(Demuxer* demuxer, float rel_seek_secs, int flags) {
  NuvPriv* priv = (NuvPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  double target = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0 : priv->last_ms / 1000.0;
  if (flags & DEMUX_SEEK_FACTOR) {
    // The length is not in the header: the frame count at the frame rate
    // is not known either, so the fraction is taken of the bytes.
    const int32_t to = demuxer->movi_start + (int32_t)(rel_seek_secs * (demuxer->movi_end - demuxer->movi_start));
    stream_seek(s, demuxer->movi_start);
    while (stream_position(s) < to) {
      NuvFrame f;
      const int32_t pos = stream_position(s);
      if (!read_frame_header(s, &f) || f.len > NUV_MAX_FRAME) break;
      if (f.kind == 'V') target = f.ms / 1000.0;
      if (!stream_seek(s, pos + NUV_FRAME_HEADER + (int32_t)f.len)) break;
    }
  } else {
    target += rel_seek_secs;
  }
  if (target < 0) target = 0;
  const uint32_t ms = (uint32_t)(target * 1000.0);
  stream_seek(s, demuxer->movi_start);
  int32_t found = demuxer->movi_start;
  for (;;) {
    const int32_t pos = stream_position(s);
    NuvFrame f;
    if (!read_frame_header(s, &f) || f.len > NUV_MAX_FRAME) break;
    if (f.kind == 'V' && f.key) {
      found = pos;
      priv->last_ms = f.ms;
      if (f.ms >= ms) break;
    }
    if (!stream_seek(s, pos + NUV_FRAME_HEADER + (int32_t)f.len)) break;
  }
  stream_seek(s, found);
  if (AudioHeader* ash = (AudioHeader*)demuxer->audio->sh)
    if (ash->resync) ash->resync(ash);
}

static Demuxer* demux_open_nuv(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos + 20);
  const int width = (int)stream_read_le32(s);
  const int height = (int)stream_read_le32(s);
  stream_skip(s, 8 + 4);  // desired size, picture mode
  const double aspect = read_double_le(s);
  const double fps = read_double_le(s);
  stream_skip(s, 16);  // block counts, key-frame distance
  if (s->eof) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "NuppelVideo: the file header is cut short\n");
    return nullptr;
  }
  demuxer->priv = calloc(1, sizeof(NuvPriv));
  demuxer->movi_start = s->start_pos + NUV_FILE_HEADER;
  if (demuxer->video->id != -2 && width > 0 && height > 0 && width <= 4096 && height <= 4096) {
    VideoHeader* sh = new_sh_video(demuxer, 0);
    BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = 16;
    memcpy(&bih->biCompression, "NUV1", 4);
    bih->biSizeImage = (uint32_t)(width * height * 3 / 2);
    sh->bih = bih;
    sh->format = bih->biCompression;
    sh->disp_w = width;
    sh->disp_h = height;
    sh->fps = fps > 0 && fps < 1000 ? (float)fps : 25.0f;
    sh->frametime = 1.0f / sh->fps;
    sh->aspect = aspect > 0 && aspect < 10 ? (float)aspect : 0.0f;
    demuxer->video->id = 0;
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
  }
  if (demuxer->audio->id != -2) {
    // The recorder's sound: 16-bit stereo PCM at 44100 Hz.
    AudioHeader* sh = new_sh_audio(demuxer, 0);
    sh->format = 0x1;
    sh->channels = 2;
    sh->sample_rate = 44100;
    sh->sample_size = 2;
    WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
    wf->wFormatTag = 1;
    wf->nChannels = 2;
    wf->nSamplesPerSec = 44100;
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = 4;
    wf->nAvgBytesPerSec = 44100 * 4;
    sh->wave_format = wf;
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  stream_seek(s, demuxer->movi_start);
  return demuxer;
}

const DemuxerDesc demuxer_desc_nuv = {
    .type = DEMUXER_TYPE_NUV,
    .name = "NuppelVideo",
    .check_file = nuv_check_file,
    .open = demux_open_nuv,
    .fill_buffer = demux_nuv_fill_buffer,
    .seek = demux_seek_nuv,
    .close = demux_close_nuv,
    .control = nullptr,
};

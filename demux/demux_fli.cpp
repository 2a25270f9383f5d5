// The FLI/FLC animation reader (type 10). The 128-byte file header (size,
// magic 0xAF11 for FLI or 0xAF12 for FLC, frame count, width, height,
// depth, flags, speed) is followed by chunks of a 32-bit size and a 16-bit
// type, all little endian. Frame chunks (0xF1FA) are indexed at open and
// handed out one per packet, whole; the decoder takes the file header from
// the video header, after its BITMAPINFOHEADER.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  FLI_HEADER_SIZE = 128,
  FLI_MAGIC = 0xAF11,
  FLC_MAGIC = 0xAF12,
  FLI_FRAME_CHUNK = 0xF1FA,
};

struct FliFrame {
  int32_t pos;
  uint32_t size;
};

struct FliPriv {
  std::vector<FliFrame> frames;
  int current = 0;
};

}  // namespace

// The magic word of the 128-byte file header, at byte 4: 0xAF11 (FLI) or
// 0xAF12 (FLC).
int fli_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  if (!stream_seek(s, s->start_pos + 4)) return 0;
  const unsigned magic = stream_read_le16(s);
  return !s->eof && (magic == FLI_MAGIC || magic == FLC_MAGIC);
}

// Frames per second by the speed field: FLI counts in 1/70 s and FLC in
// milliseconds, the FLI rate taken in whole numbers as 1000 / (speed * 14);
// a speed of 0 counts as 1.
int fli_frame_rate(unsigned magic, uint32_t speed) {
  if (speed == 0) speed = 1;
  if (magic == FLI_MAGIC) return (int)(1000 / (speed * 14));
  return (int)(1000 / speed);
}

void demux_close_fli(Demuxer* demuxer) {
  delete (FliPriv*)demuxer->priv;
  demuxer->priv = nullptr;
}

int demux_fli_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  FliPriv* priv = (FliPriv*)demuxer->priv;
  VideoHeader* sh = (VideoHeader*)demuxer->video->sh;
  if (!sh || priv->current >= (int)priv->frames.size()) return 0;
  const FliFrame& f = priv->frames[(size_t)priv->current];
  if (!stream_seek(demuxer->stream, f.pos)) return 0;
  demuxer->filepos = f.pos;
  ds_read_packet(demuxer->video, demuxer->stream, (int)f.size, (float)priv->current * sh->frametime, f.pos,
                 priv->current == 0 ? 1 : 0);
  priv->current++;
  return 1;
}

void demux_seek_fli(Demuxer* demuxer, float rel_seek_secs, int flags) {
  FliPriv* priv = (FliPriv*)demuxer->priv;
  VideoHeader* sh = (VideoHeader*)demuxer->video->sh;
  const int count = (int)priv->frames.size();
  int frame = (flags & DEMUX_SEEK_ABSOLUTE) ? 0 : priv->current;
  frame += (int)(rel_seek_secs * ((flags & DEMUX_SEEK_FACTOR) ? (float)count : (sh ? sh->fps : 0.0f)));
  if (frame < 0) frame = 0;
  if (frame > count) frame = count;
  priv->current = frame;
}

static Demuxer* demux_open_fli(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  unsigned char header[FLI_HEADER_SIZE];
  stream_seek(s, s->start_pos);
  if (stream_read(s, (char*)header, FLI_HEADER_SIZE) != FLI_HEADER_SIZE) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "FLI: the file header is cut short\n");
    return nullptr;
  }
  const unsigned magic = header[4] | header[5] << 8;
  if (magic != FLI_MAGIC && magic != FLC_MAGIC) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "Bad/unknown magic number (%04x)\n", magic);
    return nullptr;
  }
  const int frames = header[6] | header[7] << 8;
  const int width = header[8] | header[9] << 8;
  const int height = header[10] | header[11] << 8;
  const uint32_t speed = magic == FLI_MAGIC ? (uint32_t)(header[16] | header[17] << 8)
                                            : (uint32_t)header[16] | (uint32_t)header[17] << 8 |
                                                  (uint32_t)header[18] << 16 | (uint32_t)header[19] << 24;

  FliPriv* priv = new FliPriv();
  demuxer->priv = priv;
  // The frame index: every frame chunk up to the announced count.
  int32_t pos = s->start_pos + FLI_HEADER_SIZE;
  while ((int)priv->frames.size() < frames) {
    if (!stream_seek(s, pos)) break;
    const uint32_t size = stream_read_dword_le(s);
    const unsigned type = stream_read_le16(s);
    if (s->eof || size < 6 || size > (uint32_t)MAX_PACK_BYTES) break;
    if (type == FLI_FRAME_CHUNK) priv->frames.push_back({pos, size});
    if ((int64_t)pos + size > STREAM_POS_MAX) break;
    pos += (int32_t)size;
  }
  if ((int)priv->frames.size() < frames)
    ql_msg(MSGT_DEMUX, MSGL_WARN, "FLI: %d of %d frames found\n", (int)priv->frames.size(), frames);

  VideoHeader* sh = new_sh_video(demuxer, 0);
  BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER) + FLI_HEADER_SIZE);
  bih->biSize = sizeof(BITMAPINFOHEADER) + FLI_HEADER_SIZE;
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 1;
  bih->biBitCount = 8;
  memcpy(&bih->biCompression, "FLIC", 4);
  bih->biSizeImage = (uint32_t)(width * height);
  memcpy(bih + 1, header, FLI_HEADER_SIZE);
  sh->bih = bih;
  sh->format = bih->biCompression;
  sh->disp_w = width;
  sh->disp_h = height;
  sh->fps = (float)fli_frame_rate(magic, speed);
  if (sh->fps <= 0) sh->fps = 1;  // a speed beyond 1000 ms makes 0 in whole numbers
  sh->frametime = 1.0f / sh->fps;
  demuxer->video->id = 0;
  demuxer->video->sh = sh;
  sh->demux_stream = demuxer->video;
  demuxer->audio->id = -2;
  demuxer->movi_start = s->start_pos + FLI_HEADER_SIZE;
  return demuxer;
}

const DemuxerDesc demuxer_desc_fli = {
    .type = DEMUXER_TYPE_FLI,
    .name = "FLI",
    .check_file = fli_check_file,
    .open = demux_open_fli,
    .fill_buffer = demux_fli_fill_buffer,
    .seek = demux_seek_fli,
    .close = demux_close_fli,
    .control = nullptr,
};

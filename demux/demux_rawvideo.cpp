// The raw video reader (demuxer type 26, only ever forced): headerless
// pictures of the size, format and rate the settings give, one per packet,
// seeking by whole pictures.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "demux/demuxer.h"
#include "demux/forced_readers.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

// When this matches a name in the size table (letter case ignored), it replaces the width and
// height given in the settings.
const char* demux_rawvideo_size_name = nullptr;
int demux_rawvideo_width = 0;
int demux_rawvideo_height = 0;
unsigned demux_rawvideo_format = 0;
float demux_rawvideo_fps = 25.0f;
// The picture's byte count. When it is positive it is used in place of the size worked out from
// the format.
int demux_rawvideo_imgsize = 0;

namespace {

// The first character goes in the lowest byte, so "I420" is packed as 'I' | '4'<<8 | '2'<<16 |
// '0'<<24.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t((unsigned char)s[0]) | uint32_t((unsigned char)s[1]) << 8 | uint32_t((unsigned char)s[2]) << 16 |
         uint32_t((unsigned char)s[3]) << 24;
}

// Stored in d->priv by the open function; the close function frees it.
struct RawVideoPrivate {
  int frame_size;
  float fps;
};

// Bits per pixel of the formats whose picture size follows from the
// format; others need the picture's byte count in the settings.
int bits_per_pixel(uint32_t format) {
  static const struct {
    uint32_t format;
    int bits;
  } table[] = {{fourcc("I420"), 12}, {fourcc("IYUV"), 12}, {fourcc("YV12"), 12}, {fourcc("NV12"), 12},
               {fourcc("YUY2"), 16}, {fourcc("UYVY"), 16}, {fourcc("YVYU"), 16}, {fourcc("Y800"), 8},
               {fourcc("Y8  "), 8},  {fourcc("422P"), 16}, {fourcc("444P"), 24}};
  for (const auto& e : table)
    if (e.format == format) return e.bits;
  return 0;
}

}  // namespace

Demuxer* demux_rawvideo_open(Demuxer* d) {
  int width = demux_rawvideo_width, height = demux_rawvideo_height;
  static const struct {
    const char* name;
    int w, h;
  } sizes[] = {{"sqcif", 128, 96}, {"qcif", 176, 144}, {"cif", 352, 288},
               {"4cif", 704, 576}, {"pal", 720, 576},  {"ntsc", 720, 480}};
  if (demux_rawvideo_size_name)
    for (const auto& s : sizes)
      if (!strcasecmp(demux_rawvideo_size_name, s.name)) width = s.w, height = s.h;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "rawvideo: width or height not specified!\n");
    return nullptr;
  }
  const uint32_t format = demux_rawvideo_format ? demux_rawvideo_format : fourcc("I420");
  int frame_size = demux_rawvideo_imgsize;
  // For example, CIF I420 gives 352 * 288 * 12 / 8 = 152064 bytes.
  if (frame_size <= 0) frame_size = width * height * bits_per_pixel(format) / 8;
  const float fps = demux_rawvideo_fps;
  // The negated comparison also turns away a NaN frame rate.
  if (frame_size <= 0 || !(fps > 0) || !isfinite(fps)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "rawvideo: the size of a picture of this format is not known\n");
    return nullptr;
  }
  RawVideoPrivate* p = static_cast<RawVideoPrivate*>(calloc(1, sizeof(RawVideoPrivate)));
  p->frame_size = frame_size;
  p->fps = fps;
  d->priv = p;

  VideoHeader* sh = new_sh_video(d, 0);
  sh->format = format;
  sh->disp_w = width;
  sh->disp_h = height;
  sh->fps = fps;
  sh->frametime = 1.0f / fps;
  // Bytes per second. For example, 152064 * 25 = 3801600.
  sh->i_bps = (int)(frame_size * fps);
  BITMAPINFOHEADER* bih = static_cast<BITMAPINFOHEADER*>(calloc(1, sizeof(BITMAPINFOHEADER)));
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 1;
  // The bit depth is worked back from the frame size. For example, 152064 * 8 / (352 * 288) = 12.
  bih->biBitCount = (uint16_t)(frame_size * 8 / (width * height));
  bih->biCompression = format;
  bih->biSizeImage = (uint32_t)frame_size;
  sh->bih = bih;
  sh->demux_stream = d->video;
  d->video->sh = sh;
  d->video->id = 0;
  // An id of -2 turns the audio stream off.
  d->audio->id = -2;
  d->movi_start = stream_position(d->stream);
  return d;
}

int demux_rawvideo_fill_buffer(Demuxer* d, DemuxStream* ds) {
  RawVideoPrivate* p = static_cast<RawVideoPrivate*>(d->priv);
  Stream* s = d->stream;
  if (ds != d->video || !p) return 0;
  const int32_t pos = stream_position(s);
  if (stream_at_end(s) || (d->movi_end > d->movi_start && pos >= d->movi_end)) return 0;
  d->filepos = pos;
  DemuxPacket* dp = new_demux_packet(p->frame_size);
  // A last picture cut short is no picture.
  if (stream_read(s, (char*)dp->buffer, p->frame_size) < p->frame_size) {
    free_demux_packet(dp);
    return 0;
  }
  // The time comes from the whole picture index. For example, an offset of 304128 with 152064-byte
  // pictures is picture 2, which at 25 fps gives 0.08 s.
  dp->pts = float((double)((pos - d->movi_start) / p->frame_size) / p->fps);
  dp->pos = pos;
  dp->flags = 1;
  ds_add_packet(ds, dp);
  return 1;
}

void demux_rawvideo_seek(Demuxer* d, float rel_seek_secs, int flags) {
  RawVideoPrivate* p = static_cast<RawVideoPrivate*>(d->priv);
  Stream* s = d->stream;
  if (!p) return;
  // This is 0 when movi_end is not known, and then the target has no upper limit.
  const int64_t frames = d->movi_end > d->movi_start ? (d->movi_end - d->movi_start) / p->frame_size : 0;
  const int64_t now = (stream_position(s) - d->movi_start) / p->frame_size;
  double frame = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0 : (double)now;
  // In factor mode the step is a fraction of the picture count; otherwise it is seconds times fps.
  // For example, +2 s from picture 10 at 25 fps reaches picture 60.
  frame += (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * (double)frames : rel_seek_secs * (double)p->fps;
  // A negative or NaN target becomes picture 0.
  if (!(frame > 0)) frame = 0;
  if (frames && frame > (double)frames) frame = (double)frames;
  const int64_t pos = d->movi_start + (int64_t)frame * p->frame_size;
  s->eof = 0;
  // Limited to STREAM_POS_MAX before it is narrowed to int32.
  stream_seek(s, (int32_t)std::min<int64_t>(pos, STREAM_POS_MAX));
  // The time of the picture sought, after the target is cut down to a whole picture.
  d->video->pts = float((int64_t)frame / p->fps);
}

// Setting the pointer to null makes the fill and seek functions return early afterwards.
void demux_close_rawvideo(Demuxer* d) {
  free(d->priv);
  d->priv = nullptr;
}

const DemuxerDesc demuxer_desc_rawvideo = {
    .type = DEMUXER_TYPE_RAWVIDEO,
    .name = nullptr,
    .check_file = nullptr,
    .open = demux_rawvideo_open,
    .fill_buffer = demux_rawvideo_fill_buffer,
    .seek = demux_rawvideo_seek,
    .close = demux_close_rawvideo,
    .control = nullptr,
    .probe = DEMUXER_PROBE_FORCED,
};

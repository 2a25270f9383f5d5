// The YUV4MPEG2 reader (demuxer type 12): the stream and frame headers
// through mjpegtools' yuv4mpeg library, one 4:2:0 picture per packet; and
// the older "YUV4MPEG" variant (xawtv) whose frames all have one size, so
// that it alone can seek.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <yuv4mpeg.h>

#include <algorithm>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t kYV12 = 0x32315659;  // "YV12"
// The longest frame header line let through to the library.
constexpr int kMaxFrameLine = 256;

struct Y4mPrivate {
  int is_older;
  int frame_no;  // the next frame's number
  int frame_size;  // bytes of one picture
  float fps;
  y4m_stream_info_t si;
  y4m_frame_info_t fi;
  int si_ready;
  y4m_cb_reader_t reader;
};

Y4mPrivate* priv_of(Demuxer* d) { return static_cast<Y4mPrivate*>(d->priv); }

// The library's reads: 0 when all came, else the bytes missing (as an end
// of file, which is what a short read of a Stream is).
ssize_t read_stream(void* data, void* buf, size_t len) {
  const int got = stream_read(static_cast<Stream*>(data), static_cast<char*>(buf), (int)len);
  return (ssize_t)len - (got > 0 ? got : 0);
}

int y4m_check_file(Demuxer* d) {
  Stream* s = d->stream;
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for YUV4MPEG2\n");
  const int32_t start = stream_position(s);
  char magic[9];
  const int got = stream_read(s, magic, 9);
  stream_seek(s, start);
  if (got < 9) return 0;
  int older = 0;
  if (!memcmp(magic, "YUV4MPEG ", 9)) {
    ql_msg(MSGT_DEMUX, MSGL_V, "Found older YUV4MPEG format (used by xawtv)\n");
    older = 1;
  } else if (memcmp(magic, "YUV4MPEG2", 9)) {
    return 0;
  }
  ql_msg(MSGT_DEMUX, MSGL_DBG2, "Success: YUV4MPEG2\n");
  Y4mPrivate* p = static_cast<Y4mPrivate*>(calloc(1, sizeof(Y4mPrivate)));
  p->is_older = older;
  d->priv = p;
  return 1;
}

// Whether the next bytes are a frame header line: "FRAME", then the end of
// the line or parameters ending within kMaxFrameLine bytes. The library
// takes a line that is none apart unsafely (a damaged file made it free
// pointers read from the picture data), so it is shown only sound ones. The
// stream is put back where it stood. 1: sound; 0: the end of the data;
// -1: anything else.
int frame_line_sound(Stream* s) {
  const int32_t at = stream_position(s);
  char line[kMaxFrameLine];
  const int got = stream_read(s, line, kMaxFrameLine);
  const bool sound = got >= 6 && !memcmp(line, "FRAME", 5) &&
                     (line[5] == '\n' || (line[5] == ' ' && memchr(line + 6, '\n', (size_t)(got - 6))));
  s->eof = 0;
  if (!stream_seek(s, at)) return -1;
  return sound ? 1 : got <= 0 ? 0 : -1;
}

// "YUV4MPEG width height rate-code" on one line; the rate codes are MPEG's.
bool read_older_header(Demuxer* d, Y4mPrivate* p, int* width, int* height) {
  static const float rates[9] = {0, 24000.0f / 1001, 24, 25, 30000.0f / 1001, 30, 50, 60000.0f / 1001, 60};
  char line[256];
  int n = 0;
  for (int c; n < (int)sizeof line - 1 && (c = stream_read_byte(d->stream)) >= 0 && c != '\n';) line[n++] = (char)c;
  line[n] = 0;
  int code = 0;
  if (sscanf(line, "YUV4MPEG %d %d %d", width, height, &code) != 3 || *width <= 0 || *height <= 0 ||
      *width > 16384 || *height > 16384) {
    ql_msg(MSGT_DEMUXER, MSGL_FATAL, "error parsing YUV4MPEG header: %s\n", "bad older header");
    return false;
  }
  p->fps = code >= 1 && code <= 8 ? rates[code] : 25.0f;
  p->frame_size = *width * *height * 3 / 2;
  return true;
}

Demuxer* demux_open_y4m(Demuxer* d) {
  Y4mPrivate* p = priv_of(d);
  Stream* s = d->stream;
  if (!p) return nullptr;
  int width = 0, height = 0;
  float aspect = 0;
  if (p->is_older) {
    if (!read_older_header(d, p, &width, &height)) return nullptr;
  } else {
    y4m_accept_extensions(1);
    y4m_allow_unknown_tags(1);
    y4m_init_stream_info(&p->si);
    y4m_init_frame_info(&p->fi);
    p->si_ready = 1;
    p->reader.data = s;
    p->reader.read = read_stream;
    const int err = y4m_read_stream_header_cb(&p->reader, &p->si);
    if (err != Y4M_OK) {
      ql_msg(MSGT_DEMUXER, MSGL_FATAL, "error parsing YUV4MPEG header: %s\n", y4m_strerr(err));
      return nullptr;
    }
    const int chroma = y4m_si_get_chroma(&p->si);
    if (chroma != Y4M_CHROMA_420JPEG && chroma != Y4M_CHROMA_420MPEG2 && chroma != Y4M_CHROMA_420PALDV) {
      ql_msg(MSGT_DEMUXER, MSGL_FATAL, "error parsing YUV4MPEG header: %s\n", "only 4:2:0 pictures are read");
      return nullptr;
    }
    width = y4m_si_get_width(&p->si);
    height = y4m_si_get_height(&p->si);
    const y4m_ratio_t rate = y4m_si_get_framerate(&p->si);
    p->fps = rate.n > 0 && rate.d > 0 ? float((double)rate.n / rate.d) : 25.0f;
    p->frame_size = y4m_si_get_framelength(&p->si);
    const y4m_ratio_t sar = y4m_si_get_sampleaspect(&p->si);
    if (sar.n > 0 && sar.d > 0 && height > 0) aspect = float((double)width * sar.n / ((double)height * sar.d));
    if (width <= 0 || height <= 0 || p->frame_size <= 0) {
      ql_msg(MSGT_DEMUXER, MSGL_FATAL, "error parsing YUV4MPEG header: %s\n", "no picture size");
      return nullptr;
    }
  }
  d->movi_start = stream_position(s);

  VideoHeader* sh = new_sh_video(d, 0);
  sh->format = kYV12;
  sh->disp_w = width;
  sh->disp_h = height;
  sh->fps = p->fps;
  sh->frametime = 1.0f / p->fps;
  sh->aspect = aspect;
  sh->i_bps = (int)((float)p->frame_size * p->fps);
  BITMAPINFOHEADER* bih = static_cast<BITMAPINFOHEADER*>(calloc(1, sizeof(BITMAPINFOHEADER)));
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 3;
  bih->biBitCount = 12;
  bih->biCompression = kYV12;
  bih->biSizeImage = (uint32_t)p->frame_size;
  sh->bih = bih;
  sh->demux_stream = d->video;
  d->video->sh = sh;
  d->video->id = 0;
  d->audio->id = -2;
  ql_msg(MSGT_DEMUX, MSGL_INFO, "YUV4MPEG2 Video stream %d size: display: %dx%d, codec: %ux%u\n", d->video->id,
         width, height, (unsigned)width, (unsigned)height);
  return d;
}

int demux_y4m_fill_buffer(Demuxer* d, DemuxStream*) {
  Y4mPrivate* p = priv_of(d);
  Stream* s = d->stream;
  const int32_t pos = stream_position(s);
  d->filepos = pos;
  DemuxPacket* dp;
  if (p->is_older) {
    char head[6];
    if (stream_read(s, head, 6) < 6) return 0;
    if (memcmp(head, "FRAME\n", 6)) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "Bad frame at %d\n", p->frame_no);
      return 0;
    }
    dp = new_demux_packet(p->frame_size);
    if (stream_read(s, (char*)dp->buffer, p->frame_size) < p->frame_size) {
      free_demux_packet(dp);
      return 0;
    }
  } else {
    const int line = frame_line_sound(s);
    if (line <= 0) {
      if (line < 0) ql_msg(MSGT_DEMUX, MSGL_ERR, "error reading frame %s\n", "(no frame header)");
      return 0;
    }
    int err = y4m_read_frame_header_cb(&p->reader, &p->si, &p->fi);
    if (err == Y4M_OK) {
      dp = new_demux_packet(p->frame_size);
      // The planes as "YV12" orders them: Y, then Cr, then Cb.
      const int y = y4m_si_get_plane_length(&p->si, 0), cb = y4m_si_get_plane_length(&p->si, 1);
      uint8_t* planes[3] = {dp->buffer, dp->buffer + y + cb, dp->buffer + y};
      err = y4m_read_frame_data_cb(&p->reader, &p->si, &p->fi, planes);
      if (err != Y4M_OK) free_demux_packet(dp);
    }
    if (err != Y4M_OK) {
      if (err != Y4M_ERR_EOF) ql_msg(MSGT_DEMUX, MSGL_ERR, "error reading frame %s\n", y4m_strerr(err));
      return 0;
    }
  }
  dp->pts = (float)p->frame_no / p->fps;
  dp->pos = pos;
  dp->flags = 1;
  ds_add_packet(d->video, dp);
  p->frame_no++;
  return 1;
}

void demux_seek_y4m(Demuxer* d, float rel_seek_secs, int flags) {
  Y4mPrivate* p = priv_of(d);
  if (!p->is_older) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "Seeking for YUV4MPEG2 not yet implemented!\n");
    return;
  }
  const int64_t step = (int64_t)p->frame_size + 6;
  const int64_t frames = d->movi_end > d->movi_start ? (d->movi_end - d->movi_start) / step : 0;
  double frame = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0 : (double)p->frame_no;
  frame += (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * (double)frames : rel_seek_secs * (double)p->fps;
  if (!(frame > 0)) frame = 0;
  if (frames && frame > (double)frames) frame = (double)frames;
  p->frame_no = (int)frame;
  const int64_t pos = d->movi_start + (int64_t)p->frame_no * step;
  d->stream->eof = 0;
  stream_seek(d->stream, (int32_t)std::min<int64_t>(pos, STREAM_POS_MAX));
  d->video->pts = (float)p->frame_no / p->fps;
}

void demux_close_y4m(Demuxer* d) {
  Y4mPrivate* p = priv_of(d);
  if (!p) return;
  if (p->si_ready) {
    y4m_fini_frame_info(&p->fi);
    y4m_fini_stream_info(&p->si);
  }
  free(p);
  d->priv = nullptr;
}

}  // namespace

const DemuxerDesc demuxer_desc_y4m = {
    .type = DEMUXER_TYPE_Y4M,
    .name = "YUV4MPEG2",
    .check_file = y4m_check_file,
    .open = demux_open_y4m,
    .fill_buffer = demux_y4m_fill_buffer,
    .seek = demux_seek_y4m,
    .close = demux_close_y4m,
    .control = nullptr,
};

// The LMLM4 reader (type 34; Linux Media Labs' MPEG-4 capture). Frames of
// a big-endian header (16-bit channel, 16-bit frame type, 32-bit size with
// the 8 header bytes) and the payload, the whole frame padded to a multiple
// of 512 bytes. Types 0 to 2 are MPEG-4 pictures (I, P, B), 4 is MPEG audio
// layer II; 5 and 6 are valid but carry nothing played.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  LMLM4_I_FRAME = 0,
  LMLM4_P_FRAME = 1,
  LMLM4_B_FRAME = 2,
  LMLM4_AUDIO = 4,
  LMLM4_MAX_PAYLOAD = 1048576,
  LMLM4_SKIP = 504,  // past a bad header: the rest of its 512-byte block
  LMLM4_STREAM_ID = 1,
};

struct FrameHeader {
  unsigned channel, type;
  uint32_t size;  // with the header
};

struct Lmlm4Priv {
  bool seen_key;  // pictures and sound are dropped until the first I picture
  int frames;     // pictures queued
};

bool read_header(Stream* s, FrameHeader* h) {
  h->channel = stream_read_be16(s);
  h->type = stream_read_be16(s);
  h->size = stream_read_dword(s);
  return !s->eof;
}

// Reports a header that cannot be one; true when it is valid.
bool valid_header(const FrameHeader& h) {
  const uint32_t payload = h.size - 8;
  if (h.channel > 7 || h.size < 9 || payload > LMLM4_MAX_PAYLOAD) {
    ql_msg(MSGT_DEMUX, MSGL_V, "Invalid packet in LMLM4 stream: ch=%d size=%d\n", (int)h.channel, (int)h.size);
    return false;
  }
  switch (h.type) {
    case 0: case 1: case 2: case 4: case 5: case 6: return true;
    default:
      ql_msg(MSGT_DEMUX, MSGL_V, "Invalid packet in LMLM4 stream (wrong packet type %d)\n", (int)h.type);
      return false;
  }
}

uint32_t padding(uint32_t size) { return (512 - (size & 511)) & 511; }

struct Bits {
  const unsigned char* p;
  size_t n, at = 0;  // in bits
  unsigned get(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; i++, at++) v = v << 1 | (at / 8 < n ? (p[at / 8] >> (7 - at % 8)) & 1 : 0);
    return v;
  }
};

// The picture size from an MPEG-4 video object layer header (00 00 01 2x)
// in `p`, which the capture's first key picture carries; false without one
// or for a shape other than rectangular.
bool vol_size(const unsigned char* p, size_t n, int* width, int* height) {
  for (size_t i = 0; i + 4 < n; i++) {
    if (p[i] || p[i + 1] || p[i + 2] != 1 || (p[i + 3] & 0xF0) != 0x20) continue;
    Bits b{p + i + 4, n - i - 4};
    b.get(1 + 8);  // random access, object type
    unsigned verid = 1;
    if (b.get(1)) {
      verid = b.get(4);
      b.get(3);
    }
    if (b.get(4) == 15) b.get(16);  // aspect ratio, and its own width and height
    if (b.get(1)) {                 // control parameters
      b.get(2 + 1);                 // chroma format, low delay
      if (b.get(1)) b.get(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // buffer parameters
    }
    const unsigned shape = b.get(2);
    if (shape == 3 && verid != 1) b.get(4);
    b.get(1);
    const unsigned resolution = b.get(16);
    b.get(1);
    if (b.get(1)) {
      int bits = 1;
      while ((1u << bits) < resolution) bits++;
      b.get(bits);
    }
    if (shape != 0) return false;
    b.get(1);
    *width = (int)b.get(13);
    b.get(1);
    *height = (int)b.get(13);
    return *width > 0 && *height > 0;
  }
  return false;
}

}  // namespace

int lmlm4_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for LMLM4 Stream Format\n");
  FrameHeader h;
  int found = read_header(s, &h) && valid_header(h);
  if (found && h.type == LMLM4_AUDIO) {
    // A sound frame must open with a layer II header of a usable rate.
    const unsigned a = stream_read_be16(s), b = (unsigned)stream_read_byte(s);
    if (s->eof || (a & 0xFFE0) != 0xFFE0) {
      ql_msg(MSGT_DEMUXER, MSGL_V, "LMLM4: not mpeg audio\n");
      found = 0;
    } else if (((a >> 1) & 3) != 2) {
      ql_msg(MSGT_DEMUXER, MSGL_V, "LMLM4: not layer-2\n");
      found = 0;
    } else if (((b >> 2) & 3) == 3) {
      ql_msg(MSGT_DEMUXER, MSGL_V, "LMLM4: invalid audio sampelrate\n");
      found = 0;
    }
  }
  ql_msg(MSGT_DEMUX, MSGL_V, found ? "LMLM4 Stream Format found\n" : "LMLM4 Stream Format not found\n");
  return found;
}

void demux_close_lmlm4(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

int demux_lmlm4_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  Lmlm4Priv* priv = (Lmlm4Priv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (;;) {
    const int32_t pos = stream_position(s);
    FrameHeader h;
    if (!read_header(s, &h)) return 0;
    if (!valid_header(h)) {
      stream_skip(s, LMLM4_SKIP);
      if (s->eof) return 0;
      continue;
    }
    demuxer->filepos = pos;
    const int payload = (int)(h.size - 8);
    DemuxStream* ds = nullptr;
    if (h.type <= LMLM4_B_FRAME) {
      if (h.type == LMLM4_I_FRAME) priv->seen_key = true;
      if (!priv->seen_key) {
        ql_msg(MSGT_DEMUX, MSGL_V, "Skip Video P Packet\n");
      } else {
        if (!demuxer->v_streams[LMLM4_STREAM_ID]) {
          VideoHeader* sh = new_sh_video(demuxer, LMLM4_STREAM_ID);
          memcpy(&sh->format, "DIVX", 4);
          sh->fps = 25.0f;  // the frames carry no times
          sh->frametime = 1.0f / sh->fps;
          BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
          bih->biSize = sizeof(BITMAPINFOHEADER);
          bih->biPlanes = 1;
          bih->biBitCount = 24;
          bih->biCompression = sh->format;
          sh->bih = bih;
        }
        if (demuxer->video->id == -1) demuxer->video->id = LMLM4_STREAM_ID;
        if (demuxer->video->id == LMLM4_STREAM_ID) ds = demuxer->video;
      }
    } else if (h.type == LMLM4_AUDIO) {
      if (!priv->seen_key) {
        ql_msg(MSGT_DEMUX, MSGL_V, "Skip Audio Packet\n");
      } else {
        if (!demuxer->a_streams[LMLM4_STREAM_ID]) {
          AudioHeader* sh = new_sh_audio(demuxer, LMLM4_STREAM_ID);
          sh->format = 0x50;
        }
        if (demuxer->audio->id == -1) demuxer->audio->id = LMLM4_STREAM_ID;
        if (demuxer->audio->id == LMLM4_STREAM_ID) ds = demuxer->audio;
      }
    }
    if (ds) {
      if (!ds->sh) ds->sh = ds == demuxer->video ? (void*)demuxer->v_streams[LMLM4_STREAM_ID]
                                                 : (void*)demuxer->a_streams[LMLM4_STREAM_ID];
      DemuxPacket* dp = new_demux_packet(payload);
      const int got = stream_read(s, (char*)dp->buffer, payload);
      resize_demux_packet(dp, got > 0 ? got : 0);
      if (ds == demuxer->video) {
        VideoHeader* sh = (VideoHeader*)ds->sh;
        // The capture does not say the picture size; its first key
        // picture's stream headers do.
        int w, hgt;
        if (!sh->disp_w && got > 0 && vol_size(dp->buffer, (size_t)got, &w, &hgt)) {
          sh->disp_w = sh->bih->biWidth = w;
          sh->disp_h = sh->bih->biHeight = hgt;
          sh->bih->biSizeImage = (uint32_t)(w * hgt * 3);
        }
        dp->pts = (float)priv->frames++ / sh->fps;
      }
      dp->pos = pos;
      dp->flags = h.type == LMLM4_I_FRAME || h.type == LMLM4_AUDIO;
      ds_add_packet(ds, dp);
      stream_skip(s, (int32_t)padding(h.size));
      return 1;
    }
    stream_skip(s, payload + (int32_t)padding(h.size));
    if (s->eof) return 0;
  }
}

static Demuxer* demux_open_lmlm4(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos);
  demuxer->priv = calloc(1, sizeof(Lmlm4Priv));
  demuxer->seekable = 0;
  // The streams are known once their first frames are read.
  if (ds_fill_buffer(demuxer->video)) {
    VideoHeader* sh = (VideoHeader*)demuxer->video->sh;
    sh->demux_stream = demuxer->video;
  } else {
    ql_msg(MSGT_DEMUXER, MSGL_INFO, "LMLM4: No video stream found.\n");
  }
  if (demuxer->audio->id != -2) {
    if (ds_fill_buffer(demuxer->audio)) {
      AudioHeader* sh = (AudioHeader*)demuxer->audio->sh;
      sh->demux_stream = demuxer->audio;
    } else {
      ql_msg(MSGT_DEMUXER, MSGL_INFO, "LMLM4: No audio stream found -> no sound.\n");
    }
  }
  return demuxer;
}

const DemuxerDesc demuxer_desc_lmlm4 = {
    .type = DEMUXER_TYPE_LMLM4,
    .name = "RAW LMLM4",
    .check_file = lmlm4_check_file,
    .open = demux_open_lmlm4,
    .fill_buffer = demux_lmlm4_fill_buffer,
    .seek = nullptr,
    .close = demux_close_lmlm4,
    .control = nullptr,
};

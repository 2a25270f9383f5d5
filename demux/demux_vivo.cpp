// The Vivo reader (type 8). A Vivo file is a row of packets, each opened
// by one byte: its kind in the high nibble and a sequence number in the
// low one (an escape byte 0x82 before it says a length follows). Kind 0 is
// the text header ("name:value" lines), 1 a 128-byte and 2 a counted piece
// of video, 3 and 4 sound of 40 and 24 bytes. The pieces of video with one
// sequence number make one picture.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum { VIVO_MAX_HEADER = 1024, VIVO_ESCAPE = 0x82, VIVO_SEARCH_LIMIT = 4096 };

struct VivoPriv {
  std::vector<unsigned char> picture;  // the pieces of the picture being read
  int picture_seq = -1;
  int32_t picture_pos = 0;
  int pictures = 0;
  float fps = 15.0f;
  int version = 1;
};

// A length of one or two bytes, 7 bits each, the high bit saying another
// follows; -1 when a third would be needed or the data ends.
int read_length(Stream* s) {
  int c = stream_read_byte(s);
  if (c < 0) return -1;
  int len = c & 0x7F;
  if (c & 0x80) {
    c = stream_read_byte(s);
    if (c < 0 || (c & 0x80)) return -1;
    len = len << 7 | (c & 0x7F);
  }
  return len;
}

std::string header_value(const std::string& text, const char* name) {
  const std::string key = std::string(name) + ":";
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') {
      const size_t end = text.find_first_of("\r\n", at);
      return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    at += key.size();
  }
  return {};
}

// Queues the picture put together so far; whether a packet was queued.
bool flush_picture(Demuxer* demuxer, VivoPriv* priv) {
  if (priv->picture.empty()) return false;
  VideoHeader* sh = (VideoHeader*)demuxer->video->sh;
  if (sh) {
    DemuxPacket* dp = new_demux_packet((int)priv->picture.size());
    memcpy(dp->buffer, priv->picture.data(), priv->picture.size());
    dp->pts = (float)priv->pictures / priv->fps;
    dp->pos = priv->picture_pos;
    ds_add_packet(demuxer->video, dp);
  }
  priv->pictures++;
  priv->picture.clear();
  priv->picture_seq = -1;
  return sh != nullptr;
}

}  // namespace

// One byte, the header's length (a byte with bit 7 set adds (byte - 128) *
// 128, the first one without it is added as it is), at most 1024 bytes of
// text that, past any CR LF pairs, begins "Version:Vivo/". The stream goes
// back where it was.
int vivo_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  const int32_t orig = stream_position(s);
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for VIVO\n");
  int found = 0;
  stream_read_byte(s);
  int len = 0;
  int c;
  while ((c = stream_read_byte(s)) >= 0x80 && len <= VIVO_MAX_HEADER) len += (c - 0x80) * 0x80;
  if (c >= 0) len += c;
  if (c >= 0 && len <= VIVO_MAX_HEADER) {
    ql_msg(MSGT_DEMUX, MSGL_V, "header block 1 size: %d\n", len);
    std::string text((size_t)len, '\0');
    if (stream_read(s, text.data(), len) == len) {
      size_t at = 0;
      while (text.compare(at, 2, "\r\n") == 0) at += 2;
      found = text.compare(at, 13, "Version:Vivo/") == 0;
    }
  }
  stream_seek(s, orig);
  return found;
}

void demux_close_vivo(Demuxer* demuxer) {
  delete (VivoPriv*)demuxer->priv;
  demuxer->priv = nullptr;
}

int demux_vivo_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  VivoPriv* priv = (VivoPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (int skipped = 0; skipped < VIVO_SEARCH_LIMIT;) {
    const int32_t pos = stream_position(s);
    int c = stream_read_byte(s);
    if (c < 0) return flush_picture(demuxer, priv) ? 1 : 0;
    bool counted = false;
    if (c == VIVO_ESCAPE) {
      counted = true;
      c = stream_read_byte(s);
      if (c < 0) return 0;
    }
    const int kind = c >> 4, seq = c & 0x0F;
    int len;
    switch (kind) {
      case 0: case 2: len = read_length(s); break;
      case 1: len = counted ? read_length(s) : 128; break;
      case 3: len = counted ? read_length(s) : 40; break;
      case 4: len = counted ? read_length(s) : 24; break;
      default:
        ql_msg(MSGT_DEMUX, MSGL_WARN, "VIVO - unknown ID found: %02X at pos %lu contact author!\n", c,
               (unsigned long)pos);
        skipped++;
        continue;
    }
    if (len < 0) return 0;
    demuxer->filepos = pos;
    if (kind == 1 || kind == 2) {
      bool queued = false;
      if (!priv->picture.empty() && priv->picture_seq != seq) queued = flush_picture(demuxer, priv);
      if (priv->picture.empty()) {
        priv->picture_seq = seq;
        priv->picture_pos = pos;
      }
      const size_t at = priv->picture.size();
      priv->picture.resize(at + (size_t)len);
      const int got = stream_read(s, (char*)priv->picture.data() + at, len);
      priv->picture.resize(at + (size_t)(got > 0 ? got : 0));
      if (queued) return 1;
      continue;
    }
    if ((kind == 3 || kind == 4) && demuxer->audio->sh) {
      ds_read_packet(demuxer->audio, s, len, 0.0f, pos, 1);
      return 1;
    }
    stream_skip(s, len);  // another header, or unwanted sound
  }
  return 0;
}

static Demuxer* demux_open_vivo(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos);
  VivoPriv* priv = new VivoPriv();
  demuxer->priv = priv;
  // The text header: the first packet.
  const int c = stream_read_byte(s);
  const int len = read_length(s);
  if (c != 0 || len < 0 || len > VIVO_MAX_HEADER) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "VIVO: no header packet\n");
    return nullptr;
  }
  std::string text((size_t)len, '\0');
  text.resize((size_t)std::max(0, stream_read(s, text.data(), len)));
  const std::string version = header_value(text, "Version");
  if (version.compare(0, 6, "Vivo/2") == 0) priv->version = 2;
  int width = atoi(header_value(text, "Width").c_str());
  int height = atoi(header_value(text, "Height").c_str());
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) width = 176, height = 144;  // QCIF, the usual size
  const double fps = atof(header_value(text, "FPS").c_str());
  if (fps > 0 && fps < 1000) priv->fps = (float)fps;

  if (demuxer->video->id != -2) {
    VideoHeader* sh = new_sh_video(demuxer, 0);
    BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    memcpy(&bih->biCompression, priv->version == 2 ? "viv2" : "viv1", 4);
    bih->biSizeImage = (uint32_t)(width * height * 3);
    sh->bih = bih;
    sh->format = bih->biCompression;
    sh->disp_w = atoi(header_value(text, "DisplayWidth").c_str());
    sh->disp_h = atoi(header_value(text, "DisplayHeight").c_str());
    if (sh->disp_w <= 0 || sh->disp_h <= 0) sh->disp_w = width, sh->disp_h = height;
    sh->fps = priv->fps;
    sh->frametime = 1.0f / sh->fps;
    demuxer->video->id = 0;
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
  }
  if (demuxer->audio->id != -2) {
    // G.723 in the first version, Siren in the second.
    AudioHeader* sh = new_sh_audio(demuxer, 0);
    sh->format = priv->version == 2 ? 0x112 : 0x111;
    sh->channels = 1;
    sh->sample_rate = priv->version == 2 ? 16000 : 8000;
    const int rate = atoi(header_value(text, "SamplingFrequency").c_str());
    if (rate > 0 && rate <= 48000) sh->sample_rate = rate;
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  demuxer->movi_start = stream_position(s);
  demuxer->seekable = 0;
  return demuxer;
}

const DemuxerDesc demuxer_desc_vivo = {
    .type = DEMUXER_TYPE_VIVO,
    .name = "VIVO",
    .check_file = vivo_check_file,
    .open = demux_open_vivo,
    .fill_buffer = demux_vivo_fill_buffer,
    .seek = nullptr,
    .close = demux_close_vivo,
    .control = nullptr,
};

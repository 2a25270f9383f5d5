// The FILM reader (type 14; Sega Saturn CPK). The file header ("FILM",
// header length, version, 4 reserved bytes) holds an "FDSC" chunk (video
// code, height, width, depth, sound channels, bits, compression and rate)
// and an "STAB" chunk (the time base and the sample table: offset from the
// end of the header, length and two words of timing, the first one
// 0xFFFFFFFF for a sound chunk). All numbers are big endian.
//
// Uncompressed sound is handed out as plain interleaved PCM: the file keeps
// each stereo chunk as the left half then the right half, and 8-bit samples
// signed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

struct FilmSample {
  uint32_t offset;  // from the file's start
  uint32_t length;
  uint32_t info1, info2;
  float pts;
  bool audio;
};

struct FilmPriv {
  std::vector<FilmSample> samples;
  size_t current = 0;
  uint32_t base = 0;  // the video time base (ticks per second)
  int channels = 0, bits = 0, rate = 0, compression = 0;
};

constexpr uint32_t mk(const char* c) {
  return (uint32_t)(unsigned char)c[0] << 24 | (uint32_t)(unsigned char)c[1] << 16 |
         (uint32_t)(unsigned char)c[2] << 8 | (uint32_t)(unsigned char)c[3];
}

// A four-character code as the headers' `format` holds it.
constexpr uint32_t le_code(const char* c) {
  return (uint32_t)(unsigned char)c[0] | (uint32_t)(unsigned char)c[1] << 8 | (uint32_t)(unsigned char)c[2] << 16 |
         (uint32_t)(unsigned char)c[3] << 24;
}

// Planar stereo to interleaved, and signed 8-bit to unsigned.
void to_plain_pcm(const FilmPriv* priv, unsigned char* p, int len) {
  const int bytes = priv->bits / 8;
  if (priv->channels == 2 && bytes >= 1) {
    const int frames = len / (2 * bytes);
    std::vector<unsigned char> out((size_t)len);
    memcpy(out.data(), p, (size_t)len);  // an odd tail stays where it is
    for (int i = 0; i < frames; i++) {
      memcpy(&out[(size_t)(2 * i) * bytes], p + (size_t)i * bytes, (size_t)bytes);
      memcpy(&out[(size_t)(2 * i + 1) * bytes], p + (size_t)(frames + i) * bytes, (size_t)bytes);
    }
    memcpy(p, out.data(), (size_t)len);
  }
  if (priv->bits == 8)
    for (int i = 0; i < len; i++) p[i] ^= 0x80;
}

}  // namespace

// The file begins with the chunk id "FILM".
int film_check_file(Demuxer* demuxer) {
  const unsigned id = stream_read_dword_le(demuxer->stream);
  return !demuxer->stream->eof && id == 0x4D4C4946;
}

void demux_close_film(Demuxer* demuxer) {
  delete (FilmPriv*)demuxer->priv;
  demuxer->priv = nullptr;
}

int demux_film_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  FilmPriv* priv = (FilmPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  while (priv->current < priv->samples.size()) {
    const FilmSample& f = priv->samples[priv->current++];
    DemuxStream* ds = f.audio ? demuxer->audio : demuxer->video;
    if (!ds->sh) continue;
    if (!stream_seek(s, (int32_t)f.offset)) return 0;
    demuxer->filepos = (int32_t)f.offset;
    // No more than the file holds from there: a damaged table may claim
    // gigabytes, which the console's memory does not have.
    int64_t len = std::min<int64_t>(f.length, INT32_MAX - DEMUX_PACKET_PADDING);
    if (s->end_pos > 0) len = std::min<int64_t>(len, (int64_t)s->end_pos - f.offset);
    if (len <= 0) return 0;
    DemuxPacket* dp = new_demux_packet((int)len);
    const int got = stream_read(s, (char*)dp->buffer, (int)len);
    if (got <= 0) {
      free_demux_packet(dp);
      return 0;
    }
    resize_demux_packet(dp, got);
    if (f.audio && priv->compression == 0) to_plain_pcm(priv, dp->buffer, got);
    dp->pts = f.pts;
    dp->pos = (int32_t)f.offset;
    dp->flags = f.audio || !(f.info1 & 0x80000000) ? 1 : 0;
    ds_add_packet(ds, dp);
    return 1;
  }
  return 0;
}

// To the last key picture at or before the target time; the sound goes
// on from the same place in the table.
void demux_seek_film(Demuxer* demuxer, float rel_seek_secs, int flags) {
  FilmPriv* priv = (FilmPriv*)demuxer->priv;
  if (priv->samples.empty()) return;
  float now = 0, end = 0;
  for (const FilmSample& f : priv->samples) {
    if (f.audio) continue;
    end = f.pts;
  }
  for (size_t i = priv->current; i-- > 0;)
    if (!priv->samples[i].audio) {
      now = priv->samples[i].pts;
      break;
    }
  float target = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0f : now;
  target += (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * end : rel_seek_secs;
  size_t to = 0;
  for (size_t i = 0; i < priv->samples.size(); i++) {
    const FilmSample& f = priv->samples[i];
    if (f.audio || (f.info1 & 0x80000000)) continue;
    if (f.pts > target + 0.0005f) break;
    to = i;
  }
  priv->current = to;
  if (AudioHeader* sh = (AudioHeader*)demuxer->audio->sh)
    if (sh->resync) sh->resync(sh);
}

static Demuxer* demux_open_film(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  FilmPriv* priv = new FilmPriv();
  demuxer->priv = priv;
  stream_seek(s, s->start_pos);
  if (stream_read_dword(s) != mk("FILM")) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "Not a FILM file\n");
    return nullptr;
  }
  const uint32_t header_len = stream_read_dword(s);
  char version[4];
  stream_read(s, version, 4);
  stream_skip(s, 4);
  ql_msg(MSGT_DEMUX, MSGL_V, "FILM version %.4s\n", version);
  const int32_t data_start = s->start_pos + (int32_t)header_len;
  VideoHeader* sh_video = nullptr;
  AudioHeader* sh_audio = nullptr;
  long long audio_bytes = 0;
  while (stream_position(s) + 8 <= data_start) {
    const int32_t at = stream_position(s);
    const uint32_t id = stream_read_dword(s);
    const uint32_t size = stream_read_dword(s);
    if (s->eof || size < 8 || size > header_len) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "FILM: bad header chunk at %d\n", (int)at);
      return nullptr;
    }
    if (id == mk("FDSC") && size >= 0x1C) {
      const uint32_t fourcc = stream_read_dword_le(s);
      const int height = (int)stream_read_dword(s);
      const int width = (int)stream_read_dword(s);
      const int depth = stream_read_byte(s);
      priv->channels = stream_read_byte(s);
      priv->bits = stream_read_byte(s);
      priv->compression = stream_read_byte(s);
      priv->rate = (int)stream_read_be16(s);
      if (fourcc && fourcc != mk("RAW ") && !sh_video && width > 0 && height > 0) {
        sh_video = new_sh_video(demuxer, 0);
        BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
        bih->biSize = sizeof(BITMAPINFOHEADER);
        bih->biWidth = width;
        bih->biHeight = height;
        bih->biPlanes = 1;
        bih->biBitCount = (uint16_t)depth;
        bih->biCompression = fourcc;
        bih->biSizeImage = bih_image_size(width, height, depth);
        sh_video->bih = bih;
        sh_video->format = fourcc;
        sh_video->disp_w = width;
        sh_video->disp_h = height;
        ql_msg(MSGT_DEMUX, MSGL_V, "  FILM video: %d x %d\n", width, height);
      }
      if (priv->channels > 0 && priv->rate > 0 && !sh_audio) {
        if (!priv->bits) priv->bits = 8;  // older files leave the depth unsaid
        sh_audio = new_sh_audio(demuxer, 0);
        // ADX, and 16-bit PCM as big endian; 8-bit PCM made unsigned.
        sh_audio->format = priv->compression == 2 ? le_code("ADX_") : priv->bits == 16 ? le_code("twos") : 1;
        sh_audio->channels = priv->channels;
        sh_audio->sample_rate = priv->rate;
        sh_audio->sample_size = priv->bits / 8;
        WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
        wf->wFormatTag = (uint16_t)(sh_audio->format == 1 ? 1 : 0);
        wf->nChannels = (uint16_t)priv->channels;
        wf->nSamplesPerSec = (uint32_t)priv->rate;
        wf->wBitsPerSample = (uint16_t)priv->bits;
        wf->nBlockAlign = (uint16_t)(priv->channels * priv->bits / 8);
        wf->nAvgBytesPerSec = (uint32_t)(priv->rate * wf->nBlockAlign);
        sh_audio->wave_format = wf;
        ql_msg(MSGT_DEMUX, MSGL_V, "  FILM audio: %d channels, %d bits, %d Hz\n", priv->channels, priv->bits,
               priv->rate);
      }
    } else if (id == mk("STAB") && size >= 16) {
      priv->base = stream_read_dword(s);
      const uint32_t count = stream_read_dword(s);
      if (count > (size - 16) / 16) {
        ql_msg(MSGT_DEMUX, MSGL_ERR, "FILM: sample table of %u entries in %u bytes\n", count, size);
        return nullptr;
      }
      priv->samples.reserve(count);
      for (uint32_t i = 0; i < count && !s->eof; i++) {
        FilmSample f;
        f.offset = stream_read_dword(s);
        f.length = stream_read_dword(s);
        f.info1 = stream_read_dword(s);
        f.info2 = stream_read_dword(s);
        if (s->eof) break;
        if ((uint64_t)f.offset + (uint64_t)data_start > 0x7FFFFFFF) continue;
        f.offset += (uint32_t)data_start;
        f.audio = f.info1 == 0xFFFFFFFF;
        if (f.audio) {
          const int frame = priv->channels * priv->bits / 8;
          f.pts = frame > 0 && priv->rate > 0 ? (float)((double)audio_bytes / frame / priv->rate) : 0.0f;
          audio_bytes += f.length;
        } else {
          f.pts = priv->base ? (float)((double)(f.info1 & 0x7FFFFFFF) / priv->base) : 0.0f;
        }
        priv->samples.push_back(f);
      }
    } else {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "Unrecognized FILM header chunk: %08X\n", id);
    }
    if (!stream_seek(s, at + (int32_t)size)) break;
  }
  if (sh_video) {
    // The frame time from the first picture's duration in time-base ticks.
    float fps = 0;
    for (const FilmSample& f : priv->samples)
      if (!f.audio) {
        if (f.info2 && priv->base) fps = (float)priv->base / (float)f.info2;
        break;
      }
    sh_video->fps = fps > 0 ? fps : 15.0f;
    sh_video->frametime = 1.0f / sh_video->fps;
    if (demuxer->video->id != -2) {
      demuxer->video->id = 0;
      demuxer->video->sh = sh_video;
      sh_video->demux_stream = demuxer->video;
    }
  }
  if (sh_audio && demuxer->audio->id != -2) {
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh_audio;
    sh_audio->demux_stream = demuxer->audio;
  }
  demuxer->movi_start = data_start;
  return demuxer;
}

const DemuxerDesc demuxer_desc_film = {
    .type = DEMUXER_TYPE_FILM,
    .name = "FILM",
    .check_file = film_check_file,
    .open = demux_open_film,
    .fill_buffer = demux_film_fill_buffer,
    .seek = demux_seek_film,
    .close = demux_close_film,
    .control = nullptr,
};

// The id RoQ reader (type 15). A RoQ file is an 8-byte signature chunk and
// then chunks of: 16-bit id, 32-bit size, 16-bit argument (little endian),
// size bytes. A picture is a codebook chunk with the vector chunk after it,
// or a vector chunk alone; it is queued whole, chunk headers included, as
// the RoQ decoders take it, and so is each sound chunk.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

enum {
  ROQ_SIGNATURE = 0x1084,
  ROQ_INFO = 0x1001,
  ROQ_QUAD_CODEBOOK = 0x1002,
  ROQ_QUAD_VQ = 0x1011,
  ROQ_SOUND_MONO = 0x1020,
  ROQ_SOUND_STEREO = 0x1021,
  ROQ_PREAMBLE = 8,
  ROQ_SAMPLE_RATE = 22050,
  // No chunk of a RoQ movie comes near this; a larger size is damage.
  ROQ_MAX_CHUNK = 16 << 20,
};

struct RoqPriv {
  int fps;
  int frames;           // pictures queued
  long long samples;    // sound samples queued (per channel)
  int info_chunks;
};

struct Chunk {
  int32_t pos;
  unsigned id;
  uint32_t size;
  unsigned char preamble[ROQ_PREAMBLE];
};

bool read_chunk(Stream* s, Chunk* c) {
  c->pos = stream_position(s);
  if (stream_read(s, (char*)c->preamble, ROQ_PREAMBLE) != ROQ_PREAMBLE) return false;
  const unsigned char* p = c->preamble;
  c->id = p[0] | p[1] << 8;
  c->size = (uint32_t)p[2] | (uint32_t)p[3] << 8 | (uint32_t)p[4] << 16 | (uint32_t)p[5] << 24;
  return true;
}

// Queues the chunks (preamble and data each) as one packet.
void queue_chunks(DemuxStream* ds, Stream* s, const Chunk* chunks, int n, float pts) {
  int len = 0;
  for (int i = 0; i < n; i++) len += ROQ_PREAMBLE + (int)chunks[i].size;
  DemuxPacket* dp = new_demux_packet(len);
  int at = 0;
  for (int i = 0; i < n; i++) {
    if (i) stream_seek(s, chunks[i].pos + ROQ_PREAMBLE);
    memcpy(dp->buffer + at, chunks[i].preamble, ROQ_PREAMBLE);
    at += ROQ_PREAMBLE;
    at += stream_read(s, (char*)dp->buffer + at, (int)chunks[i].size);
  }
  resize_demux_packet(dp, at);  // a short read at the end of the file
  dp->pts = pts;
  dp->pos = chunks[0].pos;
  ds_add_packet(ds, dp);
}

}  // namespace

// Chunk id 0x1084 with the size 0xFFFFFFFF; the two bytes after it (the
// frame rate) are not looked at.
int roq_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  const unsigned id = stream_read_le16(s);
  const unsigned size = stream_read_dword_le(s);
  return !s->eof && id == ROQ_SIGNATURE && size == 0xFFFFFFFF;
}

void demux_close_roq(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

int demux_roq_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  RoqPriv* priv = (RoqPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (;;) {
    Chunk c;
    if (!read_chunk(s, &c)) return 0;
    demuxer->filepos = c.pos;
    if (c.size > ROQ_MAX_CHUNK) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "RoQ: chunk of %u bytes at %d, the file ends here\n", c.size, (int)c.pos);
      return 0;
    }
    switch (c.id) {
      case ROQ_QUAD_CODEBOOK:
      case ROQ_QUAD_VQ: {
        Chunk pair[2] = {c, {}};
        int n = 1;
        if (c.id == ROQ_QUAD_CODEBOOK) {
          // The codebook belongs to the picture whose vectors follow.
          stream_seek(s, c.pos + ROQ_PREAMBLE + (int32_t)c.size);
          if (read_chunk(s, &pair[1]) && pair[1].id == ROQ_QUAD_VQ && pair[1].size <= ROQ_MAX_CHUNK) n = 2;
          stream_seek(s, c.pos + ROQ_PREAMBLE);
        }
        if (demuxer->video->sh) {
          queue_chunks(demuxer->video, s, pair, n, (float)priv->frames / (float)priv->fps);
        }
        priv->frames++;
        const Chunk& last = pair[n - 1];
        stream_seek(s, last.pos + ROQ_PREAMBLE + (int32_t)last.size);
        if (demuxer->video->sh) return 1;
        break;
      }
      case ROQ_SOUND_MONO:
      case ROQ_SOUND_STEREO: {
        const float pts = (float)((double)priv->samples / (double)ROQ_SAMPLE_RATE);
        priv->samples += c.id == ROQ_SOUND_MONO ? c.size : c.size / 2;
        if (demuxer->audio->sh) {
          queue_chunks(demuxer->audio, s, &c, 1, pts);
          return 1;
        }
        stream_skip(s, (int32_t)c.size);
        break;
      }
      case ROQ_INFO:
        if (++priv->info_chunks > 1) ql_msg(MSGT_DEMUX, MSGL_WARN, "Found more than one RoQ_INFO chunk\n");
        stream_skip(s, (int32_t)c.size);
        break;
      default:
        ql_msg(MSGT_DEMUX, MSGL_WARN, "Unknown RoQ chunk ID: %04X\n", c.id);
        stream_skip(s, (int32_t)c.size);
        break;
    }
    if (s->eof) return 0;
  }
}

// Looks through the first chunks for the picture size and the kind of
// sound; the reading then starts over after the signature.
static Demuxer* demux_open_roq(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  RoqPriv* priv = (RoqPriv*)calloc(1, sizeof(RoqPriv));
  demuxer->priv = priv;
  stream_seek(s, s->start_pos + 6);
  priv->fps = (int)stream_read_le16(s);
  if (s->eof) return nullptr;
  if (priv->fps <= 0) priv->fps = 30;
  const int32_t first = stream_position(s);
  int width = 0, height = 0, sound = 0;
  for (int i = 0; i < 256 && !(width && sound); i++) {
    Chunk c;
    if (!read_chunk(s, &c) || c.size > ROQ_MAX_CHUNK) break;
    if (c.id == ROQ_INFO && c.size >= 4 && !width) {
      width = (int)stream_read_le16(s);
      height = (int)stream_read_le16(s);
    } else if ((c.id == ROQ_SOUND_MONO || c.id == ROQ_SOUND_STEREO) && !sound) {
      sound = c.id == ROQ_SOUND_MONO ? 1 : 2;
    }
    if (!stream_seek(s, c.pos + ROQ_PREAMBLE + (int32_t)c.size)) break;
  }
  stream_reset(s);
  stream_seek(s, first);
  demuxer->movi_start = first;
  demuxer->seekable = 0;

  if (width > 0 && height > 0 && demuxer->video->id != -2) {
    VideoHeader* sh = new_sh_video(demuxer, 0);
    BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    memcpy(&bih->biCompression, "RoQV", 4);
    sh->bih = bih;
    sh->format = bih->biCompression;
    sh->disp_w = width;
    sh->disp_h = height;
    sh->fps = (float)priv->fps;
    sh->frametime = 1.0f / sh->fps;
    demuxer->video->id = 0;
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
  }
  if (sound && demuxer->audio->id != -2) {
    AudioHeader* sh = new_sh_audio(demuxer, 0);
    memcpy(&sh->format, "RoQA", 4);
    sh->channels = sound;
    sh->sample_rate = ROQ_SAMPLE_RATE;
    sh->sample_size = 2;
    WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
    wf->nChannels = (uint16_t)sound;
    wf->nSamplesPerSec = ROQ_SAMPLE_RATE;
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = (uint16_t)(2 * sound);
    wf->nAvgBytesPerSec = ROQ_SAMPLE_RATE * 2 * sound;
    sh->wave_format = wf;
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  return demuxer;
}

const DemuxerDesc demuxer_desc_roq = {
    .type = DEMUXER_TYPE_ROQ,
    .name = "ROQ",
    .check_file = roq_check_file,
    .open = demux_open_roq,
    .fill_buffer = demux_roq_fill_buffer,
    .seek = nullptr,
    .close = demux_close_roq,
    .control = nullptr,
};

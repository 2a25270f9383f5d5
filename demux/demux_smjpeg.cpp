// The SMJPEG reader (type 24), Loki's SDL Motion JPEG: a signature, the
// version and the length in milliseconds, header chunks ("_TXT", "_SND",
// "_VID") up to "HEND", then "sndD" and "vidD" chunks of a millisecond
// time, a length and the data, up to "DONE". All numbers are big endian.
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

// Packs four characters with the first in the top byte, the same order in which stream_read_dword
// yields the big-endian ids, so a tag read from the file compares equal to mk of its text.
constexpr uint32_t mk(const char* c) {
  return (uint32_t)(unsigned char)c[0] << 24 | (uint32_t)(unsigned char)c[1] << 16 |
         (uint32_t)(unsigned char)c[2] << 8 | (uint32_t)(unsigned char)c[3];
}

// Header chunks are small; a larger length is damage.
enum { SMJPEG_MAX_HEADER_CHUNK = 1 << 20 };

}  // namespace

// 00 0A "SMJPEG" and version 0; the stream is put back where it was.
int smjpeg_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  // Kept so that the stream goes back here whether or not the file matches; open then skips the
  // same 12 bytes again.
  const int32_t orig = stream_position(s);
  int found = 0;
  char magic[8];
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for SMJPEG\n");
  if (stream_read(s, magic, 8) == 8 && !memcmp(magic, "\0\x0ASMJPEG", 8)) {
    const unsigned version = stream_read_dword(s);
    // End of file right after the signature: the file is shorter than the 12 bytes that are
    // checked.
    if (s->eof) {
      ql_msg(MSGT_DEMUX, MSGL_DBG2, "Failed: SMJPEG\n");
    } else if (version != 0) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "Unknown version (%d) of SMJPEG. Please report!\n", (int)version);
    } else {
      found = 1;
    }
  } else {
    ql_msg(MSGT_DEMUX, MSGL_DBG2, "Failed: SMJPEG\n");
  }
  stream_seek(s, orig);
  return found;
}

void demux_close_smjpeg(Demuxer* demuxer) {
  // No private record: the headers carry everything.
  demuxer->priv = nullptr;
}

// Each data chunk has a 12-byte header: the id, a time in milliseconds and a length. The loop
// queues one chunk for a stream that has a header and returns 1. Chunks of a stream without one
// are skipped, and reading goes on to the next chunk.
int demux_smjpeg_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  Stream* s = demuxer->stream;
  for (;;) {
    const int32_t pos = stream_position(s);
    demuxer->filepos = pos;
    const uint32_t id = stream_read_dword(s);
    // "DONE" ends the data before its time or length would be read.
    if (s->eof || id == mk("DONE")) return 0;
    const uint32_t ms = stream_read_dword(s);
    const uint32_t len = stream_read_dword(s);
    if (s->eof) return 0;
    DemuxStream* ds = nullptr;
    if (id == mk("vidD")) {
      ds = demuxer->video;
    } else if (id == mk("sndD")) {
      ds = demuxer->audio;
    } else {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "SMJPEG: unknown chunk %08X at %d, the file ends here\n", id, (int)pos);
      return 0;
    }
    // A length past MAX_PACK_BYTES stops the reading rather than becoming a packet.
    if (len > (uint32_t)MAX_PACK_BYTES) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "SMJPEG: chunk of %u bytes at %d, the file ends here\n", len, (int)pos);
      return 0;
    }
    if (ds->sh) {
      // The chunk's millisecond time becomes the packet time, so 1500 gives 1.5 s, and the
      // packet's position is the start of the chunk header.
      ds_read_packet(ds, s, (int)len, (float)ms / 1000.0f, pos, 1);
      return 1;
    }
    stream_skip(s, (int32_t)len);
  }
}

// The header chunks are each an id and a length. `next` is taken before any field is read, so the
// seek at the end of the loop lands on the next chunk however many bytes the branch used.
static Demuxer* demux_open_smjpeg(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  stream_skip(s, 8 + 4);  // signature, version
  const uint32_t length_ms = stream_read_dword(s);
  ql_msg(MSGT_DEMUX, MSGL_INFO, "This clip is %d seconds\n", (int)(length_ms / 1000));
  VideoHeader* sh_video = nullptr;
  AudioHeader* sh_audio = nullptr;
  for (;;) {
    const uint32_t id = stream_read_dword(s);
    if (s->eof) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "SMJPEG: the header has no end\n");
      return nullptr;
    }
    if (id == mk("HEND")) break;
    const uint32_t len = stream_read_dword(s);
    const int32_t next = stream_position(s) + (int32_t)len;
    if (s->eof || len > SMJPEG_MAX_HEADER_CHUNK) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "SMJPEG: bad header chunk %08X\n", id);
      return nullptr;
    }
    // A "_VID" chunk holds the frame count (4 bytes), the width and height (2 each) and a fourcc
    // (4), which makes 12 bytes. Only the first such chunk is used.
    if (id == mk("_VID") && len >= 12 && !sh_video) {
      sh_video = new_sh_video(demuxer, 0);
      stream_read_dword(s);  // frame count
      const int w = (int)stream_read_be16(s), h = (int)stream_read_be16(s);
      // Read little endian so the four bytes stay in file order, as fourcc values are stored.
      const uint32_t fourcc = stream_read_dword_le(s);
      BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
      bih->biSize = sizeof(BITMAPINFOHEADER);
      bih->biWidth = w;
      bih->biHeight = h;
      bih->biPlanes = 1;
      bih->biBitCount = 24;
      bih->biCompression = fourcc;
      bih->biSizeImage = bih_image_size(w, h, 24);
      sh_video->bih = bih;
      sh_video->format = fourcc;
      sh_video->disp_w = w;
      sh_video->disp_h = h;
      // The frames carry their own times; the rate is a guess for the
      // display until they are read.
      sh_video->fps = 25.0f;
      sh_video->frametime = 1.0f / sh_video->fps;
    } else if (id == mk("_SND") && len >= 8 && !sh_audio) {
      sh_audio = new_sh_audio(demuxer, 0);
      const int rate = (int)stream_read_be16(s);
      const int bits = stream_read_byte(s);
      const int channels = stream_read_byte(s);
      const uint32_t fourcc = stream_read_dword_le(s);
      sh_audio->format = fourcc;
      sh_audio->channels = channels;
      sh_audio->sample_rate = rate;
      sh_audio->sample_size = bits / 8;
      WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
      wf->wFormatTag = (uint16_t)fourcc;
      wf->nChannels = (uint16_t)channels;
      wf->nSamplesPerSec = (uint32_t)rate;
      wf->wBitsPerSample = (uint16_t)bits;
      wf->nBlockAlign = (uint16_t)(channels * bits / 8);
      wf->nAvgBytesPerSec = (uint32_t)(rate * channels * bits / 8);
      sh_audio->wave_format = wf;
    } else if (id != mk("_TXT")) {
      ql_msg(MSGT_DEMUX, MSGL_V, "SMJPEG: unknown header chunk %08X\n", id);
    }
    stream_seek(s, next);
  }
  // The data starts right after "HEND".
  demuxer->movi_start = stream_position(s);
  demuxer->seekable = 0;
  // A header is attached only when its stream is not turned off (id -2). Otherwise ds->sh stays
  // empty, and fill_buffer skips that stream's chunks.
  if (sh_video && demuxer->video->id != -2) {
    demuxer->video->id = 0;
    demuxer->video->sh = sh_video;
    sh_video->demux_stream = demuxer->video;
  }
  if (sh_audio && demuxer->audio->id != -2) {
    demuxer->audio->id = 0;
    demuxer->audio->sh = sh_audio;
    sh_audio->demux_stream = demuxer->audio;
  }
  return demuxer;
}

const DemuxerDesc demuxer_desc_smjpeg = {
    .type = DEMUXER_TYPE_SMJPEG,
    .name = "SMJPEG",
    .check_file = smjpeg_check_file,
    .open = demux_open_smjpeg,
    .fill_buffer = demux_smjpeg_fill_buffer,
    .seek = nullptr,
    .close = demux_close_smjpeg,
    .control = nullptr,
};

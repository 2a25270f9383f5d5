// The RealAudio file reader (type 32): the ".ra\xFD" header of version 3
// (always 14.4) or 4 (codec by its four-character code), the clip's title,
// author and copyright, then the coded sound, handed out in packets of
// whole codec frames. "dnet" is AC-3 with the bytes of every 16-bit word
// swapped; it is handed out as plain AC-3.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

// Packs the first four characters big-endian, the first in the top byte. The cast through unsigned
// char keeps bytes above 0x7F from sign-extending into the higher bytes.
constexpr uint32_t mk(const char* c) {
  return (uint32_t)(unsigned char)c[0] << 24 | (uint32_t)(unsigned char)c[1] << 16 |
         (uint32_t)(unsigned char)c[2] << 8 | (uint32_t)(unsigned char)c[3];
}

enum { RA_PACKET_TARGET = 1000 };  // bytes a packet holds at most, in whole frames

// packet_size is the byte count each fill reads. bytes_per_sec is set only for 14_4 and stays 0
// for every other codec. delivered counts the bytes handed out so far and is what packet times are
// derived from.
struct RaPriv {
  int packet_size;
  bool swap;  // "dnet"
  int bytes_per_sec;
  long long delivered;
};

// Reads a length byte, then that many bytes. A zero or failed length gives an empty string. A
// short read shrinks the string to the bytes actually read, and max(0, ...) keeps a negative read
// result from becoming a huge size.
std::string read_string8(Stream* s) {
  const int n = stream_read_byte(s);
  if (n <= 0) return {};
  std::string v((size_t)n, '\0');
  v.resize((size_t)std::max(0, stream_read(s, v.data(), n)));
  return v;
}

}  // namespace

int ra_check_file(Demuxer* demuxer) {
  // The eof test rejects a stream too short to supply the four bytes.
  return stream_read_dword(demuxer->stream) == mk(".ra\xFD") && !demuxer->stream->eof;
}

void demux_close_ra(Demuxer* demuxer) {
  free(demuxer->priv);
  demuxer->priv = nullptr;
}

// Hands out one packet of at most packet_size bytes, clipped to movi_end when the data size is
// known. Each packet is marked as a keyframe.
int demux_ra_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  RaPriv* priv = (RaPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  DemuxStream* ds = demuxer->audio;
  if (!ds->sh) return 0;
  const int32_t pos = stream_position(s);
  int len = priv->packet_size;
  if (demuxer->movi_end > 0 && pos >= demuxer->movi_end) return 0;
  // The movi_end > pos test skips clipping when movi_end is unset. For example, with a packet_size
  // of 1000 and 300 bytes left, len becomes 300.
  if (demuxer->movi_end > pos && demuxer->movi_end - pos < len) len = demuxer->movi_end - pos;
  DemuxPacket* dp = new_demux_packet(len);
  const int got = stream_read(s, (char*)dp->buffer, len);
  if (got <= 0) {
    free_demux_packet(dp);
    return 0;
  }
  resize_demux_packet(dp, got);
  // Swaps byte pairs; an odd final byte is left as it is. Only a short last read can be odd,
  // because packet_size is kept even when swapping.
  if (priv->swap)
    for (int i = 0; i + 1 < got; i += 2) std::swap(dp->buffer[i], dp->buffer[i + 1]);
  // The time is the bytes already delivered over the byte rate. For 14_4, 5000 bytes delivered
  // gives 5.0 s. Codecs without a rate get 0.
  dp->pts = priv->bytes_per_sec ? (float)((double)priv->delivered / priv->bytes_per_sec) : 0.0f;
  dp->pos = pos;
  dp->flags = 1;
  priv->delivered += got;
  demuxer->filepos = pos;
  ds_add_packet(ds, dp);
  return 1;
}

static Demuxer* demux_open_ra(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  // Skips the four magic bytes that ra_check_file read.
  stream_seek(s, s->start_pos + 4);
  const unsigned version = stream_read_be16(s);
  uint32_t codec = 0;
  int rate = 8000, bits = 16, channels = 1, frame_size = 20;
  uint32_t data_size = 0;
  std::string title, author, copyright;
  if (version == 3) {
    const unsigned header_size = stream_read_be16(s);
    // The data start is counted from just after the header-size field. The seek to it below skips
    // whatever fields are not read.
    const int32_t data_start = stream_position(s) + (int32_t)header_size;
    stream_skip(s, 10);
    data_size = stream_read_dword(s);
    title = read_string8(s);
    author = read_string8(s);
    copyright = read_string8(s);
    read_string8(s);  // comment
    codec = mk("14_4");
    stream_seek(s, data_start);
  } else if (version == 4) {
    stream_skip(s, 2);
    if (stream_read_dword(s) != mk(".ra4")) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "RealAudio: no \".ra4\" header\n");
      return nullptr;
    }
    data_size = stream_read_dword(s);
    stream_skip(s, 2 + 4 + 2);  // version, header size, codec flavour
    const uint32_t coded_frame_size = stream_read_dword(s);
    stream_skip(s, 12);
    const unsigned sub_packet_h = stream_read_be16(s);
    frame_size = (int)stream_read_be16(s);
    stream_skip(s, 4);  // sub-packet size, unknown
    rate = (int)stream_read_be16(s);
    stream_skip(s, 2);
    bits = (int)stream_read_be16(s);
    channels = (int)stream_read_be16(s);
    const std::string interleaver = read_string8(s);
    const std::string code = read_string8(s);
    if (code.size() == 4) codec = mk(code.c_str());
    stream_skip(s, 3);
    title = read_string8(s);
    author = read_string8(s);
    copyright = read_string8(s);
    read_string8(s);  // comment
    // Only warns: the data is still passed on in stored order.
    if (interleaver != "Int0" && !interleaver.empty() && sub_packet_h > 1)
      ql_msg(MSGT_DEMUX, MSGL_WARN, "RealAudio: interleaver %s is not undone (%u x %u)\n", interleaver.c_str(),
             sub_packet_h, coded_frame_size);
  } else {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "RealAudio: header version %u is not known\n", version);
    return nullptr;
  }
  if (s->eof || !codec || channels <= 0 || rate <= 0) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "RealAudio: the header is cut short or damaged\n");
    return nullptr;
  }
  if (!title.empty()) demux_info_add(demuxer, "Title", title.c_str());
  if (!author.empty()) demux_info_add(demuxer, "Author", author.c_str());
  if (!copyright.empty()) demux_info_add(demuxer, "Copyright", copyright.c_str());

  RaPriv* priv = (RaPriv*)calloc(1, sizeof(RaPriv));
  demuxer->priv = priv;
  if (codec == mk("lpcJ")) codec = mk("14_4");
  AudioHeader* sh = new_sh_audio(demuxer, 0);
  if (codec == mk("dnet")) {
    ql_msg(MSGT_DEMUX, MSGL_V, "Audio: DNET -> AC3\n");
    sh->format = 0x2000;
    priv->swap = true;
    frame_size = 0;  // AC-3 frames vary; the decoder finds them
  } else {
    // Byte-swapping puts the first character in the low byte.
    sh->format = __builtin_bswap32(codec);
  }
  // Every other codec keeps a rate of 0, which also leaves in_bytes_per_sec and nAvgBytesPerSec at
  // 0.
  if (codec == mk("14_4")) priv->bytes_per_sec = 1000;  // 20 bytes per 160 samples at 8000 Hz
  sh->channels = channels;
  sh->sample_rate = rate;
  sh->sample_size = bits / 8 > 0 ? bits / 8 : 2;
  sh->in_bytes_per_sec = priv->bytes_per_sec;
  WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
  wf->wFormatTag = (uint16_t)(sh->format == 0x2000 ? 0x2000 : 0);
  wf->nChannels = (uint16_t)channels;
  wf->nSamplesPerSec = (uint32_t)rate;
  wf->wBitsPerSample = (uint16_t)bits;
  wf->nBlockAlign = (uint16_t)(frame_size > 0 ? frame_size : 0);
  wf->nAvgBytesPerSec = (uint32_t)priv->bytes_per_sec;
  sh->wave_format = wf;
  // Takes the largest multiple of frame_size not over 1000. A frame_size of 20 gives 1000, 240
  // gives 960, and 1500 gives 1500. A frame_size of 0, as with dnet, gives 1000.
  priv->packet_size = frame_size > 0 && frame_size < RA_PACKET_TARGET
                          ? RA_PACKET_TARGET / frame_size * frame_size
                          : frame_size > 0 ? frame_size : RA_PACKET_TARGET;
  // An even size keeps each swapped 16-bit word inside one packet.
  if (priv->swap) priv->packet_size &= ~1;

  demuxer->movi_start = stream_position(s);
  // movi_end is set only when a data size is given and the end fits below STREAM_POS_MAX.
  if (data_size && (int64_t)demuxer->movi_start + data_size < STREAM_POS_MAX)
    demuxer->movi_end = demuxer->movi_start + (int32_t)data_size;
  demuxer->seekable = 0;
  demuxer->video->id = -2;
  // With audio disabled, sh stays detached, so fill_buffer finds no sh and returns 0 at once.
  if (demuxer->audio->id == -2) return demuxer;
  demuxer->audio->id = 0;
  demuxer->audio->sh = sh;
  sh->demux_stream = demuxer->audio;
  demux_info_print(demuxer);
  return demuxer;
}

const DemuxerDesc demuxer_desc_ra = {
    .type = DEMUXER_TYPE_REALAUDIO,
    .name = "REALAUDIO",
    .check_file = ra_check_file,
    .open = demux_open_ra,
    .fill_buffer = demux_ra_fill_buffer,
    .seek = nullptr,
    .close = demux_close_ra,
    .control = nullptr,
};

// The decoding a movie's sound cannot do without, alone: the packets of the
// movie's sound stream, read by the player's demuxer beforehand, decoded by
// the same library the player uses (libmad, Tremor, the ADPCM code) in the
// plainest loop, output left where the library puts it. Only
// budget_decode_loop runs counted (callgrind --toggle-collect).
#include "bench/console_budget/decode_loops.h"

#include <mad.h>
#include <stdio.h>
#include <string.h>
#include <tremor/ivorbiscodec.h>

#include <string>
#include <vector>

#include "audio/decoders/adpcm.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {

// The sound stream's format tag and wave header fields, with each packet's bytes in demux order;
// channels, rate and block_align stay 0 when the header carries no wave format.
struct SoundPackets {
  uint32_t format = 0;
  int channels = 0, rate = 0, block_align = 0;
  std::vector<std::string> packets;
};

// Opens the movie through the player's own stream and demuxer and copies every sound packet until
// ds_get_packet returns a negative length. Returns false when the file does not open, has no sound
// header, or yields no packet.
bool read_packets(const char* movie, SoundPackets* out) {
  int file_format = DEMUXER_TYPE_UNKNOWN;
  Stream* stream = open_stream(movie, nullptr, &file_format);
  if (!stream) return false;
  Demuxer* demuxer = demux_open(stream, file_format, -1, -1, -1, movie);
  if (!demuxer || !demuxer->audio || !demuxer->audio->sh) {
    if (demuxer) free_demuxer(demuxer);
    free_stream(stream);
    return false;
  }
  const AudioHeader* sh = static_cast<const AudioHeader*>(demuxer->audio->sh);
  out->format = sh->format;
  if (sh->wave_format) {
    out->channels = sh->wave_format->nChannels;
    out->rate = int(sh->wave_format->nSamplesPerSec);
    out->block_align = sh->wave_format->nBlockAlign;
  }
  unsigned char* start = nullptr;
  int len;
  // Each packet is copied into its own string, so the list outlives the demuxer freed below.
  while ((len = ds_get_packet(demuxer->audio, &start)) >= 0)
    out->packets.emplace_back(reinterpret_cast<const char*>(start), size_t(len));
  free_demuxer(demuxer);
  free_stream(stream);
  return !out->packets.empty();
}

// MP3 and ADPCM decode from one continuous buffer, so packet boundaries are dropped here.
std::string joined(const SoundPackets& s) {
  std::string all;
  for (const std::string& p : s.packets) all += p;
  return all;
}

// bytes must stay alive and unchanged while stream points into it, which is from mad_stream_buffer
// to mad_stream_finish.
struct Mp3 {
  std::string bytes;  // the stream, with libmad's guard bytes behind it
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
};

// Vorbis decodes packet by packet, so the boundaries are kept.
struct Vorbis {
  std::vector<std::string> packets;  // the data packets, after the three headers
  vorbis_info vi;
  vorbis_dsp_state vd;
  vorbis_block vb;
};

// out holds the samples of one block for all channels and is reused for every block.
struct Adpcm {
  std::string bytes;
  int block_align, channels;
  std::vector<int16_t> out;
};

}  // namespace

// Returns the sample frames decoded (per channel). Kept out of line and
// under its own name: callgrind counts this function and what it calls.
extern "C" __attribute__((noinline)) long budget_decode_loop(int kind, void* state) {
  // kind 0 is MP3, 1 is Vorbis, and any other value is IMA ADPCM.
  long frames = 0;
  if (kind == 0) {
    Mp3* m = static_cast<Mp3*>(state);
    mad_stream_buffer(&m->stream, reinterpret_cast<const unsigned char*>(m->bytes.data()), m->bytes.size());
    for (;;) {
      // A recoverable error, such as a damaged frame, skips that frame. Any other error ends the
      // loop, including running out of buffer at the end of the stream.
      if (mad_frame_decode(&m->frame, &m->stream) != 0) {
        if (MAD_RECOVERABLE(m->stream.error)) continue;
        break;
      }
      mad_synth_frame(&m->synth, &m->frame);
      frames += m->synth.pcm.length;
    }
  } else if (kind == 1) {
    Vorbis* v = static_cast<Vorbis*>(state);
    // Packet numbers continue after the three headers, which took 0 to 2.
    long packetno = 3;
    for (std::string& p : v->packets) {
      ogg_packet op = {};
      op.packet = reinterpret_cast<unsigned char*>(p.data());
      op.bytes = long(p.size());
      op.packetno = packetno++;
      op.granulepos = -1;
      // A packet that fails synthesis adds nothing. The drain after each packet counts the output
      // and releases it, so the state never holds more than one packet's samples.
      if (vorbis_synthesis(&v->vb, &op) == 0) vorbis_synthesis_blockin(&v->vd, &v->vb);
      ogg_int32_t** pcm;
      int n;
      while ((n = vorbis_synthesis_pcmout(&v->vd, &pcm)) > 0) {
        frames += n;
        vorbis_synthesis_read(&v->vd, n);
      }
    }
  } else {
    Adpcm* a = static_cast<Adpcm*>(state);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(a->bytes.data());
    // Only whole blocks are decoded. With 1000 bytes and block_align 512, the block at 0 decodes;
    // at 512, 512 + 512 exceeds 1000, so the tail is dropped.
    for (size_t at = 0; at + size_t(a->block_align) <= a->bytes.size(); at += size_t(a->block_align)) {
      const int n = ima_wav_decode_block(in + at, a->block_align, a->channels, a->out.data());
      // n counts samples over all channels, so it is divided to get frames per channel.
      if (n > 0) frames += n / a->channels;
    }
  }
  return frames;
}

int budget_decode(const char* kind, const char* movie, DecodeResult* result) {
  SoundPackets s;
  if (!read_packets(movie, &s)) {
    fprintf(stderr, "bench_console_budget: no sound packets in %s\n", movie);
    return 1;
  }
  *result = DecodeResult{};
  if (!strcmp(kind, "mp3")) {
    Mp3 m;
    m.bytes = joined(s);
    // libmad needs MAD_BUFFER_GUARD zero bytes past the data to decode the final frame.
    m.bytes.append(MAD_BUFFER_GUARD, '\0');
    mad_stream_init(&m.stream);
    mad_frame_init(&m.frame);
    mad_synth_init(&m.synth);
    const long frames = budget_decode_loop(0, &m);
    // The rate is taken from the header of the last frame decoded.
    result->rate = int(m.frame.header.samplerate);
    result->frames = frames;
    mad_synth_finish(&m.synth);
    mad_frame_finish(&m.frame);
    mad_stream_finish(&m.stream);
  } else if (!strcmp(kind, "vorbis")) {
    // The three headers and at least one data packet are required.
    if (s.packets.size() < 4) return 1;
    Vorbis v;
    vorbis_comment vc;
    vorbis_info_init(&v.vi);
    vorbis_comment_init(&vc);
    for (int i = 0; i < 3; ++i) {
      ogg_packet op = {};
      op.packet = reinterpret_cast<unsigned char*>(s.packets[size_t(i)].data());
      op.bytes = long(s.packets[size_t(i)].size());
      op.b_o_s = i == 0;
      op.packetno = i;
      if (vorbis_synthesis_headerin(&v.vi, &vc, &op) < 0) {
        fprintf(stderr, "bench_console_budget: Vorbis header %d of %s is broken\n", i, movie);
        return 1;
      }
    }
    vorbis_comment_clear(&vc);
    vorbis_synthesis_init(&v.vd, &v.vi);
    vorbis_block_init(&v.vd, &v.vb);
    v.packets.assign(s.packets.begin() + 3, s.packets.end());
    result->frames = budget_decode_loop(1, &v);
    result->rate = int(v.vi.rate);
    vorbis_block_clear(&v.vb);
    vorbis_dsp_clear(&v.vd);
    vorbis_info_clear(&v.vi);
  } else if (!strcmp(kind, "ima")) {
    if (s.block_align <= 0 || s.channels <= 0) return 1;
    Adpcm a;
    a.bytes = joined(s);
    a.block_align = s.block_align;
    a.channels = s.channels;
    a.out.resize(size_t(ima_wav_samples_per_block(s.block_align, s.channels)) * size_t(s.channels) + 16);
    result->frames = budget_decode_loop(2, &a);
    result->rate = s.rate;
  } else if (!strcmp(kind, "pcm")) {
    // Nothing to decode: the samples are the card's. Only the length is
    // wanted.
    const int frame = s.block_align > 0 ? s.block_align : 2 * s.channels;
    // Without block_align, 16-bit samples are assumed. For stereo, 1,764,000 bytes divided by 4
    // gives 441,000 frames, which is 10 s at 44.1 kHz.
    result->frames = frame > 0 ? long(joined(s).size() / size_t(frame)) : 0;
    result->rate = s.rate;
  } else {
    fprintf(stderr, "bench_console_budget: no decoding loop for %s\n", kind);
    return 1;
  }
  // A decode that yields no frame or no rate still counts as a failure.
  return result->frames > 0 && result->rate > 0 ? 0 : 1;
}

// Ten minutes of 44.1 kHz stereo audio, as 128 kbit/s MP3, IMA ADPCM WAV and
// Vorbis, through init_best_audio_codec and decode_audio with a filter chain
// to signed 16-bit stereo, beside `ffmpeg -i FILE -f null -` on the same
// file in the same run. Prints both as times real time of processor time
// (the machines are shared), and their ratio.
//
//   bench_audio_decode [mp3|ima|vorbis ...]   (all three by default)
#include <ogg/ogg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "audio/afmt.h"
#include "bench/support/bench_support.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "tests/demux/kit/fake_reader.h"

// Processor time, ours and that of finished child processes: the machine is
// shared, and wall time would measure the neighbours as well.
static double children_cpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

static std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

struct Input {
  uint32_t format;
  WAVEFORMATEX* wave = nullptr;
  std::vector<std::string> packets;
};

static std::vector<std::string> chunks(const std::string& bytes, size_t size) {
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += size) out.push_back(bytes.substr(i, size));
  return out;
}

static bool load(const std::string& kind, const std::string& bytes, Input* in) {
  if (kind == "mp3") {
    in->format = 0x55;
    in->packets = chunks(bytes, 4096);
    return true;
  }
  if (kind == "ima") {
    // The WAVE header's format chunk, then the data chunk.
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
      uint32_t size;
      memcpy(&size, bytes.data() + pos + 4, 4);
      if (!bytes.compare(pos, 4, "fmt ")) {
        in->wave = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX) + 64));
        memcpy(in->wave, bytes.data() + pos + 8, size < 18 ? size : 18);
      } else if (!bytes.compare(pos, 4, "data")) {
        in->packets = chunks(bytes.substr(pos + 8, size), in->wave ? in->wave->nBlockAlign : 2048);
      }
      pos += 8 + size + (size & 1);
    }
    in->format = 0x11;
    return in->wave && !in->packets.empty();
  }
  if (kind == "vorbis") {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    char* buf = ogg_sync_buffer(&sync, long(bytes.size()));
    memcpy(buf, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, long(bytes.size()));
    ogg_page page;
    bool started = false;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
      ogg_stream_pagein(&stream, &page);
      ogg_packet op;
      while (ogg_stream_packetout(&stream, &op) == 1)
        in->packets.emplace_back(reinterpret_cast<char*>(op.packet), size_t(op.bytes));
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    in->format = 0xFFFE;
    return in->packets.size() > 3;
  }
  return false;
}

// Decodes everything the way the audio thread does; returns seconds of
// audio produced and stores the time taken.
static double decode(Input& in, double* seconds_taken) {
  fake::PacketSource source;
  AudioHeader sh{};
  sh.format = in.format;
  sh.sample_format = AF_FORMAT_S16_LE;
  sh.sample_size = 2;
  sh.out_min_size = 8192;
  sh.demux_stream = source.audio();
  if (in.wave) {
    sh.wave_format = static_cast<WAVEFORMATEX*>(malloc(sizeof(WAVEFORMATEX) + 64));
    memcpy(sh.wave_format, in.wave, sizeof(WAVEFORMATEX) + 64);
  }
  // Packets held in memory, handed out by the demuxer core as a reader's
  // would be: the benchmark measures decoding, not reading the file.
  source.feed(in.packets);
  const double start = bench_process_cpu_seconds();
  if (!init_best_audio_codec(&sh, nullptr, nullptr) ||
      !init_audio_filters(&sh, sh.sample_rate, sh.channels, sh.sample_format, sh.sample_size, sh.sample_rate, 2,
                          AF_FORMAT_S16_LE, 2, 4 * 4096, 65536)) {
    fprintf(stderr, "bench_audio_decode: the decoder or the chain could not be opened\n");
    exit(1);
  }
  static unsigned char buf[65536];
  long long bytes = 0;
  int n;
  while ((n = decode_audio(&sh, buf, 16384, sizeof buf)) > 0) bytes += n;
  *seconds_taken = bench_process_cpu_seconds() - start;
  const double audio = double(bytes) / (4.0 * sh.sample_rate);
  uninit_audio(&sh);
  return audio;
}

int main(int argc, char** argv) {
  ql_msg_set_level(MSGL_ERR);
  all_codec_register();
  struct Kind {
    const char* name;
    const char* medium;
  } kinds[] = {{"mp3", "bench_audio_600s.mp3"}, {"ima", "bench_audio_600s_ima.wav"}, {"vorbis", "bench_audio_600s.ogg"}};
  printf("%-7s %10s %12s %12s %8s\n", "codec", "audio s", "quellix x", "ffmpeg x", "ratio");
  for (const Kind& k : kinds) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; i++) wanted |= !strcmp(argv[i], k.name);
    if (!wanted) continue;
    std::string path = bench_media(k.medium);
    Input in;
    if (path.empty() || !load(k.name, read_file(path), &in)) {
      fprintf(stderr, "bench_audio_decode: cannot make or read %s\n", k.medium);
      return 1;
    }
    double ours_time, theirs_time;
    const double audio = decode(in, &ours_time);
    const double t0 = children_cpu();
    if (system(("ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null - ").c_str()) != 0) {
      fprintf(stderr, "bench_audio_decode: ffmpeg failed\n");
      return 1;
    }
    theirs_time = children_cpu() - t0;
    if (audio < 1 || ours_time <= 0 || theirs_time <= 0) {
      fprintf(stderr, "bench_audio_decode: %s: %.1f s of audio decoded in %.3f s, ffmpeg %.3f s: nothing to compare\n",
              k.name, audio, ours_time, theirs_time);
      return 1;
    }
    // Above 1: this decoder took longer than ffmpeg.
    printf("%-7s %10.1f %12.1f %12.1f %8.2f\n", k.name, audio, audio / ours_time, audio / theirs_time,
           ours_time / theirs_time);
    free(in.wave);
  }
  return 0;
}

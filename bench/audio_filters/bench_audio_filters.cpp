// 60 s of 44.1 kHz stereo 16-bit audio through the conversions the chain
// inserts: format (to unsigned 8-bit and back), channels (2 to 1 to 2) and
// resample (44100 to 48000), beside sox doing the same conversions on the
// same data in the same run. Prints both as times real time.
//
//   bench_audio_filters [blocks of N frames, default 4096]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/filters/af.h"
#include "bench/support/bench_support.h"

static std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  fseek(f, 0, SEEK_END);
  data.resize(size_t(ftell(f)));
  fseek(f, 0, SEEK_SET);
  if (fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  fclose(f);
  return data;
}

// The conversions as one chain; force mode keeps every filter in place.
static double run_chain(const std::vector<uint8_t>& input, int block_frames, const std::string& out_path,
                        long long* out_bytes) {
  char f1[] = "format=1:unsigned", f2[] = "format=2", c1[] = "channels=1", c2[] = "channels=2",
       r1[] = "resample=48000";
  char* list[] = {f1, f2, c1, c2, r1, nullptr};
  FilterChain s{};
  s.input = {nullptr, 0, 44100, 2, AF_WORD_LE | AF_WORD_SI, 2};
  s.output = {nullptr, 0, 48000, 2, AF_WORD_LE | AF_WORD_SI, 2};
  s.config.force = AF_INIT_FORCE;
  s.config.list = list;
  if (af_init(&s, 1) != 0) {
    fprintf(stderr, "bench_audio_filters: the chain could not be built\n");
    exit(1);
  }
  // The filters work in place on their input; each run gets a fresh copy.
  std::vector<uint8_t> work(input);
  FILE* out = fopen(out_path.c_str(), "wb");
  if (!out) {
    perror(out_path.c_str());
    exit(1);
  }
  const int block = block_frames * 4;
  *out_bytes = 0;
  const double t0 = bench_wall_seconds();
  for (size_t pos = 0; pos < work.size(); pos += block) {
    AudioData d = s.input;
    d.audio = work.data() + pos;
    d.len = int(std::min(work.size() - pos, size_t(block)));
    AudioData* o = af_play(&s, &d);
    fwrite(o->audio, 1, o->len, out);
    *out_bytes += o->len;
  }
  fclose(out);
  const double t = bench_wall_seconds() - t0;
  af_uninit(&s);
  return t;
}

int main(int argc, char** argv) {
  const int block_frames = argc > 1 ? atoi(argv[1]) : 4096;
  const std::string media = bench_media("tones60_44100_stereo.s16");
  const std::vector<uint8_t> input = read_file(media);
  if (input.empty()) {
    fprintf(stderr, "bench_audio_filters: no input (%s)\n", media.c_str());
    return 1;
  }
  const double seconds = double(input.size()) / (44100 * 4);
  const std::string dir = bench_capture("mktemp -d");

  long long out_bytes = 0;
  double best = 1e9;
  for (int i = 0; i < 3; i++) best = std::min(best, run_chain(input, block_frames, dir + "/kesk.s16", &out_bytes));

  // sox: the same steps, without dither, its quickest resampler.
  const std::string raw16 = "-t raw -r 44100 -e signed -b 16 -c 2";
  const std::string cmd = "sox -D " + raw16 + " '" + media + "' -t raw -e unsigned -b 8 '" + dir +
                          "/u8.raw' && sox -D -t raw -r 44100 -e unsigned -b 8 -c 2 '" + dir +
                          "/u8.raw' -t raw -e signed -b 16 '" + dir +
                          "/mono.raw' remix 1 && sox -D -t raw -r 44100 -e signed -b 16 -c 1 '" + dir +
                          "/mono.raw' -t raw '" + dir + "/sox.s16' remix 1 1 rate -q 48000";
  double sox_best = 1e9;
  for (int i = 0; i < 3; i++) {
    const double t0 = bench_wall_seconds();
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "bench_audio_filters: sox failed\n");
      return 1;
    }
    sox_best = std::min(sox_best, bench_wall_seconds() - t0);
  }
  const long long sox_bytes = (long long)read_file(dir + "/sox.s16").size();
  system(("rm -rf '" + dir + "'").c_str());
  if (out_bytes <= 0 || sox_bytes <= 0 || best <= 0 || sox_best <= 0) {
    fprintf(stderr, "bench_audio_filters: the chain wrote %lld bytes, sox %lld: nothing to compare\n", out_bytes,
            sox_bytes);
    return 1;
  }

  printf("audio filters: %.0f s of 44100 Hz stereo s16 -> u8 -> s16, 2 -> 1 -> 2 channels, 44100 -> 48000 Hz "
         "(blocks of %d frames, best of 3)\n",
         seconds, block_frames);
  printf("  kesk chain : %8.4f s  %9.1f x real time  (%lld bytes out)\n", best, seconds / best, out_bytes);
  printf("  sox        : %8.4f s  %9.1f x real time  (%lld bytes out)\n", sox_best, seconds / sox_best, sox_bytes);
  printf("  ratio      : kesk is %.1f x as fast as sox\n", sox_best / best);
  return 0;
}

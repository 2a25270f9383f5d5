// Reading an AVI of about 200 MB packet by packet through demux_open and
// ds_get_packet, as the two playback threads do (video packets, with the
// audio queue emptied as it fills), beside
// `ffmpeg -v error -i same.avi -map 0 -c copy -f null -` in the same run.
//
//   bench_avi_read [MB] [runs]     (default 200 MB, best of 3 runs)
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "bench/support/bench_support.h"
#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

// Result of one demuxer pass. secs stays -1 when the stream or the demuxer cannot be opened, and
// main treats that as failure.
struct Pass {
  double secs = -1;
  long long packets = 0, bytes = 0;
};

Pass read_demuxer(const std::string& path) {
  Pass r;
  const double t = bench_wall_seconds();
  int type = 0;
  Stream* s = open_stream(path.c_str(), nullptr, &type);
  if (!s) return r;
  // The type that open_stream filled in is passed on to demux_open.
  Demuxer* d = demux_open(s, type, -1, -1, -2, path.c_str());
  if (!d) {
    free_stream(s);
    return r;
  }
  unsigned char* start;
  unsigned sum = 0;
  // Video drives the loop, and a negative length ends it. After each video packet, the audio
  // queued so far is taken, so audio does not pile up over the whole file.
  for (int len; (len = ds_get_packet(d->video, &start)) >= 0;) {
    r.packets++;
    r.bytes += len;
    if (len) sum += start[0];
    // Audio is taken only while its packs count is above zero, in the way the playback threads
    // empty the queue as it fills.
    while (d->audio->packs > 0 && (len = ds_get_packet(d->audio, &start)) >= 0) {
      r.packets++;
      r.bytes += len;
      if (len) sum += start[0];
    }
  }
  // Audio left after the video ends is counted too. These packets' first bytes are not added to
  // sum.
  for (int len; (len = ds_get_packet(d->audio, &start)) >= 0;) {
    r.packets++;
    r.bytes += len;
  }
  free_demuxer(d);
  free_stream(s);
  // The time covers opening and freeing the stream as well as reading it.
  r.secs = bench_wall_seconds() - t;
  if (sum == 0xFFFFFFFFu) r.bytes++;  // keeps the reads' work
  return r;
}

double time_ffmpeg(const std::string& path) {
  // -nostdin and </dev/null keep ffmpeg off the terminal. -map 0 -c copy with -f null demuxes
  // every stream without decoding, which is the work read_demuxer does.
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f null - </dev/null";
  const double t = bench_wall_seconds();
  // A nonzero status returns -1, which main reports as ffmpeg not reading the file.
  if (system(cmd.c_str()) != 0) return -1;
  return bench_wall_seconds() - t;
}

}  // namespace

int main(int argc, char** argv) {
  const int mb = argc > 1 ? atoi(argv[1]) : 200;
  const int runs = argc > 2 ? atoi(argv[2]) : 3;
  const std::string name = "avi_bench_" + std::to_string(mb) + "mb.avi";
  const std::string path = bench_media(name);
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "cannot make %s\n", name.c_str());
    return 1;
  }
  // ffprobe prints one CSV line per packet and wc -l counts them. This count is the reference, and
  // it also gives ffmpeg's packets per second.
  const long long packets_ref = atoll(
      bench_capture("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "' | wc -l").c_str());
  if (system(("cat '" + path + "' >/dev/null").c_str()) != 0) return 1;  // both start from the page cache

  Pass best;
  double ff = -1;
  BenchProgress progress("avi_read, runs", runs);
  for (int i = 0; i < runs; i++, progress.step()) {
    Pass p = read_demuxer(path);
    if (p.secs < 0) {
      fprintf(stderr, "demux_open failed on %s\n", path.c_str());
      return 1;
    }
    // The fastest pass is kept whole, so the packets and bytes printed belong to that pass.
    if (best.secs < 0 || p.secs < best.secs) best = p;
    double f = time_ffmpeg(path);
    if (f <= 0) {
      fprintf(stderr, "ffmpeg did not read %s\n", path.c_str());
      return 1;
    }
    if (ff < 0 || f < ff) ff = f;
  }
  if (packets_ref <= 0 || best.packets <= 0) {
    fprintf(stderr, "no packets to count (%lld read, %lld by ffprobe)\n", best.packets, packets_ref);
    return 1;
  }
  // Decimal megabytes: 200,000,000 bytes read in 0.5 s prints 200.0 MB and 400.0 MB/s.
  const double size_mb = st.st_size / 1e6;
  printf("file: %s (%.1f MB, %lld packets by ffprobe)\n", path.c_str(), size_mb, packets_ref);
  printf("quellix demuxer: %lld packets, %lld payload bytes in %.3f s: %.1f MB/s, %.0f packets/s\n", best.packets,
         best.bytes, best.secs, size_mb / best.secs, best.packets / best.secs);
  printf("ffmpeg -c copy -f null: %.3f s: %.1f MB/s, %.0f packets/s\n", ff, size_mb / ff, packets_ref / ff);
  // Above 1 the demuxer is faster. For example, ffmpeg at 1.2 s against the demuxer at 0.4 s
  // prints 3.00.
  printf("ratio (ffmpeg time / demuxer time): %.2f (target >= 2)\n", ff / best.secs);
  return 0;
}

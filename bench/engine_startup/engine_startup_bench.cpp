// From init_media_play to the first picture of a 320 x 240 AVI on the video
// layer, and from a seek request to the first picture of the new position,
// beside the time ffmpeg takes to open the same file and decode its first
// frame. The movie's upper half codes its frame number, which is read back
// from the layer.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "browser/DirList.h"
#include "config/codec-cfg.h"
#include "base/glock.h"
#include "base/ql_msg.h"
#include "engine/quellix.h"
#include "platform/host/video_layer.h"
#include "tools/record.h"

// The shell's globals that the engine and the resume record use.
int leftVol = 70;
int g_Command;
FolderListing infoDir;
ListView infoView;

namespace {

// The frame number on the video layer, -1 while it shows none.
int layer_frame() {
  HostVideoLayer& layer = host_video_layer();
  Image im;
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (!layer.enabled && layer.rgb.empty()) return -1;
    im.width = layer.width;
    im.height = layer.height;
    im.rgb = layer.rgb;
  }
  const int code = frame_code(im);
  return code > 0 ? code : -1;  // black reads as 0
}

// Milliseconds until the layer shows a frame for which `done` holds; -1
// after 5 s.
template <class F>
double wait_for(double start, F done) {
  while ((bench_wall_seconds() * 1e3) - start < 5000) {
    const int f = layer_frame();
    if (f >= 0 && done(f)) return (bench_wall_seconds() * 1e3) - start;
    usleep(200);
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie = argc > 1 ? argv[1] : "";
  if (movie.empty()) movie = bench_media("avsync_20s.avi");
  if (movie.empty()) return 1;
  bench_console_root("bench-engine-startup");

  // The engine services, as the shell brings them up.
  ql_msg_init();
  all_codec_register();
  bin_lock_init(&slock, 1);

  const int rounds = 5;
  std::vector<double> open_ms, seek_ms, ffmpeg_ms;
  for (int r = 0; r < rounds; ++r) {
    double t0 = (bench_wall_seconds() * 1e3);
    if (system(("ffmpeg -nostdin -v error -i '" + movie + "' -frames:v 1 -f null - ").c_str()) != 0) return 1;
    ffmpeg_ms.push_back((bench_wall_seconds() * 1e3) - t0);

    // The engine prints as it goes; the figures follow at the end.
    fflush(stdout);
    t0 = (bench_wall_seconds() * 1e3);
    if (init_media_play(movie.c_str()) != 1) {
      fprintf(stderr, "the movie did not open\n");
      return 1;
    }
    open_ms.push_back(wait_for(t0, [](int) { return true; }));
    // Two seconds in, 10 s forward: the key frame at 12 s (frame 300).
    wait_for(t0, [](int f) { return f >= 50; });
    t0 = (bench_wall_seconds() * 1e3);
    if (movie_seek(10.0f, 0) == 1) seek_ms.push_back(wait_for(t0, [](int f) { return f >= 275; }));
    quit_event = 1;
    exit_media_play();
    quit_event = 0;
    break_signal_sent = 0;
  }
  const double ff = median(ffmpeg_ms);
  printf("\nengine_startup (%s, median of %d)\n", movie.c_str(), rounds);
  printf("  ffmpeg -frames:v 1         %7.1f ms\n", ff);
  printf("  open to first picture      %7.1f ms  (%.2f x ffmpeg; target <= 100 ms)\n", median(open_ms),
         median(open_ms) / ff);
  printf("  seek to first new picture  %7.1f ms  (%.2f x ffmpeg; target <= 150 ms)\n", median(seek_ms),
         median(seek_ms) / ff);
  return 0;
}

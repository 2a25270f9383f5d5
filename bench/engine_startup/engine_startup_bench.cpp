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

// What the video layer shows: pictures stay in the decoder's YUV until
// someone looks, so a picture that arrived is seen as the layer's pending
// one, and only then converted to read its frame number.
struct Look {
  uint64_t sequence = ~uint64_t(0);
  bool picture = false;  // a picture arrived since the last look
  int frame = -1;        // its frame number (0 for the all-black first one), -1 if unreadable
};

Look look_at_layer(const Look& last) {
  HostVideoLayer& layer = host_video_layer();
  Image im;
  {
    std::lock_guard<std::mutex> lock(layer.mutex);
    if (layer.sequence == last.sequence || !layer.pending) {
      Look same = last;
      same.sequence = layer.sequence;
      same.picture = false;
      return same;
    }
    Look now;
    now.sequence = layer.sequence;
    now.picture = true;
    const std::vector<uint8_t>& rgb = host_video_layer_rgb_locked(layer);
    im.width = layer.width;
    im.height = layer.height;
    im.rgb = rgb;
    now.frame = frame_code(im);
    return now;
  }
}

double now_ms() { return bench_wall_seconds() * 1e3; }

// Milliseconds from `start` until a picture arrives, after what `last` saw,
// whose frame number `done` accepts; -1 after 5 s.
template <class F>
double wait_for(double start, Look last, F done) {
  while (now_ms() - start < 5000) {
    last = look_at_layer(last);
    if (last.picture && done(last.frame)) return now_ms() - start;
    usleep(200);
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int cannot_measure(const char* what, int round) {
  fprintf(stderr, "bench_engine_startup: %s (round %d); no figures\n", what, round + 1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie = argc > 1 ? argv[1] : "";
  if (movie.empty()) movie = bench_media("avsync_20s.avi");
  if (movie.empty()) return fprintf(stderr, "bench_engine_startup: cannot make the movie\n"), 1;
  bench_console_root("bench-engine-startup");

  // The engine services, as the shell brings them up.
  ql_msg_init();
  all_codec_register();
  bin_lock_init(&slock, 1);

  const int rounds = 5;
  std::vector<double> open_ms, seek_ms, ffmpeg_ms;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_ms();
    if (system(("ffmpeg -nostdin -v error -i '" + movie + "' -frames:v 1 -f null - ").c_str()) != 0)
      return cannot_measure("ffmpeg did not decode the first frame", r);
    ffmpeg_ms.push_back(now_ms() - t0);

    // The engine prints as it goes; the figures follow at the end.
    fflush(stdout);
    // What the layer holds from the round before is looked at first, so
    // that it is not taken for the new movie's picture.
    Look before = look_at_layer(Look{});
    t0 = now_ms();
    if (init_media_play(movie.c_str()) != 1) return cannot_measure("the movie did not open", r);
    const double open = wait_for(t0, before, [](int) { return true; });
    if (open < 0) return cannot_measure("no picture reached the video layer within 5 s of the open", r);
    open_ms.push_back(open);
    // Two seconds in, 10 s forward: the key frame at 12 s (frame 300).
    if (wait_for(t0, before, [](int f) { return f >= 50; }) < 0)
      return cannot_measure("the movie did not play to its second second", r);
    before = look_at_layer(Look{});
    t0 = now_ms();
    if (movie_seek(10.0f, 0) != 1) return cannot_measure("the seek was refused", r);
    const double seek = wait_for(t0, before, [](int f) { return f >= 275; });
    if (seek < 0) return cannot_measure("no picture of the new position within 5 s of the seek", r);
    seek_ms.push_back(seek);
    quit_event = 1;
    exit_media_play();
    quit_event = 0;
    break_signal_sent = 0;
  }
  const double ff = median(ffmpeg_ms), open = median(open_ms), seek = median(seek_ms);
  auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  printf("\nengine_startup (%s, median of %d)\n", movie.c_str(), rounds);
  printf("  ffmpeg -frames:v 1         %7.1f ms\n", ff);
  printf("  open to first picture      %7.1f ms  (%.2f x ffmpeg; goal <= 100 ms and <= 0.25 x ffmpeg: %s)\n", open,
         open / ff, verdict(open <= 100 && open <= 0.25 * ff));
  printf("  seek to first new picture  %7.1f ms  (%.2f x ffmpeg; goal <= 40 ms: %s)\n", seek, seek / ff,
         verdict(seek <= 40));
  return 0;
}

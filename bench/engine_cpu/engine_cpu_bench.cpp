// The cost of playing: while a 320 x 240, 25 fps DivX movie with 128 kbit/s
// MP3 plays for ten seconds, the processor time of the player's own video
// and audio threads (target: at most 5 % of one core together), beside the
// host console's own threads (decoder firmware stand-in, compositor) and
// beside ffmpeg decoding the same movie in real time (-re).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <set>
#include <string>

#include "bench/support/bench_support.h"
#include "browser/DirList.h"
#include "config/codec-cfg.h"
#include "base/glock.h"
#include "base/ql_msg.h"
#include "engine/quellix.h"

// The shell's globals that the engine and the resume record use.
int leftVol = 70;
int g_Command;
FolderListing infoDir;
ListView infoView;

namespace {

std::set<int> threads() {
  std::set<int> ids;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') ids.insert(atoi(e->d_name));
  if (d) closedir(d);
  return ids;
}

// Processor seconds (user + system) a thread of this process has used; a
// thread gone since counts nothing. Unreadable figures end the benchmark.
double thread_cpu(int tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // Fields after the name, which is in parentheses: state is field 3,
  // utime and stime fields 14 and 15.
  const char* p = strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
    fprintf(stderr, "bench_engine_cpu: cannot read the processor time in %s\n", path);
    exit(1);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie = argc > 1 ? argv[1] : "";
  if (movie.empty()) movie = bench_media("divx_mp3_320x240_20s.avi");
  if (movie.empty()) return fprintf(stderr, "bench_engine_cpu: cannot make the movie\n"), 1;
  bench_console_root("bench-engine-cpu");
  ql_msg_init();
  all_codec_register();
  bin_lock_init(&slock, 1);

  const double seconds = 10;
  const std::set<int> before = threads();
  fflush(stdout);
  if (init_media_play(movie.c_str()) != 1) {
    fprintf(stderr, "the movie did not open\n");
    return 1;
  }
  // ivs starts the video and then the audio thread as the last step of the
  // open: they are the two newest threads when it returns. Whatever the
  // host console started is the others.
  const std::set<int> after = threads();
  std::set<int> fresh;
  for (int t : after)
    if (!before.count(t)) fresh.insert(t);
  if (fresh.size() < 2) {
    fprintf(stderr, "the playback threads were not found\n");
    return 1;
  }
  const int audio = *fresh.rbegin();
  const int video = *std::next(fresh.rbegin());
  std::set<int> all_before = threads();
  double start_cpu_v = thread_cpu(video), start_cpu_a = thread_cpu(audio);
  double start_other = 0;
  for (int t : all_before)
    if (t != video && t != audio && t != getpid()) start_other += thread_cpu(t);
  const double t0 = bench_wall_seconds();
  {
    BenchProgress progress("engine_cpu, playing", long(seconds * 10));
    for (long tenths = 0; bench_wall_seconds() - t0 < seconds;) {
      usleep(100000);
      const long now = long((bench_wall_seconds() - t0) * 10);
      progress.step(now - tenths);
      tenths = now;
    }
  }
  const double wall = bench_wall_seconds() - t0;
  const double v = thread_cpu(video) - start_cpu_v, a = thread_cpu(audio) - start_cpu_a;
  double other = -start_other;
  for (int t : threads())
    if (t != video && t != audio && t != getpid()) other += thread_cpu(t);
  quit_event = 1;
  exit_media_play();

  // ffmpeg decoding the same ten seconds of picture and sound in real time.
  rusage ru_before, ru_after;
  getrusage(RUSAGE_CHILDREN, &ru_before);
  const std::string cmd = "ffmpeg -nostdin -v error -re -t " + std::to_string(int(seconds)) + " -threads 1 -i '" +
                          movie + "' -f null -";
  if (system(cmd.c_str()) != 0) return fprintf(stderr, "bench_engine_cpu: ffmpeg failed\n"), 1;
  getrusage(RUSAGE_CHILDREN, &ru_after);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double ff = secs(ru_after.ru_utime) - secs(ru_before.ru_utime) + secs(ru_after.ru_stime) -
                    secs(ru_before.ru_stime);

  if (ff <= 0 || v + a <= 0) {
    fprintf(stderr, "bench_engine_cpu: no processor time measured (player %.3f s, ffmpeg %.3f s)\n", v + a, ff);
    return 1;
  }
  const double own = (v + a) / wall * 100;
  printf("\nengine_cpu (%s, %.1f s played)\n", movie.c_str(), wall);
  printf("  video thread                 %5.2f %% of one core\n", v / wall * 100);
  printf("  audio thread                 %5.2f %%\n", a / wall * 100);
  printf("  player's own threads         %5.2f %%  (target <= 5 %%)\n", own);
  printf("  host console's threads       %5.2f %%  (decoder stand-in, compositor; not counted)\n",
         other / wall * 100);
  printf("  ffmpeg -re, same movie       %5.2f %%  (player's own threads: %.2f x ffmpeg)\n", ff / wall * 100,
         (v + a) / ff);
  return 0;
}

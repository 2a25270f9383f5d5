// What the host console costs: the processor time (user + system, all
// threads) of the whole quellix process playing a 24 s 320 x 240 XVID and
// MP3 movie named on its command line, beside the reference tools on the
// same movie in the same run:
//   headless, not recording:   quellix   vs  ffmpeg -re -i movie -f null -
//                              (goal: at most 1.2 times)
//   in the window (on a virtual X server of its own, 960 x 720):
//                              quellix   vs  ffplay -autoexit -x 960 -y 720
//                              (goal: at most a quarter)
// The pairs run one after the other, several rounds (the machine is
// shared: the spread shows how much the neighbours disturbed the figures).
//
//   bench_host_cost [rounds] [movie]     (default 3 and the 24 s movie)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"

namespace {

double seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6; }

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Processor seconds of a shell command and its children, and the seconds
// it took; -1 when it fails.
double cpu_of(const std::string& command, double* wall = nullptr) {
  rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  const double start = now_s();
  const int status = system(command.c_str());
  if (wall) *wall = now_s() - start;
  getrusage(RUSAGE_CHILDREN, &after);
  // The player ends with 1 after a movie named on its command line.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

// A virtual X server of the benchmark's own; its display number, or -1.
struct XServer {
  pid_t pid = -1;
  int display = -1;

  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) return false;
    char buf[16] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);  // the number, once it is ready
    close(fds[0]);
    display = n > 0 ? atoi(buf) : -1;
    return display >= 0;
  }
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs, const char* tool,
            double goal, const char* goal_text) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  printf("%s: quellix %.2f s, %s %.2f s of processor time (medians); ratio %.2f (rounds: %.2f to %.2f), goal %s: %s\n",
         what, median(ours), tool, median(theirs), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
         *std::max_element(ratios.begin(), ratios.end()), goal_text, median(ratios) <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const std::string movie = argc > 2 ? argv[2] : bench_media("xvid_mp3_320x240_24s.avi");
  if (movie.empty()) return fprintf(stderr, "bench_host_cost: cannot make the movie\n"), 1;
  bench_console_root("bench-host-cost");
  const std::string root = getenv("KESK_ROOT");
  // The player's messages go to a file: a player that ended early (it
  // exits with 1 also when SDL cannot start) is found by its time and shown.
  const std::string log = root + "/player.log";
  const std::string player = std::string("'") + KESK_BUILD_DIR + "/quellix' '" + movie + "' >'" + log + "' 2>&1";
  auto played_whole = [&](const char* what, double wall, double reference_wall) {
    if (wall >= 0.9 * reference_wall) return true;
    fprintf(stderr, "bench_host_cost: quellix %s ended after %.1f s where the reference played %.1f s:\n%s\n", what,
            wall, reference_wall, bench_capture("tail -n 20 '" + log + "'").c_str());
    return false;
  };

  XServer x;
  if (!x.start()) {
    fprintf(stderr, "bench_host_cost: no virtual X server (Xvfb)\n");
    return 1;
  }
  const std::string display = "DISPLAY=:" + std::to_string(x.display);

  std::vector<double> headless, ffmpeg, window, ffplay;
  BenchProgress progress("host_cost, four plays a round", 4L * rounds);
  for (int r = 0; r < rounds; ++r) {
    double wall[4];
    headless.push_back(cpu_of("env KESK_ROOT='" + root + "' " + player, &wall[0]));
    progress.step();
    ffmpeg.push_back(cpu_of("ffmpeg -nostdin -v error -re -i '" + movie + "' -f null - >/dev/null 2>&1", &wall[1]));
    progress.step();
    if (!played_whole("headless", wall[0], wall[1])) return 1;
    // On a machine shared with other virtual X servers a connection is now
    // and then refused: such a pair is run again, twice at most.
    for (int attempt = 0;; ++attempt) {
      const double w = cpu_of("env " + display + " KESK_ROOT='" + root + "' " + player, &wall[2]);
      const double f = cpu_of("env " + display + " ffplay -v error -autoexit -x 960 -y 720 '" + movie +
                              "' >/dev/null 2>&1", &wall[3]);
      if (played_whole("in the window", wall[2], wall[3])) {
        window.push_back(w);
        ffplay.push_back(f);
        progress.step(2);
        break;
      }
      if (attempt == 2) return 1;
    }
    progress.clear();
    printf("round %d: headless %.2f s, ffmpeg -re %.2f s; window %.2f s, ffplay %.2f s\n", r + 1, headless.back(),
           ffmpeg.back(), window.back(), ffplay.back());
    fflush(stdout);
    for (double v : {headless.back(), ffmpeg.back(), window.back(), ffplay.back()})
      if (v < 0) {
        fprintf(stderr, "bench_host_cost: a player failed\n");
        return 1;
      }
  }
  report("headless, not recording", headless, ffmpeg, "ffmpeg -re", 1.2, "at most 1.2");
  report("window 960 x 720", window, ffplay, "ffplay", 0.25, "at most 0.25");
  return 0;
}

// What the benchmarks share: shell commands and the test media.
#pragma once

#include <string>

// Standard output of a shell command, without its trailing line ends.
std::string bench_capture(const std::string& command);

// The path of the named medium, made by tests/media/make_media.sh into the
// build folder's media cache; empty when it cannot be made.
std::string bench_media(const std::string& name);

// Seconds on a steady clock, and processor seconds of this process and of
// the calling thread (the machines are shared: wall time also measures the
// neighbours).
double bench_wall_seconds();
double bench_process_cpu_seconds();
double bench_thread_cpu_seconds();

// A console root of the benchmark's own under the build folder, headless and
// unrecorded, as KESK_ROOT.
void bench_console_root(const std::string& tag);

// Progress of a benchmark's long work on standard error, as Debian's tools
// show it: on a terminal one line rewritten in place, "what: 5/12 (41%),
// 1:10 gone, about 1:38 left"; in a log one such line at each tenth of the
// way, never more. The line is cleared when the work ends.
class BenchProgress {
 public:
  BenchProgress(std::string what, long total);
  ~BenchProgress();
  void step(long count = 1);  // `count` more done
  // Takes the line off a terminal before other output; the next step
  // draws it again.
  void clear();

 private:
  std::string what_;
  long total_, done_ = 0;
  int tenth_ = 0;
  double started_, shown_ = -1;
  bool tty_;
};

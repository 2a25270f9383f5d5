/*
 * Helpers shared by the benchmarks: popen capture of shell output, test media made by a script
 * whose printed path is captured, steady and rusage clocks, a console root set through environment
 * variables, and a progress line on standard error. BenchProgress keeps its counters between step
 * calls and redraws by time on a terminal or by tenths of the work in a log.
 */
#include "bench/support/bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

// Returns empty when popen fails or the command prints nothing; the trailing CR and LF are
// stripped so that a printed path can be used as it stands.
std::string bench_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string bench_media(const std::string& name) {
  return bench_capture(std::string("'") + KESK_SOURCE_DIR + "/tests/media/make_media.sh' '" + KESK_BUILD_DIR +
                       "/media' '" + name + "'");
}

// The clock's epoch is arbitrary, so only differences mean anything.
double bench_wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double cpu_seconds(int who) {
  rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double bench_process_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
double bench_thread_cpu_seconds() { return cpu_seconds(RUSAGE_THREAD); }

// The environment changes hold for this process and every child it starts later; unsetting the
// display variables keeps players headless.
void bench_console_root(const std::string& tag) {
  const std::string root = std::string(KESK_BUILD_DIR) + "/scratch/" + tag;
  bench_capture("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd'");
  setenv("KESK_ROOT", root.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("KESK_RECORD");
}

namespace {

// For example, 3725 s gives "1:02:05" and 125 s gives "2:05".
std::string clock_text(double seconds) {
  const long s = long(seconds);
  char text[32];
  if (s >= 3600)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

BenchProgress::BenchProgress(std::string what, long total)
    : what_(std::move(what)), total_(total), started_(bench_wall_seconds()), tty_(isatty(2)) {}

BenchProgress::~BenchProgress() { clear(); }

// Resetting shown_ lets the next step redraw at once.
void BenchProgress::clear() {
  if (!tty_) return;
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
  shown_ = -1;
}

// done_ is capped at total_. The final step always draws on a terminal. In a log, 5 of 12 gives
// tenth 4, printed only if it is above the last. The estimate left is gone × (total − done) /
// done, so 70 s for 5 of 12 gives 98 s, "1:38".
void BenchProgress::step(long count) {
  done_ = std::min(total_, done_ + count);
  const double now = bench_wall_seconds(), gone = now - started_;
  if (tty_) {
    // A few rewrites a second are enough to read.
    if (now - shown_ < 0.25 && done_ < total_) return;
    shown_ = now;
  } else {
    const int tenth = total_ > 0 ? int(10 * done_ / total_) : 10;
    if (tenth <= tenth_) return;
    tenth_ = tenth;
  }
  std::string left;
  if (done_ > 0 && done_ < total_) left = ", about " + clock_text(gone * double(total_ - done_) / double(done_)) + " left";
  fprintf(stderr, "%s%s: %ld/%ld (%ld%%), %s gone%s%s", tty_ ? "\r\033[K" : "", what_.c_str(), done_, total_,
          total_ > 0 ? 100 * done_ / total_ : 100, clock_text(gone).c_str(), left.c_str(), tty_ ? "" : "\n");
  fflush(stderr);
}

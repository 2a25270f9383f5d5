#include "bench/support/bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>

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

void bench_console_root(const std::string& tag) {
  const std::string root = std::string(KESK_BUILD_DIR) + "/scratch/" + tag;
  bench_capture("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd'");
  setenv("KESK_ROOT", root.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("KESK_RECORD");
}

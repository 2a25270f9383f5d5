#include "bench/support/bench_support.h"

#include <stdio.h>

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

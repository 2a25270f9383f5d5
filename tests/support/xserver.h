// A virtual X server (Xvfb) for the tests of the host window: started on a
// free display, which it names in DIR/display, and stopped when it goes.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "tests/support/media.h"

struct XServer {
  std::string display;  // its number, empty when Xvfb did not start
  int pid = 0;
  explicit XServer(const std::string& dir) {
    const std::string out =
        test_capture("Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>'" + dir +
                     "/display' >/dev/null 2>&1 & echo $!; for i in $(seq 200); do [ -s '" + dir +
                     "/display' ] && break; sleep 0.05; done");
    pid = atoi(out.c_str());
    std::ifstream(dir + "/display") >> display;
  }
  ~XServer() {
    if (pid > 0) kill(pid, SIGTERM);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
};

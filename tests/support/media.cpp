/*
 * Shell and file helpers for the tests. test_media asks make_media.sh for a medium and fails the
 * test unless a readable path comes back. test_temp_dir makes a unique folder under the build
 * folder's scratch space.
 */
#include "tests/support/media.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

int test_run(const std::string& command) {
  int status = system(command.c_str());
  // system returns -1 when no shell could be started; otherwise the wait status is decoded into
  // the command's exit code.
  return status == -1 ? -1 : WEXITSTATUS(status);
}

std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

std::string test_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string test_media(const std::string& name) {
  const std::string dir = std::string(KESK_BUILD_DIR) + "/media";
  // The script makes each medium once, under a lock, so parallel tests can
  // ask for the same one.
  std::string command = std::string(KESK_SOURCE_DIR) + "/tests/media/make_media.sh '" + dir + "' '" + name + "'";
  std::string path = test_capture(command);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (path.empty() || access(path.c_str(), R_OK) != 0) {
    ADD_FAILURE() << "test medium '" << name << "' could not be made";
    return {};
  }
  return path;
}

std::string test_temp_dir(const std::string& tag) {
  std::string base = std::string(KESK_BUILD_DIR) + "/scratch";
  test_run("mkdir -p '" + base + "'");
  std::string templ = base + "/" + tag + "-XXXXXX";
  std::string dir = templ;
  // mkdtemp fills in the XXXXXX of dir in place, so dir ends up naming the folder it made.
  if (!mkdtemp(dir.data())) {
    ADD_FAILURE() << "cannot make a folder under " << base;
    return {};
  }
  return dir;
}

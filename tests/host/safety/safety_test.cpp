// The host console never opens a device of the PC it runs on and never
// runs the module loader (or anything else), whatever FRAMEBUFFER, the
// SDL variables or a path say. Every open and exec of the process is
// watched with strace; a path that names a PC device by any spelling
// (extra slashes, "..", a symbolic link) counts.
#include <limits.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/media.h"

namespace {

struct Call {
  std::string syscall, path, line;
};

// The path argument of every open and exec in an strace log.
std::vector<Call> traced_calls(const std::string& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* sc : {"execveat(", "execve(", "openat2(", "openat(", "open(", "creat("}) {
      size_t at = line.find(sc);
      if (at == std::string::npos) continue;
      size_t q = line.find('"', at);
      if (q == std::string::npos) break;
      std::string path;
      for (size_t i = q + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        path += line[i];
      }
      calls.push_back({std::string(sc, strlen(sc) - 1), path, line});
      break;
    }
  }
  return calls;
}

// "/a//b/./c/../d" -> "/a/b/d", without asking the file system.
std::string lexical(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool under_dev(const std::string& p) { return p == "/dev" || p.rfind("/dev/", 0) == 0; }

// Opening these is harmless and what the C library and SDL may do; ALSA's
// devices are how the window plays the console's sound on the PC.
bool harmless(const std::string& p) {
  return p == "/dev/null" || p == "/dev/zero" || p == "/dev/urandom" || p == "/dev/random" || p == "/dev/shm" ||
         p.rfind("/dev/shm/", 0) == 0 || p.rfind("/dev/snd/", 0) == 0;
}

// Why an opened path reaches a device of the PC, or "" when it does not.
std::string device_of_pc(std::string path, const std::string& cwd) {
  if (path.empty()) return "";
  if (path[0] != '/') path = cwd + "/" + path;
  std::string candidates[2] = {lexical(path), ""};
  char real[PATH_MAX];
  if (realpath(path.c_str(), real)) candidates[1] = real;
  for (const std::string& c : candidates) {
    if (c.empty() || harmless(c)) continue;
    if (under_dev(c)) return c;
    struct stat st;
    if (stat(c.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return c;
  }
  return "";
}

bool strace_works() {
  return test_run("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// Runs command (with the environment assignments env) under strace and
// checks every open and exec it made.
void expect_only_stand_ins(const std::string& env, const std::string& command, const std::string& tag) {
  const std::string dir = test_temp_dir(tag);
  const std::string log = dir + "/strace.log";
  const std::string cmd = "cd '" + dir + "' && env " + env + " timeout 60 strace -f -qq -o '" + log +
                          "' -e trace=open,openat,openat2,creat,execve,execveat " + command +
                          " > '" + dir + "/out.txt' 2>&1";
  const int status = test_run(cmd);
  EXPECT_NE(status, 124) << "timed out: " << cmd;
  const std::vector<Call> calls = traced_calls(log);
  ASSERT_FALSE(calls.empty()) << "nothing traced: " << cmd;
  ASSERT_EQ(calls[0].syscall, "execve") << calls[0].line;
  for (size_t i = 1; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.syscall.rfind("exec", 0) == 0) {
      ADD_FAILURE() << "ran a program: " << c.line;
      continue;
    }
    const std::string dev = device_of_pc(c.path, dir);
    EXPECT_EQ(dev, "") << "opened a device of the PC: " << c.line;
  }
}

class Safety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here (tools/install-deps.sh installs it)";
  }
};

TEST_F(Safety, SeamReachesOnlyStandIns) {
  const std::string dir = test_temp_dir("safety-links");
  // Other spellings of PC devices: links to them, a folder link to /dev,
  // extra slashes and dots, a console path that climbs out of the root.
  ASSERT_EQ(test_run("ln -s /dev/tty0 '" + dir + "/tty-link' && ln -s /dev '" + dir + "/dev-link' && mkdir -p '" +
                     dir + "/root/mnt/sd'"),
            0);
  std::string climb = "/mnt/sd";
  for (int i = 0; i < 40; ++i) climb += "/..";
  const std::string paths = "//dev/mem|/./dev/fb0|/dev/../dev/fb0|/dev/fb/../fb0|/dev//dsp|" + dir + "/tty-link|" +
                            dir + "/dev-link/mem|" + dir + "/dev-link/tty0|" + climb + "/dev/tty0|" + climb +
                            "/dev/mem";
  for (const char* fb : {"/dev/fb0", "//dev/fb0", "/dev/tty0", "/dev/mem", "/proc/self/root/dev/fb0",
                         "../../../../../../../../../../../../../../dev/fb0"}) {
    SCOPED_TRACE(fb);
    expect_only_stand_ins("KESK_ROOT='" + dir + "/root' FRAMEBUFFER='" + std::string(fb) + "' PROBE_PATHS='" +
                              paths + "' KESK_HOST_NO_DUALCPU=1",
                          HOST_SAFETY_PROBE, "safety-probe");
  }
  // With a display, sound goes to the PC's audio: never through its OSS
  // device, whatever SDL is told.
  expect_only_stand_ins("KESK_ROOT='" + dir + "/root' DISPLAY=:97 SDL_AUDIODRIVER=dsp AUDIODEV=/dev/dsp", HOST_SAFETY_PROBE,
                        "safety-probe-sound");
}

#ifdef QUELLIX
// The whole player, headless and with a (missing) display, told by every
// variable we know of to use the PC's framebuffer and sound devices.
TEST_F(Safety, PlayerReachesOnlyStandIns) {
  const std::string dir = test_temp_dir("safety-player");
  ASSERT_EQ(test_run("mkdir -p '" + dir + "/root/mnt/sd' '" + dir + "/rec' && printf '300 quit\\n' > '" + dir +
                     "/input.txt'"),
            0);
  const std::string common = "KESK_ROOT='" + dir + "/root' KESK_INPUT='" + dir +
                             "/input.txt' FRAMEBUFFER=/dev/fb0 SDL_VIDEODRIVER=fbcon SDL_FBDEV=/dev/fb0 "
                             "SDL_AUDIODRIVER=dsp AUDIODEV=/dev/dsp SDL_PATH_DSP=/dev/dsp SDL_NOMOUSE=1";
  const std::string movie = test_media("xvid_mp3_320x240.avi");
  ASSERT_FALSE(movie.empty());
  const struct {
    const char* what;
    std::string env, args;
  } cases[] = {
      {"recording", common + " KESK_RECORD='" + dir + "/rec'", ""},
      {"no display", "-u DISPLAY " + common, ""},
      {"a display that is not there", common + " DISPLAY=:97", ""},
      // A movie reaches the decoder, post-processor, memory, clock and sound
      // devices; without the decoder driver the player runs the module loader.
      {"a movie", common + " KESK_RECORD='" + dir + "/rec' KESK_HOST_NO_DUALCPU=1", " '" + movie + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_only_stand_ins(c.env, std::string(QUELLIX) + c.args, "safety-quellix");
  }
}
#endif

}  // namespace

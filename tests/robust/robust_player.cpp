/*
 * Starts the player as a child shell in its own process group, with a scratch console root that
 * holds the movie, the input script and the settings. It then polls every 20 ms until the player
 * exits or the watchdog fires, and afterwards collects its output and recording. The functions
 * that follow all work on that output text. sanitizer_report cuts out one report line and
 * tail_lines shortens text for messages. playback_events turns the player's log lines into a
 * string of letters, which check_one_end_per_movie walks as a small state machine.
 */
#include "tests/robust/robust_player.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/media.h"

// Passed to posix_spawn so the child shell inherits the test's environment; the per-run variables
// are added by env inside the command.
extern char** environ;

// The not-supported picture's colour; player_pictures_dir formats it as six hex digits, so {255,
// 0, 255} becomes FF00FF.
const unsigned char not_supported_rgb[3] = {255, 0, 255};

namespace {

// A monotonic clock, so the watchdog's elapsed time is not moved by changes to the wall clock.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string comes back; "a/b.avi"
// gives "b.avi".
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The threads' stacks of a hung process, for the failure message.
std::string thread_stacks(pid_t pid) {
  // gdb runs under timeout 60 so a stuck attach cannot hang the test; grep keeps only thread
  // headers and frame lines, at most 12 frames a thread.
  return test_capture("timeout 60 gdb -p " + std::to_string(pid) +
                      " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt 12' 2>/dev/null"
                      " | grep -E '^(Thread|#)'");
}

}  // namespace

const std::string& player_pictures_dir() {
  // A function-local static, so the pictures are made once per test program, on the first call,
  // and every later call returns the same folder.
  static const std::string dir = [] {
    const std::string d = test_temp_dir("robust-pictures");
    test_run("mkdir -p '" + d + "/imgcommon'");
    char colour[8];
    // Eight bytes hold the six hex digits and the terminator.
    snprintf(colour, sizeof colour, "%02X%02X%02X", not_supported_rgb[0], not_supported_rgb[1], not_supported_rgb[2]);
    test_run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x" + std::string(colour) +
             ":s=160x80 -frames:v 1 '" + d + "/imgcommon/NotSupported.png'");
    test_run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x00C000:s=100x40 -frames:v 1 '" + d +
             "/imgcommon/loading.png'");
    return d;
  }();
  return dir;
}

PlayerRun run_player(const PlayerSetup& setup) {
  PlayerRun run;
  run.root = test_temp_dir("robust-" + setup.tag);
  const std::string movies = run.root + "/mnt/sd/movies";
  // usr/kesk receives common.ini below, and rec receives the recording when setup.record is set.
  test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk' '" + run.root + "/rec'");
  std::string path;
  if (!setup.movie.empty()) {
    path = movies + "/" + base_name(setup.movie);
    test_run("cp '" + setup.movie + "' '" + path + "'");
  }
  // Written even when the script is empty, so KESK_INPUT always names an existing file.
  std::ofstream(run.root + "/input") << setup.input;
  if (!setup.settings.empty()) std::ofstream(run.root + "/usr/kesk/common.ini") << setup.settings;

  const std::string pictures = player_pictures_dir();
  const std::string player = std::string(KESK_BUILD_DIR) + "/quellix";
  const std::string out_path = run.root + "/output";
  const std::string record = setup.record ? " KESK_RECORD='" + run.root + "/rec'" : "";
  // The shell cds into the pictures folder and execs env, which execs the player, so output goes
  // to the output file; setup.env is left unquoted so it can hold several NAME=value words.
  const std::string command = "cd '" + pictures + "' && exec env KESK_ROOT='" + run.root + "'" + record +
                              " KESK_INPUT='" + run.root + "/input' " + setup.env + " '" + player + "'" +
                              (path.empty() ? "" : " '" + path + "'") + " >'" + out_path + "' 2>&1";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new process group whose id is the child's pid, so kill(-pid) below reaches the shell and
  // everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const double start = now_s();
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) {
    posix_spawnattr_destroy(&attr);
    ADD_FAILURE() << "cannot start " << player;
    return run;
  }
  posix_spawnattr_destroy(&attr);
  int status = 0;
  // Polls without blocking every 20 ms, so the watchdog can be checked between polls.
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (now_s() - start > setup.watchdog_s) {
      // The stacks are taken before the kill, while the hung threads still exist.
      run.threads = thread_stacks(pid);
      kill(-pid, SIGKILL);
      // Reaps the killed child so no zombie is left.
      waitpid(pid, &status, 0);
      // 124 is the status timeout(1) uses; it is kept by the check after the loop.
      run.status = 124;
      break;
    }
    usleep(20000);
  }
  run.seconds = now_s() - start;
  // Like a shell's $?: a normal exit gives its code, and a death by signal 11 gives 139.
  if (run.status != 124) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = read_file(out_path);
  std::string error;
  // A recording that cannot be read adds a failure but the run is still returned.
  if (setup.record) {
    EXPECT_TRUE(read_recording(run.root + "/rec", run.rec, &error)) << error;
  }
  return run;
}

// Marks are tried in list order, so the first listed kind found wins, not the earliest in the
// text; the whole line holding the mark is returned.
std::string sanitizer_report(const std::string& output) {
  static const char* const marks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                                      "ERROR: ThreadSanitizer", "runtime error:"};
  for (const char* mark : marks) {
    const size_t at = output.find(mark);
    if (at == std::string::npos) continue;
    const size_t begin = output.rfind('\n', at);
    const size_t end = output.find('\n', at);
    // begin is the character after the preceding newline (0 when there is none) and the length
    // runs up to the next newline, or to the end.
    return output.substr(begin == std::string::npos ? 0 : begin + 1,
                         end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
  }
  return {};
}

std::string tail_lines(const std::string& text, int lines) {
  size_t at = text.size();
  // The trailing newline counts as the first hit: for "a\nb\nc\n" and 2 lines the hits are at 5, 3
  // and 1, giving "b\nc\n"; with too few lines the whole text comes back.
  for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

std::string playback_events(const std::string& output) {
  static const struct {
    const char* line;
    char event;
  } marks[] = {{"RTC open ==", 'P'},          {"media play initialize error", 'R'}, {"EVENT_QUIT_PLAY occur", 'Q'},
               {"rtc close", 'T'},            {"SDL_QUIT signal occur", 'S'}};
  std::string events;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    for (const auto& m : marks)
      if (line == m.line) events += m.event;
  return events;
}

std::string check_one_end_per_movie(const std::string& events) {
  // A movie that opened is followed by its EVENT_QUIT_PLAY and its
  // teardown, in that order, before anything else opens; only the SDL
  // quit may take the place of the EVENT_QUIT_PLAY, and then nothing opens
  // after it.
  bool open = false, quit_seen = false, sdl_quit = false;
  // For "PQTPST" the first movie ends by Q then T, the second by S then T, and the result is
  // empty; "PTQ" fails at the T.
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string at = " at event " + std::to_string(i) + " of " + events;
    switch (events[i]) {
      case 'P':
        if (open) return "a movie opened while another was open" + at;
        if (sdl_quit) return "a movie opened after the SDL quit" + at;
        open = true;
        // Reset for each movie, so a Q belongs only to the movie open at that moment.
        quit_seen = false;
        break;
      case 'R':
        if (open) return "a refusal while a movie was open" + at;
        break;
      case 'Q':
        if (!open || quit_seen) return "EVENT_QUIT_PLAY with no movie to end" + at;
        quit_seen = true;
        break;
      case 'T':
        if (!open) return "a teardown with no movie open" + at;
        // Once S has been seen it stays set, so every later teardown is accepted without a Q.
        if (!quit_seen && !sdl_quit) return "a teardown without EVENT_QUIT_PLAY or the SDL quit" + at;
        open = false;
        break;
      case 'S':
        sdl_quit = true;
        break;
    }
  }
  // An open movie at the end means a P had no T, even when an S came.
  if (open) return "a movie was never torn down: " + events;
  return {};
}

// Power lost or the player killed while it writes what it keeps: the
// settings ("/usr/kesk/common.ini") and the resume record
// ("/usr/kesk/movie.ini") are always the previous file or the new one,
// whole, never a mix or a stub.
//
// Three ways in: a process that writes the file through the INI library
// over and over, killed at random moments (the write itself); the real
// player killed at random moments around its shutdown (where it writes);
// and the order in which the player's shutdown reaches the disk, which is
// what a power loss keeps: the new file's bytes must be on the disk before
// the name points at them.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "platform/inistore.h"
#include "tests/robust/robust_player.h"
#include "tests/support/media.h"

namespace {

// One file the player keeps: its console path, and a writer of one
// generation of its contents through the INI library (generation 0 is
// what lies there before). The tests open it where it lies under their
// console root: the library takes such paths as they are, and the root of
// a process is fixed at its first use.
struct KeptFile {
  const char* path;
  void (*write)(int generation);
  // The generation a read-back file holds, or -1 when it is none of them.
  int (*generation)();
};

// Enough keys that the write takes a while and a kill lands inside it.
constexpr int kPadding = 400;

void write_settings(int g) {
  INI_WriteInt("sound", "volume", g % 11 * 10);
  INI_WriteInt("video", "speed", g % 3);
  for (int i = 0; i < kPadding; ++i) INI_WriteInt("pad", ("k" + std::to_string(i)).c_str(), g);
  INI_WriteInt("check", "generation", g);
}

int settings_generation() {
  const int g = INI_ReadInt("check", "generation", -1);
  if (g < 0 || INI_ReadInt("sound", "volume", -1) != g % 11 * 10 || INI_ReadInt("video", "speed", -1) != g % 3)
    return -1;
  for (int i = 0; i < kPadding; ++i)
    if (INI_ReadInt("pad", ("k" + std::to_string(i)).c_str(), -1) != g) return -1;
  return g;
}

void write_resume(int g) {
  INI_WriteFloat("resume", "time", 754.3f + float(g));
  INI_WriteText("resume", "path", ("/mnt/sd/movies/" + std::to_string(g)).c_str());
  INI_WriteText("resume", "file", ("b" + std::to_string(g) + ".avi").c_str());
  for (int i = 0; i < kPadding; ++i) INI_WriteText("pad", ("k" + std::to_string(i)).c_str(), std::to_string(g).c_str());
  INI_WriteInt("check", "generation", g);
}

int resume_generation() {
  const int g = INI_ReadInt("check", "generation", -1);
  if (g < 0 || INI_ReadFloat("resume", "time", -1) != 754.3f + float(g) ||
      std::string(INI_ReadText("resume", "path", "")) != "/mnt/sd/movies/" + std::to_string(g) ||
      std::string(INI_ReadText("resume", "file", "")) != "b" + std::to_string(g) + ".avi")
    return -1;
  for (int i = 0; i < kPadding; ++i)
    if (std::string(INI_ReadText("pad", ("k" + std::to_string(i)).c_str(), "")) != std::to_string(g)) return -1;
  return g;
}

const KeptFile kKept[] = {
    {"/usr/kesk/common.ini", write_settings, settings_generation},
    {"/usr/kesk/movie.ini", write_resume, resume_generation},
};

// The generation the file `real` holds, read as the player reads it; -1
// when it is damaged or missing.
int stored_generation(const KeptFile& kept, const std::string& real) {
  if (!INI_Open(real.c_str())) return -1;
  const int g = kept.generation();
  INI_Close();
  return g;
}

class KilledWriter : public testing::TestWithParam<size_t> {};

TEST_P(KilledWriter, LeavesThePreviousOrTheNewFile) {
  const KeptFile& kept = kKept[GetParam()];
  const std::string root = test_temp_dir("power-loss");
  const std::string real = root + kept.path;
  ASSERT_EQ(test_run("mkdir -p '" + root + "/usr/kesk'"), 0);
  ASSERT_TRUE(INI_Open(real.c_str()));
  kept.write(0);
  ASSERT_TRUE(INI_Close());
  ASSERT_EQ(stored_generation(kept, real), 0);

  // How long one write takes here (sanitizers and a busy machine slow it
  // many times over), so that the kills land within the first few writes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(INI_Open(real.c_str()));
    kept.write(0);
    ASSERT_TRUE(INI_Close());
  }
  const auto us_since = [](std::chrono::steady_clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t).count());
  };
  const long write_us = us_since(start) / 3;

  std::mt19937 rng(unsigned(GetParam()) + 7);
  int last = 0;
  for (int round = 1; round <= 60; ++round) {
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writes the next generations until killed; tells the parent each
      // one that is complete, so that it knows which may lie there.
      close(pipe_fd[0]);
      for (int g = last + 1;; ++g) {
        if (!INI_Open(real.c_str())) _exit(2);
        kept.write(g);
        if (!INI_Close()) _exit(3);
        if (write(pipe_fd[1], &g, sizeof g) != sizeof g) _exit(4);
      }
    }
    close(pipe_fd[1]);
    // The kill is timed from the round's first complete write: timed from
    // the fork, a busy machine would often kill the writer before it had
    // begun. From then on the writer spends nearly all its time writing,
    // so a kill at a random moment of its next few writes lands inside one.
    int done = last, g;
    const bool wrote = read(pipe_fd[0], &done, sizeof done) == sizeof done;
    if (wrote) usleep(useconds_t(rng() % unsigned(4 * write_us + 1000)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(pipe_fd[0], &g, sizeof g) == sizeof g) done = g;
    close(pipe_fd[0]);
    ASSERT_TRUE(wrote && WIFSIGNALED(status)) << "the writer failed by itself: " << WEXITSTATUS(status);

    // The last generation it reported is in place, or the next one when
    // the kill came between that one's rename and its report.
    const int found = stored_generation(kept, real);
    ASSERT_TRUE(found == done || found == done + 1)
        << "round " << round << ": the file holds generation " << found << ", written were " << done
        << " (and maybe " << done + 1 << ")\n"
        << read_file(real).substr(0, 400);
    last = found;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, KilledWriter, testing::Range(size_t(0), sizeof kKept / sizeof kKept[0]),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return info.param == 0 ? std::string("Settings") : std::string("ResumeRecord");
                         });

// The player stores the settings when it leaves, and (button 9 on the
// playback screen) the resume record. Killed at any moment of its run, the
// files it leaves read back as before or as it meant to write them.
TEST(KilledPlayer, LeavesSettingsAndResumeRecordWhole) {
  const std::string movie = test_media("robust-xvid-mp3-1.5s-160x120.avi");
  ASSERT_FALSE(movie.empty());
  const std::string old_settings = "[sound]\nvolume = 30\n\n[video]\nspeed = 1\n";
  const std::string old_resume = "[resume]\ntime = 12.5\npath = /mnt/sd/old\nfile = old.avi\n";
  // Volume up twice, then leave with button 9 while the movie plays.
  const std::string input = "400 press 16\n420 release 16\n450 press 16\n470 release 16\n700 press 9\n720 release 9\n";

  // Unkilled once, to learn what it writes and when it is gone.
  PlayerSetup setup;
  setup.tag = "power-player";
  setup.movie = movie;
  setup.input = input;
  setup.settings = old_settings;
  setup.record = false;
  const PlayerRun whole = run_player(setup);
  ASSERT_EQ(whole.status, 1) << tail_lines(whole.output, 20);
  const std::string new_settings = read_file(whole.root + "/usr/kesk/common.ini");
  ASSERT_TRUE(INI_Open((whole.root + "/usr/kesk/common.ini").c_str()));
  EXPECT_EQ(INI_ReadInt("sound", "volume", -1), 50);
  EXPECT_EQ(INI_ReadInt("video", "speed", -1), 1);
  INI_Close();

  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    const std::string root = test_temp_dir("power-player");
    test_run("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd/movies'");
    std::ofstream(root + "/usr/kesk/common.ini") << old_settings;
    std::ofstream(root + "/usr/kesk/movie.ini") << old_resume;
    std::ofstream(root + "/input") << input;
    test_run("cp '" + movie + "' '" + root + "/mnt/sd/movies/'");
    // Killed at a moment spread over the end of its run, where the writes are.
    const int kill_ms = int(whole.seconds * 1000 * (0.6 + 0.45 * (rng() % 1000) / 1000.0));
    const std::string command = "cd '" + player_pictures_dir() + "' && KESK_ROOT='" + root + "' KESK_INPUT='" + root +
                                "/input' timeout -s KILL " + std::to_string(kill_ms / 1000.0) + " '" +
                                KESK_BUILD_DIR + "/quellix' '" + root + "/mnt/sd/movies/" +
                                movie.substr(movie.rfind('/') + 1) + "' >/dev/null 2>&1";
    test_run(command);
    const std::string settings = read_file(root + "/usr/kesk/common.ini");
    EXPECT_TRUE(settings == old_settings || settings == new_settings)
        << "killed at " << kill_ms << " ms, the settings read:\n" << settings;
    const std::string resume = read_file(root + "/usr/kesk/movie.ini");
    ASSERT_TRUE(INI_Open((root + "/usr/kesk/movie.ini").c_str()));
    const bool readable = INI_ReadFloat("resume", "time", -1) >= 0 && *INI_ReadText("resume", "path", "") &&
                          *INI_ReadText("resume", "file", "");
    INI_Close();
    EXPECT_TRUE(resume == old_resume || readable) << "killed at " << kill_ms << " ms, the record reads:\n" << resume;
    if (!HasFailure()) test_run("rm -rf '" + root + "'");
  }
}

// What a power loss keeps is what reached the disk, in the order it did:
// the new settings must be written and flushed under another name before
// they are renamed over the old file, and the folder flushed after.
TEST(PowerLoss, SettingsReachTheDiskBeforeTheyReplaceTheOldFile) {
  const std::string movie = test_media("robust-xvid-mp3-1.5s-160x120.avi");
  ASSERT_FALSE(movie.empty());
  const std::string root = test_temp_dir("power-order");
  test_run("mkdir -p '" + root + "/usr/kesk' '" + root + "/mnt/sd/movies'");
  std::ofstream(root + "/usr/kesk/common.ini") << "[sound]\nvolume = 30\n";
  std::ofstream(root + "/input") << "300 press 16\n320 release 16\n500 quit\n";
  test_run("cp '" + movie + "' '" + root + "/mnt/sd/movies/'");
  // The player under strace, following the calls that reach files.
  const std::string trace = root + "/trace";
  const int status = test_run("cd '" + player_pictures_dir() + "' && KESK_ROOT='" + root + "' KESK_INPUT='" + root +
                              "/input' timeout -s KILL 60 strace -f -qq -s 48 -o '" + trace +
                              "' -e trace=openat,write,fsync,fdatasync,rename,renameat,renameat2 '" + KESK_BUILD_DIR +
                              "/quellix' '" + root + "/mnt/sd/movies/" + movie.substr(movie.rfind('/') + 1) +
                              "' >/dev/null 2>&1");
  ASSERT_EQ(status, 1);
  const std::string calls = read_file(trace);

  // The aside file and its descriptor; its write, its flush, its rename
  // over common.ini; a flush (of the folder) after that.
  const std::string real = root + "/usr/kesk/common.ini";
  const size_t opened = calls.find("\"" + real + ".");
  ASSERT_NE(opened, std::string::npos) << "no aside file was opened:\n" << calls.substr(0, 3000);
  const size_t name_end = calls.find('"', opened + 1);
  const size_t line_end = calls.find('\n', opened);
  const size_t equals = calls.rfind("= ", line_end);
  ASSERT_TRUE(name_end < line_end && equals != std::string::npos && equals > opened) << calls.substr(opened, 200);
  const std::string aside = calls.substr(opened + 1, name_end - opened - 1);
  const std::string fd = std::to_string(atoi(calls.c_str() + equals + 2));
  const size_t wrote = calls.find("write(" + fd + ", \"[sound]", opened);
  const size_t flushed = calls.find("fsync(" + fd + ")", opened);
  size_t renamed = std::string::npos;
  for (const char* call : {"rename(\"", "renameat(AT_FDCWD, \"", "renameat2(AT_FDCWD, \""}) {
    const size_t at = calls.find(call + aside + "\"", opened);
    if (at < renamed) renamed = at;
  }
  ASSERT_NE(wrote, std::string::npos) << "the settings were not written to " << aside;
  ASSERT_NE(flushed, std::string::npos) << "the aside file was never flushed";
  ASSERT_NE(renamed, std::string::npos) << "the aside file was never renamed into place";
  EXPECT_LT(wrote, flushed);
  EXPECT_LT(flushed, renamed);
  EXPECT_NE(calls.find("fsync(", renamed), std::string::npos) << "the folder was not flushed after the rename";
  ASSERT_TRUE(INI_Open(real.c_str()));
  EXPECT_EQ(INI_ReadInt("sound", "volume", -1), 40);
  INI_Close();
}

}  // namespace

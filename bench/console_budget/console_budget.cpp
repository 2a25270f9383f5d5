// The console's budget, counted: the instructions the player's own code runs
// per second of movie, counted by callgrind, beside the instructions of the
// sound decoding it cannot avoid (the same packets through the same library
// in a minimal loop), and as a share of the console's 200 MHz main core.
// Also per second of the browser standing idle, and for listing a folder
// of 1,000 movies.
//
// The player runs whole (build/quellix, headless) under valgrind, with the
// decoder core acknowledging frames instead of decoding them
// (KESK_HOST_NO_DECODE=1): the console's second core decodes the pictures,
// and valgrind cannot load libavcodec. Instructions of the host console's
// stand-ins (platform/host/ and the libraries only they use) are counted
// apart. Times on a shared PC drift; counted instructions do not, but the
// player's pacing still follows the wall clock, so that its polling loops
// run as often as they would.
//
//   bench_console_budget [mp3 pcm ima vorbis idle listing]   (all by default)
//
// Exits 1, printing no figure, when it cannot measure (valgrind missing, a
// run that crashed or never reached what is measured).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/console_budget/callgrind_profile.h"
#include "bench/console_budget/decode_loops.h"
#include "bench/support/bench_support.h"

namespace {

constexpr double kConsoleHz = 200e6;  // the main core, taken at one instruction a cycle
constexpr double kGoalRatio = 1.15, kGoalMp3Share = 12.0, kGoalIdleShare = 0.5, kGoalListingMs = 50.0;
constexpr int kListingEntries = 1000;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  while (lines-- > 0 && at > 0) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at == 0 ? 0 : at + 1);
}

[[noreturn]] void cannot_measure(const std::string& why) {
  fflush(stdout);
  fprintf(stderr, "bench_console_budget: cannot measure: %s\n", why.c_str());
  exit(1);
}

// One profile part of a run: the costs up to a dump, and when it was written.
struct Part {
  std::string path, trigger;
  double written = 0;  // seconds, from the file's modification time
};

// Runs `command` under callgrind in build/ and returns its profile parts in
// the order written; fails loudly when the run crashed.
std::vector<Part> callgrind_run(const std::string& tag, const std::string& env, const std::string& options,
                                const std::string& command) {
  const std::string dir = std::string(KESK_BUILD_DIR) + "/scratch/console-budget/" + tag;
  bench_capture("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir));
  const std::string log = dir + "/run.log";
  const std::string line = "cd " + quote(KESK_BUILD_DIR) + " && env " + env +
                           " timeout 900 valgrind --tool=callgrind --callgrind-out-file=" + quote(dir + "/cg.out") +
                           " " + options + " " + command + " > " + quote(log) + " 2>&1";
  fflush(stdout);
  const int status = system(line.c_str());
  const std::string out = read_file(log);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 126 ||
      WEXITSTATUS(status) == 127 || out.find("Process terminating with default action") != std::string::npos ||
      out.find("valgrind: ") != std::string::npos)
    cannot_measure("the run of " + tag + " failed (" + log + "):\n" + tail(out, 12));
  std::vector<std::pair<int, Part>> parts;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind("cg.out", 0) != 0) continue;
    Part p;
    p.path = dir + "/" + name;
    struct stat st;
    if (stat(p.path.c_str(), &st) == 0) p.written = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    std::ifstream in(p.path);
    std::string l;
    while (std::getline(in, l) && l.rfind("desc: Trigger:", 0) != 0) {
    }
    p.trigger = l.size() > 15 ? l.substr(15) : "";
    // cg.out.1, cg.out.2, ... then cg.out at the end of the program.
    const int number = name == "cg.out" ? 1 << 30 : atoi(name.c_str() + 7);
    parts.emplace_back(number, p);
  }
  if (d) closedir(d);
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Part> out_parts;
  for (auto& [n, p] : parts) out_parts.push_back(p);
  if (out_parts.empty()) cannot_measure("the run of " + tag + " wrote no profile (" + log + ")");
  return out_parts;
}

CallgrindProfile read_part(const Part& part) {
  CallgrindProfile p;
  std::string error;
  if (!callgrind_read(part.path, &p, &error)) cannot_measure(error);
  callgrind_attribute(&p);
  return p;
}

// The part that ends at a dump of `last` right after the one ending at a
// dump of `first` (the window between the two).
size_t window(const std::vector<Part>& parts, const std::string& first, const std::string& last, const std::string& tag) {
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i - 1].trigger.find(first) != std::string::npos && parts[i].trigger.find(last) != std::string::npos)
      return i;
  std::string seen;
  for (const Part& p : parts) seen += "\n  " + p.trigger;
  cannot_measure("the run of " + tag + " never went from " + first + " to " + last + "; its profile parts:" + seen);
}

std::string player_command() { return quote(std::string(KESK_BUILD_DIR) + "/quellix"); }

// The environment of a headless, unrecorded player with its own console
// root, the decoder core acknowledging frames, and a fixed locale.
std::string player_env(const std::string& tag) {
  bench_console_root("console-budget-" + tag + "-root");
  return "-u DISPLAY -u WAYLAND_DISPLAY -u KESK_RECORD -u KESK_INPUT KESK_HOST_NO_DECODE=1 LC_ALL=C.UTF-8 KESK_ROOT=" +
         quote(getenv("KESK_ROOT"));
}

struct Figure {
  std::string name;
  CallgrindProfile profile;
  CallgrindSplit split;
  double seconds = 0;       // of movie or of idle time measured
  double wall = 0;          // seconds the window took
  uint64_t decoding = 0;    // instructions of the minimal decoding loop
  bool movie = false, listing = false, idle = false;
  uint64_t idle_passes = 0;
};

double per_second(uint64_t instructions, double seconds) { return seconds > 0 ? double(instructions) / seconds : 0; }
double share(double per_s) { return per_s / kConsoleHz * 100; }

Figure measure_movie(const std::string& kind, const std::string& label) {
  const std::string medium = "budget_xvid_" + kind + "_10s.avi";
  const std::string movie = bench_media(medium);
  if (movie.empty()) cannot_measure("the medium " + medium + " could not be made (ffmpeg missing?)");
  Figure f;
  f.name = label;
  f.movie = true;

  // The unavoidable work: the same packets through the same library.
  DecodeResult length;
  if (budget_decode(kind.c_str(), movie.c_str(), &length) != 0) cannot_measure("the sound of " + movie + " did not decode");
  f.seconds = double(length.frames) / double(length.rate);
  if (kind != "pcm") {
    const std::vector<Part> parts =
        callgrind_run("decode-" + kind, "LC_ALL=C.UTF-8", "--collect-atstart=no --toggle-collect=budget_decode_loop",
                      quote(self_path()) + " --decode " + kind + " " + quote(movie));
    const CallgrindProfile p = read_part(parts.back());
    if (p.total == 0) cannot_measure("the decoding loop of " + kind + " counted nothing");
    f.decoding = p.total;
  }

  // The player, from the start of its audio thread to the end of the movie.
  const std::vector<Part> parts = callgrind_run(kind, player_env(kind),
                                                "--dump-before='audio_thread*' --dump-before='exit_media_play*'",
                                                player_command() + " " + quote(movie));
  const size_t w = window(parts, "audio_thread", "exit_media_play", kind);
  f.profile = read_part(parts[w]);
  f.split = callgrind_split(f.profile);
  f.wall = parts[w].written - parts[w - 1].written;
  return f;
}

// Scripted input for the browser: a line an event, in console milliseconds.
std::string input_file(const std::string& tag, const std::string& events) {
  const std::string path = std::string(KESK_BUILD_DIR) + "/scratch/console-budget/" + tag + ".input";
  bench_capture("mkdir -p " + quote(std::string(KESK_BUILD_DIR) + "/scratch/console-budget"));
  FILE* f = fopen(path.c_str(), "w");
  if (!f) cannot_measure("cannot write " + path);
  fputs(events.c_str(), f);
  fclose(f);
  return path;
}

// The browser on its start screen with nothing pressed: the window lies
// between two presses of a button the browser does nothing with (12) ten
// seconds apart.
Figure measure_idle() {
  Figure f;
  f.name = "browser idle";
  f.idle = true;
  const std::string input =
      input_file("idle", "8000 press 12\n8000 release 12\n18000 press 12\n18000 release 12\n19000 quit\n");
  const std::vector<Part> parts = callgrind_run("idle", player_env("idle") + " KESK_INPUT=" + quote(input),
                                                "--dump-before='FileView_OnJoystickDown*'", player_command());
  const size_t w = window(parts, "FileView_OnJoystickDown", "FileView_OnJoystickDown", "idle");
  f.profile = read_part(parts[w]);
  f.split = callgrind_split(f.profile);
  f.wall = f.seconds = parts[w].written - parts[w - 1].written;
  f.idle_passes = callgrind_calls_of(f.profile, "OnIdle");
  if (f.seconds < 5) cannot_measure("the idle browser's window lasted only " + std::to_string(f.seconds) + " s");
  return f;
}

// Opening the SD card's root, which holds 1,000 movies: the handling of the
// press, from the listing to the first page drawn.
Figure measure_listing() {
  Figure f;
  f.name = "listing 1,000 movies";
  f.listing = true;
  const std::string env = player_env("listing");
  const std::string sd = std::string(getenv("KESK_ROOT")) + "/mnt/sd";
  bench_capture("rm -rf " + quote(sd) + " && mkdir -p " + quote(sd));
  // Names as people keep them: a title, a year or an episode, mixed case.
  static const char* const words[] = {"The", "Night", "Summer", "Blue", "River", "Ghost", "Last", "City",
                                      "of",  "Dreams", "Road",  "Winter", "Star", "Little", "Red", "House"};
  for (int i = 0; i < kListingEntries; ++i) {
    char name[160];
    const unsigned h = unsigned(i) * 2654435761u;
    if (i % 3 == 0)
      snprintf(name, sizeof name, "%s %s %s (%d).avi", words[h % 16], words[(h >> 4) % 16], words[(h >> 8) % 16],
               1970 + int(h >> 20) % 50);
    else
      snprintf(name, sizeof name, "%s_%s.S%02dE%02d.XviD-%03d.avi", words[(h >> 12) % 16], words[(h >> 16) % 16],
               1 + i % 9, 1 + i % 24, i);
    const std::string path = sd + "/" + name;
    FILE* file = fopen(path.c_str(), "w");
    if (!file) cannot_measure("cannot write " + path);
    fclose(file);
  }
  const std::string input = input_file("listing", "8000 press 13\n8000 release 13\n10000 quit\n");
  // From the handling of the press to that of the release, which waits
  // behind it in the queue (a function's end is no trigger: callgrind
  // misses the returns of tail calls).
  const std::vector<Part> parts =
      callgrind_run("listing", env + " KESK_INPUT=" + quote(input),
                    "--dump-before='FileView_OnMoveSub_Execute*' --dump-before='FileEvnetLoop*'", player_command());
  const size_t w = window(parts, "FileView_OnMoveSub_Execute", "FileEvnetLoop", "listing");
  f.profile = read_part(parts[w]);
  f.split = callgrind_split(f.profile);
  f.wall = parts[w].written - parts[w - 1].written;
  if (callgrind_calls_of(f.profile, "GetDirInfo") == 0) cannot_measure("the listing run never listed the folder");
  return f;
}

std::string millions(double n) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f M", n / 1e6);
  return buf;
}

void print_functions(const std::vector<CallgrindItem>& functions, size_t count, double scale) {
  for (size_t i = 0; i < functions.size() && i < count; ++i) {
    std::string what = functions[i].what;
    if (what.size() > 110) what = what.substr(0, 107) + "...";
    printf("    %12s  %8.0f  %s\n", millions(double(functions[i].instructions) * scale).c_str(),
           double(functions[i].calls) * scale, what.c_str());
  }
}

void print_details(const Figure& f) {
  printf("\n%s: the player's own instructions%s\n", f.name.c_str(),
         f.movie ? " per second of movie" : f.idle ? " per second" : "");
  const double scale = f.listing ? 1.0 : 1.0 / f.seconds;
  printf("  by library:\n");
  const auto libraries = callgrind_player_libraries(f.profile);
  for (size_t i = 0; i < libraries.size() && i < 8; ++i)
    printf("    %12s  %s\n", millions(double(libraries[i].instructions) * scale).c_str(), libraries[i].what.c_str());
  printf("  by function (calls%s):\n", f.listing ? "" : " per second");
  print_functions(callgrind_player_functions(f.profile), 14, scale);
  printf("  the stand-ins' largest, apart:\n");
  print_functions(callgrind_stand_in_functions(f.profile), 4, scale);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !strcmp(argv[1], "--decode")) {
    DecodeResult r;
    return budget_decode(argv[2], argv[3], &r);
  }
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) wanted.push_back(argv[i]);
  auto want = [&](const char* c) { return wanted.empty() || std::find(wanted.begin(), wanted.end(), c) != wanted.end(); };
  for (const std::string& w : wanted)
    if (w != "mp3" && w != "pcm" && w != "ima" && w != "vorbis" && w != "idle" && w != "listing") {
      fprintf(stderr, "usage: bench_console_budget [mp3 pcm ima vorbis idle listing]\n");
      return 2;
    }
  if (bench_capture("valgrind --version 2>/dev/null").rfind("valgrind-", 0) != 0)
    cannot_measure("valgrind is missing (tools/install-deps.sh installs it)");
  if (access((std::string(KESK_BUILD_DIR) + "/quellix").c_str(), X_OK) != 0)
    cannot_measure(std::string(KESK_BUILD_DIR) + "/quellix is not built");

  std::vector<Figure> figures;
  static const struct {
    const char* kind;
    const char* label;
  } movies[] = {{"mp3", "XVID + MP3 128k"}, {"pcm", "XVID + PCM 16-bit"}, {"ima", "XVID + IMA ADPCM"},
                {"vorbis", "XVID + Vorbis q4"}};
  for (const auto& m : movies)
    if (want(m.kind)) {
      printf("counting %s ...\n", m.label);
      figures.push_back(measure_movie(m.kind, m.label));
    }
  if (want("idle")) {
    printf("counting the idle browser ...\n");
    figures.push_back(measure_idle());
  }
  if (want("listing")) {
    printf("counting the listing ...\n");
    figures.push_back(measure_listing());
  }

  printf("\nconsole_budget: instructions counted by callgrind (the PC's instruction set), the player whole and\n"
         "headless with the decoder core acknowledging frames; 10 s movies of 320x240 XVID at 25 fps, 44.1 kHz\n"
         "stereo sound. The console's main core is taken as 200 MHz at one instruction a cycle: every share of\n"
         "it below is a LOWER BOUND of the real share (an ARM920T takes more than one cycle for many\n"
         "instructions), and the kernel's work in system calls is not counted at all. \"player\" is everything\n"
         "but the host console's stand-ins, which are printed apart.\n\n");
  printf("%-22s %12s %12s %7s %10s %13s %9s\n", "", "player/s", "decoding/s", "ratio", "% of core", "stand-ins/s",
         "wall s");
  bool all_met = true;
  std::vector<std::string> goals;
  auto goal = [&](bool met, const std::string& text) {
    all_met = all_met && met;
    goals.push_back(std::string(met ? "  met      " : "  NOT MET  ") + text);
  };
  for (const Figure& f : figures) {
    char line[256];
    if (f.listing) {
      const double ms = double(f.split.player) / kConsoleHz * 1000;
      printf("%-22s %12s %12s %7s %8.1f ms %13s %9.2f\n", f.name.c_str(), millions(double(f.split.player)).c_str(), "-",
             "-", ms, millions(double(f.split.stand_ins)).c_str(), f.wall);
      snprintf(line, sizeof line, "listing 1,000 movies under %.0f ms of the core: %.1f ms", kGoalListingMs, ms);
      goal(ms < kGoalListingMs, line);
      continue;
    }
    const double player = per_second(f.split.player, f.seconds), decoding = per_second(f.decoding, f.seconds);
    const double ratio = f.decoding ? player / decoding : 0;
    char ratio_text[16] = "-";
    if (f.decoding) snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
    printf("%-22s %12s %12s %7s %9.2f%% %13s %9.2f\n", f.name.c_str(), millions(player).c_str(),
           f.decoding ? millions(decoding).c_str() : "-", ratio_text, share(player),
           millions(per_second(f.split.stand_ins, f.seconds)).c_str(), f.wall);
    if (f.name.find("MP3") != std::string::npos || f.name.find("Vorbis") != std::string::npos) {
      snprintf(line, sizeof line, "%s: the player at most %.2f times its sound decoding: %.3f", f.name.c_str(),
               kGoalRatio, ratio);
      goal(ratio <= kGoalRatio, line);
    }
    if (f.name.find("MP3") != std::string::npos) {
      snprintf(line, sizeof line, "%s: the whole player under %.0f %% of the core: %.2f %%", f.name.c_str(),
               kGoalMp3Share, share(player));
      goal(share(player) < kGoalMp3Share, line);
    }
    if (f.idle) {
      snprintf(line, sizeof line, "browser idle under %.1f %% of the core: %.3f %%", kGoalIdleShare, share(player));
      goal(share(player) < kGoalIdleShare, line);
    }
  }
  printf("\n(per second: of movie for the movies, counted from the start of the sound to the end of the movie;\n"
         "of the window for the idle browser. \"wall s\": how long the counted window took under valgrind, which\n"
         "must keep real time for the polling loops to run as often as on the console.)\n");
  for (const Figure& f : figures) {
    if (f.movie && f.wall > f.seconds * 1.1 + 1.5)
      printf("WARNING: %s took %.1f s for %.1f s of movie under valgrind: its polling was counted short\n",
             f.name.c_str(), f.wall, f.seconds);
    if (f.idle)
      printf("idle browser: %.1f passes of the event loop a second\n", double(f.idle_passes) / f.seconds);
  }
  printf("\ngoals:\n");
  for (const std::string& g : goals) printf("%s\n", g.c_str());
  if (!goals.empty()) printf("%s\n", all_met ? "all goals met" : "goals NOT met");
  for (const Figure& f : figures) print_details(f);
  printf("\nprofiles: %s/scratch/console-budget/*/cg.out.* (callgrind_annotate FILE)\n", KESK_BUILD_DIR);
  return 0;
}

// Reading a subtitle file of the common "-->" form (10,000 entries of one
// or two lines, some with markup), beside ffmpeg reading and decoding the
// same file in the same run:
//   ffmpeg -i same.srt -map 0 -c:s ass -f null -
// (without an encoder for its stream the null output refuses the file).
// Our reader is timed twice: inside this process, and as a process of its
// own that starts, reads the file and ends, as ffmpeg does.
//
//   bench_subtitles [entries] [runs]      (default 10000 and 9)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "bench/support/bench_support.h"
#include "subtitles/subreader.h"

namespace {

// The children's figures only grow, covering the waited-for children, so run_process takes the
// difference around one command.
double children_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// For an even count the upper middle is taken: four values give index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Formats milliseconds as HH:MM:SS,mmm; 3723004 gives 01:02:03,004.
std::string clock_time(int ms) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// A fixed seed makes the same file every run. Entries start at 1500 ms and last 900 to 3899 ms.
// Bit 0x100 of the generator picks the italic markup line and bit 0x200 adds a second line. A gap
// of 40 to 839 ms follows each entry.
bool write_file(const std::string& path, int entries) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  unsigned x = 2024;
  int ms = 1500;
  for (int i = 0; i < entries; ++i) {
    x = x * 1103515245u + 12345u;
    const int length = 900 + int(x >> 16) % 3000;
    fprintf(f, "%d\n%s --> %s\n", i + 1, clock_time(ms).c_str(), clock_time(ms + length).c_str());
    if (x & 0x100) fprintf(f, "<i>Line %d of the film,</i> said the voice\n", i);
    else fprintf(f, "Line %d of the film, said the voice\n", i);
    if (x & 0x200) fprintf(f, "and another line under it\n");
    fprintf(f, "\n");
    ms += length + 40 + int(x >> 20) % 800;
  }
  return fclose(f) == 0;
}

struct Timing {
  double wall, cpu;
};

// Any nonzero exit ends the whole benchmark with status 1, so a figure is never taken from a
// failed command.
Timing run_process(const std::string& command) {
  const double w = bench_wall_seconds(), c = children_cpu_seconds();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
  return {bench_wall_seconds() - w, children_cpu_seconds() - c};
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode run through `own` below: it reads the file once and exits with 0 only when at
  // least one entry was read.
  if (argc == 3 && strcmp(argv[1], "--read") == 0) {
    SubtitleData* d = sub_read_file(argv[2], 25.0f);
    const int count = d ? d->count : 0;
    sub_free(d);
    return count > 0 ? 0 : 1;
  }
  const int entries = argc > 1 ? atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? atoi(argv[2]) : 9;
  const std::string dir = std::string(KESK_BUILD_DIR) + "/scratch";
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/bench-subtitles-" + std::to_string(getpid()) + ".srt";
  if (!write_file(path, entries)) {
    perror(path.c_str());
    return 1;
  }
  // The size is taken now, because the file is removed before the report.
  struct stat st;
  stat(path.c_str(), &st);

  std::vector<double> in_wall, in_cpu, own_wall, own_cpu, ff_wall, ff_cpu;
  int count = 0;
  // argv[0] runs this same program again in --read mode as a process of its own.
  const std::string own = "'" + std::string(argv[0]) + "' --read '" + path + "'";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c:s ass -f null -";
  BenchProgress progress("subtitles, runs", runs);
  // Each run times the in-process read, then the child reader, then ffmpeg; the progress step
  // comes after all three.
  for (int r = 0; r < runs; ++r, progress.step()) {
    const double w = bench_wall_seconds(), c = bench_process_cpu_seconds();
    SubtitleData* d = sub_read_file(path.c_str(), 25.0f);
    in_wall.push_back(bench_wall_seconds() - w);
    in_cpu.push_back(bench_process_cpu_seconds() - c);
    count = d ? d->count : 0;
    sub_free(d);
    const Timing o = run_process(own), f = run_process(ffmpeg);
    own_wall.push_back(o.wall);
    own_cpu.push_back(o.cpu);
    ff_wall.push_back(f.wall);
    ff_cpu.push_back(f.cpu);
  }
  unlink(path.c_str());
  // Only the last run's count is compared with the number of entries written.
  if (count != entries) {
    fprintf(stderr, "read %d of %d entries\n", count, entries);
    return 1;
  }

  printf("subtitle file: %d entries, %.1f KB, median of %d runs\n", entries, st.st_size / 1024.0, runs);
  printf("  our reader in this process:   %8.2f ms wall %8.2f ms CPU\n", median(in_wall) * 1e3, median(in_cpu) * 1e3);
  printf("  our reader as a process:      %8.2f ms wall %8.2f ms CPU\n", median(own_wall) * 1e3, median(own_cpu) * 1e3);
  printf("  ffmpeg -c:s ass -f null:      %8.2f ms wall %8.2f ms CPU\n", median(ff_wall) * 1e3, median(ff_cpu) * 1e3);
  // Ratios above 1 mean ffmpeg took longer than our reader.
  printf("  ffmpeg / ours, as processes:  %8.2fx wall %8.2fx CPU\n", median(ff_wall) / median(own_wall),
         median(ff_cpu) / median(own_cpu));
  printf("  ffmpeg / ours, in process:    %8.2fx wall %8.2fx CPU\n", median(ff_wall) / median(in_wall),
         median(ff_cpu) / median(in_cpu));
  return 0;
}

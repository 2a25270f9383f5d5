// Listing a folder of 10,000 entries as the browser does (movie filter,
// folders first, each group sorted, kinds decided) beside `ls -U` (unsorted)
// and `ls` (sorted in the same locale) on the same folder in the same run.
// The player lists from inside its running process; ls is a process of its
// own, so its figures are also given less those of starting `true` the same
// way, and in processor time, which a busy machine blurs less.
//
//   bench_browser_listing [entries] [runs]     (default 10000 entries, 21 runs)
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "browser/DirList.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Movies, folders and other files, in no order of their names.
bool make_folder(const std::string& dir, int entries) {
  bench_capture("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  for (int i = 0; i < entries; ++i) {
    char name[64];
    const unsigned n = unsigned(i) * 2654435761u % 1000003u;
    const std::string path = dir + "/";
    if (i % 10 == 0) {
      snprintf(name, sizeof name, "Folder %06u", n);
      if (mkdir((path + name).c_str(), 0755) != 0) return false;
      continue;
    }
    snprintf(name, sizeof name, i % 10 == 1 ? "notes %06u.txt" : i % 2 ? "movie %06u.AVI" : "Movie %06u.avi", n);
    const int fd = open((path + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

double children_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
  double wall = -1, cpu = -1;  // medians, seconds
};

Timing time_command(const std::string& command, int runs) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double t0 = bench_wall_seconds(), c0 = children_cpu_seconds();
    if (system(command.c_str()) != 0) return {};
    wall.push_back(bench_wall_seconds() - t0);
    cpu.push_back(children_cpu_seconds() - c0);
  }
  return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  // As the player: the collation of the environment's locale.
  setlocale(LC_ALL, "");
  const int entries = argc > 1 ? atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? atoi(argv[2]) : 21;
  const std::string dir = std::string(KESK_BUILD_DIR) + "/scratch/bench-browser-listing";
  if (entries < 10 || runs < 1 || !make_folder(dir, entries)) {
    fprintf(stderr, "bench_browser_listing: cannot make the folder %s\n", dir.c_str());
    return 1;
  }

  std::vector<double> wall, cpu;
  int count = 0;
  for (int i = 0; i < runs; ++i) {
    FolderListing l = {};
    const double t0 = bench_wall_seconds(), c0 = bench_process_cpu_seconds();
    count = GetDirInfo(&l, dir.c_str(), 4);
    DeleteDirInfo(&l);
    wall.push_back(bench_wall_seconds() - t0);
    cpu.push_back(bench_process_cpu_seconds() - c0);
  }
  const Timing ls_u = time_command("ls -U '" + dir + "' >/dev/null", runs);
  const Timing ls = time_command("ls '" + dir + "' >/dev/null", runs);
  const Timing start = time_command("true", runs);
  if (count <= 0) {
    fprintf(stderr, "bench_browser_listing: GetDirInfo listed nothing in %s\n", dir.c_str());
    return 1;
  }
  if (ls_u.wall < 0 || ls.wall < 0 || start.wall < 0) {
    fprintf(stderr, "bench_browser_listing: a command failed\n");
    return 1;
  }
  const double ours = median(wall), ours_cpu = median(cpu);
  const double ls_work = ls.wall - start.wall;
  const char* locale = setlocale(LC_COLLATE, nullptr);
  printf("folder of %d entries (%d listed by the movie filter), locale %s, median of %d runs\n", entries, count,
         locale ? locale : "?", runs);
  printf("                         wall ms   processor ms\n");
  printf("  GetDirInfo            %8.2f   %8.2f\n", ours * 1e3, ours_cpu * 1e3);
  printf("  ls -U (unsorted)      %8.2f   %8.2f\n", ls_u.wall * 1e3, ls_u.cpu * 1e3);
  printf("  ls (sorted)           %8.2f   %8.2f\n", ls.wall * 1e3, ls.cpu * 1e3);
  printf("  starting true         %8.2f   %8.2f\n", start.wall * 1e3, start.cpu * 1e3);
  printf("GetDirInfo / ls: %.2fx wall, %.2fx less ls's start, %.2fx processor (target: within 2x)\n", ours / ls.wall,
         ls_work > 0 ? ours / ls_work : 0.0, ls.cpu > 0 ? ours_cpu / ls.cpu : 0.0);
  return 0;
}

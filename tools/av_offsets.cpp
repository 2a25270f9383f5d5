// av_offsets [--plot FILE.png] DIR: for a movie whose picture flashes
// (lower half white) as it beeps, the time of each flash on screen and how
// much later (ms) its beep was heard, then the median and the worst
// offset; with --plot, also a PNG plot of the same figures.
#include <stdio.h>
#include <string.h>

#include "tools/record.h"
#include "tools/sync_plot.h"

int main(int argc, char** argv) {
  const char* plot = nullptr;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "--plot") == 0) {
    plot = argv[arg + 1];
    arg += 2;
  }
  if (argc != arg + 1) {
    fprintf(stderr, "usage: av_offsets [--plot FILE.png] RECORDING_DIR\n");
    return 2;
  }
  Recording rec;
  std::string error;
  if (!read_recording(argv[arg], rec, &error)) {
    fprintf(stderr, "av_offsets: %s\n", error.c_str());
    return 1;
  }
  const SyncFigures f = sync_figures(rec);
  for (const SyncFlash& s : f.flashes) {
    if (s.paired)
      printf("flash %8.0f ms  beep %+6.1f ms\n", s.ms, s.offset);
    else
      printf("flash %8.0f ms  no beep\n", s.ms);
  }
  if (plot) {
    if (!write_png(plot, draw_sync_plot(plan_sync_plot(f)), &error)) {
      fprintf(stderr, "av_offsets: %s\n", error.c_str());
      return 1;
    }
    printf("plot: %s\n", plot);
  }
  if (!f.pairs) {
    printf("no flash with a beep (%zu flashes, %zu beeps)\n", f.flashes.size(), f.beeps);
    return 1;
  }
  printf("pairs %zu  median %+.1f ms  worst %.1f ms\n", f.pairs, f.median, f.worst);
  return 0;
}

// av_offsets DIR: for a movie whose picture flashes (lower half white) as
// it beeps, the time of each flash on screen and how much later (ms) its
// beep was heard, then the median and the worst offset.
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "tools/record.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: av_offsets RECORDING_DIR\n");
    return 2;
  }
  Recording rec;
  std::string error;
  if (!read_recording(argv[1], rec, &error)) {
    fprintf(stderr, "av_offsets: %s\n", error.c_str());
    return 1;
  }
  const std::vector<double> flashes = flash_times(rec), beeps = beep_times(rec);
  std::vector<double> offsets;
  for (double f : flashes) {
    const std::vector<double> one = av_offsets({f}, beeps);
    if (one.empty()) {
      printf("flash %8.0f ms  no beep\n", f);
      continue;
    }
    printf("flash %8.0f ms  beep %+6.1f ms\n", f, one[0]);
    offsets.push_back(one[0]);
  }
  if (offsets.empty()) {
    printf("no flash with a beep (%zu flashes, %zu beeps)\n", flashes.size(), beeps.size());
    return 1;
  }
  std::sort(offsets.begin(), offsets.end());
  double worst = 0;
  for (double o : offsets) worst = std::max(worst, fabs(o));
  printf("pairs %zu  median %+.1f ms  worst %.1f ms\n", offsets.size(), offsets[offsets.size() / 2], worst);
  return 0;
}

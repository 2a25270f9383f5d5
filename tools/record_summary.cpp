// record_summary DIR: one line on what the host console recorded in DIR,
// pictures shown and seconds of sound.
#include <stdio.h>

#include "tools/record.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: record_summary RECORDING_DIR\n");
    return 2;
  }
  Recording rec;
  std::string error;
  if (!read_recording(argv[1], rec, &error)) {
    fprintf(stderr, "record_summary: %s\n", error.c_str());
    return 1;
  }
  printf("%s\n", record_summary_line(rec).c_str());
  return 0;
}

// record_summary [--sheet FILE.png] DIR: one line on what the host console
// recorded in DIR, pictures shown and seconds of sound; with --sheet, also
// a contact sheet of it as PNG (thumbnails over a strip of the sound).
#include <stdio.h>
#include <string.h>

#include "tools/record.h"
#include "tools/sheet.h"

int main(int argc, char** argv) {
  const char* sheet = nullptr;
  int arg = 1;
  if (arg + 1 < argc && strcmp(argv[arg], "--sheet") == 0) {
    sheet = argv[arg + 1];
    arg += 2;
  }
  if (argc != arg + 1) {
    fprintf(stderr, "usage: record_summary [--sheet FILE.png] RECORDING_DIR\n");
    return 2;
  }
  Recording rec;
  std::string error;
  if (!read_recording(argv[arg], rec, &error)) {
    fprintf(stderr, "record_summary: %s\n", error.c_str());
    return 1;
  }
  printf("%s\n", record_summary_line(rec).c_str());
  if (sheet) {
    SheetPlan plan;
    if (!plan_sheet(rec, plan, &error) || !write_png(sheet, draw_sheet(plan), &error)) {
      fprintf(stderr, "record_summary: %s\n", error.c_str());
      return 1;
    }
    printf("contact sheet: %s (%zu pictures)\n", sheet, plan.thumbs.size());
  }
  return 0;
}

/*
 * Records the console display as a numbered series of binary PPM pictures, with an index file
 * lcd.tsv that gets one line per picture. The line holds the console millisecond the picture was
 * shown and the picture's file name. All state sits in one file-level LcdRecord. Calls go open,
 * then any number of pictures, then close. A picture is skipped when it has the same size and
 * bytes as the last one stored.
 */
#include "platform/host/recorder_lcd.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Recording state shared by the three entry points; tsv is null whenever no recording is running.
struct LcdRecord {
  std::string dir;
  FILE* tsv = nullptr;
  unsigned count = 0;           // pictures written, the next file's number
  std::vector<uint8_t> last;    // the last recorded picture, as written
  int last_width = 0, last_height = 0;
};

LcdRecord rec;

// Writes a "P6" header followed by width * height * 3 RGB bytes. False when the file cannot be
// opened, the pixel write falls short or the close fails.
bool write_ppm(const std::string& path, const uint8_t* rgb, int width, int height) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  const size_t bytes = size_t(width) * height * 3;
  bool ok = fwrite(rgb, 1, bytes, f) == bytes;
  // fclose runs even after a short write, so the FILE is always released.
  ok = fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int host_lcd_record_open(const char* dir) {
  // Opening again ends any running recording first, so only one lcd.tsv is open at a time.
  host_lcd_record_close();
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "host recorder: cannot make %s: %s\n", dir, strerror(errno));
    return -1;
  }
  rec.dir = dir;
  std::string path = rec.dir + "/lcd.tsv";
  rec.tsv = fopen(path.c_str(), "w");
  if (!rec.tsv) {
    fprintf(stderr, "host recorder: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  rec.count = 0;
  rec.last.clear();
  rec.last_width = rec.last_height = 0;
  return 0;
}

int host_lcd_record_picture(uint32_t ms, const uint8_t* rgb, int width, int height) {
  if (!rec.tsv) return -1;
  const size_t bytes = size_t(width) * height * 3;
  // After open, last_width is 0, so the first picture of nonzero size is always written.
  if (width == rec.last_width && height == rec.last_height && memcmp(rgb, rec.last.data(), bytes) == 0)
    return 0;
  char name[32];
  // Six digits, zero-padded: count 7 gives lcd-000007.ppm.
  snprintf(name, sizeof name, "lcd-%06u.ppm", rec.count);
  std::string path = rec.dir + "/" + name;
  if (!write_ppm(path, rgb, width, height)) {
    fprintf(stderr, "host recorder: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  // The line goes out at once, so that whoever reads the recording while
  // the player runs (or after it was killed) finds only complete pictures.
  fprintf(rec.tsv, "%u\t%s\n", ms, name);
  if (fflush(rec.tsv) != 0) {
    fprintf(stderr, "host recorder: cannot write %s/lcd.tsv: %s\n", rec.dir.c_str(), strerror(errno));
    return -1;
  }
  // The count and the copy advance only after both writes succeed, so a failed picture is tried
  // again under the same name on the next call.
  ++rec.count;
  rec.last.assign(rgb, rgb + bytes);
  rec.last_width = width;
  rec.last_height = height;
  return 1;
}

void host_lcd_record_close() {
  if (rec.tsv) fclose(rec.tsv);
  rec.tsv = nullptr;
}

/*
 * Helpers the subtitle tests share. entries_of turns the reader's Subtitle arrays into Entry
 * tables that can be compared and printed. make_subs and free_subs build and release such arrays
 * with heap text. write_sub_file stores content in one scratch folder per process, and
 * reset_sub_settings and memory_overlay prepare the reader's globals and a 16-bit overlay held in
 * memory.
 */
#include "tests/subtitles/sub_test_support.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <ostream>

#include "gfx/gfxfont.h"

#include "tests/support/media.h"

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "{" << e.start << ", " << e.end << ", {";
  for (size_t i = 0; i < e.lines.size(); ++i) os << (i ? ", " : "") << '"' << e.lines[i] << '"';
  return os << "}}";
}

std::vector<Entry> entries_of(const Subtitle* subs, int count) {
  std::vector<Entry> out;
  for (int i = 0; i < count; ++i) {
    Entry e{subs[i].start, subs[i].end, {}};
    // A null text slot is recorded as "(null)", so a missing line shows up as a mismatch in the
    // comparison.
    for (int l = 0; l < subs[i].lines; ++l) e.lines.push_back(subs[i].text[l] ? subs[i].text[l] : "(null)");
    out.push_back(e);
  }
  return out;
}

std::vector<Entry> entries_of(const SubtitleData* data) {
  return data ? entries_of(data->subtitles, data->count) : std::vector<Entry>{};
}

std::string write_sub_file(const std::string& name, const std::string& content) {
  // The folder is made once per process; the serial prefix keeps repeated names apart, e.g. the
  // first two writes of a.srt land in 1-a.srt and 2-a.srt.
  static const std::string dir = test_temp_dir("subs");
  static int serial;
  const std::string path = dir + "/" + std::to_string(++serial) + "-" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

void reset_sub_settings() {
  sub_cp = nullptr;
  sub_utf8 = 0;
  sub_no_text_pp = 0;
  suboverlap_enabled = 1;
  sub_match_fuzziness = 0;
  dvdsub_lang = nullptr;
  sub_fps = 0;
}

Subtitle* make_subs(const std::vector<Entry>& table) {
  // calloc zeroes every entry, so unused text slots are null and each line count starts at 0; the
  // extra entry after the table stays all zero.
  Subtitle* subs = static_cast<Subtitle*>(calloc(table.size() + 1, sizeof(Subtitle)));
  for (size_t i = 0; i < table.size(); ++i) {
    subs[i].start = table[i].start;
    subs[i].end = table[i].end;
    for (const std::string& l : table[i].lines) subs[i].text[subs[i].lines++] = strdup(l.c_str());
  }
  return subs;
}

void free_subs(Subtitle* subs, int count) {
  // Every SUB_MAX_TEXT slot is freed, which relies on unused slots being null as make_subs leaves
  // them.
  for (int i = 0; i < count; ++i)
    for (int l = 0; l < SUB_MAX_TEXT; ++l) free(subs[i].text[l]);
  free(subs);
}

void memory_overlay(OverlayDevice* dev, uint16_t* pixels) {
  *dev = OverlayDevice{};
  dev->addr = reinterpret_cast<unsigned char*>(pixels);
  dev->xres = dev->w = 320;
  dev->yres = dev->h = 240;
  dev->bpp = 16;
  // 640 bytes per row is 320 pixels of 2 bytes each.
  dev->linelen = 640;
  dev->ncolors = 65536;
  set_sub_driver_16bpp(dev);
  dev->init(dev);
  gfx_init_context(dev);
}

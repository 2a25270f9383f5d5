// What the subtitle tests share: files written into a scratch folder, read
// back as a table of entries.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gfx/scr_fb.h"
#include "subtitles/subreader.h"

// One entry as a test expects it.
struct Entry {
  uint32_t start, end;
  std::vector<std::string> lines;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e);

// The entries of a read file (none for null).
std::vector<Entry> entries_of(const SubtitleData* data);
std::vector<Entry> entries_of(const Subtitle* subs, int count);

// Writes `content` as `name` into a fresh scratch folder; its path.
std::string write_sub_file(const std::string& name, const std::string& content);

// The reader's steering globals back to this player's settings.
void reset_sub_settings();

// Subtitle entries made from a table, with heap lines as the reader makes
// them (malloc'd array, freed by the function under test or by the caller).
Subtitle* make_subs(const std::vector<Entry>& table);
void free_subs(Subtitle* subs, int count);

// `dev` as a 320 x 240 16-bit overlay over `pixels` (320 x 240 of them),
// with the text context set up.
void memory_overlay(OverlayDevice* dev, uint16_t* pixels);

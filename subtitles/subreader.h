// Subtitle files beside a movie, read into time-sorted entries.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { SUB_MAX_TEXT = 10 };

struct Subtitle {
  int lines;
  uint32_t start;  // centiseconds or frames, as the file's `uses_time` says
  uint32_t end;    // inclusive
  char* text[SUB_MAX_TEXT];
  uint8_t alignment;
};
// 56 bytes with the console's 4-byte pointers; the pointers alone set the
// size elsewhere.
static_assert(sizeof(Subtitle) == (sizeof(char*) == 4 ? 56 : 104));
static_assert(offsetof(Subtitle, start) == 4 && offsetof(Subtitle, end) == 8 &&
              offsetof(Subtitle, text) == (sizeof(char*) == 4 ? 12 : 16) &&
              offsetof(Subtitle, alignment) == offsetof(Subtitle, text) + SUB_MAX_TEXT * sizeof(char*));

struct SubtitleData {
  Subtitle* subtitles;
  const char* filename;  // the path passed in, not copied
  int uses_time;         // 1: times in centiseconds, 0: in frames
  int count;
  int errors;
};

// Reads one file; null when it cannot be read or holds no subtitles.
SubtitleData* sub_read_file(const char* path, float fps);
// Candidate files for a movie, best first: a null-terminated array of
// heap strings (the array too), which the caller frees.
char** sub_filenames(const char* extra_dir, const char* movie_path);
void sub_free(SubtitleData* data);

// The entry to show now, and whether it may have changed since drawn.
extern Subtitle* vo_sub;
extern int subtitle_changed;
extern float sub_delay;

// Points vo_sub at the entry of `key` (centiseconds or frames).
void find_sub(SubtitleData* data, int key);

// Subtitle files beside a movie: found by name, recognised among fourteen
// text formats, read into time-sorted entries, their timing cleaned up and,
// for formats whose events overlap, merged into consecutive display blocks.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

enum { SUB_MAX_TEXT = 10 };

// One subtitle. Times are centiseconds, or frames for files whose
// `uses_time` is 0.
struct Subtitle {
  int lines;
  uint32_t start;
  uint32_t end;  // inclusive
  char* text[SUB_MAX_TEXT];  // heap strings; the unused ones are null
  uint8_t alignment;         // numeric-keypad placement from the file, else 0
  // 1: the lines are UTF-8 (the file had a byte-order mark, was UTF-8 or
  // was converted); 0: the file's own bytes, ASCII or EUC-KR. Kept in the
  // room after `alignment`, which the record has anyway.
  uint8_t utf8;
};
// 56 bytes with the console's 4-byte pointers; the pointers alone set the
// size elsewhere.
static_assert(sizeof(Subtitle) == (sizeof(char*) == 4 ? 56 : 104));
static_assert(offsetof(Subtitle, start) == 4 && offsetof(Subtitle, end) == 8 &&
              offsetof(Subtitle, text) == (sizeof(char*) == 4 ? 12 : 16) &&
              offsetof(Subtitle, alignment) == offsetof(Subtitle, text) + SUB_MAX_TEXT * sizeof(char*));

// One file's subtitles, sorted by start.
struct SubtitleData {
  Subtitle* subtitles;
  const char* filename;  // the path read, a copy that sub_free releases
  int uses_time;         // 1: times in centiseconds, 0: in frames
  int count;
  int errors;  // entries skipped for times that cannot be
};

// The formats, numbered as the reader table and sub_format count them.
enum {
  SUB_MICRODVD,
  SUB_SUBRIP,
  SUB_SUBVIEWER,
  SUB_SAMI,
  SUB_VPLAYER,
  SUB_RT,
  SUB_SSA,
  SUB_PJS,
  SUB_QLSUB,
  SUB_AQT,
  SUB_SUBVIEWER2,
  SUB_SUBRIP09,
  SUB_JACOSUB,
  SUB_MPL2,
  SUB_FORMATS
};

// What steers reading; this player never changes them.
extern char* sub_cp;             // character set of the files to recode from, or null
extern int sub_utf8;             // 0 plain, 1 the file is UTF-8, 2 recoding is on
extern int sub_no_text_pp;       // 1: no text clean-up after reading
extern int suboverlap_enabled;   // 0 never merge, 1 SSA and JACOsub files, 2 always
extern int sub_match_fuzziness;  // 0 same name only, 1 names that begin so, 2 any file
extern char* dvdsub_lang;        // preferred language words in file names, or null
extern float sub_fps;            // frame rate of frame-based files (0: the movie's)
extern int sub_format;           // the format last recognised, -1 before
// The language of bilingual SAMI files to show: a class name ("ENCC"), its
// Name ("English") or its lang ("en-US", "en"), from the settings file.
// Null, or naming none of the file's: its Korean class, else the first
// class it names.
extern char* sub_language;

// Reader state between the entries of one file; each file starts afresh.
// The position of the accumulating format is kept in double precision so
// that ten thousand small steps add up to the times written.
extern double qlsub_position;
extern float qlsub_multiplier;
extern int sub_slacktime;         // centiseconds an open-ended SAMI entry lasts
extern uint32_t previous_sub_end;  // an end the entry just read gives its predecessor

// In a SAMI text whose paragraphs use several language classes, leaves out
// the paragraphs of all but the one `wanted` chooses (see sub_language),
// and the SYNCs that are then left without one. `chosen` gets the class
// kept, `classes` all of them. False, and the text unchanged, when fewer
// than two classes are used.
bool sami_keep_one_class(std::string& text, const char* wanted, std::string* chosen, std::string* classes);

// Reads one file; null (with a message) when it cannot be opened, its
// format is unknown, a reader meets a broken entry, or it holds no
// subtitles. `fps` is the movie's frame rate. The character set is found
// first (sub_charset.h), so every format reads UTF-16 and legacy sets too.
// A MicroDVD file whose first entry is {1}{1}RATE has its frames counted at
// that rate and its times given in centiseconds.
SubtitleData* sub_read_file(const char* path, float fps);
void sub_free(SubtitleData* data);

// The format of the file from its first hundred lines, or -1; `uses_time`
// gets whether its times are clock times. Leaves the file wherever it read
// to.
int sub_autodetect(FILE* file, int* uses_time);

// Candidate subtitle files of a movie from its own folder and then
// `extra_dir` (may be empty), best first: a null-terminated array of heap
// paths (the array too), which the caller frees.
char** sub_filenames(const char* extra_dir, const char* movie_path);

// A candidate while sub_filenames collects them.
struct SubCandidate {
  char* path;
  int priority;  // 2 x match quality, + 1 for a file named as UTF-8
};
// qsort order of candidates: higher priority first, then the paths in
// collation order.
int compare_sub_priority(const void* a, const void* b);

// Gives entries without an end `seconds` of time, and with `block` set
// makes each end before the next begins (splitting overlaps of up to 0.2 s
// between the two).
void adjust_subs_time(Subtitle* subs, float seconds, float fps, int block, int count, int uses_time);

// Turns overlapping entries into consecutive blocks in which the lines of
// simultaneous entries are stacked. Takes the array (and the lines) and
// returns the new one, with its length in `count`.
Subtitle* sub_merge_overlaps(Subtitle* subs, int* count);

// Recoding from sub_cp to UTF-8.
void subcp_open();
void subcp_close();
// Replaces every line by its recoding; -1 (the entry's lines released)
// when one cannot be recoded.
int subcp_recode(Subtitle* entry);
// Recodes every line in its own room; -1 when one did not fit or failed
// (that line is left as it was).
int subcp_recode1(Subtitle* entry);

// The entry to show now, and whether it may have changed since drawn.
// Written by the video thread, read by the event loop.
extern Subtitle* vo_sub;
extern int subtitle_changed;
// Seconds added to the picture time before the lookup.
extern float sub_delay;
// The index of the entry last found, and a span of keys known to fall
// between two entries (exclusive bounds, -1 and -1 for none).
extern int current_sub;
extern int nosub_range_start, nosub_range_end;

// Points vo_sub at the entry of `key` (centiseconds or frames).
void find_sub(SubtitleData* data, int key);
// Moves `movement` entries from the current one and sets sub_delay so that
// the entry reached starts at `pts` seconds.
void step_sub(SubtitleData* data, float pts, int movement);

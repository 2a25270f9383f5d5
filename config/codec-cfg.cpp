// Codec table lookups and the loader of its text form ("codecs.conf").
#include "config/codec-cfg.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/ql_msg.h"
#include "platform/seam.h"

// The active lists. A list read from text is a heap block (with a
// terminating entry whose name is null); the built-in arrays never are.
static CodecEntry* video_codecs;
// Number of entries in the video list, not counting any terminating entry.
static int nr_vcodecs;
static CodecEntry* audio_codecs;
static int nr_acodecs;
// True only after parse_codec_cfg has installed lists it built itself, so codecs_uninit_free never
// hands the built-in arrays to free().
static bool lists_on_heap;

// Frees the five strings of one entry; unset fields are null, so a half-filled entry can be passed
// as well.
static void free_entry_strings(CodecEntry* e) {
  free((void*)e->name);
  free((void*)e->info);
  free((void*)e->comment);
  free((void*)e->dll);
  free((void*)e->driver);
}

static void free_list(CodecEntry* list, int count) {
  if (!list) return;
  for (int i = 0; i < count; i++) free_entry_strings(&list[i]);
  free(list);
}

// After this both lists are empty and every lookup finds nothing until all_codec_register or
// parse_codec_cfg installs new lists.
void codecs_uninit_free() {
  if (lists_on_heap) {
    free_list(video_codecs, nr_vcodecs);
    free_list(audio_codecs, nr_acodecs);
  }
  lists_on_heap = false;
  video_codecs = audio_codecs = nullptr;
  nr_vcodecs = nr_acodecs = 0;
}

// Drops any loaded lists first; lists_on_heap is left false, so a later free does not touch the
// built-in arrays. Always returns 1.
int all_codec_register() {
  codecs_uninit_free();
  video_codecs = builtin_video_codecs;
  nr_vcodecs = BUILTIN_VIDEO_CODECS;
  audio_codecs = builtin_audio_codecs;
  nr_acodecs = BUILTIN_AUDIO_CODECS;
  return 1;
}

// `count` may be null when only the list is wanted.
CodecEntry* codecs_list(int audio, int* count) {
  if (count) *count = audio ? nr_acodecs : nr_vcodecs;
  return audio ? audio_codecs : video_codecs;
}

// `start` continues a search just after an earlier hit, e.g. with count 5 and start at list + 2
// the scan resumes at index 3; a start outside the active list gives null, as does an empty list.
CodecEntry* find_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start, int audio) {
  int count;
  CodecEntry* list = codecs_list(audio, &count);
  if (!list) return nullptr;
  int i = 0;
  if (start) {
    if (start < list || start >= list + count) return nullptr;
    i = int(start - list) + 1;
  }
  for (; i < count; i++) {
    CodecEntry* e = &list[i];
    // The "null" driver takes any tag; it stands last in the video list.
    if (e->driver && !strcmp(e->driver, "null")) {
      // The catch-all entry reports its first map whatever tag was asked for.
      if (map) *map = e->fourcc_map[0];
      return e;
    }
    // Slots are filled from the front; the first unused one ends the entry,
    // so a tag of 0xFFFFFFFF read from a file cannot match an empty slot.
    for (int j = 0; j < CODECS_MAX_FOURCC && e->fourcc[j] != 0xFFFFFFFF; j++) {
      if (e->fourcc[j] == fourcc) {
        if (map) *map = e->fourcc_map[j];
        return e;
      }
    }
  }
  return nullptr;
}

CodecEntry* find_audio_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start) {
  return find_codec(fourcc, map, start, 1);
}

CodecEntry* find_video_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start) {
  return find_codec(fourcc, map, start, 0);
}

// Sets the flag on every entry of that name (unnamed entries are skipped); it stays set until
// codecs_reset_selection clears the whole list.
void select_codec(const char* name, int audio) {
  int count;
  CodecEntry* list = codecs_list(audio, &count);
  for (int i = 0; i < count; i++)
    if (list[i].name && !strcmp(list[i].name, name)) list[i].flags |= CODECS_FLAG_SELECTED;
}

void codecs_reset_selection(int audio) {
  int count;
  CodecEntry* list = codecs_list(audio, &count);
  for (int i = 0; i < count; i++) list[i].flags &= ~CODECS_FLAG_SELECTED;
}

// Each word is eight characters wide, so the columns of list_codecs line up.
static const char* status_word(int status) {
  switch (status) {
    case CODECS_STATUS_WORKING: return "working ";
    case CODECS_STATUS_PROBLEMS: return "problems";
    case CODECS_STATUS_UNTESTED: return "untested";
    case CODECS_STATUS_NOT_WORKING: return "crashing";
    default: return "unknown ";
  }
}

// Prints a header, then one row per entry of the active list, adding the library in brackets only
// when the entry names one.
void list_codecs(int audio) {
  int count;
  CodecEntry* list = codecs_list(audio, &count);
  ql_msg(MSGT_CODECCFG, MSGL_INFO, audio ? "ac:         afm:      status:   info:  [lib/dll]\n"
                                         : "vc:         vfm:      status:   info:  [lib/dll]\n");
  for (int i = 0; i < count; i++) {
    const CodecEntry* e = &list[i];
    if (e->dll)
      ql_msg(MSGT_CODECCFG, MSGL_INFO, "%-11s %-9s %s  %s  [%s]\n", e->name, e->driver, status_word(e->status),
             e->info, e->dll);
    else
      ql_msg(MSGT_CODECCFG, MSGL_INFO, "%-11s %-9s %s  %s\n", e->name, e->driver, status_word(e->status), e->info);
  }
}

// ---------------------------------------------------------------------------
// The text form.

namespace {

// One picture format keyword and the value it stores in an entry's in or out slots.
struct FormatName {
  const char* name;
  uint32_t value;
};

// Matched by prefix in this order, so the longer names precede their prefixes
// only where the table says so (RGB1 after RGB15/RGB16, as listed).
const FormatName format_names[] = {
    {"YV12", 0x32315659},  {"I420", 0x30323449},  {"IYUV", 0x56555949},     {"NV12", 0x3231564E},
    {"NV21", 0x3132564E},  {"YVU9", 0x39555659},  {"IF09", 0x39304649},     {"444P", 0x50343434},
    {"422P", 0x50323234},  {"411P", 0x50313134},  {"Y800", 0x30303859},     {"Y8", 0x20203859},
    {"YVYU", 0x55595659},  {"RGB4", 0x52474204},  {"RGB8", 0x52474208},     {"RGB15", 0x5247420F},
    {"RGB16", 0x52474210}, {"RGB24", 0x52474218}, {"RGB32", 0x52474220},    {"BGR4", 0x42475204},
    {"BGR8", 0x42475208},  {"YUY2", 0x32595559},  {"UYVY", 0x59565955},     {"BGR15", 0x4247520F},
    {"BGR16", 0x42475210}, {"BGR24", 0x42475218}, {"BGR32", 0x42475220},    {"RGB1", 0x52474201},
    {"BGR1", 0x42475201},  {"MPES", 0x4D504553},  {"ZRMJPEGNI", 0x5A524E49}, {"ZRMJPEGIT", 0x5A524954},
    {"ZRMJPEGIB", 0x5A524942}, {"IDCT_MPEG2", 0x1DC70082}, {"MOCO_MPEG2", 0x1DC70002},
};

// The index of a name is its bit in a line's flags: "query" is index 3, bit value 8. Matching is
// by prefix, so "flipped" counts as "flip".
const char* const picture_flag_names[] = {"flip", "noflip", "yuvhack", "query", "static"};
// Same scheme for cpuflags: "sse" sets bit 1, and "sse2" also matches "sse".
const char* const cpu_flag_names[] = {"mmx", "sse", "3dnow"};

// The line buffer holds MAX_LINE + 1 bytes, though fgets is given MAX_LINE. A line holds a keyword
// and up to 14 values; guid needs 12 tokens.
enum { MAX_LINE = 1000, MAX_TOKENS = 15 };

// One list under construction.
struct Loading {
  // Entries below count are finished; the entry being filled sits at list[count] and is counted
  // only when closed.
  CodecEntry* list = nullptr;
  int count = 0;
};

// Splits "a,b,c" and calls take(word) for each word; false when take refuses.
template <class Take>
bool for_each_word(const char* list, Take take) {
  // The list is a token from a line of fewer than MAX_LINE characters, so any word fits. "a,,b"
  // passes an empty word to take.
  char word[MAX_LINE + 1];
  while (true) {
    const char* comma = strchr(list, ',');
    size_t n = comma ? size_t(comma - list) : strlen(list);
    memcpy(word, list, n);
    word[n] = '\0';
    if (!take(word)) return false;
    if (!comma) return true;
    list = comma + 1;
  }
}

// Index of the first name in the list that the word begins with, or -1.
template <size_t N>
int prefix_index(const char* word, const char* const (&names)[N]) {
  // The first name in table order whose whole text begins the word wins.
  for (size_t i = 0; i < N; i++)
    if (!strncmp(word, names[i], strlen(names[i]))) return int(i);
  return -1;
}

bool parse_number(const char* s, uint32_t* value) {
  if (!*s) return false;
  char* end;
  errno = 0;
  // Base 0 accepts "0x10" (16), "010" (8) and "16"; an empty string, trailing characters or a
  // value above 32 bits is refused.
  unsigned long v = strtoul(s, &end, 0);
  if (*end || errno || v > 0xFFFFFFFFul) return false;
  *value = uint32_t(v);
  return true;
}

// Adds a tag and its map to the entry; message on failure.
const char* add_tag(CodecEntry* e, uint32_t tag, uint32_t map, const char* duplicate) {
  // Walks the filled slots, refusing a tag already present, and stops at the first unused one.
  int free_slot = 0;
  while (free_slot < CODECS_MAX_FOURCC && e->fourcc[free_slot] != 0xFFFFFFFF) {
    if (e->fourcc[free_slot] == tag) return duplicate;
    free_slot++;
  }
  if (free_slot == CODECS_MAX_FOURCC) return "too many FourCCs/formats...";
  e->fourcc[free_slot] = tag;
  e->fourcc_map[free_slot] = map;
  return nullptr;
}

// Callers check beforehand that the word is exactly four characters.
uint32_t fourcc_of(const char* s) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// "fourcc AAAA,BBBB CCCC" adds both tags mapped to CCCC; without a second value each tag maps to
// itself. A bad word stops the line, and the tags before it stay added.
const char* add_fourccs(CodecEntry* e, char** v, int n) {
  uint32_t map = 0;
  bool mapped = n == 2;
  if (mapped) {
    if (strlen(v[1]) != 4) return "parse error";
    map = fourcc_of(v[1]);
  }
  const char* err = nullptr;
  bool ok = for_each_word(v[0], [&](const char* code) {
    if (strlen(code) != 4) {
      err = "parse error";
      return false;
    }
    uint32_t tag = fourcc_of(code);
    err = add_tag(e, tag, mapped ? map : tag, "duplicated FourCC");
    return !err;
  });
  return ok ? nullptr : err;
}

// "format 0x10 0x20" adds tag 16 mapped to 32; with one value the tag maps to itself.
const char* add_format(CodecEntry* e, char** v, int n) {
  uint32_t tag, map;
  if (!parse_number(v[0], &tag)) return "parse error (format ID not a number?)";
  map = tag;
  if (n == 2 && !parse_number(v[1], &map)) return "parse error (format ID alias not a number?)";
  return add_tag(e, tag, map, "duplicated format ID");
}

// The flags of the second value apply to every format of the line and are parsed first, so a bad
// flag adds no format; each format takes the first unused slot.
const char* add_picture_formats(uint32_t* formats, uint8_t* flags, int max, char** v, int n, const char* too_many) {
  uint8_t line_flags = 0;
  if (n == 2) {
    bool ok = for_each_word(v[1], [&](const char* word) {
      int i = prefix_index(word, picture_flag_names);
      if (i < 0) return false;
      line_flags |= uint8_t(1 << i);
      return true;
    });
    if (!ok) return "parse error";
  }
  const char* err = nullptr;
  bool ok = for_each_word(v[0], [&](const char* word) {
    const FormatName* found = nullptr;
    for (const FormatName& f : format_names)
      if (!strncmp(word, f.name, strlen(f.name))) {
        found = &f;
        break;
      }
    if (!found) {
      err = "parse error";
      return false;
    }
    int slot = 0;
    while (slot < max && formats[slot] != 0xFFFFFFFF) slot++;
    if (slot == max) {
      err = too_many;
      return false;
    }
    formats[slot] = found->value;
    flags[slot] = line_flags;
    return true;
  });
  return ok ? nullptr : err;
}

// A trailing comma on each number is cut off, so "0x1, 0x2, ..." parses; the casts keep only the
// low 16 or 8 bits of the later fields.
const char* set_guid(CodecEntry* e, char** v) {
  uint32_t n[11];
  for (int i = 0; i < 11; i++) {
    size_t len = strlen(v[i]);
    if (len && v[i][len - 1] == ',') v[i][len - 1] = '\0';
    if (!parse_number(v[i], &n[i])) return "parse error";
  }
  e->guid.f1 = n[0];
  e->guid.f2 = uint16_t(n[1]);
  e->guid.f3 = uint16_t(n[2]);
  for (int i = 0; i < 8; i++) e->guid.f4[i] = uint8_t(n[3 + i]);
  return nullptr;
}

// Splits a line into tokens in place; quoted tokens run to the same quote.
// Returns the number of tokens, or -1 when there are more than max.
int split_tokens(char* line, char** tokens, int max) {
  // `info "two words"` gives two tokens. '#' or ';' ends the line only where a token would begin.
  // A quote with no closing partner runs to the end of the line. Returns -1 when a token would
  // start beyond max.
  int n = 0;
  char* p = line;
  while (true) {
    while (*p && isspace((unsigned char)*p)) p++;
    if (!*p || *p == '#' || *p == ';') return n;
    if (n == max) return -1;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      tokens[n++] = p;
      char* end = strchr(p, quote);
      if (!end) return n;
      *end = '\0';
      p = end + 1;
    } else {
      tokens[n++] = p;
      while (*p && !isspace((unsigned char)*p)) p++;
      if (!*p) return n;
      *p++ = '\0';
    }
  }
}

// Reports a failed copy with `what`, so the caller need not repeat the message.
char* dup_or_report(const char* s, const char* what) {
  char* copy = strdup(s);
  if (!copy) ql_msg(MSGT_CODECCFG, MSGL_ERR, "Can't strdup -> '%s': %s\n", what, strerror(errno));
  return copy;
}

// Checks a finished entry; false after its messages.
bool entry_valid(CodecEntry* e) {
  // The name must be letters and digits only; a missing info becomes a copy of the name, and a
  // missing driver is refused.
  for (const char* c = e->name; *c; c++) {
    if (!isalnum((unsigned char)*c)) {
      ql_msg(MSGT_CODECCFG, MSGL_ERR, "\ncodec(%s) name is not valid!\n", e->name);
      ql_msg(MSGT_CODECCFG, MSGL_ERR, "Codec is not defined correctly.");
      return false;
    }
  }
  if (!e->info && !(e->info = strdup(e->name))) return false;
  if (!e->driver) {
    ql_msg(MSGT_CODECCFG, MSGL_ERR, "\ncodec(%s) does not have a driver!\n", e->name);
    ql_msg(MSGT_CODECCFG, MSGL_ERR, "Codec is not defined correctly.");
    return false;
  }
  return true;
}

// Opens a new zeroed entry at the end of the list; the block always keeps
// room for the terminating entry.
CodecEntry* grow(Loading* l) {
  // Room for the new entry plus a zeroed entry after it, which ends the block; on failure the old
  // block stays in l->list.
  CodecEntry* bigger = (CodecEntry*)realloc(l->list, sizeof(CodecEntry) * size_t(l->count + 2));
  if (!bigger) {
    ql_msg(MSGT_CODECCFG, MSGL_FATAL, "Can't realloc '*codecsp': %s\n", strerror(errno));
    return nullptr;
  }
  l->list = bigger;
  CodecEntry* e = &l->list[l->count];
  memset(e, 0, sizeof *e * 2);
  // All-ones marks an unused slot: find_codec, add_tag and add_picture_formats stop or fill at the
  // first one.
  for (int i = 0; i < CODECS_MAX_FOURCC; i++) e->fourcc[i] = e->fourcc_map[i] = 0xFFFFFFFF;
  for (int i = 0; i < CODECS_MAX_OUTFMT; i++) e->out_formats[i] = 0xFFFFFFFF;
  for (int i = 0; i < CODECS_MAX_INFMT; i++) e->in_formats[i] = 0xFFFFFFFF;
  return e;
}

// The keyword lines of one block. Returns null or the error message.
const char* apply_keyword(CodecEntry* e, char** t, int n, bool* skip_line_number) {
  // An empty-string return means the error has already been reported; skip_line_number also
  // suppresses the " at line" suffix.
  const char* key = t[0];
  char** v = t + 1;
  int nv = n - 1;
  auto values = [&](int lo, int hi) { return nv >= lo && nv <= hi; };

  if (!strcmp(key, "info")) {
    // A second info line in one block is a parse error.
    if (!values(1, 1) || e->info) return "parse error";
    if (!(e->info = dup_or_report(v[0], "info"))) *skip_line_number = true;
    return *skip_line_number ? "" : nullptr;
  }
  if (!strcmp(key, "comment")) {
    if (!values(1, 1)) return "parse error";
    size_t old = e->comment ? strlen(e->comment) : 0;
    // Several comment lines join with newlines; old "ab" plus "cd" asks for 6 bytes and yields
    // "ab\ncd".
    char* joined = (char*)realloc((void*)e->comment, old + strlen(v[0]) + 2);
    if (!joined) {
      ql_msg(MSGT_CODECCFG, MSGL_FATAL, "Can't allocate memory for comment. ");
      return nullptr;
    }
    if (old) joined[old++] = '\n';
    strcpy(joined + old, v[0]);
    e->comment = joined;
    return nullptr;
  }
  if (!strcmp(key, "fourcc")) return values(1, 2) ? add_fourccs(e, v, nv) : "parse error";
  if (!strcmp(key, "format")) return values(1, 2) ? add_format(e, v, nv) : "parse error";
  if (!strcmp(key, "driver") || !strcmp(key, "dll")) {
    if (!values(1, 1)) return "parse error";
    // The second letter tells "driver" from "dll"; a repeated line replaces the earlier value.
    const char** field = key[0] == 'd' && key[1] == 'r' ? &e->driver : &e->dll;
    free((void*)*field);
    if (!(*field = dup_or_report(v[0], key))) *skip_line_number = true;
    return *skip_line_number ? "" : nullptr;
  }
  if (!strcmp(key, "guid")) return values(11, 11) ? set_guid(e, v) : "parse error";
  if (!strcmp(key, "out"))
    return values(1, 2) ? add_picture_formats(e->out_formats, e->out_flags, CODECS_MAX_OUTFMT, v, nv, "too many out...")
                        : "parse error";
  if (!strcmp(key, "in"))
    return values(1, 2) ? add_picture_formats(e->in_formats, e->in_flags, CODECS_MAX_INFMT, v, nv, "too many in...")
                        : "parse error";
  if (!strcmp(key, "flags")) {
    if (!values(1, 1)) return "parse error";
    // One flag per line; several lines add up.
    if (!strcmp(v[0], "seekable")) e->flags |= CODECS_FLAG_SEEKABLE;
    else if (!strcmp(v[0], "align16")) e->flags |= CODECS_FLAG_ALIGN16;
    else return "parse error";
    return nullptr;
  }
  if (!strcmp(key, "status")) {
    if (!values(1, 1)) return "parse error";
    // Case-insensitive; "buggy" is stored as problems.
    if (!strcasecmp(v[0], "working")) e->status = CODECS_STATUS_WORKING;
    else if (!strcasecmp(v[0], "crashing")) e->status = CODECS_STATUS_NOT_WORKING;
    else if (!strcasecmp(v[0], "untested")) e->status = CODECS_STATUS_UNTESTED;
    else if (!strcasecmp(v[0], "buggy")) e->status = CODECS_STATUS_PROBLEMS;
    else return "parse error";
    return nullptr;
  }
  if (!strcmp(key, "cpuflags")) {
    if (!values(1, 1)) return "parse error";
    bool ok = for_each_word(v[0], [&](const char* word) {
      int i = prefix_index(word, cpu_flag_names);
      if (i < 0) return false;
      e->cpu_flags |= uint16_t(1 << i);
      return true;
    });
    return ok ? nullptr : "parse error";
  }
  return "parse error";
}

}  // namespace

// A null path installs the built-in lists. Any failure returns 0 with no list active, since the
// previous lists were already freed at the start.
int parse_codec_cfg(const char* path) {
  codecs_uninit_free();
  if (!path) return all_codec_register();

  ql_msg(MSGT_CODECCFG, MSGL_V, "Reading %s: ", path);
  FILE* f = kesk_fopen(path, "r");
  if (!f) {
    ql_msg(MSGT_CODECCFG, MSGL_V, "Can't open '%s': %s\n", path, strerror(errno));
    return 0;
  }
  char* line = (char*)malloc(MAX_LINE + 1);
  if (!line) {
    ql_msg(MSGT_CODECCFG, MSGL_FATAL, "Can't get memory for 'line': %s\n", strerror(errno));
    fclose(f);
    return 0;
  }

  Loading lists[2];  // [0] video, [1] audio
  Loading* current_list = nullptr;
  CodecEntry* entry = nullptr;
  bool have_release = false;
  // Counts every line read, blank ones too, for the error message.
  int line_number = 0;
  const char* error = nullptr;
  bool skip_line_number = false;

  // Ends the open block: a valid entry is counted, an invalid one has its strings freed and its
  // slot is reused by the next grow.
  auto close_entry = [&]() {
    if (!entry) return true;
    bool ok = entry_valid(entry);
    if (ok) current_list->count++;
    else free_entry_strings(entry);
    entry = nullptr;
    return ok;
  };

  // fgets reads at most MAX_LINE - 1 characters at a time.
  while (!error && fgets(line, MAX_LINE, f)) {
    line_number++;
    size_t len = strlen(line);
    // A line longer than the buffer would have its tail read as a line of
    // its own; no valid line is that long, so it is refused instead.
    if (len == MAX_LINE - 1 && line[len - 1] != '\n' && !feof(f)) {
      error = "parse error (line too long)";
      break;
    }
    char* tokens[MAX_TOKENS];
    int n = split_tokens(line, tokens, MAX_TOKENS);
    if (n < 0) {
      ql_msg(MSGT_CODECCFG, MSGL_ERR, "get_token(): max >= MAX_MR_TOKEN!");
      error = "parse error";
      break;
    }
    if (n == 0) continue;

    // The first non-empty line must be "release" followed by a whole number no lower than the one
    // tested below.
    if (!have_release) {
      char* end = nullptr;
      long release = n == 2 && !strcmp(tokens[0], "release") ? strtol(tokens[1], &end, 10) : 0;
      if (!end || *end || release < 20030724) {
        ql_msg(MSGT_CODECCFG, MSGL_ERR, "This codecs.conf is too old and incompatible with this Quellix release!");
        error = "";
        break;
      }
      have_release = true;
      continue;
    }

    // A block header closes the previous entry before anything else, so that entry is checked even
    // when the header itself is malformed.
    bool is_audio = !strcmp(tokens[0], "audiocodec");
    if (is_audio || !strcmp(tokens[0], "videocodec")) {
      if (!close_entry()) {
        error = "";
        break;
      }
      if (n != 2) {
        error = "parse error";
        break;
      }
      current_list = &lists[is_audio ? 1 : 0];
      // Names must be unique only within their own list; an audio and a video codec may share one.
      for (int i = 0; i < current_list->count; i++)
        if (!strcmp(current_list->list[i].name, tokens[1])) {
          ql_msg(MSGT_CODECCFG, MSGL_ERR, "Codec name '%s' isn't unique.", tokens[1]);
          error = "";
        }
      if (error) break;
      // If grow fails, its message has already been printed; if copying the name fails, the zeroed
      // slot lies beyond count and is freed with the block.
      if (!(entry = grow(current_list)) || !(entry->name = dup_or_report(tokens[1], "name"))) {
        entry = nullptr;
        skip_line_number = true;
        error = "";
        break;
      }
      continue;
    }
    // Keyword lines before any codec header have nothing to apply to.
    if (!entry) {
      error = "parse error";
      break;
    }
    error = apply_keyword(entry, tokens, n, &skip_line_number);
  }
  // The last block has no following header, so it is closed here.
  if (!error && !close_entry()) error = "";
  fclose(f);
  free(line);

  if (error) {
    if (*error) ql_msg(MSGT_CODECCFG, MSGL_ERR, "%s", error);
    if (!skip_line_number) ql_msg(MSGT_CODECCFG, MSGL_ERR, " at line %d\n", line_number);
    // An entry still open was never counted, so free_list would miss its strings.
    if (entry) free_entry_strings(entry);
    for (Loading& l : lists) free_list(l.list, l.count);
    return 0;
  }

  ql_msg(MSGT_CODECCFG, MSGL_INFO, "%d audio & %d video codecs\n", lists[1].count, lists[0].count);
  // An empty file leaves both lists empty, still a success.
  video_codecs = lists[0].list;
  // The blocks now belong to the active lists and are freed by codecs_uninit_free.
  nr_vcodecs = lists[0].count;
  audio_codecs = lists[1].list;
  nr_acodecs = lists[1].count;
  lists_on_heap = true;
  return 1;
}

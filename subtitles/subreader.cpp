// Reading subtitle files: the fourteen text formats, recognising which one
// a file is, sorting its entries by time, cleaning up their timing and
// merging overlapping events, and recoding the text through iconv.
#include "subtitles/subreader.h"

#include <ctype.h>
#include <errno.h>
#include <iconv.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <string_view>
#include <vector>

#include "base/ql_msg.h"
#include "platform/seam.h"
#include "subtitles/sub_charset.h"

char* sub_cp;
int sub_utf8;
int sub_no_text_pp;
int suboverlap_enabled = 1;
int sub_match_fuzziness;
char* dvdsub_lang;
float sub_fps;
int sub_format = -1;

double qlsub_position;
float qlsub_multiplier = 1.0f;
int sub_slacktime = 20000;
uint32_t previous_sub_end;

namespace {

// 999 characters and the terminating zero; longer lines arrive in pieces.
enum { LINE_SIZE = 1000 };

// Times past this cannot be told from negative ones by the lookup, which
// compares its no-subtitle range as signed numbers.
const int64_t MAX_TIME = 0x7FFFFFFF;

iconv_t icdsc = (iconv_t)-1;

// SSA: how many comma-separated fields stand before the text, as learnt
// from the file. JACOsub: ticks per second and the shift in ticks.
int ssa_field_limit = 32;
int jacosub_resolution = 30;
int jacosub_shift;

// The file a reader works through, a line at a time, with room to hand one
// line back.
struct LineSource {
  FILE* file;
  bool first = true;  // a UTF-8 byte-order mark is dropped from the first line
  bool cut = false;   // the last piece filled the buffer without its line end
  bool pushed = false;
  char back[LINE_SIZE];
  int errors = 0;  // entries skipped for impossible times

  explicit LineSource(FILE* f) : file(f) {}

  bool get(char* buf) {
    if (pushed) {
      pushed = false;
      memcpy(buf, back, LINE_SIZE);
      return true;
    }
    for (;;) {
      if (!fgets(buf, LINE_SIZE, file)) return false;
      const bool was_cut = cut;
      const size_t n = strlen(buf);
      cut = n == LINE_SIZE - 1 && buf[n - 1] != '\n';
      // The line end of a line that filled the buffer is no empty line of
      // its own.
      if (was_cut && (strcmp(buf, "\n") == 0 || strcmp(buf, "\r\n") == 0)) continue;
      break;
    }
    if (first) {
      first = false;
      if (strncmp(buf, "\xEF\xBB\xBF", 3) == 0) memmove(buf, buf + 3, strlen(buf + 3) + 1);
    }
    return true;
  }

  void unget(const char* line) {
    memcpy(back, line, LINE_SIZE);
    pushed = true;
  }
};

// The outcome of a reader: an entry, the end of the file, or a broken file.
enum { READ_END = 0, READ_ENTRY = 1, READ_FATAL = -1 };
typedef int (*ReaderFn)(LineSource* src, Subtitle* s);

bool is_eol(char c) { return c == 0 || c == '\r' || c == '\n'; }

bool blank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// The length of a line without its line end.
size_t line_length(const char* s) {
  size_t n = 0;
  while (!is_eol(s[n])) ++n;
  return n;
}

void clear_entry(Subtitle* s) {
  for (int i = 0; i < SUB_MAX_TEXT; ++i) {
    free(s->text[i]);
    s->text[i] = nullptr;
  }
  memset(s, 0, sizeof *s);
}

// Appends n bytes at b as the entry's next line; false when it holds ten.
bool add_line(Subtitle* s, const char* b, size_t n) {
  if (s->lines >= SUB_MAX_TEXT) return false;
  char* t = static_cast<char*>(malloc(n + 1));
  if (!t) return false;
  memcpy(t, b, n);
  t[n] = 0;
  s->text[s->lines++] = t;
  return true;
}

void too_many_lines() { ql_msg(MSGT_SUBREADER, MSGL_WARN, "Too many lines in a subtitle\n"); }

bool is_br_tag(const char* p) { return strncasecmp(p, "[br]", 4) == 0; }

// Splits a text at "|" (and "[br]" when asked) into the entry's lines;
// separators in a row make no empty lines. False when lines were dropped.
bool split_text(Subtitle* s, const char* p, bool br_tags) {
  for (;;) {
    while (*p == '|' || (br_tags && is_br_tag(p))) p += *p == '|' ? 1 : 4;
    if (is_eol(*p)) return true;
    const char* q = p;
    while (!is_eol(*q) && *q != '|' && !(br_tags && is_br_tag(q))) ++q;
    if (!add_line(s, p, size_t(q - p))) return false;
    p = q;
  }
}

void split_text_warn(Subtitle* s, const char* p) {
  if (!split_text(s, p, false)) too_many_lines();
}

// A time computed from a file, accepted when it is one the lookup can
// handle; the entry is skipped otherwise. Numbers are read as long long:
// a 32-bit long would clamp a huge one to exactly the largest valid time.
bool valid_time(int64_t t) { return t >= 0 && t <= MAX_TIME; }

bool set_times(LineSource* src, Subtitle* s, int64_t start, int64_t end) {
  if (!valid_time(start) || !valid_time(end)) {
    ++src->errors;
    return false;
  }
  s->start = uint32_t(start);
  s->end = uint32_t(end);
  return true;
}

// h:m:s in centiseconds; -1 (an impossible time) when a part is negative.
int64_t hms(int64_t h, int64_t m, int64_t sec) {
  if (h < 0 || m < 0 || sec < 0) return -1;
  return h * 360000 + m * 6000 + sec * 100;
}

int64_t plus(int64_t a, int64_t b) { return a < 0 || b < 0 ? -1 : a + b; }

// Centiseconds of a decimal fraction written with `digits` digits: ",5",
// ",50" and ",500" are all half a second.
int64_t fraction_cs(int64_t value, int digits) {
  if (value < 0 || digits <= 0) return -1;
  for (; digits > 3; --digits) value /= 10;
  for (; digits < 3; ++digits) value *= 10;
  return value / 10;
}

// The digits of the number that sscanf read between two %n positions.
int digit_count(const char* from, const char* to) {
  int n = 0;
  for (; from < to; ++from) n += isdigit((unsigned char)*from) != 0;
  return n;
}

// microdvd: {start}{end}text in frames; the end may be empty. Control
// codes such as {y:i} at the start of a line are not shown.
void strip_microdvd_codes(Subtitle* s) {
  for (int i = 0; i < s->lines; ++i) {
    char* t = s->text[i];
    char* p = t;
    while (p[0] == '{' && isalpha((unsigned char)p[1]) && p[2] == ':' && strchr(p, '}')) p = strchr(p, '}') + 1;
    if (p != t) memmove(t, p, strlen(p) + 1);
  }
}

// The file's own frame rate from a first entry {1}{1}RATE (0: none, the
// movie's rate counts), and whether an entry was read yet.
double microdvd_rate;
bool microdvd_first = true;

// A frame rate written as the whole text of an entry: "23.976", "25".
bool rate_text(const char* text, double* rate) {
  char* end;
  const double r = strtod(text, &end);
  if (end == text || !isdigit((unsigned char)*text)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end || !(r >= 1.0 && r <= 1000.0)) return false;
  *rate = r;
  return true;
}

int read_microdvd(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE], text[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    long long a = 0, b = 0;
    if (sscanf(line, "{%lld}{}%999[^\r\n]", &a, text) == 2) {
      b = 0;
    } else if (sscanf(line, "{%lld}{%lld}%999[^\r\n]", &a, &b, text) != 3) {
      continue;
    }
    const bool first = microdvd_first;
    microdvd_first = false;
    if (first && a == 1 && b == 1 && rate_text(text, &microdvd_rate)) continue;
    if (!set_times(src, s, a, b)) continue;
    split_text_warn(s, text);
    strip_microdvd_codes(s);
    return READ_ENTRY;
  }
}

// mpl2: [start][end]text in tenths of a second; "/" opens an italic line.
int read_mpl2(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE], text[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    long long a = 0, b = 0;
    if (sscanf(line, "[%lld][%lld]%999[^\r\n]", &a, &b, text) != 3) continue;
    if (!valid_time(a) || !valid_time(b)) {
      ++src->errors;
      continue;
    }
    if (!set_times(src, s, int64_t(a) * 10, int64_t(b) * 10)) continue;
    split_text_warn(s, text);
    for (int i = 0; i < s->lines; ++i)
      if (s->text[i][0] == '/') memmove(s->text[i], s->text[i] + 1, strlen(s->text[i]));
    return READ_ENTRY;
  }
}

// subrip: h:m:s.cc,h:m:s.cc and one text line broken at "|" or "[br]".
int read_subrip(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  int a[8];
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7]) < 8)
      continue;
    if (!set_times(src, s, plus(hms(a[0], a[1], a[2]), a[3]), plus(hms(a[4], a[5], a[6]), a[7]))) continue;
    if (!src->get(line)) return READ_ENTRY;
    split_text(s, line, true);
    return READ_ENTRY;
  }
}

// The "-->" time line; false when the line is none.
bool parse_arrow_line(const char* line, int64_t* start, int64_t* end) {
  if (!strstr(line, "-->")) return false;
  int h1, m1, s1, f1, h2, m2, s2, f2;
  char sep1[8], sep2[8];
  int a = 0, b = 0, c = 0, d = 0;
  if (sscanf(line, "%d:%d:%d%7[,.:]%n%d%n --> %d:%d:%d%7[,.:]%n%d%n", &h1, &m1, &s1, sep1, &a, &f1, &b, &h2, &m2,
             &s2, sep2, &c, &f2, &d) < 10)
    return false;
  const int64_t ff1 = fraction_cs(f1, digit_count(line + a, line + b));
  const int64_t ff2 = fraction_cs(f2, digit_count(line + c, line + d));
  *start = plus(hms(h1, m1, s1), ff1);
  *end = plus(hms(h2, m2, s2), ff2);
  return true;
}

// Copies a text line without its markup (<i>, <font ...>); a "<" that no
// ">" closes is text.
void add_untagged_line(Subtitle* s, const char* line) {
  char out[LINE_SIZE];
  size_t n = 0;
  const size_t len = line_length(line);
  for (size_t i = 0; i < len; ++i) {
    if (line[i] == '<') {
      const char* close = static_cast<const char*>(memchr(line + i, '>', len - i));
      if (close) {
        i = size_t(close - line);
        continue;
      }
    }
    out[n++] = line[i];
  }
  add_line(s, out, n);
}

// subviewer: the common "-->" form. Text lines up to an empty line; the
// counters between entries are no time lines and are passed over.
int read_subviewer(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  for (;;) {
    int64_t start, end;
    do {
      if (!src->get(line)) return READ_END;
    } while (!parse_arrow_line(line, &start, &end));
    if (!set_times(src, s, start, end)) continue;
    while (src->get(line)) {
      if (blank(line)) break;
      int64_t a, b;
      // A file that leaves out the empty line between entries.
      if (parse_arrow_line(line, &a, &b)) {
        src->unget(line);
        break;
      }
      if (s->lines < SUB_MAX_TEXT) add_untagged_line(s, line);
    }
    if (s->lines > 0) return READ_ENTRY;
    clear_entry(s);
  }
}

// subviewer 2.0: {T h:m:s:f, then text lines up to "}" or an empty line.
int read_subviewer2(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  int h, m, sec, f;
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (sscanf(line, "{T %d:%d:%d:%d", &h, &m, &sec, &f) < 4) continue;
    if (!set_times(src, s, plus(hms(h, m, sec), f < 0 ? -1 : f / 10), 0)) continue;
    while (src->get(line)) {
      if (line[0] == '}' || blank(line)) break;
      if (s->lines < SUB_MAX_TEXT) add_line(s, line, line_length(line));
    }
    return READ_ENTRY;
  }
}

// SAMI: an HTML-like file of <SYNC Start=ms> tags, each followed by <P>
// paragraphs of text. The reader walks its characters through states that
// last from one entry to the next.
enum {
  SAMI_FIND_START,  // Slacktime: and the next Start=
  SAMI_SYNC_TAG,    // the rest of the SYNC tag
  SAMI_FIND_P,      // blanks and tags up to a <P
  SAMI_P_TAG,       // the rest of the P tag
  SAMI_TEXT,
  SAMI_TAG,  // a tag inside the text
  SAMI_SKIP_TAG,
  SAMI_ALIGN,  // {\aN} codes
};

struct SamiState {
  int state = SAMI_FIND_START;
  char line[LINE_SIZE] = "";
  size_t pos = 0;
  char text[LINE_SIZE];
  size_t text_len = 0;
} sami;

// The number after "Start=" (quotes allowed), or -1.
int64_t sami_start_value(const char* p) {
  p += 6;
  if (*p == '"' || *p == '\'') ++p;
  if (!isdigit((unsigned char)*p)) return -1;
  int64_t v = 0;
  for (; isdigit((unsigned char)*p) && v <= MAX_TIME * 10; ++p) v = v * 10 + (*p - '0');
  return v;
}

// The tag that begins at p (up to its ">" or the line's end) names a start.
const char* sami_tag_start(const char* p) {
  for (const char* q = p + 1; *q && *q != '>' && *q != '<'; ++q)
    if (strncasecmp(q, "start=", 6) == 0) return q;
  return nullptr;
}

bool sami_tag_is(const char* p, const char* name) {
  const size_t n = strlen(name);
  return strncasecmp(p + 1, name, n) == 0 && !isalnum((unsigned char)p[1 + n]);
}

// Ends the line being collected: trimmed, and left out when empty.
void sami_end_line(Subtitle* s) {
  size_t b = 0, e = sami.text_len;
  while (b < e && (sami.text[b] == ' ' || sami.text[b] == '\t')) ++b;
  while (e > b && (sami.text[e - 1] == ' ' || sami.text[e - 1] == '\t')) --e;
  if (e > b) add_line(s, sami.text + b, e - b);
  sami.text_len = 0;
}

void sami_put(char c) {
  if (sami.text_len < LINE_SIZE - 1) sami.text[sami.text_len++] = c;
}

const uint8_t sami_alignment[12] = {0, 1, 2, 3, 7, 7, 8, 9, 7, 4, 5, 6};

int read_sami(LineSource* src, Subtitle* s) {
  s->alignment = 2;
  sami.text_len = 0;
  for (;;) {
    if (!sami.line[sami.pos]) {
      if (!src->get(sami.line)) break;
      sami.pos = 0;
    }
    const char* p = sami.line + sami.pos;
    switch (sami.state) {
      case SAMI_FIND_START: {
        if (const char* st = strcasestr(p, "Slacktime:")) {
          const long long v = strtoll(st + 10, nullptr, 10);
          if (valid_time(v)) sub_slacktime = int(v / 10);
        }
        const char* q = strcasestr(p, "start=");
        if (!q) {
          sami.pos += strlen(p);
          break;
        }
        const int64_t v = sami_start_value(q);
        sami.pos = size_t(q - sami.line) + 6;
        if (v < 0) break;
        if (v / 10 > MAX_TIME) {
          ++src->errors;
          break;
        }
        s->start = uint32_t(v / 10);
        s->end = 0;
        sami.state = SAMI_SYNC_TAG;
        break;
      }
      case SAMI_SYNC_TAG:
      case SAMI_P_TAG:
      case SAMI_SKIP_TAG: {
        const char* q = strchr(p, '>');
        if (!q) {
          sami.pos += strlen(p);
          break;
        }
        sami.pos = size_t(q - sami.line) + 1;
        sami.state = sami.state == SAMI_SYNC_TAG ? SAMI_FIND_P : SAMI_TEXT;
        break;
      }
      case SAMI_FIND_P:
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
          ++sami.pos;
        } else if (*p == '<' && sami_tag_start(p)) {
          // A SYNC without text: the next one starts afresh.
          sami.state = SAMI_FIND_START;
        } else if (*p == '<' && sami_tag_is(p, "p")) {
          ++sami.pos;
          sami.state = SAMI_P_TAG;
        } else if (*p == '<') {
          ++sami.pos;
          sami.state = SAMI_SKIP_TAG;
          // Text that follows the skipped tag is read as text.
        } else {
          sami.state = SAMI_TEXT;
        }
        break;
      case SAMI_TEXT:
        if (*p == '<') {
          sami.state = SAMI_TAG;
        } else if (strncasecmp(p, "&nbsp;", 6) == 0) {
          sami_put(' ');
          sami.pos += 6;
        } else if (*p == '&') {
          static const struct {
            const char* name;
            char c;
          } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
          char c = '&';
          size_t n = 1;
          for (const auto& e : entities)
            if (strncasecmp(p, e.name, strlen(e.name)) == 0) c = e.c, n = strlen(e.name);
          sami_put(c);
          sami.pos += n;
        } else if (*p == '{' && !sub_no_text_pp) {
          ++sami.pos;
          sami.state = SAMI_ALIGN;
        } else {
          if (*p == '\t') sami_put(' ');
          else if (*p != '\r' && *p != '\n') sami_put(*p);
          ++sami.pos;
        }
        break;
      case SAMI_TAG:
        if (const char* q = sami_tag_start(p)) {
          const int64_t v = sami_start_value(q);
          if (v >= 0) {
            // The next SYNC ends this entry just before it; it is read
            // again as the next entry's start.
            sami.state = SAMI_FIND_START;
            sami_end_line(s);
            s->end = uint32_t(std::clamp<int64_t>(v / 10 - 1, 0, MAX_TIME));
            if (s->lines > 0) return READ_ENTRY;
            clear_entry(s);
            s->alignment = 2;
            break;
          }
        }
        // A line break, and a new paragraph (another language) on a line
        // of its own.
        if (sami_tag_is(p, "br") || sami_tag_is(p, "p")) sami_end_line(s);
        ++sami.pos;
        sami.state = SAMI_SKIP_TAG;
        break;
      case SAMI_ALIGN:
        if (*p == '}') {
          sami.state = SAMI_TEXT;
          ++sami.pos;
        } else if (p[0] == '\\' && p[1] == 'a' && isdigit((unsigned char)p[2])) {
          int n = p[2] - '0';
          sami.pos += 3;
          if (n == 1 && isdigit((unsigned char)p[3]) && p[3] <= '1') {
            n = 10 + (p[3] - '0');
            ++sami.pos;
          }
          if (n >= 1 && n <= 11) s->alignment = sami_alignment[n];
        } else {
          ++sami.pos;
        }
        break;
    }
  }
  // The end of the file ends the last entry after the slack time.
  if (sami.state < SAMI_TEXT) return READ_END;
  sami.state = SAMI_FIND_START;
  sami_end_line(s);
  if (s->lines == 0) return READ_END;
  s->end = uint32_t(std::min<int64_t>(int64_t(s->start) + sub_slacktime, MAX_TIME));
  return READ_ENTRY;
}

// vplayer: h:m:s followed by one separator character and the text.
int read_vplayer(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    int h, m, sec, n = 0;
    char sep;
    if (sscanf(line, "%d:%d:%d%c%n", &h, &m, &sec, &sep, &n) < 4 || n == 0) continue;
    const int64_t t = hms(h, m, sec);
    const char* text = line + n;
    if (t == 0 || *text == '|') continue;
    if (!set_times(src, s, t, 0)) continue;
    split_text_warn(s, text);
    return READ_ENTRY;
  }
}

// A RealText clock value: s.f, m:s, m:s.f or h:m:s.f; -1 when it is none.
int64_t rt_time(const char* p) {
  int64_t part[3] = {0, 0, 0};
  int n = 0;
  for (;;) {
    if (!isdigit((unsigned char)*p)) return -1;
    int64_t v = 0;
    for (; isdigit((unsigned char)*p); ++p)
      if ((v = v * 10 + (*p - '0')) > MAX_TIME) return -1;
    part[n++] = v;
    if (*p != ':' || n == 3) break;
    ++p;
  }
  int64_t frac = 0;
  if (*p == '.') {
    const char* f = ++p;
    int64_t v = 0;
    for (; isdigit((unsigned char)*p); ++p)
      if (p - f < 9) v = v * 10 + (*p - '0');
    frac = fraction_cs(v, int(std::min<long>(p - f, 9)));
    if (frac < 0) frac = 0;
  }
  const int64_t h = n == 3 ? part[0] : 0, m = n >= 2 ? part[n - 2] : 0, sec = part[n - 1];
  return hms(h, m, sec) + frac;
}

// The quoted value of attribute `name` inside the tag [tag, close).
const char* rt_attribute(const char* tag, const char* close, const char* name) {
  const size_t n = strlen(name);
  for (const char* p = tag; p + n < close; ++p)
    if (strncasecmp(p, name, n) == 0 && !isalnum((unsigned char)p[-1])) {
      const char* q = p + n;
      while (*q == ' ') ++q;
      if (*q != '=') continue;
      ++q;
      while (*q == ' ') ++q;
      if (*q == '"' || *q == '\'') return q + 1;
    }
  return nullptr;
}

// rt (RealText): <Time begin="..." end="..."/><clear/>text|more.
int read_rt(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    const char* tag = strcasestr(line, "<time");
    if (!tag) continue;
    const char* close = strchr(tag, '>');
    if (!close) continue;
    const char* b = rt_attribute(tag + 5, close, "begin");
    const char* e = rt_attribute(tag + 5, close, "end");
    if (!b) continue;
    const int64_t start = rt_time(b);
    int64_t end = e ? rt_time(e) : -1;
    if (start < 0) {
      ++src->errors;
      continue;
    }
    if (end < 0) end = start + 200;
    if (!set_times(src, s, start, end)) continue;
    const char* text = close + 1;
    if (const char* clear = strcasestr(text, "<clear/>")) text = clear + 8;
    char plain[LINE_SIZE];
    size_t n = 0;
    for (const char* p = text; !is_eol(*p); ++p) {
      const char* gt = *p == '<' ? strchr(p, '>') : nullptr;
      if (gt) {
        p = gt;
        continue;
      }
      plain[n++] = *p;
    }
    plain[n] = 0;
    split_text_warn(s, plain);
    return READ_ENTRY;
  }
}

// ssa/ass: Dialogue lines; the text follows the style, name, margin and
// effect fields, whose number the first lines teach.
int read_ssa(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE], rest[LINE_SIZE];
  int marked, a[8];
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (sscanf(line, "Dialogue: Marked=%d,%d:%d:%d.%d,%d:%d:%d.%d,%999[^\n\r]", &marked, &a[0], &a[1], &a[2], &a[3],
               &a[4], &a[5], &a[6], &a[7], rest) < 10 &&
        sscanf(line, "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d,%999[^\n\r]", &marked, &a[0], &a[1], &a[2], &a[3], &a[4],
               &a[5], &a[6], &a[7], rest) < 10)
      continue;
    if (!set_times(src, s, plus(hms(a[0], a[1], a[2]), a[3]), plus(hms(a[4], a[5], a[6]), a[7]))) continue;
    char* p = rest;
    if (char* comma = strchr(rest, ',')) {
      p = comma;
      int field = 4;
      for (; field < ssa_field_limit; ++field) {
        char* next = strchr(p + 1, ',');
        if (!next || next[1] == ' ') break;
        p = next;
      }
      if (field < ssa_field_limit) ssa_field_limit = field;
      if (*p == ',') ++p;
    }
    for (bool dropped = false; !dropped;) {
      char* br = nullptr;
      for (char* q = p; *q; ++q)
        if (q[0] == '\\' && (q[1] == 'n' || q[1] == 'N')) {
          br = q;
          break;
        }
      const size_t n = br ? size_t(br - p) : strlen(p);
      dropped = !add_line(s, p, n);
      if (!br) break;
      p = br + 2;
    }
    return READ_ENTRY;
  }
}

// SSA override blocks {\...} are not shown.
void sub_pp_ssa(Subtitle* s) {
  for (int i = 0; i < s->lines; ++i) {
    char* t = s->text[i];
    char* out = t;
    for (char* p = t; *p;) {
      if (p[0] == '{' && p[1] == '\\') {
        if (char* close = strchr(p, '}')) {
          p = close + 1;
          continue;
        }
      }
      *out++ = *p++;
    }
    *out = 0;
  }
}

// pjs: start,end,"text" in tenths of a second. Anything else but an empty
// line breaks the file.
int read_pjs(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (blank(line)) continue;
    long long a, b;
    int n = 0;
    if (sscanf(line, "%lld,%lld,%n", &a, &b, &n) < 2 || n == 0) return READ_FATAL;
    const char* q = strchr(line + n, '"');
    if (!q) return READ_FATAL;
    ++q;
    const char* e = strchr(q, '"');
    const size_t len = e ? size_t(e - q) : line_length(q);
    if (!valid_time(a) || !valid_time(b)) {
      ++src->errors;
      continue;
    }
    if (!set_times(src, s, int64_t(a) * 10, int64_t(b) * 10)) continue;
    add_line(s, q, len);
    return READ_ENTRY;
  }
}

// qlsub: "wait duration" pairs, each counted from the end of the entry
// before; text lines up to an empty line.
int read_qlsub(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    double wait, duration;
    if (sscanf(line, "%lf %lf", &wait, &duration) != 2) continue;
    const double start = qlsub_position + wait * qlsub_multiplier;
    const double end = start + duration * qlsub_multiplier;
    // A step that is no number leaves the position where it was, so that
    // the entries after it keep their times.
    if (std::isfinite(end)) qlsub_position = end;
    bool ok = std::isfinite(start) && std::isfinite(end) && start > -0.5 && end > -0.5 && end <= double(MAX_TIME);
    // Decimal steps such as 2.3 s land a hair under their centisecond.
    if (ok) ok = set_times(src, s, int64_t(floor(std::max(start, 0.0) + 1e-4)), int64_t(floor(std::max(end, 0.0) + 1e-4)));
    else ++src->errors;
    while (src->get(line)) {
      if (blank(line)) break;
      if (ok && s->lines < SUB_MAX_TEXT) add_line(s, line, line_length(line));
    }
    if (ok) return READ_ENTRY;
    clear_entry(s);
  }
}

bool aqt_marker(const char* line, long long* v) { return sscanf(line, "-->> %lld", v) == 1; }

// aqt: "-->> frame" then a text line and a second one broken at "|"; each
// marker ends the entry before it.
int read_aqt(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  long long v;
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (!aqt_marker(line, &v)) continue;
    if (!set_times(src, s, v, v)) continue;
    previous_sub_end = s->start ? s->start - 1 : 0;
    for (int part = 0; part < 2; ++part) {
      if (!src->get(line)) break;
      long long w;
      if (aqt_marker(line, &w)) {
        src->unget(line);
        break;
      }
      if (part == 0) {
        if (!blank(line)) add_line(s, line, line_length(line));
      } else if (!split_text(s, line, false)) {
        too_many_lines();
      }
    }
    return READ_ENTRY;
  }
}

bool subrip09_marker(const char* line, int* h, int* m, int* sec) { return sscanf(line, "[%d:%d:%d]", h, m, sec) == 3; }

// subrip 0.9: [h:m:s] then the text; each time ends the entry before it.
int read_subrip09(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE];
  int h, m, sec;
  for (;;) {
    if (!src->get(line)) return READ_END;
    if (!subrip09_marker(line, &h, &m, &sec)) continue;
    if (!set_times(src, s, hms(h, m, sec), hms(h, m, sec))) continue;
    previous_sub_end = s->start ? s->start - 1 : 0;
    if (!src->get(line)) return READ_ENTRY;
    if (subrip09_marker(line, &h, &m, &sec)) {
      src->unget(line);
      return READ_ENTRY;
    }
    split_text_warn(s, line);
    return READ_ENTRY;
  }
}

// JACOsub "#S" shift: ticks, m:s.f or h:m:s.f, with a sign.
void jacosub_set_shift(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  int sign = 1;
  if (*p == '-') sign = -1, ++p;
  else if (*p == '+') ++p;
  unsigned a, b, c, d;
  int64_t ticks;
  const int64_t r = jacosub_resolution;
  if (sscanf(p, "%u:%u:%u.%u", &a, &b, &c, &d) == 4) ticks = (int64_t(a) * 3600 + int64_t(b) * 60 + c) * r + d;
  else if (sscanf(p, "%u:%u.%u", &a, &b, &c) == 3) ticks = (int64_t(a) * 60 + b) * r + c;
  else if (sscanf(p, "%u", &a) == 1) ticks = a;
  else return;
  jacosub_shift = int(std::clamp<int64_t>(sign * ticks, -MAX_TIME, MAX_TIME));
}

// A "#" line: the shift and the timer resolution; others are comments.
void jacosub_directive(const char* p) {
  ++p;
  const char* w = p;
  while (isalpha((unsigned char)*p)) ++p;
  const size_t n = size_t(p - w);
  if ((n == 1 && toupper((unsigned char)*w) == 'S') || (n == 5 && strncasecmp(w, "SHIFT", 5) == 0)) {
    jacosub_set_shift(p);
  } else if ((n == 1 && toupper((unsigned char)*w) == 'T') || (n == 7 && strncasecmp(w, "TIMERES", 7) == 0)) {
    unsigned r;
    if (sscanf(p, "%u", &r) == 1 && r > 0 && r <= 10000) jacosub_resolution = int(r);
  }
}

// Seconds in ticks can reach 10^17 with the largest resolution; the shift
// and the centiseconds stay inside 64 bits by refusing what no film needs.
int64_t jacosub_time(int64_t ticks) {
  if (ticks > MAX_TIME * int64_t(jacosub_resolution)) return -1;
  return (ticks + jacosub_shift) * 100 / jacosub_resolution;
}

// The text of a JACOsub line into lines: "\n" breaks, {comments}, "~" a
// hard space, blanks collapsed, the other escapes removed.
void jacosub_text(Subtitle* s, const char* p) {
  char out[LINE_SIZE];
  size_t n = 0;
  bool dropped = false;
  auto end_line = [&] {
    while (n > 0 && out[n - 1] == ' ') --n;
    if (n > 0 && !add_line(s, out, n)) dropped = true;
    n = 0;
  };
  auto put = [&](char c) {
    if (c == ' ' && (n == 0 || out[n - 1] == ' ')) return;
    out[n++] = c;
  };
  for (; !is_eol(*p) && !dropped; ++p) {
    if (*p == '\\' && p[1] && !is_eol(p[1])) {
      const char e = *++p;
      if (e == 'n') end_line();
      else if (e == 'C' || e == 'F') p += !is_eol(p[1]);
      else if (!strchr("bBDIiNTUu", e)) put(e);
    } else if (*p == '{') {
      const char* close = strchr(p, '}');
      if (!close) break;
      p = close;
    } else if (*p == '~' || *p == ' ' || *p == '\t') {
      put(' ');
    } else {
      put(*p);
    }
  }
  if (!dropped) end_line();
}

// jacosub: "h:m:s.f h:m:s.f directive text" or "@start @end directive
// text" in ticks of the timer resolution, shifted.
int read_jacosub(LineSource* src, Subtitle* s) {
  char line[LINE_SIZE], text[LINE_SIZE];
  for (;;) {
    if (!src->get(line)) return READ_END;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#') {
      jacosub_directive(p);
      continue;
    }
    unsigned a[8];
    int64_t start, end;
    const int64_t r = jacosub_resolution;
    if (sscanf(p, "%u:%u:%u.%u %u:%u:%u.%u %999[^\n\r]", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7],
               text) == 9) {
      start = jacosub_time((int64_t(a[0]) * 3600 + int64_t(a[1]) * 60 + a[2]) * r + a[3]);
      end = jacosub_time((int64_t(a[4]) * 3600 + int64_t(a[5]) * 60 + a[6]) * r + a[7]);
    } else if (sscanf(p, "@%u @%u %999[^\n\r]", &a[0], &a[1], text) == 3) {
      start = jacosub_time(a[0]);
      end = jacosub_time(a[1]);
    } else {
      continue;
    }
    const char* t = text;
    s->alignment = 2;
    if (isalpha((unsigned char)*t) || *t == '[') {
      const char* w = t;
      while (*t && *t != ' ' && *t != '\t') ++t;
      const std::string_view word(w, size_t(t - w));
      static const char* const hidden[] = {"RDB", "RDC", "RLB", "RLG"};
      bool skip = false;
      for (const char* h : hidden) skip = skip || word.find(h) != std::string_view::npos;
      if (skip) continue;
      if (word.find("JL") != std::string_view::npos) s->alignment = 1;
      else if (word.find("JR") != std::string_view::npos) s->alignment = 3;
    }
    if (!set_times(src, s, start, end)) {
      s->alignment = 0;
      continue;
    }
    jacosub_text(s, t);
    return READ_ENTRY;
  }
}

struct Format {
  const char* name;
  ReaderFn read;
  void (*post)(Subtitle* s);
};

const Format formats[SUB_FORMATS] = {
    {"microdvd", read_microdvd, nullptr},  {"subrip", read_subrip, nullptr},
    {"subviewer", read_subviewer, nullptr}, {"sami", read_sami, nullptr},
    {"vplayer", read_vplayer, nullptr},     {"rt", read_rt, nullptr},
    {"ssa", read_ssa, sub_pp_ssa},          {"pjs", read_pjs, nullptr},
    {"qlsub", read_qlsub, nullptr},         {"aqt", read_aqt, nullptr},
    {"subviewer 2.0", read_subviewer2, nullptr}, {"subrip 0.9", read_subrip09, nullptr},
    {"jacosub", read_jacosub, nullptr},     {"mpl2", read_mpl2, nullptr},
};

// The recognising tests of one line, in their order; -1 when none claims it.
int detect_line(const char* line, int* uses_time) {
  int i, j, k, l;
  char c;
  char sep[8];
  int v[8];
  if (sscanf(line, "{%d}{%d}", &i, &j) == 2 || sscanf(line, "{%d}{}", &i) == 1) {
    *uses_time = 0;
    return SUB_MICRODVD;
  }
  *uses_time = 1;
  if (sscanf(line, "[%d][%d]", &i, &j) == 2) return SUB_MPL2;
  if (sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
    return SUB_SUBRIP;
  if (sscanf(line, "%d:%d:%d%7[,.:]%d --> %d:%d:%d%7[,.:]%d", &v[0], &v[1], &v[2], sep, &v[3], &v[4], &v[5], &v[6],
             sep, &v[7]) == 10)
    return SUB_SUBVIEWER;
  if (sscanf(line, "{T %d:%d:%d:%d", &i, &j, &k, &l) == 4) return SUB_SUBVIEWER2;
  if (strcasestr(line, "<SAMI>")) return SUB_SAMI;
  if (sscanf(line, "%d:%d:%d.%d %d:%d:%d.%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8 ||
      sscanf(line, "@%d @%d", &i, &j) == 2)
    return SUB_JACOSUB;
  if (sscanf(line, "%d:%d:%d:", &i, &j, &k) == 3 || sscanf(line, "%d:%d:%d ", &i, &j, &k) == 3) return SUB_VPLAYER;
  if (line[0] == '<') return SUB_RT;
  if (strncmp(line, "Dialogue: Marked", 16) == 0 || strncmp(line, "Dialogue: ", 10) == 0) return SUB_SSA;
  if (sscanf(line, "%d,%d,\"%c", &i, &j, &c) == 3) return SUB_PJS;
  if (sscanf(line, "FORMAT=%d", &i) == 1) {
    *uses_time = 0;
    return SUB_QLSUB;
  }
  if (sscanf(line, "FORMAT=TIM%c", &c) == 1 && c == 'E') return SUB_QLSUB;
  if (strstr(line, "-->>")) {
    *uses_time = 0;
    return SUB_AQT;
  }
  if (sscanf(line, "[%d:%d:%d]", &i, &j, &k) == 3) return SUB_SUBRIP09;
  return -1;
}

// A file's entries sorted by start, those of equal start in file order:
// appended to an array while the file runs in order (realloc moves large
// arrays without copying them, and the array is the result), kept in a
// tree once the file does not.
struct SortedEntries {
  Subtitle* list = nullptr;
  size_t count = 0, room = 0;
  std::multimap<uint32_t, Subtitle> tree;
  bool in_tree = false;

  ~SortedEntries() { free(list); }

  // Inserts after every entry that starts no later; `before` gets the
  // entry now before it (or null) and `middle` whether later ones follow.
  // Null when memory ran out.
  Subtitle* insert(const Subtitle& s, Subtitle** before, bool* middle) {
    if (!in_tree && (count == 0 || list[count - 1].start <= s.start)) {
      if (count == room) {
        const size_t more = room ? room * 2 : 32;
        Subtitle* grown = static_cast<Subtitle*>(realloc(list, more * sizeof(Subtitle)));
        if (!grown) return nullptr;
        list = grown;
        room = more;
      }
      list[count++] = s;
      *before = count > 1 ? &list[count - 2] : nullptr;
      *middle = false;
      return &list[count - 1];
    }
    if (!in_tree) {
      for (size_t i = 0; i < count; ++i) tree.emplace_hint(tree.end(), list[i].start, list[i]);
      count = 0;
      in_tree = true;
    }
    const auto at = tree.upper_bound(s.start);
    *middle = at != tree.end();
    *before = at == tree.begin() ? nullptr : &std::prev(at)->second;
    return &tree.emplace_hint(at, s.start, s)->second;
  }

  size_t size() const { return in_tree ? tree.size() : count; }

  // The entries as a malloc'd array, which then owns their lines.
  Subtitle* take() {
    if (in_tree) {
      Subtitle* out = static_cast<Subtitle*>(realloc(list, std::max<size_t>(tree.size(), 1) * sizeof(Subtitle)));
      if (!out) return nullptr;
      size_t i = 0;
      for (auto& e : tree) out[i++] = e.second;
      tree.clear();
      list = nullptr;
      return out;
    }
    Subtitle* out = list;
    list = nullptr;
    count = room = 0;
    return out;
  }

  void release() {
    for (size_t i = 0; i < count; ++i) clear_entry(&list[i]);
    for (auto& e : tree) clear_entry(&e.second);
    count = 0;
    tree.clear();
  }
};

// Reader state starts afresh with every file: a shift, a resolution or a
// position learnt from one file says nothing about the next.
void reset_reader_state() {
  qlsub_position = 0;
  sub_slacktime = 20000;
  previous_sub_end = 0;
  ssa_field_limit = 32;
  jacosub_resolution = 30;
  jacosub_shift = 0;
  sami = SamiState{};
  microdvd_rate = 0;
  microdvd_first = true;
}

bool has_utf8_suffix(const char* path) {
  const size_t n = strlen(path);
  if (n <= 4) return false;
  for (const char* suffix : {".utf", ".utf8", ".utf-8"}) {
    const size_t k = strlen(suffix);
    if (n >= k && strcasecmp(path + n - k, suffix) == 0) return true;
  }
  return false;
}

uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v);
}

uint32_t add_sat(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

}  // namespace

int sub_autodetect(FILE* file, int* uses_time) {
  LineSource src(file);
  char line[LINE_SIZE];
  int ut = 0;
  for (int i = 0; i < 100; ++i) {
    if (!src.get(line)) break;
    const int f = detect_line(line, &ut);
    if (f >= 0) {
      *uses_time = ut;
      return f;
    }
  }
  return -1;
}

void subcp_open() {
  if (!sub_cp) return;
  icdsc = iconv_open("UTF-8", sub_cp);
  if (icdsc != (iconv_t)-1) {
    ql_msg(MSGT_SUBREADER, MSGL_V, "SUB: opened iconv descriptor.\n");
    sub_utf8 = 2;
  } else {
    ql_msg(MSGT_SUBREADER, MSGL_ERR, "SUB: error opening iconv descriptor.\n");
  }
}

void subcp_close() {
  if (icdsc == (iconv_t)-1) return;
  iconv_close(icdsc);
  icdsc = (iconv_t)-1;
  ql_msg(MSGT_SUBREADER, MSGL_V, "SUB: closed iconv descriptor.\n");
}

// Converts a whole line into `out`; false when iconv refuses it.
static bool recode_line(const char* line, std::vector<char>& out) {
  out.assign(strlen(line) * 4 + 16, 0);
  iconv(icdsc, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(line);
  size_t in_left = strlen(line);
  size_t done = 0;
  for (;;) {
    char* o = out.data() + done;
    size_t o_left = out.size() - done - 1;
    const size_t r = iconv(icdsc, &in, &in_left, &o, &o_left);
    done = size_t(o - out.data());
    if (r != (size_t)-1) {
      char* f = out.data() + done;
      size_t f_left = out.size() - done - 1;
      if (iconv(icdsc, nullptr, nullptr, &f, &f_left) == (size_t)-1) return false;
      out[size_t(f - out.data())] = 0;
      return true;
    }
    if (errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
}

int subcp_recode(Subtitle* entry) {
  if (icdsc == (iconv_t)-1) return 0;
  std::vector<char> buf;
  for (int l = entry->lines - 1; l >= 0; --l) {
    char* copy = nullptr;
    if (!recode_line(entry->text[l], buf)) {
      ql_msg(MSGT_SUBREADER, MSGL_WARN, "SUB: error recoding line (1).\n");
    } else if (!(copy = strdup(buf.data()))) {
      ql_msg(MSGT_SUBREADER, MSGL_WARN, "SUB: error allocating mem.\n");
    }
    if (!copy) {
      clear_entry(entry);
      return -1;
    }
    free(entry->text[l]);
    entry->text[l] = copy;
  }
  return 0;
}

int subcp_recode1(Subtitle* entry) {
  if (icdsc == (iconv_t)-1) return 0;
  int result = 0;
  std::vector<char> buf;
  for (int l = entry->lines - 1; l >= 0; --l) {
    if (!recode_line(entry->text[l], buf) || strlen(buf.data()) > strlen(entry->text[l])) {
      ql_msg(MSGT_SUBREADER, MSGL_V, "SUB: error recoding line (2).\n");
      result = -1;
      continue;
    }
    strcpy(entry->text[l], buf.data());
  }
  return result;
}

void adjust_subs_time(Subtitle* subs, float seconds, float fps, int block, int count, int uses_time) {
  uint32_t length, tolerance;
  if (uses_time) {
    length = to_u32(100.0 * seconds);
    tolerance = 20;
  } else {
    length = to_u32(double(fps) * seconds);
    tolerance = to_u32(double(fps) * 0.2);
  }
  int adjusted = 0;
  for (int i = 0; i < count; ++i) {
    Subtitle* s = &subs[i];
    bool counted = false;
    if (s->end <= s->start) {
      s->end = add_sat(s->start, length);
      counted = true;
    }
    if (block && i + 1 < count) {
      Subtitle* next = &subs[i + 1];
      if (s->end > next->start && s->end <= add_sat(next->start, tolerance)) {
        const uint32_t d = s->end - next->start, h = d / 2;
        s->end = s->end - h - 1;
        next->start += d - h;
      }
      if (s->end >= next->start) {
        s->end = next->start - 1;
        // Also when the next starts with this one: the wrapped end.
        if (s->end - s->start > length) {
          s->end = add_sat(s->start, length);
          counted = true;
        }
      }
    }
    if (counted) ++adjusted;
    if (uses_time && sub_fps != 0 && fps > 0) {
      const double scale = double(sub_fps) / fps;
      s->start = to_u32(s->start * scale);
      s->end = to_u32(s->end * scale);
    }
  }
  if (adjusted) ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: Adjusted %d subtitle(s).\n", adjusted);
}

namespace {

// One group of overlapping entries [g, last) as blocks with stacked lines
// into `out`; false when the group needs ten or more lines (or its lines
// found no place), and nothing was added.
bool merge_group(const Subtitle* subs, int g, int last, int64_t e, std::vector<Subtitle>& out) {
  int64_t total = 0;
  for (int i = g; i < last; ++i) total += subs[i].lines;
  // Slots from 10 on are never held: a line there makes the group too tall.
  const int row = int(std::min<int64_t>(total, SUB_MAX_TEXT));
  int owner[SUB_MAX_TEXT], offset[SUB_MAX_TEXT];
  std::fill(owner, owner + SUB_MAX_TEXT, -1);
  std::fill(offset, offset + SUB_MAX_TEXT, 0);
  std::vector<int> slot(size_t(last - g), -1);  // first slot of a placed member
  // Members begun, by their end: the next end among them closes a block.
  typedef std::pair<int64_t, int> EndOf;
  std::priority_queue<EndOf, std::vector<EndOf>, std::greater<EndOf>> running;
  int begun = g;   // members up to here are in `running`
  int shown = g;   // members up to here have been placed (or never show)
  int highest = -1;
  // The blocks with who holds each slot; their lines are made once the
  // group's height is known.
  struct Block {
    int64_t start, end;
    int owner[SUB_MAX_TEXT], offset[SUB_MAX_TEXT];
  };
  std::vector<Block> blocks;
  auto give_up = [] { return false; };

  int64_t bs = subs[g].start;
  for (;;) {
    while (begun < last && int64_t(subs[begun].start) <= bs + 1) {
      running.push({subs[begun].end, begun});
      ++begun;
    }
    while (!running.empty() && running.top().first <= bs) {
      const int m = running.top().second;
      running.pop();
      if (slot[size_t(m - g)] >= 0)
        for (int k = slot[size_t(m - g)]; k < slot[size_t(m - g)] + subs[m].lines && k < SUB_MAX_TEXT; ++k)
          owner[k] = -1;
    }
    int64_t be = e;
    if (begun < last) be = std::min<int64_t>(be, int64_t(subs[begun].start) - 1);
    if (!running.empty()) be = std::min(be, running.top().first);

    // Members that show from this block on take free slots: a run exactly
    // their height, else the shortest longer one, the earliest first.
    for (; shown < begun && int64_t(subs[shown].start) <= be; ++shown) {
      const Subtitle& m = subs[shown];
      if (int64_t(m.end) <= bs || m.lines == 0) continue;
      int best = -1;
      int64_t best_len = 0;
      for (int a = 0; a < row;) {
        if (owner[a] >= 0) {
          ++a;
          continue;
        }
        int b = a;
        while (b < row && owner[b] < 0) ++b;
        const int64_t len = b == row ? total - a : b - a;
        if (len == m.lines) {
          best = a;
          break;
        }
        if (len > m.lines && (best < 0 || len < best_len)) best = a, best_len = len;
        a = b;
      }
      // Every slot below ten is held: it would go to the tenth or later.
      if (best < 0 && total > row) return give_up();
      if (best < 0) {
        ql_msg(MSGT_SUBREADER, MSGL_WARN, "SUB: we could not find a suitable position for an overlapping subtitle\n");
        return give_up();
      }
      if (best + m.lines - 1 >= SUB_MAX_TEXT) return give_up();
      slot[size_t(shown - g)] = best;
      for (int k = 0; k < m.lines; ++k) owner[best + k] = shown, offset[best + k] = k;
      highest = std::max(highest, best + m.lines - 1);
    }

    Block b{bs, be, {}, {}};
    std::copy(owner, owner + SUB_MAX_TEXT, b.owner);
    std::copy(offset, offset + SUB_MAX_TEXT, b.offset);
    blocks.push_back(b);
    if (be >= e) break;
    bs = be + 1;
  }
  for (const Block& b : blocks) {
    Subtitle s{};
    s.start = uint32_t(b.start);
    s.end = uint32_t(b.end);
    s.alignment = subs[g].alignment;
    for (int k = 0; k <= highest; ++k) {
      const char* t = b.owner[k] >= 0 ? subs[b.owner[k]].text[b.offset[k]] : " ";
      s.text[k] = strdup(t ? t : " ");
    }
    s.lines = highest + 1;
    out.push_back(s);
  }
  return true;
}

Subtitle copy_entry(const Subtitle& s) {
  Subtitle c = s;
  for (int k = 0; k < SUB_MAX_TEXT; ++k) c.text[k] = s.text[k] ? strdup(s.text[k]) : nullptr;
  return c;
}

}  // namespace

Subtitle* sub_merge_overlaps(Subtitle* subs, int* count) {
  const int n = *count;
  std::vector<Subtitle> out;
  out.reserve(size_t(n));
  for (int g = 0; g < n;) {
    int64_t e = subs[g].end;
    int last = g + 1;
    while (last < n && int64_t(subs[last].start) < e) {
      e = std::max<int64_t>(e, subs[last].end);
      ++last;
    }
    if (last - g == 1 || !merge_group(subs, g, last, e, out))
      for (int i = g; i < last; ++i) out.push_back(copy_entry(subs[i]));
    g = last;
  }
  for (int i = 0; i < n; ++i) clear_entry(&subs[i]);
  free(subs);
  Subtitle* merged = static_cast<Subtitle*>(malloc(std::max<size_t>(out.size(), 1) * sizeof(Subtitle)));
  if (!merged) {
    for (Subtitle& s : out) clear_entry(&s);
    *count = 0;
    return nullptr;
  }
  if (!out.empty()) memcpy(merged, out.data(), out.size() * sizeof(Subtitle));
  *count = int(out.size());
  return merged;
}

namespace {

// Subtitle files are small; one this large is read up to here.
const size_t kMaxFileBytes = 32 << 20;

// The whole file; false when it cannot be read.
bool read_whole(const char* path, std::string* bytes) {
  // Only a regular file: a FIFO would hold the open until a writer came.
  struct stat st;
  if (kesk_stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = kesk_fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while (bytes->size() < kMaxFileBytes && (n = fread(buf, 1, std::min(sizeof buf, kMaxFileBytes - bytes->size()), f)) > 0)
    bytes->append(buf, n);
  const bool failed = ferror(f);
  if (bytes->size() >= kMaxFileBytes && fgetc(f) != EOF)
    ql_msg(MSGT_SUBREADER, MSGL_WARN, "SUB: only the first %zu bytes of %s are read\n", kMaxFileBytes, path);
  fclose(f);
  return !failed;
}

// The text as a file the readers can go through (null for an empty one,
// which has no format).
FILE* text_file(std::string& text) { return text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r"); }

// Frames counted at the file's own rate, as centiseconds: an entry shows
// from its first frame's time to the end of its last frame.
void frames_to_time(Subtitle* subs, int count, double rate) {
  for (int i = 0; i < count; ++i) {
    Subtitle& e = subs[i];
    const int64_t start = int64_t(llround(double(e.start) * 100.0 / rate));
    int64_t end = 0;  // an open end stays open
    if (e.end > e.start) end = std::max<int64_t>(start, llround((double(e.end) + 1) * 100.0 / rate) - 1);
    e.start = uint32_t(std::min(start, MAX_TIME));
    e.end = uint32_t(std::min(end, MAX_TIME));
  }
}

}  // namespace

SubtitleData* sub_read_file(const char* path, float fps) {
  if (!path) return nullptr;
  std::string bytes;
  if (!read_whole(path, &bytes)) return nullptr;
  // A character set the user named (sub_cp) is recoded entry by entry below.
  SubText decoded;
  if (sub_cp) decoded.text = std::move(bytes);
  else decoded = sub_decode_text(bytes);
  bytes.clear();
  if (!sub_cp) ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: Character set: %s\n", decoded.charset.c_str());
  std::string& text = decoded.text;
  FILE* f = text_file(text);
  int uses_time = 0;
  const int format = f ? sub_autodetect(f, &uses_time) : -1;
  sub_format = format;
  qlsub_multiplier = uses_time ? 100.0f : 1.0f;
  if (format < 0) {
    ql_msg(MSGT_SUBREADER, MSGL_WARN, "SUB: Could not determine file format\n");
    if (f) fclose(f);
    return nullptr;
  }
  ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: Detected subtitle file format: %s\n", formats[format].name);
  std::string chosen, classes;
  if (format == SUB_SAMI && sami_keep_one_class(text, sub_language, &chosen, &classes)) {
    ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: SAMI classes %s, showing %s\n", classes.c_str(), chosen.c_str());
    fclose(f);
    f = text_file(text);
    if (!f) return nullptr;
  }
  rewind(f);
  reset_reader_state();

  const int saved_utf8 = sub_utf8;
  if (has_utf8_suffix(path)) sub_utf8 = 1;
  else if (sub_cp) subcp_open();

  SortedEntries entries;
  LineSource src(f);
  bool broken = false;
  for (;;) {
    Subtitle s{};
    const int r = formats[format].read(&src, &s);
    if (r == READ_END) break;
    if (r == READ_FATAL || ((sub_utf8 & 2) && subcp_recode(&s) < 0)) {
      clear_entry(&s);
      broken = true;
      break;
    }
    if (!sub_no_text_pp && formats[format].post) formats[format].post(&s);
    Subtitle* before;
    bool middle;
    Subtitle* placed = entries.insert(s, &before, &middle);
    if (!placed) {
      clear_entry(&s);
      broken = true;
      break;
    }
    if (previous_sub_end) {
      if (before) {
        if (middle) placed->end = before->end;
        before->end = previous_sub_end;
      }
      previous_sub_end = 0;
    }
  }
  fclose(f);
  const bool icdsc_was_open = (sub_utf8 & 2) != 0;
  subcp_close();
  sub_utf8 = saved_utf8;
  if (broken) {
    entries.release();
    return nullptr;
  }

  int count = int(entries.size());
  if (src.errors) ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: Read %i subtitles, %i bad line(s).\n", count, src.errors);
  else ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: Read %i subtitles.\n", count);
  if (count == 0) return nullptr;

  Subtitle* subs = entries.take();
  if (!subs) {
    entries.release();
    return nullptr;
  }
  if (format == SUB_MICRODVD && microdvd_rate > 0) {
    ql_msg(MSGT_SUBREADER, MSGL_INFO, "SUB: MicroDVD frame rate %.3f from the file\n", microdvd_rate);
    frames_to_time(subs, count, microdvd_rate);
    uses_time = 1;
  }

  if (suboverlap_enabled == 2 || (suboverlap_enabled && (format == SUB_SSA || format == SUB_JACOSUB))) {
    adjust_subs_time(subs, 6.0f, fps, 0, count, uses_time);
    subs = sub_merge_overlaps(subs, &count);
    if (!subs) return nullptr;
  } else {
    adjust_subs_time(subs, 6.0f, fps, 1, count, uses_time);
  }

  SubtitleData* data = static_cast<SubtitleData*>(calloc(1, sizeof(SubtitleData)));
  char* name = strdup(path);
  if (!data || !name) {
    free(data);
    free(name);
    for (int k = 0; k < count; ++k) clear_entry(&subs[k]);
    free(subs);
    return nullptr;
  }
  // Lines recoded from sub_cp are UTF-8 as well.
  const bool utf8 = decoded.utf8 || (sub_cp && icdsc_was_open);
  for (int k = 0; k < count; ++k) subs[k].utf8 = utf8;
  data->subtitles = subs;
  data->filename = name;
  data->uses_time = uses_time;
  data->count = count;
  data->errors = src.errors;
  return data;
}

void sub_free(SubtitleData* data) {
  if (!data) return;
  for (int i = 0; i < data->count; ++i) clear_entry(&data->subtitles[i]);
  free(data->subtitles);
  free(const_cast<char*>(data->filename));
  free(data);
}

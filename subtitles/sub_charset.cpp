// Finding a subtitle file's character set and turning its text into UTF-8.
// Korean files come first: EUC-KR (and CP949) text keeps its own bytes,
// which the embedded Korean font draws as it always has, and no guess may
// take such a file for another set.
#include "subtitles/sub_charset.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>
#include <strings.h>
#include <uchardet.h>

#include "gfx/FontDisplay.h"

namespace {

const char kReplacementUtf8[] = "\xEF\xBF\xBD";

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The well-formed sequences of more than one byte and the ill-formed
// pieces among the bytes.
struct Utf8Count {
  size_t good = 0, bad = 0;
};

Utf8Count count_utf8(const std::string& b) {
  Utf8Count c;
  const auto* s = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 0, used; i < b.size(); i += used) {
    if (s[i] < 0x80) {
      used = 1;
      continue;
    }
    const uint32_t cp = utf8_decode_one(s + i, b.size() - i, &used);
    const bool written = used == 3 && memcmp(s + i, kReplacementUtf8, 3) == 0;
    if (cp == 0xFFFD && !written) ++c.bad;
    else ++c.good;
  }
  return c;
}

std::string from_utf16(const std::string& b, size_t from, bool big_endian) {
  std::string out;
  out.reserve(b.size() * 3 / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(b.data());
  auto unit = [&](size_t i) { return big_endian ? uint32_t(s[i] << 8 | s[i + 1]) : uint32_t(s[i + 1] << 8 | s[i]); };
  size_t i = from;
  for (; i + 1 < b.size(); i += 2) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A half of a pair without its other half has no character.
    put_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  if (i < b.size()) out += kReplacementUtf8;  // an odd byte at the end
  return out;
}

// The bytes converted from `charset` by iconv; what it cannot convert
// becomes U+FFFD. False when iconv does not know the set.
bool from_legacy(const std::string& b, const char* charset, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == iconv_t(-1)) return false;
  out->clear();
  char* in = const_cast<char*>(b.data());
  size_t in_left = b.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out->append(buf, size_t(o - buf));
    if (r != size_t(-1) || errno == E2BIG) continue;
    // An unknown byte, or a character cut off by the end of the file.
    *out += kReplacementUtf8;
    if (errno == EINVAL) break;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out->append(buf, size_t(o - buf));
  iconv_close(cd);
  return true;
}

bool is_korean_set(const std::string& name) {
  for (const char* k : {"EUC-KR", "UHC", "CP949", "ISO-2022-KR", "JOHAB"})
    if (strcasecmp(name.c_str(), k) == 0) return true;
  return false;
}

// Sets of one byte a character; a Korean file's bytes can be read in any
// of them, so they are believed only of files that are no Korean.
bool is_single_byte_set(const std::string& name) {
  for (const char* p : {"ISO-8859", "WINDOWS-125", "KOI8", "IBM", "MAC-", "VISCII", "TIS-620", "GEORGIAN"})
    if (strncasecmp(name.c_str(), p, strlen(p)) == 0) return true;
  return false;
}

}  // namespace

std::string sub_sanitize_utf8(const std::string& b) {
  std::string out;
  out.reserve(b.size());
  const auto* s = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 0, used; i < b.size(); i += used) {
    if (s[i] < 0x80) {
      used = 1;
      out += char(s[i]);
      continue;
    }
    const uint32_t cp = utf8_decode_one(s + i, b.size() - i, &used);
    if (cp == 0xFFFD) out += kReplacementUtf8;
    else out.append(b, i, used);
  }
  return out;
}

std::string sub_guess_charset(const char* data, size_t n) {
  uchardet_t ud = uchardet_new();
  if (!ud) return "";
  std::string name;
  if (uchardet_handle_data(ud, data, n) == 0) {
    uchardet_data_end(ud);
    const char* c = uchardet_get_charset(ud);
    if (c) name = c;
  }
  uchardet_delete(ud);
  return name;
}

bool sub_could_be_cp949(const std::string& b) {
  const auto* s = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 0; i < b.size(); ++i) {
    if (s[i] < 0x80) continue;
    if (s[i] == 0x80 || s[i] == 0xFF || i + 1 >= b.size()) return false;
    const unsigned char t = s[++i];
    const bool wansung = s[i - 1] >= 0xA1 && t >= 0xA1 && t <= 0xFE;
    const bool extension = s[i - 1] <= 0xC6 && ((t >= 0x41 && t <= 0x5A) || (t >= 0x61 && t <= 0x7A) || (t >= 0x81 && t <= 0xFE));
    if (!wansung && !extension) return false;
  }
  return true;
}

SubText sub_decode_text(const std::string& bytes) {
  SubText r;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    r.text = sub_sanitize_utf8(bytes.substr(3));
    r.utf8 = true;
    r.charset = "UTF-8";
    return r;
  }
  if (n >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF))) {
    const bool big = s[0] == 0xFE;
    r.text = from_utf16(bytes, 2, big);
    r.utf8 = true;
    r.charset = big ? "UTF-16BE" : "UTF-16LE";
    return r;
  }
  r.text = bytes;
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; ++i) ascii = s[i] < 0x80;
  if (ascii) {
    r.charset = "ASCII";
    return r;
  }
  // UTF-8, also with a few broken bytes in it (an entry pasted from
  // elsewhere). EUC-KR text forms a well-formed pair now and then, but far
  // fewer of them than broken ones.
  const Utf8Count u = count_utf8(bytes);
  if (u.bad == 0 || u.good >= 4 * u.bad) {
    r.text = sub_sanitize_utf8(bytes);
    r.utf8 = true;
    r.charset = "UTF-8";
    return r;
  }
  std::string guess = sub_guess_charset(bytes.data(), n);
  // No answer, a Korean one, UTF-8 for bytes that are not (the guesser
  // says so of short EUC-KR files), or a one-byte set for bytes that read
  // as Korean: the bytes stay as they are.
  const bool unsure = guess.empty() || is_korean_set(guess) || strcasecmp(guess.c_str(), "UTF-8") == 0 ||
                      strcasecmp(guess.c_str(), "ASCII") == 0 ||
                      (is_single_byte_set(guess) && sub_could_be_cp949(bytes));
  if (unsure) {
    r.charset = (guess.empty() ? std::string("unknown") : guess) + " (as is)";
    return r;
  }
  // Latin-1 files are Windows-1252 files in practice: their quotes and
  // dashes sit where Latin-1 has control codes.
  if (strcasecmp(guess.c_str(), "ISO-8859-1") == 0) guess = "WINDOWS-1252";
  std::string converted;
  if (!from_legacy(bytes, guess.c_str(), &converted)) {
    r.charset = guess + " (unknown to iconv, as is)";
    return r;
  }
  r.text = std::move(converted);
  r.utf8 = true;
  r.charset = guess;
  return r;
}

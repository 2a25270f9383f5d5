// The character set of a subtitle file, found before its format: a file
// with a byte-order mark (UTF-8, UTF-16) or of UTF-8 bytes is read as
// UTF-8; one of another legacy set, as libuchardet guesses it, is
// converted to UTF-8; ASCII, EUC-KR/CP949 and files whose guess is unsure
// are read as they are and drawn with the embedded fonts.
#pragma once

#include <stddef.h>

#include <string>

struct SubText {
  std::string text;     // what the readers get
  bool utf8 = false;    // text is UTF-8 (else the file's own bytes)
  std::string charset;  // what was found: "UTF-16LE", "WINDOWS-1252", "EUC-KR (as is)", ...
};

// Decides and converts; `bytes` is the whole file. Bytes that are not of
// the set found become U+FFFD; nothing is read past the end.
SubText sub_decode_text(const std::string& bytes);

// libuchardet's name for the set of `n` bytes at `data`, "" when it has
// none.
std::string sub_guess_charset(const char* data, size_t n);

// Whether every byte above 0x7F in `bytes` belongs to a CP949 (EUC-KR and
// its extension) double byte: a Korean file could be read so.
bool sub_could_be_cp949(const std::string& bytes);

// Any bytes as UTF-8: each ill-formed sequence (its longest well-formed
// start) becomes U+FFFD.
std::string sub_sanitize_utf8(const std::string& bytes);

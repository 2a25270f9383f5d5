// Text in any script through the glyph library: UTF-8 names become UTF-16
// texts (0-terminated arrays of 16-bit units), which are measured, cut with
// three dots when too wide, and drawn glyph by glyph either into an SDL
// surface (the browser) or onto the overlay device psd (the control panel).
// Colours are r, g, b bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <SDL/SDL.h>

// A new UTF-16 text of the first strlen(text) - strip bytes of the UTF-8
// `text` (strip 4 drops a file's ".avi"); free it with free(). Bytes that
// are not UTF-8, and a character cut short at the end, become U+FFFD;
// characters beyond U+FFFF become surrogate pairs.
uint16_t* OnUTF8ToUnicode(const char* text, int strip);

// The code point of the UTF-8 sequence at s (n > 0 bytes left) and its
// length in bytes; an ill-formed sequence gives U+FFFD and the length of its
// longest well-formed start (at least 1), so that what follows it is read
// again from there.
uint32_t utf8_decode_one(const unsigned char* s, size_t n, size_t* used);

// Converts n bytes of `in` from the character set `from` into `out` with
// iconv, skipping what cannot be converted; `out` needs room for 2n + 1
// bytes and is ended by a 0 byte. A conversion iconv does not know leaves
// `out` as it was. Returns the bytes written.
int transcode(const char* from, const char* to, const char* in, char* out, int n);

// The width in pixels of the first `count` units of `text` (all of them up
// to the 0 unit when count is -1).
int GlyphTextWidth(const uint16_t* text, int count);

// Into an SDL surface of 1 to 4 bytes a pixel; pixels outside the surface
// are left out. DrawFont returns the glyph's advance (0 or less: no glyph,
// nothing drawn), DrawText the advance of the last glyph.
void SetPixel(SDL_Surface* surface, int x, int y, uint8_t r, uint8_t g, uint8_t b);
int DrawFont(SDL_Surface* surface, int x, int y, uint16_t code, uint8_t r, uint8_t g, uint8_t b);
int DrawText(SDL_Surface* surface, int x, int y, const uint16_t* text, int count, uint8_t r, uint8_t g, uint8_t b);
// The whole text when it is narrower than max_width; otherwise as much of
// it as leaves 18 pixels for the three dots drawn after it.
void DrawTextOut(SDL_Surface* surface, int x, int y, int max_width, const uint16_t* text, uint8_t r, uint8_t g,
                 uint8_t b);

// The same onto the overlay (psd), in its RGB565 colour; it clips.
int Menu_DrawFont(int x, int y, uint16_t code, uint8_t r, uint8_t g, uint8_t b);
int Menu_DrawText(int x, int y, const uint16_t* text, int count, uint8_t r, uint8_t g, uint8_t b);
void Menu_DrawTextOut(int x, int y, int max_width, const uint16_t* text, uint8_t r, uint8_t g, uint8_t b);

// r, g, b packed as the overlay's RGB565.
inline uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
  return uint16_t((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
}

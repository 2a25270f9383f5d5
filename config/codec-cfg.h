// The codec table: which decoder entry, of which driver family, handles each
// audio format tag and video four-character code, and how reliable it is.
#pragma once

#include <stdint.h>

enum {
  CODECS_MAX_FOURCC = 32,
  CODECS_MAX_OUTFMT = 16,
  CODECS_MAX_INFMT = 16,
};

// Bits of out_flags / in_flags.
enum {
  CODECS_FLAG_FLIP = 1 << 0,
  CODECS_FLAG_NOFLIP = 1 << 1,
  CODECS_FLAG_YUVHACK = 1 << 2,
  CODECS_FLAG_QUERY = 1 << 3,
  CODECS_FLAG_STATIC = 1 << 4,
};

// Bits of flags.
enum {
  CODECS_FLAG_SEEKABLE = 1 << 0,
  CODECS_FLAG_ALIGN16 = 1 << 1,
  CODECS_FLAG_SELECTED = 1 << 15,
};

enum {
  CODECS_STATUS_NOT_WORKING = -1,
  CODECS_STATUS_PROBLEMS = 0,
  CODECS_STATUS_WORKING = 1,
  CODECS_STATUS_UNTESTED = 2,
};

enum {
  CPUFLAG_MMX = 1 << 0,
  CPUFLAG_SSE = 1 << 1,
  CPUFLAG_3DNOW = 1 << 2,
};

struct CodecGuid {
  uint32_t f1;
  uint16_t f2;
  uint16_t f3;
  uint8_t f4[8];
};

struct CodecEntry {
  uint32_t fourcc[CODECS_MAX_FOURCC];
  uint32_t fourcc_map[CODECS_MAX_FOURCC];
  uint32_t out_formats[CODECS_MAX_OUTFMT];
  uint8_t out_flags[CODECS_MAX_OUTFMT];
  uint32_t in_formats[CODECS_MAX_INFMT];
  uint8_t in_flags[CODECS_MAX_INFMT];
  const char* name;
  const char* info;
  const char* comment;
  const char* dll;
  const char* driver;
  CodecGuid guid;
  uint16_t flags;
  int16_t status;
  uint16_t cpu_flags;
};

// The little-endian word of a four-character code: mmioFOURCC('i','m','a','4').
constexpr uint32_t mmioFOURCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

enum { BUILTIN_AUDIO_CODECS = 65, BUILTIN_VIDEO_CODECS = 188 };
extern CodecEntry builtin_audio_codecs[BUILTIN_AUDIO_CODECS];
extern CodecEntry builtin_video_codecs[BUILTIN_VIDEO_CODECS];

// Makes the built-in arrays the active lists; returns 1.
int all_codec_register();
// Null path: as all_codec_register. Otherwise loads the text form of the
// table; 1 on success, 0 on any error (both lists are then empty).
int parse_codec_cfg(const char* path);
void codecs_uninit_free();

// Searches the audio (audio != 0) or video list after start (from the
// beginning when start is null); stores the slot's mapped tag in *map.
CodecEntry* find_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start, int audio);
CodecEntry* find_audio_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start);
CodecEntry* find_video_codec(uint32_t fourcc, uint32_t* map, CodecEntry* start);

void select_codec(const char* name, int audio);
void codecs_reset_selection(int audio);
void list_codecs(int audio);

// The active list and its length, for listing and tests.
CodecEntry* codecs_list(int audio, int* count);

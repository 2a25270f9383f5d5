// The audio and video stream headers that the engine, the decoders and the
// coprocessor path read. Zero-filled heap records made by new_sh_audio and
// new_sh_video (demux/demuxer.h).
#pragma once

#include <stdint.h>

struct DemuxStream;
struct CodecEntry;
struct FilterChain;

// Size of the copy of a stream's AVI `strh` header.
enum { AVI_STREAM_HEADER_SIZE = 56 };

// The Windows header layouts the containers store (little-endian, as both
// the console and the host are). A header is allocated as a block of bytes
// at least as long as the record plus its extra bytes, and freed with free().
typedef struct __attribute__((packed)) WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // extra bytes that follow the 18
} WAVEFORMATEX;

typedef struct __attribute__((packed)) BITMAPINFOHEADER {
  int32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BITMAPINFOHEADER;

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");

// biSizeImage for a picture of width x height at `bits` per pixel. The sizes
// come from the file: the product is taken in 64 bits and held at what the
// field can say (0 for a size that is not positive), where the readers'
// int arithmetic overflowed on sizes of 16 bits each.
inline uint32_t bih_image_size(int64_t width, int64_t height, int bits) {
  if (width <= 0 || height <= 0 || bits <= 0 || width > INT32_MAX || height > INT32_MAX) return 0;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > uint64_t(UINT32_MAX) * 8 / uint64_t(bits)) return UINT32_MAX;
  return uint32_t(pixels * uint64_t(bits) / 8);
}

typedef struct AudioHeader {
  struct DemuxStream* demux_stream;
  struct CodecEntry* codec;
  uint32_t format;  // WAVE format number (0x55 MP3, 0x1 PCM, ...) or fourcc
  int initialized;
  float delay;  // the engine's audio clock, seconds
  int sample_format;  // OSS numbering; 16 (S16_LE) at creation
  int sample_rate;
  int sample_size;  // 2 at creation
  int channels;
  int out_bytes_per_sec;
  int in_bytes_per_sec;
  // Decoder input buffer.
  int in_min_size;
  unsigned char* in_buffer;
  int in_buffer_len;
  int in_buffer_size;
  int out_min_size;  // 8192 at creation
  // Decoder output before filtering.
  unsigned char* decode_buffer;
  int decode_buffer_len;
  int decode_buffer_size;
  // Filtered output.
  unsigned char* out_buffer;
  int out_buffer_len;
  int out_buffer_size;
  struct FilterChain* filter_chain;
  unsigned char avi_header[AVI_STREAM_HEADER_SIZE];  // `strh` layout
  WAVEFORMATEX* wave_format;  // 18 + cbSize bytes, owned; or null
  void* decoder_context;
  // Set by the decoder framework when it opens a decoder for the stream: a
  // reader that jumps in the stream (a seek) calls it, so that the decoder
  // drops what it holds from before the jump.
  void (*resync)(struct AudioHeader* sh);
  // Also set by the decoder framework: drops one frame of the stream's
  // input, for a reader that brings the sound level with the picture.
  void (*skip_frame)(struct AudioHeader* sh);
  unsigned char* codec_data;  // not freed with the header: points into
  int codec_data_len;         // wave_format or the reader's own record
} AudioHeader;

typedef struct VideoHeader {
  struct DemuxStream* demux_stream;
  struct CodecEntry* codec;
  uint32_t format;  // fourcc, or 0x10000001 / 0x10000002 for MPEG-1 / MPEG-2
  int initialized;
  float timer;  // the engine's video clock, seconds
  float num_frames;
  int num_frames_decoded;
  float pts;
  float i_pts;
  float fps;
  float frametime;
  float aspect;  // display aspect from the container, 0 when unknown
  int i_bps;
  int disp_w, disp_h;
  unsigned char avi_header[AVI_STREAM_HEADER_SIZE];  // `strh` layout
  BITMAPINFOHEADER* bih;  // 40 + extra bytes, owned; or null
  void* image_desc;
} VideoHeader;

// MPEG-1/2 video headers: the sequence header, the sequence extension and
// the picture coding extension, as far as size, rate and display time go.
#pragma once

#include <stdint.h>

struct MpegPictureInfo {
  int32_t mpeg1;  // 1 after a sequence header, 0 once a sequence extension came
  int32_t display_picture_width;
  int32_t display_picture_height;
  int32_t aspect_ratio_information;
  int32_t frame_rate_code;
  int32_t frame_rate;  // frames per second x 10000
  int32_t bitrate;     // units of 400 bit/s; 0x3FFFF = variable
  int32_t picture_structure;  // 3 frame picture, 1 or 2 field picture
  int32_t progressive_sequence;
  int32_t repeat_first_field;
  int32_t top_field_first;
  int32_t progressive_frame;
  int32_t display_time;  // hundredths of a frame time
};

// Frames per second x 10000 by frame_rate_code.
extern const int frameratecode2framerate[16];

// `bytes` points just past 00 00 01 B3. 0, or 1 when the marker bit is
// missing (nothing is stored then).
int ql_header_process_sequence_header(MpegPictureInfo* picture, const unsigned char* bytes);

// `bytes` points just past 00 00 01 B5. 0, or 1 for a malformed sequence
// extension.
int ql_header_process_extension(MpegPictureInfo* picture, const unsigned char* bytes);

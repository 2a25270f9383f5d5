/*
 * Parses MPEG-1/2 video headers into an MpegPictureInfo. The sequence header sets the size,
 * aspect, rate and bitrate, and it resets the picture to an MPEG-1 frame with a display time of
 * one frame. Extensions then refine that record. A sequence extension clears mpeg1 and stores
 * progressive_sequence, which each later picture coding extension reads to derive display_time, so
 * the sequence extension must be processed before the picture extensions for their times to come
 * out right.
 */
#include "demux/mpeg_hdr.h"

#include <stdio.h>

// Codes 1 to 8 are the standard rates; 9 to 13 are the low rates some
// encoders write (15, 5, 10, 12 and 15 fps).
const int frameratecode2framerate[16] = {
    0,      239760, 240000, 250000, 299700, 300000, 500000, 599400,
    600000, 150000, 50000,  100000, 120000, 150000, 0,      0,
};

int ql_header_process_sequence_header(MpegPictureInfo* picture, const unsigned char* bytes) {
  if (!(bytes[6] & 0x20)) {
    fputs("missing marker bit!\n", stdout);
    return 1;
  }
  // The width is in the top 12 bits and the height in the low 12: bytes 2D 02 40 give 720x576.
  int size = bytes[0] << 16 | bytes[1] << 8 | bytes[2];
  picture->display_picture_width = size >> 12;
  picture->display_picture_height = size & 0xFFF;
  picture->aspect_ratio_information = bytes[3] >> 4;
  picture->frame_rate_code = bytes[3] & 15;
  picture->frame_rate = frameratecode2framerate[picture->frame_rate_code];
  // The 18-bit rate is 8 + 8 + 2 bits. The marker bit checked above sits just after it.
  picture->bitrate = bytes[4] << 10 | bytes[5] << 2 | bytes[6] >> 6;
  picture->mpeg1 = 1;
  picture->picture_structure = 3;
  picture->display_time = 100;
  return 0;
}

static int process_sequence_extension(MpegPictureInfo* picture, const unsigned char* bytes) {
  // chroma_format 0 is reserved; the size-extension bits and a missing
  // marker mean this is not a usable extension.
  if (!(bytes[1] & 0x06) || (bytes[1] & 0x01) || (bytes[2] & 0xE0) || !(bytes[3] & 0x01)) return 1;
  picture->progressive_sequence = (bytes[1] >> 3) & 1;
  picture->mpeg1 = 0;
  return 0;
}

static void process_picture_coding_extension(MpegPictureInfo* picture, const unsigned char* bytes) {
  picture->picture_structure = bytes[2] & 3;
  picture->top_field_first = bytes[3] >> 7;
  picture->repeat_first_field = (bytes[3] >> 1) & 1;
  picture->progressive_frame = bytes[4] >> 7;

  // With repeat_first_field set, a progressive sequence shows a picture for 2 or 3 frames (200 or
  // 300), and an interlaced sequence shows a progressive frame for 1.5 frames. A field picture
  // lasts half as long.
  int time = 100;
  if (picture->repeat_first_field) {
    if (picture->progressive_sequence)
      time = picture->top_field_first ? 300 : 200;
    else
      time = picture->progressive_frame ? 150 : 100;
  }
  if (picture->picture_structure != 3) time /= 2;
  picture->display_time = time;
}

int ql_header_process_extension(MpegPictureInfo* picture, const unsigned char* bytes) {
  // The top nibble is the extension id. Any id other than 1 or 8 is left alone and returns 0.
  switch (bytes[0] >> 4) {
    case 1: return process_sequence_extension(picture, bytes);
    case 8: process_picture_coding_extension(picture, bytes); break;
  }
  return 0;
}

// A small reader of the video frames of an AVI file, for the decoder tests
// and the benchmark: the compression tag, the size and every chunk of the
// first video stream in file order.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AviVideo {
  std::string tag;  // biCompression, four characters in file order
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
};

// false when the file is not an AVI with a video stream.
bool read_avi_video(const std::string& path, AviVideo* out);

// The frames of `video` with every B-VOP appended to the frame before it,
// the way packed-bitstream MPEG-4 encoders store them (the placeholder
// frames they leave behind are not made).
std::vector<std::vector<uint8_t>> pack_b_frames(const std::vector<std::vector<uint8_t>>& frames);

// A small reader of the video frames of an AVI file, for the decoder tests
// and the benchmark: the compression tag, the size and every chunk of the
// first video stream in file order; and a writer of altered copies.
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

// The same as DivX 5 writes it into a file: each B-VOP travels with the
// frame before it and leaves a not-coded VOP of a few bytes in its own
// place, so that the frames keep their count and times; the first frame
// carries DivX's user data that marks the bitstream as packed, by which
// ffmpeg reads such a file right. Empty when the frames hold no MPEG-4
// video object layer header.
std::vector<std::vector<uint8_t>> pack_b_frames_as_divx(const std::vector<std::vector<uint8_t>>& frames);

// Writes a copy of the AVI file `from` to `to` in which the first video
// stream carries `tag` and the chunks `frames` (one for each of its own,
// in order) instead of its own; the movie list, the file's size and idx1
// are made to fit. Files with an OpenDML index are not handled. false when
// `from` cannot be read as such an AVI or `to` cannot be written.
bool rewrite_avi_video(const std::string& from, const std::string& to, const std::string& tag,
                       const std::vector<std::vector<uint8_t>>& frames);

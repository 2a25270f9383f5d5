// Elementary streams that ffmpeg made, cut into the units the fixture
// writers wrap in a container of their own.
#pragma once

#include <vector>

#include "tests/demux/kit/bytes.h"

// An MPEG video stream into its pictures (the sequence and group headers
// before a picture go with it).
std::vector<Bytes> mpeg_video_pictures(const Bytes& es);
// An MPEG-1 layer II stream into its frames.
std::vector<Bytes> mpeg_audio_frames(const Bytes& es);
// An MPEG-4 part 2 video stream into its pictures (the headers before a
// picture go with it), each with its coding type (0 I, 1 P, 2 B).
struct Mpeg4Picture {
  Bytes bytes;
  int type;
};
std::vector<Mpeg4Picture> mpeg4_video_pictures(const Bytes& es);

// The player's reading of one movie without its threads: the probe picks a
// reader, the video properties are read, frames are taken, the sound
// decoder the codec table chooses is opened and fed, and the seeks of the
// playback screen (back, forward, to a percentage, to the start) are made
// with a little reading after each. The fuzz target and the tests of what
// it found share it.
#pragma once

#include "stream/stream.h"

struct ReaderPass {
  bool opened = false;        // a reader took it
  int type = 0;               // which one (DEMUXER_TYPE_...)
  bool video = false;         // with a picture stream whose properties read
  bool sound = false;         // with a sound stream a decoder took
  int frames = 0;             // frames read before the seeks
  long sound_bytes = 0;       // decoded bytes before the seeks
  int seeks = 0;              // seeks the reader accepted
  int video_bytes_per_sec = 0;  // as the reader declares them
  int sound_bytes_per_sec = 0;
};

// `name` is the file name the probe sees (its extension guides it), or null;
// `file_format` a reader's type to force, as a user's choice does, or 0 for
// the probe.
ReaderPass reader_pass(Stream* stream, const char* name, int file_format = 0);

// The sound decoding of a movie by its library alone, in a minimal loop.
#pragma once

struct DecodeResult {
  long frames = 0;  // sample frames decoded (per channel)
  int rate = 0;     // sample rate
};

// Decodes the sound of `movie` as `kind` ("mp3", "vorbis", "ima"; "pcm"
// only measures its length); 0 when it did.
int budget_decode(const char* kind, const char* movie, DecodeResult* result);

// Runs the real quellix on the host console in a fresh console root with
// scripted input, and reads back what it showed and played.
#pragma once

#include <string>
#include <vector>

#include "tools/record.h"

struct PlayRun {
  std::string root;    // the console root; the recording is in root/rec
  int status = -1;     // exit status; 124 when it had to be cut off
  std::string output;  // standard output and error
  Recording rec;
};

// Plays `movie` (copied into /mnt/sd/movies of the root beside `others`,
// so that next and previous step through them in name order) with the
// input script `input` and extra environment `env` ("NAME=value ...").
// The player is cut off after `limit_s` seconds.
PlayRun play_movie(const std::string& tag, const std::string& movie, const std::string& input,
                   const std::string& env = "", int limit_s = 60, const std::vector<std::string>& others = {});

// Runs the real quellix from the build folder on the console root
// `run.root` with the words `args` (quoted for the shell), the input script
// `input` and extra environment `env`; fills in the rest of `run`.
void run_quellix(PlayRun& run, const std::string& args, const std::string& input, const std::string& env = "",
                 int limit_s = 60);

// How often `needle` occurs in `text`.
int count_of(const std::string& text, const std::string& needle);

// Input script lines: button `button` pressed at `ms` and released 40 ms
// later; the key `k` at `ms`.
std::string input_press(int ms, int button);
std::string input_key(int ms, char k);
// The movies the player started ("play file name : ..."), by file name,
// in order, separated by blanks.
std::string started_movies(const std::string& output);
// The last 4000 characters of an output, for failure messages.
std::string output_tail(const std::string& output);
// The last picture shown before `ms` (a failure when there is none).
Image picture_before(const PlayRun& run, int ms);

// The frames of a movie as ffmpeg decodes and scales them to the LCD,
// rgb24, 320 x 240 each, the way the post-processor's stand-in scales; a
// movie of another shape is scaled to width x height and centred on black.
std::vector<Image> reference_frames(const std::string& movie, const std::string& scratch, int width = 320,
                                    int height = 240);

// Where the post-processor puts a picture: scaled to width x height at
// left, top of a black display area of area_width x area_height.
struct Placement {
  int width, height, left, top, area_width, area_height;
};

// The frames as ffmpeg decodes them, scaled and placed that way.
std::vector<Image> reference_frames(const std::string& movie, const std::string& scratch, const Placement& at);

// The sound of a movie as ffmpeg decodes it, at `rate` Hz stereo, S16.
std::vector<int16_t> reference_sound(const std::string& movie, const std::string& scratch, int rate);

// The frame numbers coded in the recorded pictures (-1 where none).
std::vector<int> recorded_frame_codes(const Recording& rec);

// The reference frame each recorded picture shows (the closest one, of the
// references' size), for the pictures that show one (the loading screen before and the stopped
// screen after a movie show none); `quality` gets their PSNR, `at_ms` the
// console-clock time each became visible.
std::vector<int> matched_frames(const Recording& rec, const std::vector<Image>& refs, std::vector<double>* quality,
                                std::vector<int>* at_ms = nullptr);

// "frame N missing", "frame N again" ... for a list of shown frames that
// should have been consecutive; empty when they were.
std::string frame_gaps(const std::vector<int>& shown);

// The first sample frame at or after console time `from_ms` from which the
// sound stays silent (every sample 0) for `run_ms`; the sound's end when it
// never does. A pause takes hold when the event loop serves the press,
// which on a busy machine may be a little after it.
size_t silent_from(const RecordedSound& sound, double from_ms, double run_ms = 20);

// Stand-in for the playback engine until it is filled in: nothing plays, so
// every movie is "not supported"; volume steps like the real one.
#include "engine/quellix.h"

#include "shell/gv.h"

std::atomic<int> quit_event;
std::atomic<int> pause_flag;
std::atomic<int> break_signal_sent;
std::atomic<float> CurrentPlayTime;
std::atomic<int> TotalPlayTime;
const AudioOutDriver* audio_out;

int init_media_play(const char*) { return -1; }

void exit_media_play() {}

int movie_seek(float, int) { return -1; }

void volume_change(int up) {
  leftVol += up ? 10 : -10;
  if (leftVol > 100) leftVol = 100;
  if (leftVol < 0) leftVol = 0;
}

// Entry points of the playback engine for the event loop, and the shared
// integers that steer the playback threads.
#pragma once

#include <atomic>

#include "audio/output/audio_out.h"

// 1 asks the playback threads to end the current movie.
extern std::atomic<int> quit_event;
// 1 holds the playback threads.
extern std::atomic<int> pause_flag;
// Set, in one step, by the thread that pushed EVENT_QUIT_PLAY.
extern std::atomic<int> break_signal_sent;
// Seconds played, and the movie's length in whole seconds.
extern std::atomic<float> CurrentPlayTime;
extern std::atomic<int> TotalPlayTime;
// The open audio output, or null.
extern const AudioOutDriver* audio_out;

// 1 when playback started, -1 otherwise (nothing of the movie stays open).
int init_media_play(const char* path);
// Waits for the playback threads and releases the movie.
void exit_media_play();
// mode 0: seconds relative to now; 1: percent of the length. -1 when refused
// (no movie, or a seek still pending).
int movie_seek(float value, int mode);
// Steps leftVol by 10 within 0..100, up when `up` is non-zero.
void volume_change(int up);

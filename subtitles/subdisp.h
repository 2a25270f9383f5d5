// Drawing the current subtitle on the overlay.
#pragma once

#include <atomic>

// Draws the lines of the subtitle now due, centred near the bottom of the
// overlay with the outlined fonts, after clearing that area; with none due
// only clears it. Nothing is drawn while the engine is asked to quit.
void sub_disp();

// The engine's request to end the movie (quit_event), pointed at by the
// engine; null draws regardless.
extern const std::atomic<int>* sub_quit_event;

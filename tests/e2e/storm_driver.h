// Random input storms over the playback screen of the real quellix, for
// KESK_INPUT. A model of the shell's playback controls follows the storm
// event by event, the way the event loop handles it, so that the storm
// never stops the movie, opens the browser or runs it to its end, and can
// end by leaving the movie playing.
#pragma once

#include <string>

// What the shell's playback controls hold while one movie plays alone in
// its folder (so that next and previous find no neighbour).
struct PlaybackModel {
  bool panel = false;  // the control panel is shown
  int cursor = 0;      // its highlighted icon, 0..7
  bool paused = false;
  bool stick_prev = false, stick_next = false;    // a hold-to-seek on the stick
  bool button_prev = false, button_next = false;  // a hold-to-seek on a panel icon

  void press(int button);
  void release(int button);
  void key(char k);
  // Activating the highlighted icon now would stop the movie or open the
  // browser.
  bool activation_ends_movie() const { return panel && (cursor == 6 || cursor == 7); }
  bool seek_held() const { return stick_prev || stick_next || button_prev || button_next; }
  // The hold-to-seek preview climbs while this holds.
  bool preview_climbs() const { return stick_next || button_next; }

 private:
  void activate();
};

struct StormOptions {
  unsigned seed = 1;
  int start_ms = 2000;  // the first event, once the movie has opened
  int events = 3000;    // input lines of the storm itself
  int mean_gap_ms = 8;
  // How far (percent of the length) the hold-to-seek preview may climb at
  // most over the storm, so that no hold jumps near the end.
  int climb_budget = 40;
};

struct Storm {
  std::string input;  // KESK_INPUT lines
  int events = 0;     // lines, the settling ones included
  int keys = 0;       // key events (each makes the player print "KEY DOWN")
  int presses = 0;
  // When the storm has settled: the panel hidden, nothing held, not
  // paused, full volume. From here on the movie plays undisturbed.
  int settled_ms = 0;
};

// A storm of random stick directions, panel toggles and icon activations,
// pause, seek keys, volume and holds-to-seek (no stop, no exit, no next or
// previous), backward seeks three times as likely as forward ones, then
// the settling events. The same seed gives the same storm.
Storm make_storm(const StormOptions& options);

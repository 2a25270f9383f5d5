#include "tests/e2e/storm_driver.h"

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

// Mirrors OnJoystickDown, OnJoystickUp, OnKeyDown and OnToolBarEvent of the
// shell for a playing movie.
void PlaybackModel::press(int button) {
  if (!panel) {
    switch (button) {
      case 2:
      case 6:
        (button == 2 ? stick_prev : stick_next) = true;
        break;
      case 15: panel = true; break;
      case 18: paused = !paused; break;
    }
    return;
  }
  switch (button) {
    case 2: cursor = (cursor + 7) % 8; break;
    case 6: cursor = (cursor + 1) % 8; break;
    case 13:
    case 18: activate(); break;
    case 15: panel = false; break;
  }
}

void PlaybackModel::release(int button) {
  if ((button == 2 || button == 6) && (stick_prev || stick_next)) {
    stick_prev = stick_next = false;
  } else if ((button == 13 || button == 18) && (button_prev || button_next)) {
    button_prev = button_next = false;
  }
}

void PlaybackModel::key(char k) {
  switch (k) {
    case 'j':
      if (panel) cursor = (cursor + 7) % 8;
      break;
    case 'l':
      if (panel) cursor = (cursor + 1) % 8;
      break;
    case 'm': panel = !panel; break;
    case 'u':
      if (panel) activate();
      break;
  }
}

void PlaybackModel::activate() {
  switch (cursor) {
    case 2:
    case 3:
      (cursor == 2 ? button_prev : button_next) = true;
      stick_prev = stick_next = false;
      break;
    case 4: paused = false; break;
    case 5: paused = !paused; break;
    case 6:
    case 7: throw std::logic_error("the storm stopped the movie or opened the browser");
  }
}

namespace {

class Generator {
 public:
  explicit Generator(const StormOptions& o) : o_(o), rng_(o.seed) {}

  Storm run() {
    int t = o_.start_ms;
    while (storm_lines_ < o_.events) {
      t += pick(1, 2 * o_.mean_gap_ms - 1);
      due_releases(t);
      keep_climb_in_budget(t);
      gesture(t);
    }
    settle(t + 50);
    return out_;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // The preview steps once per 100 ms after the 500 ms of a hold's start;
  // the event loop may see a press and its release up to kLag apart more
  // than the script says.
  static constexpr int kLag = 200;
  static int climb_steps(int from, int to) { return to + kLag > from ? (to + kLag - from) / 100 + 1 : 0; }

  void line(int t, const std::string& what) {
    out_.input += std::to_string(t) + " " + what + "\n";
    ++out_.events;
    if (!settling_) ++storm_lines_;
  }

  // Every change of the model goes through here, so that the time the
  // preview climbs is counted.
  template <typename Change>
  void apply(int t, Change change) {
    const bool was = model_.preview_climbs();
    const bool held = model_.seek_held();
    change();
    // A new hold restarts the 500 ms; a hold carried on from the stick to
    // the panel keeps its start.
    if (!held && model_.seek_held()) seek_start_ = t;
    if (!was && model_.preview_climbs()) climb_from_ = std::max(t, seek_start_ + 500) - kLag;
    if (was && !model_.preview_climbs()) climbed_ += climb_steps(climb_from_, t);
  }

  void press(int t, int button, int hold_ms) {
    line(t, "press " + std::to_string(button));
    ++out_.presses;
    apply(t, [&] { model_.press(button); });
    held_[button] = t + hold_ms;
  }

  void release(int t, int button) {
    line(t, "release " + std::to_string(button));
    apply(t, [&] { model_.release(button); });
    held_.erase(button);
  }

  void key(int t, char k) {
    line(t, std::string("key ") + k);
    ++out_.keys;
    apply(t, [&] { model_.key(k); });
  }

  void due_releases(int t) {
    for (;;) {
      auto next = std::min_element(held_.begin(), held_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
      if (next == held_.end() || next->second > t) return;
      release(next->second, next->first);
    }
  }

  // Ends a climbing hold early when the preview could pass its budget.
  void keep_climb_in_budget(int t) {
    if (!model_.preview_climbs() || climbed_ + climb_steps(climb_from_, t + 100) < o_.climb_budget) return;
    if (model_.stick_next) {
      for (int b : {2, 6})
        if (held_.count(b)) release(t, b);
      if (model_.stick_next) release(t, 6);
    }
    if (model_.button_next) {
      for (int b : {13, 18})
        if (held_.count(b)) release(t, b);
      if (model_.button_next) release(t, 13);
    }
  }

  int tap_or_hold() { return chance(0.75) ? pick(20, 350) : pick(600, 1600); }

  void gesture(int t) {
    const int g = pick(0, 99);
    if (g < 28) {
      // The stick: backward three times as often as forward, the other
      // directions do nothing here.
      static const int directions[] = {2, 2, 2, 2, 2, 2, 6, 6, 0, 1, 3, 4, 5, 7};
      const int b = directions[pick(0, 13)];
      if (!held_.count(b)) press(t, b, tap_or_hold());
    } else if (g < 36) {
      if (chance(0.5)) {
        if (!held_.count(15)) press(t, 15, pick(20, 120));
      } else {
        key(t, 'm');
      }
    } else if (g < 56) {
      activation(t);
    } else if (g < 62) {
      if (!held_.count(18)) {
        if (model_.activation_ends_movie())
          press(t, model_.cursor == 6 ? 2 : 6, pick(20, 120));
        else
          press(t, 18, pick(20, 150));
      }
    } else if (g < 84) {
      key(t, chance(0.75) ? 'j' : 'l');
    } else {
      switch (pick(0, 3)) {
        case 0:
          if (!held_.count(16)) press(t, 16, pick(20, 120));
          break;
        case 1:
          if (!held_.count(17)) press(t, 17, pick(20, 120));
          break;
        case 2: key(t, 'x'); break;
        case 3: key(t, 'z'); break;
      }
    }
  }

  // The highlighted icon, or a step away from stop and open.
  void activation(int t) {
    if (model_.activation_ends_movie()) {
      const int away = model_.cursor == 6 ? 2 : 6;
      if (!held_.count(away)) press(t, away, pick(20, 120));
      return;
    }
    switch (pick(0, 2)) {
      case 0:
        if (!held_.count(13)) press(t, 13, tap_or_hold());
        break;
      case 1:
        if (!held_.count(18)) press(t, 18, tap_or_hold());
        break;
      case 2: key(t, 'u'); break;
    }
  }

  // Lets go of everything, hides the panel, resumes and turns the volume
  // full up, so that the movie plays on undisturbed.
  void settle(int t) {
    settling_ = true;
    while (!held_.empty()) {
      release(t, held_.begin()->first);
      t += 20;
    }
    if (model_.seek_held()) {
      release(t, 13);  // a panel seek begun with the key u
      t += 20;
    }
    if (model_.panel) {
      press(t, 15, 0);
      release(t + 30, 15);
      t += 60;
    }
    if (model_.paused) {
      press(t, 18, 0);
      release(t + 30, 18);
      t += 60;
    }
    for (int i = 0; i < 10; ++i, t += 40) {
      press(t, 16, 0);
      release(t + 20, 16);
    }
    if (model_.panel || model_.paused || model_.seek_held())
      throw std::logic_error("the storm did not settle");
    out_.settled_ms = t;
  }

  StormOptions o_;
  std::mt19937 rng_;
  PlaybackModel model_;
  Storm out_;
  std::map<int, int> held_;  // button -> when it is let go
  int storm_lines_ = 0;
  bool settling_ = false;
  int seek_start_ = 0, climb_from_ = 0, climbed_ = 0;
};

}  // namespace

Storm make_storm(const StormOptions& options) { return Generator(options).run(); }

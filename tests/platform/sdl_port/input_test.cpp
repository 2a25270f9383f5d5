/*
 * Tests the scripted input of the host port: a text script of timed lines, named by KESK_INPUT,
 * becomes joystick-button, key and quit events. The parser is checked directly on script text. The
 * timing and shutdown tests run SDL under the dummy video driver, where setting the video mode
 * starts a thread that pushes each event once the console clock reaches its time, and SDL_Quit has
 * to stop that thread.
 */
#include "platform/host/input.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/device.h"
#include "tests/support/media.h"

namespace {

// Renders events as "ms kind value;" so a whole parse compares as one string; kinds is indexed by
// the event's kind in the order press, release, key, quit, key values print as their character and
// quit has none.
std::string describe(const std::vector<HostInputEvent>& events) {
  static const char* const kinds[] = {"press", "release", "key", "quit"};
  std::string s;
  for (const HostInputEvent& e : events) {
    s += std::to_string(e.ms) + " " + kinds[e.kind];
    if (e.kind == HostInputEvent::KEY)
      s += std::string(" ") + char(e.value);
    else if (e.kind != HostInputEvent::QUIT)
      s += " " + std::to_string(e.value);
    s += ";";
  }
  return s;
}

TEST(ScriptedInput, ParsesTheScriptIntoTimeOrder) {
  struct Case {
    const char* script;
    const char* events;
  } cases[] = {
      {"500 press 8\n", "500 press 8;"},
      {"# comment\n\n   \n100 release 18\n0 press 0\n", "0 press 0;100 release 18;"},
      {"10 key u\n10 key 0\n5 quit\n", "5 quit;10 key u;10 key 0;"},  // equal times keep their order
      {"10 press 19\n10 press -1\n10 press\n10 press 3 4\n", ""},      // no such buttons
      {"x press 1\n-5 press 1\n10 hold 2\n10 key ab\n10 key\n10 quit now\n", ""},
      {"20\tpress\t13\r\n", "20 press 13;"},
  };
  // Lines that do not parse are dropped one by one without failing the script; comments, blank
  // lines, tabs and a trailing CR are accepted, and events come back sorted by time.
  for (const Case& c : cases) EXPECT_EQ(describe(host_input_parse(c.script, "script")), c.events) << c.script;
}

TEST(ScriptedInput, EventsReachTheQueueNoEarlierThanTheirTime) {
  std::string dir = test_temp_dir("scripted_input");
  // 150 ms ahead leaves time to start SDL before the first event is due.
  const uint32_t base = host_console_ms() + 150;
  std::ofstream(dir + "/input") << base << " press 8\n"
                                << base + 40 << " key U\n"
                                << base + 80 << " release 8\n"
                                << base + 120 << " quit\n";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("KESK_INPUT", (dir + "/input").c_str(), 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  ASSERT_NE(SDL_SetVideoMode(320, 240, 0, 0), nullptr);

  std::string seen;
  std::vector<uint32_t> at;
  for (bool quit = false; !quit;) {
    SDL_Event e;
    // SDL_WaitEvent returns 0 on error; breaking out keeps the loop from hanging when no quit
    // event can arrive.
    if (!SDL_WaitEvent(&e)) break;
    uint32_t now = host_console_ms();
    switch (e.type) {
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP:
        EXPECT_EQ(e.jbutton.which, 0);
        seen += (e.type == SDL_JOYBUTTONDOWN ? "down " : "up ") + std::to_string(e.jbutton.button) + ";";
        at.push_back(now);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        seen += std::string(e.type == SDL_KEYDOWN ? "keydown " : "keyup ") + char(e.key.keysym.sym) +
                (e.key.keysym.mod & KMOD_SHIFT ? "+shift" : "") + ";";
        at.push_back(now);
        break;
      case SDL_QUIT:
        seen += "quit;";
        at.push_back(now);
        quit = true;
        break;
    }
  }
  SDL_Quit();
  unsetenv("KESK_INPUT");
  // The single "key U" line becomes a keydown and a keyup of lowercase u with Shift held.
  EXPECT_EQ(seen, "down 8;keydown u+shift;keyup u+shift;up 8;quit;");
  // Both key events are due at the key line's time, base + 40.
  const uint32_t due[] = {base, base + 40, base + 40, base + 80, base + 120};
  ASSERT_EQ(at.size(), std::size(due));
  // Only earliness is checked, since a busy machine may deliver an event late.
  for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], due[i]) << "event " << i << " came early";
}

// The threads of this process.
size_t threads() {
  size_t n = 0;
  // Each thread of the process is a directory under /proc/self/task.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

TEST(ScriptedInput, QuittingSdlStopsAScriptStillRunning) {
  std::string dir = test_temp_dir("scripted_input_stop");
  // An event an hour away keeps the pusher waiting for the whole test, so SDL_Quit must interrupt
  // the wait.
  std::ofstream(dir + "/input") << host_console_ms() + 3600000 << " press 1\n";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("KESK_INPUT", (dir + "/input").c_str(), 1);
  const size_t before = threads();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  ASSERT_NE(SDL_SetVideoMode(320, 240, 0, 0), nullptr);
  EXPECT_GT(threads(), before) << "the script's pusher runs";
  SDL_Quit();  // returns: the pusher waiting an hour is stopped and joined
  unsetenv("KESK_INPUT");
  EXPECT_EQ(threads(), before) << "a thread of the script is left";
}

}  // namespace

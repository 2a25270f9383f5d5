/*
 * Replays a script of timed input events, named by KESK_INPUT, into SDL's event queue from one
 * background thread. host_input_start reads and parses the whole file, then starts a thread that
 * runs `run`, which waits on the console clock until each event's time and pushes a joystick-0
 * button, key or quit event. The mutex, the condition variable and `stopping` are shared by that
 * thread and host_input_stop, which sets the flag, wakes any wait and joins the thread. While a
 * thread exists, another start does nothing.
 */
#include "platform/host/input.h"

#include <SDL/SDL.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/host/device.h"

namespace {

std::mutex mutex;
std::condition_variable wake;
bool stopping;
std::thread* pusher;  // never destroyed at exit: the thread may still run

bool parse_line(const std::string& line, HostInputEvent* ev) {
  std::istringstream in(line);
  long long ms;
  std::string verb;
  // The time must fit in 32 bits. Because `in >> rest` succeeds on any trailing word, "500 press 3
  // x" is rejected.
  if (!(in >> ms >> verb) || ms < 0 || ms > 0xFFFFFFFFLL) return false;
  ev->ms = uint32_t(ms);
  if (verb == "press" || verb == "release") {
    int button;
    std::string rest;
    if (!(in >> button) || button < 0 || button > 18 || (in >> rest)) return false;
    ev->kind = verb == "press" ? HostInputEvent::PRESS : HostInputEvent::RELEASE;
    ev->value = button;
    return true;
  }
  if (verb == "key") {
    std::string key, rest;
    // The character is one whitespace-separated token, so a space cannot be scripted.
    if (!(in >> key) || key.size() != 1 || (in >> rest)) return false;
    ev->kind = HostInputEvent::KEY;
    ev->value = static_cast<unsigned char>(key[0]);
    return true;
  }
  std::string rest;
  if (verb == "quit" && !(in >> rest)) {
    ev->kind = HostInputEvent::QUIT;
    ev->value = 0;
    return true;
  }
  return false;
}

// Waits until the console clock reaches `ms`; false when asked to stop.
bool wait_until(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (stopping) return false;
    uint32_t now = host_console_ms();
    if (now >= ms) return true;
    // `ms - now` is positive here. The loop re-checks after each wake, because a notify from
    // host_input_stop or an early timeout can end the wait.
    wake.wait_for(lock, std::chrono::milliseconds(ms - now));
  }
}

// A full queue is waited out, not dropped: a lost release would leave a
// button held for ever.
bool push(SDL_Event* event) {
  while (SDL_PushEvent(event) < 0) {
    std::unique_lock<std::mutex> lock(mutex);
    if (stopping) return false;
    wake.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

bool push_key(int c, bool down) {
  SDL_Event event = {};
  event.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  // An upper-case letter goes out as its lower-case key with left shift held, and `unicode` keeps
  // the letter itself: 'A' gives sym 'a', KMOD_LSHIFT, unicode 65.
  event.key.keysym.sym = SDLKey(isupper(c) ? tolower(c) : c);
  event.key.keysym.mod = isupper(c) ? KMOD_LSHIFT : KMOD_NONE;
  event.key.keysym.unicode = Uint16(c);
  return push(&event);
}

void run(std::vector<HostInputEvent> events) {
  for (const HostInputEvent& ev : events) {
    if (!wait_until(ev.ms)) return;
    SDL_Event event = {};
    bool ok = true;
    switch (ev.kind) {
      case HostInputEvent::PRESS:
      case HostInputEvent::RELEASE: {
        const bool down = ev.kind == HostInputEvent::PRESS;
        event.jbutton.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
        event.jbutton.which = 0;
        event.jbutton.button = Uint8(ev.value);
        event.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        ok = push(&event);
        break;
      }
      case HostInputEvent::KEY:
        // A key is a press followed at once by its release.
        ok = push_key(ev.value, true) && push_key(ev.value, false);
        break;
      case HostInputEvent::QUIT:
        event.type = SDL_QUIT;
        ok = push(&event);
        break;
    }
    // A stop request drops the events that are still left.
    if (!ok) return;
  }
}

}  // namespace

std::vector<HostInputEvent> host_input_parse(const std::string& text, const char* origin) {
  std::vector<HostInputEvent> events;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    size_t first = line.find_first_not_of(" \t\r");
    // Skipped lines still advance `number`, so reported line numbers match the file.
    if (first == std::string::npos || line[first] == '#') continue;
    HostInputEvent ev;
    if (parse_line(line, &ev))
      events.push_back(ev);
    else
      fprintf(stderr, "%s:%d: not an input event, skipped: %s\n", origin, number, line.c_str());
  }
  // A stable sort keeps the file's order among equal times, so a press and release written at the
  // same ms stay in that order.
  std::stable_sort(events.begin(), events.end(),
                   [](const HostInputEvent& a, const HostInputEvent& b) { return a.ms < b.ms; });
  return events;
}

void host_input_start() {
  std::lock_guard<std::mutex> lock(mutex);
  if (pusher) return;
  const char* path = getenv("KESK_INPUT");
  if (!path || !*path) return;
  std::ifstream file(path);
  if (!file) {
    fprintf(stderr, "KESK_INPUT: cannot read %s\n", path);
    return;
  }
  std::stringstream text;
  text << file.rdbuf();
  stopping = false;
  // `stopping` is cleared so that a start after an earlier stop can run again.
  pusher = new std::thread(run, host_input_parse(text.str(), path));
}

void host_input_stop() {
  std::thread* thread;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The thread is taken under the lock but joined outside it, because wait_until and push take
    // the same mutex and the join would otherwise never return.
    thread = pusher;
    pusher = nullptr;
    stopping = true;
  }
  wake.notify_all();
  if (thread) {
    thread->join();
    delete thread;
  }
}

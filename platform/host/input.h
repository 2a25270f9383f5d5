// Scripted input of the host console (KESK_INPUT): joystick-0 buttons, keys
// and quit, pushed into SDL's event queue at console-clock times.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct HostInputEvent {
  uint32_t ms;  // console clock
  enum Kind { PRESS, RELEASE, KEY, QUIT } kind;
  int value;  // button number or character
};

// Parses a script: "<ms> press <button>", "<ms> release <button>",
// "<ms> key <character>", "<ms> quit"; blank lines and "#" lines are
// skipped. A bad line is reported on standard error (with `origin` and its
// number) and skipped. The events come back in time order.
std::vector<HostInputEvent> host_input_parse(const std::string& text, const char* origin);

// Starts pushing the events of $KESK_INPUT (once per SDL session).
void host_input_start();
// Stops and waits for the pushing thread.
void host_input_stop();

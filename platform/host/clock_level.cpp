// Placeholder until the register window exists: clock levels are accepted.
#include "platform/sdl_port.h"

extern "C" int SDL_SYS_JoystickKeskSys(SDL_Joystick*, int code) {
  return code == 10 || code == 11 || code == 13 ? 0 : -1;
}

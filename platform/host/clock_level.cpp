// The console's SDL port puts a clock level into effect by setting the main
// core's PLL; on the host that is the PLL register of the register window,
// where _clokka reads it back.
#include "platform/host/registers.h"
#include "platform/sdl_port.h"

extern "C" int SDL_SYS_JoystickKeskSys(SDL_Joystick*, int code) {
  unsigned mhz;
  switch (code) {
    case 10: mhz = HOST_CLOCK_FULL_MHZ; break;
    case 11: mhz = HOST_CLOCK_NORMAL_MHZ; break;
    case 13: mhz = HOST_CLOCK_SAVE_MHZ; break;
    default: return -1;
  }
  host_reg_write(HOST_REG_FPLL, host_pll_for_mhz(mhz));
  return 0;
}

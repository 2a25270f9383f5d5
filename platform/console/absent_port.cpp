// Linked only when the console's own libraries are not at hand (a build
// against a distribution's SDL, which lacks the console port's additions,
// and without libinistore and libglyphset): the player then links and
// starts, but has no clock levels, no layer control, keeps no settings and
// draws no text. On the console the port's SDL, libinistore and
// libglyphset provide these symbols and this file is left out. It opens
// nothing.
#include <stdio.h>

#include "platform/glyphset.h"
#include "platform/inistore.h"
#include "platform/sdl_port.h"

extern "C" {
int SDL_videofd = -1;

int SDL_SYS_JoystickKeskSys(SDL_Joystick*, int code) {
  fprintf(stderr, "clock level %d: this build has no console SDL port\n", code);
  return -1;
}

int GetFont(uint16_t, uint16_t*, int* height, int* width) {
  *height = 0;
  *width = 0;
  return 0;
}
}

int INI_Open(const char* path) {
  fprintf(stderr, "INI_Open %s: this build has no INI library\n", path);
  return 0;
}
int INI_ReadInt(const char*, const char*, int def) { return def; }
float INI_ReadFloat(const char*, const char*, float def) { return def; }
const char* INI_ReadText(const char*, const char*, const char* def) { return def; }
int INI_WriteInt(const char*, const char*, int) { return 0; }
int INI_WriteFloat(const char*, const char*, float) { return 0; }
int INI_WriteText(const char*, const char*, const char*) { return 0; }
int INI_Close() { return 0; }

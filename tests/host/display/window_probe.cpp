// With a display and no recording: the player's screen reaches the PC
// window, three times larger with sharp pixels, without the player doing
// more than drawing on its SDL screen. Exits 0 when the window showed it.
#include <SDL/SDL.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/screen.h"

static bool pixel_is(SDL_Surface* win, int x, int y, Uint8 r, Uint8 g, Uint8 b) {
  Uint32 px = 0;
  memcpy(&px, static_cast<Uint8*>(win->pixels) + y * win->pitch + x * win->format->BytesPerPixel,
         win->format->BytesPerPixel);
  Uint8 pr, pg, pb;
  SDL_GetRGB(px, win->format, &pr, &pg, &pb);
  return pr == r && pg == g && pb == b;
}

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fprintf(stderr, "SDL_Init: %s\n", SDL_GetError()), 2;
  SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN);
  SDL_Surface* win = host_window();
  if (!screen || !win) return fprintf(stderr, "no window: %s\n", SDL_GetError()), 2;
  if (win->w != 960 || win->h != 720) return fprintf(stderr, "window %dx%d\n", win->w, win->h), 1;
  SDL_Rect left = {0, 0, 160, 240}, right = {160, 0, 160, 240};
  SDL_FillRect(screen, &left, SDL_MapRGB(screen->format, 255, 0, 0));
  SDL_FillRect(screen, &right, SDL_MapRGB(screen->format, 0, 255, 0));
  SDL_Flip(screen);
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    usleep(10000);
    shown = pixel_is(win, 0, 0, 255, 0, 0) && pixel_is(win, 479, 719, 255, 0, 0) &&
            pixel_is(win, 480, 0, 0, 255, 0) && pixel_is(win, 959, 719, 0, 255, 0);
  }
  SDL_Quit();
  if (!shown) fprintf(stderr, "the window did not show the screen\n");
  return shown ? 0 : 1;
}

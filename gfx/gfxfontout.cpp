// The text context. The embedded Korean and Latin bitmap fonts are not in
// the program yet: until they are, the context holds the colours and no
// text routine, and the overlay's users draw no text.
#include <stdio.h>

#include "gfx/gfxfont.h"

int gfx_init_context(OverlayDevice* psd) {
  psd->outline_color = 0xC618;
  puts("init draw text context");
  return 0;
}

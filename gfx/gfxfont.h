// Text on the overlay with the embedded bitmap fonts.
#pragma once

#include "gfx/scr_fb.h"

// Installs the fonts, the outline colour and the text routines; 0, or -1
// when a font is missing.
int gfx_init_context(OverlayDevice* psd);

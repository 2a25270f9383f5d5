// Drawing the current subtitle on the overlay.
#pragma once

// Draws or clears the subtitle area for the subtitle now due.
void sub_disp();

// Switching between the two display layers: the GUI layer fb0 (the SDL
// screen) and the overlay fb1 above the video layer.
#pragma once

// Which layer is on: 1 fb0, 2 fb1.
extern int g_FBStatus;

// Opens the overlay screen device and its text context; 0, or -1 on failure.
int osd_plane_open();
void osd_plane_close();
// fb0 off, fb1 on with the colour key and cleared to it; g_FBStatus 2.
void switch_fb0_to_fb1();
// fb0 on, fb1 off; g_FBStatus 1.
void switch_fb1_to_fb0();

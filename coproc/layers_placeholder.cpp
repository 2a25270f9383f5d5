// Stand-in for the layer switching and the overlay open until they are
// filled in: only the layer state is kept.
#include "coproc/subdisp.h"

int g_FBStatus = 1;

int osd_plane_open() { return 0; }
void osd_plane_close() {}
void switch_fb0_to_fb1() { g_FBStatus = 2; }
void switch_fb1_to_fb0() { g_FBStatus = 1; }

// Stand-in for the subtitle drawing until it is filled in.
#include "subtitles/subdisp.h"

void sub_disp() {}

// Points the control panel at what it shows: the layers, the playing
// movie's name, the volume, the playing time and length, the subtitle.
#include <string.h>

#include "coproc/subdisp.h"
#include "engine/quellix.h"
#include "gfx/drawcontrol.h"
#include "shell/gv.h"
#include "subtitles/subdisp.h"

namespace {

// The browser entry under the cursor is the playing movie; a movie named on
// the command line in a folder that lists empty has only its own name.
const char* playing_title() {
  if (infoView.level == 1 && infoDir.entries && infoView.cursor >= 0 && infoView.cursor < infoDir.count)
    return infoDir.entries[infoView.cursor].name;
  if (!ifile) return nullptr;
  const char* slash = strrchr(ifile, '/');
  return slash ? slash + 1 : ifile;
}

}  // namespace

void set_panel_sources() {
  panel_sources.layers_on = switch_fb0_to_fb1;
  panel_sources.title = playing_title;
  panel_sources.volume_level = [] { return volume_level(leftVol); };
  panel_sources.play_time = [] { return float(CurrentPlayTime); };
  panel_sources.length = [] { return int(TotalPlayTime); };
  panel_sources.redraw_subtitle = sub_disp;
}

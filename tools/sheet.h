// A contact sheet of a recording: thumbnails of the pictures shown, each
// with its console-clock time, over a strip of the sound heard on the same
// time axis (level per channel, silences, the card closed, changes of rate
// and channels). plan_sheet() works out everything the sheet shows;
// draw_sheet() only paints it, so that what a sheet says can be checked
// from the plan.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/draw.h"
#include "tools/record.h"

struct SheetThumb {
  size_t picture;  // index into Recording::pictures
  int number;      // 1, 2 ... as labelled on the sheet and above the strip
  int ms;          // console clock, as lcd.tsv has it
  int x, y;        // where the thumbnail lies on the sheet
  Image image;     // the picture scaled down (scale_down)
};

// What one column of a channel's lane shows.
enum SheetSound : uint8_t {
  SHEET_NO_SOUND,  // the card was closed, or played fewer channels
  SHEET_SILENT,    // the card played zeros (it ran empty, or the sound was silent)
  SHEET_SOUND,
};

struct SheetLane {
  std::vector<uint8_t> state;  // SheetSound of each column of the strip
  std::vector<int> peak;       // the loudest sample's magnitude (0..32768) in each column
};

// An opening of the card or a change of its rate or channels (a line of
// audio.tsv).
struct SheetMark {
  int ms;
  int rate, channels;
  bool changed;  // the rate or the channels differ from the line before
};

struct SheetPlan {
  std::string name;   // the recording's folder
  std::string title;  // what it holds
  int width = 0, height = 0;
  int thumb_width = 0, cell_height = 0, columns = 0;
  std::vector<SheetThumb> thumbs;
  // The sound strip: columns strip_x .. strip_x + strip_width - 1, lanes of
  // lane_height from strip_y, one per channel.
  int strip_x = 0, strip_y = 0, strip_width = 0, lane_height = 0;
  double start_ms = 0, end_ms = 0;  // the times at the strip's left and right edges
  std::vector<SheetLane> lanes;
  std::vector<SheetMark> marks;
  // The column of a console-clock time, and the time a column starts at.
  int x_of(double ms) const;
  double ms_of(int x) const;
  int lane_top(int lane) const { return strip_y + lane * lane_height; }
};

// The colours a person reads the strip by.
constexpr Rgb kSheetLevel{40, 110, 200};     // the level of a channel
constexpr Rgb kSheetSilent{214, 60, 60};     // a band where the card played zeros
constexpr Rgb kSheetClosed{200, 200, 200};   // hatching where nothing was played
constexpr Rgb kSheetChange{230, 130, 0};     // a change of rate or channels
constexpr Rgb kSheetOpening{90, 90, 90};     // an opening with the same rate and channels

// At most `max_thumbs` pictures: every one when there are no more, else the
// ones shown at evenly spaced times from the first to the last.
std::vector<size_t> sheet_pictures(const Recording& rec, size_t max_thumbs);

// False with a message when the recording holds nothing to show or a
// picture cannot be read.
bool plan_sheet(const Recording& rec, SheetPlan& plan, std::string* error, size_t max_thumbs = 48);
Image draw_sheet(const SheetPlan& plan);

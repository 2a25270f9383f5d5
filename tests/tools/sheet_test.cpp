// record_summary --sheet: the contact sheet of a recording, judged against
// the recording itself: thumbnails against the recorded pictures, their
// times against lcd.tsv, the sound strip against audio.tsv and its WAV files.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <fstream>

#include "tests/e2e/player.h"
#include "tests/support/media.h"
#include "tools/draw.h"
#include "tools/sheet.h"

namespace {

const std::string kTool = std::string(KESK_BUILD_DIR) + "/tools/record_summary";

// The picture halved with 2 x 2 means, rounded: worked out here, not with
// the tool's scaler, for pictures of 320 x 240.
Image halved(const Image& im) {
  Image out = blank_image(im.width / 2, im.height / 2, Rgb{0, 0, 0});
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sum = im.at(2 * x, 2 * y)[c] + im.at(2 * x + 1, 2 * y)[c] + im.at(2 * x, 2 * y + 1)[c] +
                        im.at(2 * x + 1, 2 * y + 1)[c];
        out.rgb[(size_t(y) * out.width + x) * 3 + c] = uint8_t((sum + 2) / 4);
      }
  return out;
}

int differing_pixels(const Image& sheet, int left, int top, const Image& want) {
  int wrong = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) wrong += !(pixel(sheet, left + x, top + y) == pixel(want, x, y));
  return wrong;
}

void write_wav(const std::string& path, int rate, int channels, const std::vector<int16_t>& samples) {
  auto le = [](std::ofstream& f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(char(v >> (8 * i) & 0xFF));
  };
  std::ofstream f(path, std::ios::binary);
  const uint32_t data = uint32_t(samples.size() * 2);
  f << "RIFF";
  le(f, 36 + data, 4);
  f << "WAVEfmt ";
  le(f, 16, 4), le(f, 1, 2), le(f, uint32_t(channels), 2), le(f, uint32_t(rate), 4);
  le(f, uint32_t(rate * channels * 2), 4), le(f, uint32_t(channels * 2), 2), le(f, 16, 2);
  f << "data";
  le(f, data, 4);
  f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
}

void write_ppm(const std::string& path, Rgb c) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n320 240\n255\n";
  for (int i = 0; i < 320 * 240; ++i) f.put(char(c.r)).put(char(c.g)).put(char(c.b));
}

// A tone of `seconds` (channel `loud` only, the others zero) then `quiet`
// seconds of zeros.
std::vector<int16_t> tone_then_zeros(int rate, int channels, int loud, double seconds, double quiet) {
  std::vector<int16_t> s;
  const int tone = int(rate * seconds), zeros = int(rate * quiet);
  for (int i = 0; i < tone + zeros; ++i)
    for (int c = 0; c < channels; ++c)
      s.push_back(i < tone && c == loud ? int16_t(12000 * sin(2 * M_PI * 440 * i / rate)) : int16_t(0));
  return s;
}

TEST(ContactSheet, ThumbnailsAreTheRecordedPicturesScaledDownAtTheirTimes) {
  const std::string movie = test_media("xvid_mp3_320x240.avi");
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("sheet", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);
  // Four seconds at 25 fps: more pictures than a sheet shows.
  ASSERT_GT(run.rec.pictures.size(), 60u);
  ASSERT_FALSE(run.rec.sounds.empty());

  const std::string png = run.root + "/sheet.png";
  const std::string out = test_capture("'" + kTool + "' --sheet '" + png + "' '" + run.rec.dir + "' 2>&1");
  Image sheet;
  ASSERT_TRUE(read_png(png, sheet)) << out;

  SheetPlan plan;
  std::string error;
  ASSERT_TRUE(plan_sheet(run.rec, plan, &error)) << error;
  EXPECT_EQ(sheet.width, plan.width);
  EXPECT_EQ(sheet.height, plan.height);
  EXPECT_NE(out.find("contact sheet: " + png + " (" + std::to_string(plan.thumbs.size()) + " pictures)"),
            std::string::npos)
      << out;
  // Evenly chosen over the run: the first, the last, and in between the
  // picture on screen at each 47th of the time between them (a picture
  // shown at two of those times once).
  const std::vector<RecordedPicture>& pics = run.rec.pictures;
  const double first = pics.front().ms, last = pics.back().ms;
  std::vector<size_t> shown_at;
  for (int k = 0; k < 48; ++k) {
    const double at = first + (last - first) * k / 47;
    size_t i = 0;
    while (i + 1 < pics.size() && pics[i + 1].ms <= at) ++i;
    if (shown_at.empty() || shown_at.back() != i) shown_at.push_back(i);
  }
  ASSERT_GE(shown_at.size(), 40u) << "the movie's pictures come at an even pace";
  ASSERT_EQ(plan.thumbs.size(), shown_at.size());
  for (size_t k = 0; k < plan.thumbs.size(); ++k) {
    const SheetThumb& t = plan.thumbs[k];
    SCOPED_TRACE("thumbnail " + std::to_string(t.number) + ", " + pics[t.picture].file);
    EXPECT_EQ(t.picture, shown_at[k]);
    EXPECT_EQ(t.number, int(k + 1));
    // Its time is lcd.tsv's, and what it shows is that picture halved.
    EXPECT_EQ(t.ms, pics[t.picture].ms);
    Image full;
    ASSERT_TRUE(read_ppm(run.rec.dir + "/" + pics[t.picture].file, full));
    ASSERT_EQ(full.width, 320);
    EXPECT_EQ(differing_pixels(sheet, t.x, t.y, halved(full)), 0);
  }
  EXPECT_EQ(plan.thumbs.front().picture, 0u);
  EXPECT_EQ(plan.thumbs.back().picture, pics.size() - 1);

  // The movie's sound is in the strip: stereo, heard from its first
  // opening on.
  ASSERT_EQ(plan.lanes.size(), 2u);
  const int x = plan.x_of(run.rec.sounds[0].ms + 1500);
  for (int lane = 0; lane < 2; ++lane) {
    EXPECT_EQ(plan.lanes[lane].state[size_t(x - plan.strip_x)], SHEET_SOUND) << lane;
    EXPECT_EQ(pixel(sheet, x, plan.lane_top(lane) + plan.lane_height / 2), kSheetLevel) << lane;
  }
}

// A recording made by hand, sharper than a movie: the card opened at
// 44100 Hz stereo at 1 s, a tone on the left only for 1 s, then 1 s of
// zeros; closed for 1.5 s; opened at 22050 Hz mono at 4.5 s, 1 s of tone.
TEST(ContactSheet, TheStripShowsLevelsSilenceTheClosedCardAndRateChanges) {
  const std::string dir = test_temp_dir("sheet-fixture");
  write_ppm(dir + "/lcd-000000.ppm", Rgb{0, 0, 0});
  write_ppm(dir + "/lcd-000001.ppm", Rgb{250, 250, 250});
  write_ppm(dir + "/lcd-000002.ppm", Rgb{20, 200, 40});
  std::ofstream(dir + "/lcd.tsv") << "300\tlcd-000000.ppm\n1000\tlcd-000001.ppm\n4500\tlcd-000002.ppm\n";
  write_wav(dir + "/audio-000.wav", 44100, 2, tone_then_zeros(44100, 2, 0, 1.0, 1.0));
  write_wav(dir + "/audio-001.wav", 22050, 1, tone_then_zeros(22050, 1, 0, 1.0, 0.0));
  std::ofstream(dir + "/audio.tsv") << "1000\taudio-000.wav\t44100\t2\t16\n4500\taudio-001.wav\t22050\t1\t16\n";

  const std::string png = dir + "/sheet.png";
  const std::string out = test_capture("'" + kTool + "' --sheet '" + png + "' '" + dir + "' 2>&1");
  EXPECT_NE(out.find("pictures shown: 3, seconds of sound: 3.0"), std::string::npos) << out;
  Image sheet;
  ASSERT_TRUE(read_png(png, sheet)) << out;
  Recording rec;
  ASSERT_TRUE(read_recording(dir, rec));
  SheetPlan plan;
  ASSERT_TRUE(plan_sheet(rec, plan, nullptr));
  ASSERT_EQ(plan.thumbs.size(), 3u);
  EXPECT_EQ(plan.thumbs[1].ms, 1000);
  EXPECT_EQ(pixel(sheet, plan.thumbs[2].x + 80, plan.thumbs[2].y + 60), (Rgb{20, 200, 40}));

  ASSERT_EQ(plan.marks.size(), 2u);
  EXPECT_EQ(plan.marks[0].ms, 1000);
  EXPECT_EQ(plan.marks[1].ms, 4500);
  EXPECT_EQ(plan.marks[1].rate, 22050);
  EXPECT_EQ(plan.marks[1].channels, 1);
  EXPECT_TRUE(plan.marks[1].changed);
  // The change is drawn across the lanes where it happened.
  const int change_x = plan.x_of(4500);
  EXPECT_EQ(pixel(sheet, change_x, plan.lane_top(0) + 5), kSheetChange);

  // What each lane shows in the middle of each stretch (ms), as the plan
  // has it and as the sheet is painted.
  struct Case {
    int ms;
    SheetSound left, right;
  } cases[] = {
      {500, SHEET_NO_SOUND, SHEET_NO_SOUND},  // before the card opened
      {1500, SHEET_SOUND, SHEET_SILENT},      // the tone, on the left only
      {2500, SHEET_SILENT, SHEET_SILENT},     // zeros
      {3500, SHEET_NO_SOUND, SHEET_NO_SOUND}, // closed
      {5000, SHEET_SOUND, SHEET_NO_SOUND},    // mono: one channel
  };
  ASSERT_EQ(plan.lanes.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ms) + " ms");
    const int x = plan.x_of(c.ms);
    const SheetSound want[2] = {c.left, c.right};
    for (int lane = 0; lane < 2; ++lane) {
      EXPECT_EQ(plan.lanes[lane].state[size_t(x - plan.strip_x)], want[lane]) << "lane " << lane;
      const Rgb middle = pixel(sheet, x, plan.lane_top(lane) + plan.lane_height / 2);
      if (want[lane] == SHEET_SOUND) {
        EXPECT_EQ(middle, kSheetLevel) << "lane " << lane;
        // A tone at about -8.7 dBFS reaches most of the way to the edge.
        EXPECT_EQ(pixel(sheet, x, plan.lane_top(lane) + 8), kSheetLevel) << "lane " << lane;
      } else if (want[lane] == SHEET_SILENT) {
        EXPECT_EQ(middle, kSheetSilent) << "lane " << lane;
      } else {
        EXPECT_FALSE(middle == kSheetLevel || middle == kSheetSilent) << "lane " << lane;
      }
    }
  }
}

TEST(ContactSheet, RefusesAFolderWithoutARecording) {
  const std::string dir = test_temp_dir("sheet-empty");
  const std::string png = dir + "/sheet.png";
  EXPECT_NE(test_run("'" + kTool + "' --sheet '" + png + "' '" + dir + "' >'" + dir + "/out' 2>&1"), 0);
  EXPECT_NE(read_file(dir + "/out").find("holds no recording"), std::string::npos) << read_file(dir + "/out");
  EXPECT_TRUE(read_file(png).empty());
  // A picture listed but missing.
  std::ofstream(dir + "/lcd.tsv") << "100\tlcd-000000.ppm\n";
  EXPECT_NE(test_run("'" + kTool + "' --sheet '" + png + "' '" + dir + "' >'" + dir + "/out' 2>&1"), 0);
  EXPECT_NE(read_file(dir + "/out").find("cannot read the picture"), std::string::npos) << read_file(dir + "/out");
}

}  // namespace

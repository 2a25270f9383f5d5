// Resuming a movie where it was left and stepping through the folder, in the
// real quellix on the host console: what the resume file holds, whether the
// question shows, where the resumed movie starts (the frame number coded in
// the recorded pictures), and which movies follow each other.
#include <gtest/gtest.h>

#include <SDL/SDL_image.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/inistore.h"
#include "tests/browser/screen.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

struct Record {
  float time = -1;
  std::string path, file;
};

// The resume file as the player reads it (the library takes a real path as
// it is).
Record stored(const std::string& root) {
  Record r;
  INI_Open((root + "/usr/kesk/movie.ini").c_str());
  r.time = INI_ReadFloat("resume", "time", -1);
  r.path = INI_ReadText("resume", "path", "");
  r.file = INI_ReadText("resume", "file", "");
  INI_Close();
  return r;
}

void store(const std::string& root, const std::string& path, const std::string& file, const std::string& time) {
  std::ofstream(root + "/usr/kesk/movie.ini") << "[resume]\ntime = " << time << "\npath = " << path
                                               << "\nfile = " << file << "\n";
}

// Whether the question picture lies centred on the screen: its opaque
// pixels, as SDL puts them on a 16-bit screen.
bool shows_question(const Image& screen) {
  SDL_Surface* q = IMG_Load((std::string(KESK_BUILD_DIR) + "/imgcommon/resume.png").c_str());
  if (!q) {
    ADD_FAILURE() << "no question picture";
    return false;
  }
  SDL_LockSurface(q);
  const int x0 = (320 - q->w) / 2, y0 = (240 - q->h) / 2;
  int opaque = 0, same = 0;
  for (int y = 0; y < q->h; ++y)
    for (int x = 0; x < q->w; ++x) {
      Uint32 pixel = 0;
      memcpy(&pixel, static_cast<Uint8*>(q->pixels) + y * q->pitch + x * q->format->BytesPerPixel,
             q->format->BytesPerPixel);
      Uint8 r, g, b, a;
      SDL_GetRGBA(pixel, q->format, &r, &g, &b, &a);
      if (a != 255) continue;
      ++opaque;
      const uint8_t* s = screen.at(x0 + x, y0 + y);
      same += abs(s[0] - r) <= 8 && abs(s[1] - g) <= 4 && abs(s[2] - b) <= 8;
    }
  SDL_UnlockSurface(q);
  SDL_FreeSurface(q);
  return opaque > 0 && same > opaque * 99 / 100;
}

// The frame numbers the recorded pictures of the movie show. Its lower half
// is never dark, which tells its pictures from the black screens around it
// (frame 0 codes as all black).
std::vector<int> shown_frames(const PlayRun& run) {
  std::vector<int> frames;
  for (const RecordedPicture& p : run.rec.pictures) {
    Image im;
    if (!read_ppm(run.rec.dir + "/" + p.file, im) || mean_luma(im, 0, 140, 320, 200) < 40) continue;
    const int code = frame_code(im);
    if (code >= 0) frames.push_back(code);
  }
  return frames;
}

// The frame number on screen when the button `ms` went down.
int frame_at(const PlayRun& run, int ms) {
  int frame = -1;
  for (const RecordedPicture& p : run.rec.pictures) {
    Image im;
    if (p.ms > ms) break;
    if (read_ppm(run.rec.dir + "/" + p.file, im) && mean_luma(im, 0, 140, 320, 200) >= 40) frame = frame_code(im);
  }
  return frame;
}

class Resume : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(load_browser_pictures(KESK_BUILD_DIR)); }
  static void TearDownTestSuite() { free_browser_pictures(); }

  // A console root holding the movie as /mnt/sd/movies/m.avi.
  PlayRun root_with(const std::string& tag, const std::string& medium) {
    PlayRun run;
    run.root = test_temp_dir("e2e-resume-" + tag);
    movies = run.root + "/mnt/sd/movies";
    const std::string movie = test_media(medium);
    EXPECT_FALSE(movie.empty());
    test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk' && cp '" + movie + "' '" + movies + "/m.avi'");
    std::ofstream(run.root + "/usr/kesk/common.ini") << "[sound]\nvolume = 100\n";
    return run;
  }

  // Another run of the player on the same console root.
  static PlayRun again(const PlayRun& before) {
    PlayRun run;
    run.root = before.root;
    test_run("rm -rf '" + run.root + "/rec'");
    return run;
  }

  std::string movies;
};

// Left with button 9 after a seek, the movie's time, folder and name are
// stored; the next start in the browser asks, button 13 plays the movie
// from 5 s before that time, and leaving from the browser later keeps the
// record as it is.
TEST_F(Resume, LeftWithButton9ItIsOfferedAndResumedFiveSecondsBefore) {
  PlayRun first = root_with("chain", "resume_code_288x160_24s.avi");
  // 'l' seeks 10 s on: the point left is past 10 s without waiting for it.
  run_quellix(first, "'" + movies + "/m.avi'", input_key(1200, 'l') + input_press(3000, 9), "", 40);
  ASSERT_EQ(first.status, 1) << output_tail(first.output);
  const Record left = stored(first.root);
  EXPECT_EQ(left.path, movies);
  EXPECT_EQ(left.file, "m.avi");
  // The time stored is that of the sound being heard as the button went
  // down, which the picture then on screen shows: never after it. (The
  // record is written through to the card before the movie stops, so a
  // few more pictures may follow.)
  std::vector<int> frames = shown_frames(first);
  ASSERT_FALSE(frames.empty());
  EXPECT_GT(frames.back(), 10 * 30) << "the seek was made";
  const int left_on = frame_at(first, 3000);
  EXPECT_LE(left.time, (left_on + 1) / 30.0f + 0.04f) << "left on frame " << left_on;
  EXPECT_GT(left.time, left_on / 30.0f - 0.2f) << "left on frame " << left_on;

  PlayRun second = again(first);
  run_quellix(second, "",
              input_press(1500, 13) + input_press(5000, 14) + input_press(5600, 14) + input_press(6200, 8), "", 40);
  ASSERT_EQ(second.status, 1) << output_tail(second.output);
  EXPECT_TRUE(shows_question(picture_before(second, 1500))) << "the question waits for the answer";
  EXPECT_EQ(started_movies(second.output), "m.avi");
  frames = shown_frames(second);
  ASSERT_GT(frames.size(), 10u);
  // The jump is asked for after the first frame and goes to the key frame
  // (every 15 frames) at or before 5 s before the point left; nothing
  // between the start and there is shown.
  const int target = int((left.time - 5.0f) * 30);
  const int landing = target - target % 15;
  size_t i = 0;
  while (i < frames.size() && frames[i] < landing) ++i;
  EXPECT_LE(i, 3u) << "pictures from the start shown before the jump";
  ASSERT_LT(i, frames.size());
  EXPECT_GE(frames[i], landing) << "first picture after the jump";
  EXPECT_LE(frames[i], landing + 4);
  EXPECT_GT(frames.back(), landing + 60) << "and it plays on from there";
  // Stopped (14), then the browser (14), then left from the browser (8):
  // the record stays the one written by the first run.
  const Record kept = stored(second.root);
  EXPECT_EQ(kept.time, left.time);
  EXPECT_EQ(kept.file, "m.avi");
  EXPECT_EQ(count_of(second.output, "STOP_CMD"), 1);
}

// The answer no shows the browser, whose buttons then work as ever; a
// start naming a movie never asks and never jumps; a stored movie that is
// gone asks nothing.
TEST_F(Resume, NoAnswerAFileArgumentAndAGoneMovie) {
  PlayRun no = root_with("no", "resume_code_288x160_24s.avi");
  store(no.root, movies, "m.avi", "15.5");
  run_quellix(no, "", input_press(1500, 14) + input_press(2500, 13) + "3500 quit\n", "", 30);
  ASSERT_EQ(no.status, 1) << output_tail(no.output);
  EXPECT_TRUE(shows_question(picture_before(no, 1500)));
  Image browser = picture_before(no, 2500);
  EXPECT_FALSE(shows_question(browser));
  EXPECT_EQ(describe(read_browser(browser)), "roots lit 0 clock 0");
  EXPECT_EQ(describe(read_browser(picture_before(no, 3500))).substr(0, 5), "rows ") << "13 opened the SD card";
  EXPECT_EQ(started_movies(no.output), "");

  PlayRun named = again(no);
  run_quellix(named, "'" + movies + "/m.avi'", "2500 quit\n", "", 30);
  ASSERT_EQ(named.status, 1) << output_tail(named.output);
  const std::vector<int> frames = shown_frames(named);
  ASSERT_GT(frames.size(), 10u);
  EXPECT_LE(frames.front(), 3) << "it starts at the start";
  for (size_t i = 1; i < frames.size(); ++i) ASSERT_GE(frames[i], frames[i - 1]) << "and never jumps";
  EXPECT_EQ(stored(named.root).time, 15.5f);

  test_run("rm '" + movies + "/m.avi'");
  PlayRun gone = again(no);
  run_quellix(gone, "", input_press(1000, 13) + "2000 quit\n", "", 30);
  ASSERT_EQ(gone.status, 1) << output_tail(gone.output);
  for (const RecordedPicture& p : gone.rec.pictures) {
    Image im;
    ASSERT_TRUE(read_ppm(gone.rec.dir + "/" + p.file, im));
    EXPECT_FALSE(shows_question(im)) << p.file;
  }
  EXPECT_EQ(describe(read_browser(picture_before(gone, 1000))), "roots lit 0 clock 0");
  EXPECT_EQ(describe(read_browser(picture_before(gone, 2000))).substr(0, 5), "rows ") << "the browser heard 13";
}

// The point stored is where the user was when leaving, never after it,
// whatever the sound buffered ahead; the next start comes back to the key
// frame at or before five seconds earlier, so the last seconds seen are
// seen again and nothing is skipped.
struct PointCase {
  const char* name;
  const char* medium;  // a pause_* recipe: 25 fps, a key frame every gop
  int gop;
};

class ResumePoint : public Resume, public testing::WithParamInterface<PointCase> {};

TEST_P(ResumePoint, StoredWhereTheUserLeftAndComingBackFiveSecondsBefore) {
  const PointCase& c = GetParam();
  PlayRun first = root_with(std::string("point-") + c.name, c.medium);
  run_quellix(first, "'" + movies + "/m.avi'", input_press(7600, 9), "", 40);
  ASSERT_EQ(first.status, 1) << output_tail(first.output);
  const Record left = stored(first.root);
  std::vector<int> frames = shown_frames(first);
  ASSERT_GT(frames.size(), 50u);
  const int left_on = frame_at(first, 7600);
  EXPECT_LE(left.time, (left_on + 1) / 25.0f + 0.04f) << "after the picture left on, " << left_on;
  EXPECT_GT(left.time, left_on / 25.0f - 0.2f) << "left on frame " << left_on;

  PlayRun second = again(first);
  run_quellix(second, "", input_press(1500, 13) + "6000 quit\n", "", 40);
  ASSERT_EQ(second.status, 1) << output_tail(second.output);
  frames = shown_frames(second);
  ASSERT_GT(frames.size(), 40u);
  const int target = int((left.time - 5.0f) * 25);
  const int landing = target / c.gop * c.gop;
  size_t i = 0;
  while (i < frames.size() && frames[i] < landing) ++i;
  EXPECT_LE(i, 3u) << "pictures from the start shown before the jump";
  ASSERT_LT(i + 20, frames.size());
  EXPECT_LE(frames[i], landing + 4) << "lands on the key frame at or before 5 s earlier, " << landing;
  for (size_t k = i + 1; k < frames.size(); ++k) {
    ASSERT_GT(frames[k], frames[k - 1]) << "and plays on";
    ASSERT_LE(frames[k], frames[k - 1] + 4) << "without a jump";
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, ResumePoint,
                         testing::Values(PointCase{"KeyEverySecond", "pause_g25_1ch_44100_12s.avi", 25},
                                         PointCase{"KeyEveryTenSeconds", "pause_g250_2ch_22050_12s.avi", 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// A point under 5 s resumes at the start, and the movie plays on.
TEST_F(Resume, APointUnderFiveSecondsResumesAtTheStart) {
  PlayRun run = root_with("early", "resume_code_288x160_24s.avi");
  store(run.root, movies, "m.avi", "3.0");
  run_quellix(run, "", input_press(800, 13) + "3500 quit\n", "", 30);
  ASSERT_EQ(run.status, 1) << output_tail(run.output);
  EXPECT_EQ(started_movies(run.output), "m.avi");
  const std::vector<int> frames = shown_frames(run);
  ASSERT_GT(frames.size(), 10u);
  EXPECT_LE(frames.front(), 2);
  EXPECT_GT(frames.back(), 40);
  EXPECT_LT(frames.back(), 3 * 30) << "no jump forward";
}

}  // namespace

// Names of movies that are no movie file: a FIFO, a socket, a device, a
// folder, and links to them. The real player refuses each at once, saying
// what it is, shows the not-supported screen and goes on answering (a
// FIFO once held the open, and with it the whole player, for good); the
// browser does not offer them as movies.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/browser/screen.h"
#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

class NotAFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(load_browser_pictures(KESK_BUILD_DIR)); }
  static void TearDownTestSuite() { free_browser_pictures(); }
};

const std::string kNotSupported = KESK_BUILD_DIR "/imgcommon/NotSupported.png";

// The console-clock time of the first recorded picture that shows `file`
// centred; -1 when none does.
int first_showing(const Recording& rec, const std::string& file, int from_ms = 0) {
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    if (p.ms >= from_ms && read_ppm(rec.dir + "/" + p.file, im) && shows_centred(im, file)) return p.ms;
  }
  return -1;
}

// A socket file at `path` (it stays when its maker has gone).
void make_socket(const std::string& path) {
  test_run("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + path + "')\"");
}

// Named on the command line: the refusal names the kind, the not-supported
// screen comes at once, and the scripted quit at 3 s ends the player (a
// player held in the open is cut off after 30 s).
TEST_F(NotAFile, NamedOnTheCommandLineIsRefusedAtOnceAndThePlayerAnswers) {
  const struct {
    const char* name;
    const char* make;  // shell command in the movies folder
    const char* what;
  } cases[] = {
      {"x.avi", "mkfifo x.avi", "a FIFO"},
      {"y.avi", "mkdir y.avi", "a folder"},
      {"s.avi", nullptr, "a socket"},
      {"link.avi", "mkfifo pipe && ln -s pipe link.avi", "a FIFO"},
      {"folder-link.avi", "mkdir d && ln -s d folder-link.avi", "a folder"},
      {"null.avi", "ln -s /dev/null null.avi", "a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayRun run;
    run.root = test_temp_dir(std::string("not-a-file-") + c.name);
    const std::string movies = run.root + "/mnt/sd/movies", path = movies + "/" + c.name;
    test_run("mkdir -p '" + movies + "'");
    if (c.make)
      test_run("cd '" + movies + "' && " + c.make);
    else
      make_socket(path);
    run_quellix(run, "'" + path + "'", "3000 quit\n", "", 30);
    EXPECT_EQ(run.status, 1) << "the scripted quit was not served\n" << output_tail(run.output);
    EXPECT_NE(run.output.find("[file] '" + path + "' is " + c.what + ", not a movie file."), std::string::npos)
        << output_tail(run.output);
    EXPECT_EQ(run.output.find("too large"), std::string::npos) << output_tail(run.output);
    EXPECT_NE(run.output.find("media play initialize error"), std::string::npos) << output_tail(run.output);
    // The loading screen is replaced at once, mostly before the recorder
    // has seen it: judged from the first picture the player showed.
    ASSERT_FALSE(run.rec.pictures.empty());
    const int shown = run.rec.pictures[0].ms, refused = first_showing(run.rec, kNotSupported);
    ASSERT_GE(refused, 0) << "no not-supported screen";
    EXPECT_LT(refused - shown, 1000) << "refused " << refused - shown << " ms after the first picture";
    EXPECT_EQ(recorded_sound_seconds(run.rec), 0.0);
    printf("%s: %s, refused %d ms after the first picture\n", c.name, c.what, refused - shown);
  }
}

// The browser lists a folder named like a movie as a folder, a real movie
// and a link to one as movies, and nothing of the FIFO, the socket or the
// links to them and to a folder.
TEST_F(NotAFile, TheBrowserOffersNoneOfThemAsAMovie) {
  PlayRun run;
  run.root = test_temp_dir("not-a-file-browser");
  const std::string sd = run.root + "/mnt/sd", movie = test_media("xvid_only_320x240.avi");
  ASSERT_FALSE(movie.empty());
  test_run("mkdir -p '" + sd + "/Dir.avi' && cd '" + sd + "' && cp '" + movie +
           "' Movie.avi && mkfifo Pipe.avi && ln -s Pipe.avi Link.avi && ln -s Dir.avi DirLink.avi && "
           "ln -s Movie.avi Via.avi && ln -s /dev/null Null.avi");
  make_socket(sd + "/Sock.avi");
  // The SD card opened, the highlight moved down past the last row (which
  // wraps to the first), and the quit.
  const auto press = [](int ms, int button) {
    return std::to_string(ms) + " press " + std::to_string(button) + "\n" + std::to_string(ms + 50) + " release " +
           std::to_string(button) + "\n";
  };
  run_quellix(run, "", press(700, 13) + press(1300, 4) + press(1600, 4) + press(1900, 4) + "2500 quit\n", "", 30);
  EXPECT_EQ(run.status, 1) << output_tail(run.output);

  const Image opened = picture_before(run, 1300);
  EXPECT_EQ(describe(read_browser(opened)), "rows F A A - - - - - bar 0 clock 0");
  EXPECT_TRUE(row_shows(opened, 0, "Dir.avi", 0));
  EXPECT_TRUE(row_shows(opened, 1, "Movie", 0));
  EXPECT_TRUE(row_shows(opened, 2, "Via", 0));
  // Three entries: down three times comes back to the first.
  EXPECT_EQ(read_browser(picture_before(run, 1600)).bar, 1);
  EXPECT_EQ(read_browser(picture_before(run, 1900)).bar, 2);
  EXPECT_EQ(read_browser(picture_before(run, 2500)).bar, 0);
}

// Chosen from the folder's list while it was a movie and become a FIFO
// since: the next movie after the first is refused at once as a FIFO, and
// the player goes on answering. The swap is made once the first movie
// plays, well before the step to the next.
TEST_F(NotAFile, AMovieOfTheListThatBecameAFifoIsRefusedAtOnce) {
  PlayRun run;
  run.root = test_temp_dir("not-a-file-step");
  const std::string movies = run.root + "/mnt/sd/movies", first = test_media("panel_divx_mp3_640x272_10s.avi"),
                    later = test_media("xvid_only_320x240.avi");
  ASSERT_FALSE(first.empty() || later.empty());
  test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk' '" + run.root + "/rec' && cp '" + first + "' '" +
           movies + "/A.avi' && cp '" + later + "' '" + movies + "/B.avi'");
  // Waits for the first movie to be playing, then puts a FIFO in the second's place.
  const std::string swap = "(for i in $(seq 600); do grep -q 'play file name : .*/A.avi' '" + run.root +
                           "/output' 2>/dev/null && break; sleep 0.05; done; rm -f '" + movies + "/B.avi' && mkfifo '" +
                           movies + "/B.avi') >/dev/null 2>&1 &";
  test_run(swap);
  // Next movie at 5 s, quit at 8 s.
  run_quellix(run, "'" + movies + "/A.avi'", "5000 key 0\n8000 quit\n", "", 30);
  EXPECT_EQ(run.status, 1) << output_tail(run.output);
  EXPECT_EQ(started_movies(run.output), "A.avi B.avi") << output_tail(run.output);
  EXPECT_NE(run.output.find("[file] '" + movies + "/B.avi' is a FIFO, not a movie file."), std::string::npos)
      << output_tail(run.output);
  const int refused = first_showing(run.rec, kNotSupported, 4000);
  ASSERT_GE(refused, 0) << "no not-supported screen";
  EXPECT_LT(refused, 6000) << "refused long after the step at 5 s";
}

// A FIFO named like the movie's subtitle file is no subtitle: the movie
// plays without one instead of the player waiting in its open for good.
TEST_F(NotAFile, AFifoNamedLikeTheSubtitleIsPassedOver) {
  PlayRun run;
  run.root = test_temp_dir("not-a-file-sub");
  const std::string movies = run.root + "/mnt/sd/movies", movie = test_media("xvid_only_320x240.avi");
  ASSERT_FALSE(movie.empty());
  test_run("mkdir -p '" + movies + "' '" + run.root + "/usr/kesk' '" + run.root + "/rec' && cp '" + movie + "' '" +
           movies + "/m.avi' && mkfifo '" + movies + "/m.srt' '" + movies + "/m.smi'");
  run_quellix(run, "'" + movies + "/m.avi'", "6000 quit\n", "", 30);
  EXPECT_EQ(run.status, 1) << output_tail(run.output);
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << "the movie played to its end" << output_tail(run.output);
  EXPECT_GT(run.rec.pictures.size(), 20u) << "the movie's pictures";
}

}  // namespace

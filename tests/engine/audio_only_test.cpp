// Movies without a picture to show, opened by the engine through the real
// readers: an MP3 file played by the audio thread alone, a seek carried out
// without a video thread, and a program stream whose picture has no frame
// rate (played as sound only) beside bare MPEG-4 video (refused).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/events.h"
#include "base/glock.h"
#include "config/codec-cfg.h"
#include "engine/quellix.h"
#include "tests/support/media.h"

namespace {

// Polls `done` for up to `ms` milliseconds, draining the event queue; true
// when it came true, and `quit` tells whether EVENT_QUIT_PLAY came.
template <typename Done>
bool wait_for(Done done, int ms, bool* quit = nullptr) {
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    for (SDL_Event event; SDL_PollEvent(&event);)
      if (event.type == EVENT_QUIT_PLAY && quit) *quit = true;
    if (done()) return true;
    if (SDL_GetTicks() - start > Uint32(ms)) return false;
    SDL_Delay(5);
  }
}

// A console root, a recording, SDL's events and the engine services.
struct EngineRun {
  std::string root = test_temp_dir("engine-root"), rec = test_temp_dir("engine-rec");
  EngineRun() {
    setenv("KESK_ROOT", root.c_str(), 1);
    setenv("KESK_RECORD", rec.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    all_codec_register();
    bin_lock_init(&slock, 1);
  }
  ~EngineRun() { SDL_Quit(); }
  // Seconds of the one WAV file the card recorded.
  double heard_seconds() const {
    const std::string tsv = read_file(rec + "/audio.tsv");
    EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 1) << tsv;
    const size_t a = tsv.find('\t'), b = tsv.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) return 0;
    return atof(test_capture("soxi -D '" + rec + "/" + tsv.substr(a + 1, b - a - 1) + "'").c_str());
  }
};

TEST(EngineAudioOnly, TheAudioThreadAlonePlaysTheSoundToItsEnd) {
  const std::string movie = test_media("af-cbr128-2-44100.mp3");
  ASSERT_FALSE(movie.empty());
  EngineRun env;

  testing::internal::CaptureStdout();
  ASSERT_EQ(init_media_play(movie.c_str()), 1);
  EXPECT_NE(vs.audio_thread, nullptr);
  EXPECT_EQ(vs.video_thread, nullptr);
  EXPECT_EQ(vs.video_running, 1) << "nothing waits at the barrier";

  // The movie ends by itself once its sound has been heard.
  bool ended = false;
  wait_for([&] { return ended; }, 15000, &ended);
  const int total = TotalPlayTime;
  exit_media_play();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(ended) << out;
  EXPECT_NE(out.find("Audio file detected."), std::string::npos) << out;
  EXPECT_NE(out.find("Video: no video"), std::string::npos);
  EXPECT_EQ(break_signal_sent, 1);
  EXPECT_EQ(total, 3);
  // The 3 s of the stream and the encoder's frames around them.
  EXPECT_NEAR(env.heard_seconds(), 3.05, 0.1);
}

// A seek by percentage is carried out by the audio thread alone and
// finished, so that the next one is taken; the sound goes on from where
// the byte rate puts the percentage.
TEST(EngineAudioOnly, TheAudioThreadAloneCarriesOutAndFinishesASeek) {
  const std::string movie = test_media("af-cbr128-2-44100-20.mp3");
  ASSERT_FALSE(movie.empty());
  EngineRun env;

  testing::internal::CaptureStdout();
  ASSERT_EQ(init_media_play(movie.c_str()), 1);
  EXPECT_TRUE(wait_for([] { return CurrentPlayTime > 0; }, 5000)) << "no sound written";
  EXPECT_EQ(TotalPlayTime, 20);
  EXPECT_EQ(movie_seek(50.0f, 1), 1);
  const bool finished = wait_for([] { return flag_of(vs.seek_requested) == 0; }, 5000);
  const int next = movie_seek(0.0f, 0);
  const bool went_on = wait_for([] { return CurrentPlayTime > 10.0f; }, 5000);
  const float at = CurrentPlayTime;
  quit_event = 1;
  exit_media_play();
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(finished);
  EXPECT_EQ(next, 1) << "the next request is taken";
  EXPECT_TRUE(went_on);
  EXPECT_LT(at, 11.5f) << "half way through 20 s";
}

// Copies a program stream with every sequence header's frame-rate code
// cleared.
std::string without_frame_rate(const std::string& movie, const std::string& dir) {
  std::string bytes = read_file(movie);
  const std::string seq("\0\0\1\xB3", 4);
  int patched = 0;
  for (size_t at = bytes.find(seq); at != std::string::npos && at + 7 < bytes.size(); at = bytes.find(seq, at + 4)) {
    bytes[at + 7] = char(bytes[at + 7] & 0xF0);
    ++patched;
  }
  EXPECT_GT(patched, 0);
  const std::string out = dir + "/rateless.mpg";
  FILE* f = fopen(out.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return out;
}

TEST(EngineFrameRateZero, PlaysAsSoundOnlyOrIsRefused) {
  EngineRun env;
  const struct {
    std::string movie;
    bool sound;
  } cases[] = {
      {without_frame_rate(test_media("ps_mpeg1_mp2_352x240.mpg"), env.root), true},
      {test_media("es_mpeg4_352x288.m4v"), false},  // no size, no rate: nothing left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie);
    testing::internal::CaptureStderr();  // errors go to standard error
    const int result = init_media_play(c.movie.c_str());
    const bool audio_thread = vs.audio_thread != nullptr, video_thread = vs.video_thread != nullptr;
    quit_event = 1;
    exit_media_play();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("FPS not specified in the header or invalid, use the -fps option."), std::string::npos)
        << out;
    EXPECT_FALSE(video_thread);
    if (c.sound) {
      EXPECT_EQ(result, 1) << "plays as sound only";
      EXPECT_TRUE(audio_thread);
    } else {
      EXPECT_EQ(result, -1) << "nothing left to play";
      EXPECT_NE(out.find("No stream found."), std::string::npos) << out;
    }
  }
}

}  // namespace

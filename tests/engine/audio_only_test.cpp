// Movies that no container reader of the player offers yet (an AVI without
// video is refused, an AVI's frame rate is never 0): a small reader of bare
// MP3 takes a free slot of the reader table and hands out the sound, a
// picture stream whose frame rate is 0, or both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "base/events.h"
#include "base/glock.h"
#include "config/codec-cfg.h"
#include "engine/quellix.h"
#include "tests/support/media.h"

namespace {

int mp3_check(Demuxer* d) {
  unsigned char head[3] = {};
  for (unsigned char& b : head) b = (unsigned char)stream_read_byte(d->stream);
  return memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);
}

// What the reader offers.
bool offer_sound = true, offer_rateless_picture = false;

Demuxer* mp3_open(Demuxer* d) {
  stream_seek(d->stream, d->stream->start_pos);
  d->priv = d;  // nothing of its own to free
  if (offer_rateless_picture) {
    VideoHeader* v = new_sh_video(d, 0);
    v->format = 0x44495658;  // "XVID"
    v->disp_w = 320;
    v->disp_h = 240;
    v->fps = 0.0f;
    v->demux_stream = d->video;
    d->video->id = 0;
    d->video->sh = v;
  } else {
    d->video->id = -2;
  }
  if (!offer_sound) {
    d->audio->id = -2;
    return d;
  }
  AudioHeader* sh = new_sh_audio(d, 0);
  auto* wf = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX)));
  *wf = WAVEFORMATEX{0x55, 2, 44100, 16000, 1, 0, 0};
  sh->wave_format = wf;
  sh->format = 0x55;
  sh->demux_stream = d->audio;
  d->audio->id = 0;
  d->audio->sh = sh;
  return d;
}

int mp3_fill(Demuxer* d, DemuxStream*) {
  if (stream_at_end(d->stream)) return 0;
  const int32_t pos = stream_position(d->stream);
  ds_read_packet(d->audio, d->stream, 4096, pos == d->stream->start_pos ? 0.001f : 0.0f, pos, 1);
  return 1;
}

// The seeks the engine asked for.
std::vector<std::pair<float, int>> seeks;
void mp3_seek(Demuxer*, float amount, int flags) { seeks.push_back({amount, flags}); }

void mp3_close(Demuxer*) {}

const DemuxerDesc mp3_reader = {DEMUXER_TYPE_XMMS, "bare MP3 (test)", mp3_check, mp3_open, mp3_fill,
                                 mp3_seek,        mp3_close,          nullptr};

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

// A console root, a recording, SDL's events and the engine services, with
// the test's reader in the table.
struct EngineRun {
  std::string root = test_temp_dir("engine-root"), rec = test_temp_dir("engine-rec");
  int slot = 0;
  EngineRun() {
    setenv("KESK_ROOT", root.c_str(), 1);
    setenv("KESK_RECORD", rec.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    all_codec_register();
    bin_lock_init(&slock, 1);
    while (demuxer_readers[slot]) ++slot;
    demuxer_readers[slot] = &mp3_reader;
  }
  ~EngineRun() {
    demuxer_readers[slot] = nullptr;
    SDL_Quit();
  }
};

TEST(EngineAudioOnly, TheAudioThreadAlonePlaysTheSoundToItsEnd) {
  const std::string movie = test_media("adec-mp3cbr-2-44100.mp3");
  ASSERT_FALSE(movie.empty());
  EngineRun env;
  const std::string& rec = env.rec;

  testing::internal::CaptureStdout();
  ASSERT_EQ(init_media_play(movie.c_str()), 1);
  EXPECT_NE(vs.audio_thread, nullptr);
  EXPECT_EQ(vs.video_thread, nullptr);
  EXPECT_EQ(vs.video_running, 1) << "nothing waits at the barrier";

  // The movie ends by itself once its sound has been heard.
  bool ended = false;
  wait_for([&] { return ended; }, 15000, &ended);
  exit_media_play();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(ended) << out;
  EXPECT_NE(out.find("Video: no video"), std::string::npos);
  EXPECT_EQ(break_signal_sent, 1);
  // One opening of the card, and about the 3 s of the stream heard.
  const std::string tsv = read_file(rec + "/audio.tsv");
  ASSERT_FALSE(tsv.empty());
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 1);
  const std::string seconds =
      test_capture("soxi -D '" + rec + "/" + tsv.substr(tsv.find('\t') + 1, tsv.find('\t', tsv.find('\t') + 1) - tsv.find('\t') - 1) + "'");
  EXPECT_NEAR(atof(seconds.c_str()), 3.0, 0.3) << seconds;
}

// A seek asked for while the sound plays is carried out by the audio
// thread alone and finished, so that the next one is taken. It comes after
// the first sound was written, so that where the thread stands when it
// takes the seek does not matter.
TEST(EngineAudioOnly, TheAudioThreadAloneCarriesOutAndFinishesASeek) {
  const std::string movie = test_media("adec-mp3cbr-2-44100.mp3");
  ASSERT_FALSE(movie.empty());
  EngineRun env;
  seeks.clear();

  testing::internal::CaptureStdout();
  ASSERT_EQ(init_media_play(movie.c_str()), 1);
  EXPECT_TRUE(wait_for([] { return CurrentPlayTime > 0; }, 5000)) << "no sound written";
  EXPECT_EQ(movie_seek(50.0f, 1), 1);
  const bool finished = wait_for([] { return flag_of(vs.seek_requested) == 0; }, 5000);
  const int next = movie_seek(0.0f, 0);
  quit_event = 1;
  exit_media_play();
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(finished);
  ASSERT_GE(seeks.size(), 1u);
  EXPECT_EQ(seeks[0], std::make_pair(0.5f, 3)) << "half way, as a fraction of the length";
  EXPECT_EQ(next, 1) << "the next request is taken";
}

TEST(EngineFrameRateZero, PlaysAsSoundOnlyOrIsRefused) {
  const std::string movie = test_media("adec-mp3cbr-2-44100.mp3");
  ASSERT_FALSE(movie.empty());
  EngineRun env;
  offer_rateless_picture = true;
  for (bool sound : {true, false}) {
    offer_sound = sound;
    testing::internal::CaptureStderr();  // errors go to standard error
    const int result = init_media_play(movie.c_str());
    const bool audio_thread = vs.audio_thread != nullptr, video_thread = vs.video_thread != nullptr;
    quit_event = 1;
    exit_media_play();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("FPS not specified in the header or invalid, use the -fps option."), std::string::npos)
        << out;
    EXPECT_FALSE(video_thread);
    if (sound) {
      EXPECT_EQ(result, 1) << "plays as sound only";
      EXPECT_TRUE(audio_thread);
    } else {
      EXPECT_EQ(result, -1) << "nothing left to play";
      EXPECT_NE(out.find("No stream found."), std::string::npos) << out;
    }
  }
  offer_rateless_picture = false;
  offer_sound = true;
}

}  // namespace

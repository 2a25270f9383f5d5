// Movies that no container reader of the player offers yet (an AVI without
// video is refused, an AVI's frame rate is never 0): a small reader of bare
// MP3 takes a free slot of the reader table and hands out the sound, a
// picture stream whose frame rate is 0, or both.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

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

void mp3_close(Demuxer*) {}

const DemuxerDesc mp3_reader = {DEMUXER_TYPE_Y4M, "bare MP3 (test)", mp3_check, mp3_open, mp3_fill,
                                 nullptr,         mp3_close,          nullptr};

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
  EXPECT_EQ(movie_seek(0.0f, 0), 1) << "a seek is carried out without a video thread";

  // The movie ends by itself once its sound has been heard.
  SDL_Event event;
  bool ended = false;
  const Uint32 start = SDL_GetTicks();
  while (!ended && SDL_GetTicks() - start < 15000) {
    while (SDL_PollEvent(&event))
      if (event.type == EVENT_QUIT_PLAY) ended = true;
    SDL_Delay(20);
  }
  const int seek_pending = vs.seek_requested;
  exit_media_play();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(ended) << out;
  EXPECT_NE(out.find("Video: no video"), std::string::npos);
  EXPECT_EQ(break_signal_sent, 1);
  EXPECT_EQ(seek_pending, 0) << "the seek was finished";
  // One opening of the card, and about the 3 s of the stream heard.
  const std::string tsv = read_file(rec + "/audio.tsv");
  ASSERT_FALSE(tsv.empty());
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 1);
  const std::string seconds =
      test_capture("soxi -D '" + rec + "/" + tsv.substr(tsv.find('\t') + 1, tsv.find('\t', tsv.find('\t') + 1) - tsv.find('\t') - 1) + "'");
  EXPECT_NEAR(atof(seconds.c_str()), 3.0, 0.3) << seconds;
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

// A movie with sound and no picture, played by the engine with its audio
// thread alone. No container reader of the player offers such a movie yet
// (an AVI without video is refused), so a small reader of bare MP3 takes a
// free slot of the reader table for the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "browser/DirList.h"
#include "config/codec-cfg.h"
#include "engine/glock.h"
#include "engine/events.h"
#include "engine/quellix.h"
#include "tests/support/media.h"

// The shell's globals that the engine and the resume record use.
int leftVol = 70;
int g_Command;
FolderListing infoDir;
ListView infoView;

namespace {

int mp3_check(Demuxer* d) {
  unsigned char head[3] = {};
  for (unsigned char& b : head) b = (unsigned char)stream_read_byte(d->stream);
  return memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);
}

Demuxer* mp3_open(Demuxer* d) {
  stream_seek(d->stream, d->stream->start_pos);
  AudioHeader* sh = new_sh_audio(d, 0);
  auto* wf = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX)));
  *wf = WAVEFORMATEX{0x55, 2, 44100, 16000, 1, 0, 0};
  sh->wave_format = wf;
  sh->format = 0x55;
  sh->demux_stream = d->audio;
  d->audio->id = 0;
  d->audio->sh = sh;
  d->video->id = -2;
  d->priv = d;  // nothing of its own to free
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

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EngineAudioOnly, TheAudioThreadAlonePlaysTheSoundToItsEnd) {
  const std::string movie = test_media("adec-mp3cbr-2-44100.mp3");
  ASSERT_FALSE(movie.empty());
  const std::string root = test_temp_dir("audio-only-root"), rec = test_temp_dir("audio-only-rec");
  setenv("KESK_ROOT", root.c_str(), 1);
  setenv("KESK_RECORD", rec.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  all_codec_register();
  bin_lock_init(&slock, 1);
  int slot = 0;
  while (demuxer_readers[slot]) ++slot;
  demuxer_readers[slot] = &mp3_reader;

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
  demuxer_readers[slot] = nullptr;
  SDL_Quit();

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

}  // namespace

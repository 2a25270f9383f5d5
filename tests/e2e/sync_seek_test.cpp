// Picture and sound in step, and where seeks and a pause land, on a clip
// whose lower half flashes as it beeps and whose upper half carries the
// frame number.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

constexpr int kFps = 25;  // a key frame every 25 frames

// Picture and sound in step: the median |offset| of flash and beep, and the
// worst of any flash (ms).
constexpr double kMedianMs = 4.0, kWorstMs = 10.0;
constexpr int kPauseTakesHoldMs = 250;  // from the press to the stopped card

struct Segment {
  int first = -1;  // index into the pictures
  int last = -1;
};

// Splits the coded pictures where the frame number jumps back or by more
// than four seconds (a seek by 10 s). Skipped pictures are the playback
// test's business: here a stall of the busy test machine, which makes the
// late pictures follow each other within the same 10 ms look of the
// host's compositor (which records only the last), must not read as a
// seek. A black screen reads as frame 0, which is
// never on screen (the video layer comes up with the third).
std::vector<Segment> runs_of_frames(const std::vector<int>& codes) {
  std::vector<Segment> out;
  for (int i = 0; i < int(codes.size()); ++i) {
    if (codes[i] <= 0) continue;
    const int step = out.empty() ? 0 : codes[i] - codes[out.back().last];
    if (step < 1 || step > 4 * kFps) out.push_back({i, i});
    else out.back().last = i;
  }
  return out;
}

struct Offsets {
  double median = 1e9, worst = 1e9;
  size_t pairs = 0;
};

Offsets offsets_between(const Recording& rec, const std::vector<double>& beeps, double from_ms, double to_ms) {
  Recording part = rec;
  part.pictures.clear();
  for (const RecordedPicture& p : rec.pictures)
    if (p.ms >= from_ms && p.ms <= to_ms) part.pictures.push_back(p);
  std::vector<double> o = av_offsets(flash_times(part), beeps);
  Offsets r;
  r.pairs = o.size();
  if (o.empty()) return r;
  for (double& v : o) v = fabs(v);
  std::sort(o.begin(), o.end());
  r.median = o[o.size() / 2];
  r.worst = o.back();
  return r;
}

TEST(SyncAndSeek, FlashesMeetTheirBeepsBeforeAndAfterSeeksThatLandOnKeyFrames) {
  const std::string movie = test_media("avsync_20s.avi");
  ASSERT_FALSE(movie.empty());
  // Forward 10 s at 2.5 s into the movie, back 10 s three seconds later.
  PlayRun run = play_movie("sync", movie, "2500 key l\n5500 key j\n", "", 90);
  ASSERT_EQ(run.status, 1) << run.output;
  const std::vector<int> codes = recorded_frame_codes(run.rec);
  const std::vector<Segment> segments = runs_of_frames(codes);
  ASSERT_EQ(segments.size(), 3u) << "one stretch before, between and after the two seeks";

  // The video layer comes up with the decoder's third picture.
  EXPECT_EQ(codes[segments[0].first], 2);
  // From the frame being read, the forward seek lands on the first key
  // frame at or after 10 s ahead, the backward one on the key frame at or
  // before 10 s back; that frame is the one shown or the one after it.
  for (int s = 1; s < 3; ++s) {
    const int before = codes[segments[s - 1].last];
    const bool forward = s == 1;
    const int target = before + (forward ? 10 : -10) * kFps;
    const int landed = codes[segments[s].first];
    auto key_for = [&](int t) { return forward ? (t + kFps - 1) / kFps * kFps : t / kFps * kFps; };
    EXPECT_EQ(landed % kFps, 0) << "seek " << s << " landed on frame " << landed;
    EXPECT_GE(landed, key_for(target)) << "seek " << s << " from frame " << before;
    EXPECT_LE(landed, key_for(target + 1)) << "seek " << s << " from frame " << before;
  }
  // After the last seek it plays to the end without skipping a frame.
  EXPECT_EQ(codes[segments[2].last], 499);

  // Over the whole run the median offset is within 4 ms; every flash,
  // before and after each seek, meets its beep within 10 ms.
  const std::vector<double> beeps = beep_times(run.rec);
  ASSERT_FALSE(beeps.empty());
  const Offsets all = offsets_between(run.rec, beeps, 0, 1e9);
  EXPECT_GE(all.pairs, 18u) << "flashes without their beep";
  EXPECT_LE(all.median, kMedianMs);
  for (int s = 0; s < 3; ++s) {
    const Offsets o =
        offsets_between(run.rec, beeps, run.rec.pictures[segments[s].first].ms, run.rec.pictures[segments[s].last].ms);
    const int frames = segments[s].last - segments[s].first + 1;
    EXPECT_GE(o.pairs, size_t(frames / kFps)) << "stretch " << s << ": flashes without their beep";
    EXPECT_LE(o.worst, kWorstMs) << "stretch " << s;
  }
}

// The same clip at other frame rates, and with MP3 sound: in step before
// and after a seek forward, a seek back and a pause.
class SyncClips : public testing::TestWithParam<const char*> {};

TEST_P(SyncClips, FlashesMeetTheirBeepsBeforeAndAfterSeeksAndAPause) {
  const std::string movie = test_media(GetParam());
  ASSERT_FALSE(movie.empty());
  PlayRun run = play_movie("sync-clip", movie,
                           "2500 key l\n5500 key j\n8000 press 18\n8050 release 18\n9000 press 18\n9050 release 18\n", "",
                           90);
  ASSERT_EQ(run.status, 1) << run.output;
  const std::vector<double> beeps = beep_times(run.rec);
  ASSERT_FALSE(beeps.empty());
  // The seeks skip a few seconds and the pause's flash has no beep: about
  // 17 flashes remain.
  const Offsets all = offsets_between(run.rec, beeps, 0, 1e9);
  EXPECT_GE(all.pairs, 14u) << "flashes without their beep";
  EXPECT_LE(all.median, kMedianMs);
  // Before the seeks, between them, after them and after the pause.
  const double stretches[][2] = {{0, 2500}, {2500, 5500}, {5500, 8000}, {9000, 1e9}};
  for (const auto& st : stretches) {
    const Offsets o = offsets_between(run.rec, beeps, st[0], st[1]);
    EXPECT_GE(o.pairs, 1u) << "from " << st[0] << " ms: no flash with its beep";
    EXPECT_LE(o.worst, kWorstMs) << "from " << st[0] << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, SyncClips,
                         testing::Values("avsync_pcm_30.avi", "avsync_pcm_24000-1001.avi", "avsync_mp3_25.avi",
                                         "avsync_mp3_30.avi", "avsync_mp3_24000-1001.avi", "avsync_vbrlow_25.avi",
                                         "avsync_vbrhigh_25.avi", "avsync_vbrhigh_24000-1001.avi"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(SyncAndSeek, PauseHoldsPictureAndSoundAndResumeGoesBackToTheKeyFrameBefore) {
  const std::string movie = test_media("avsync_20s.avi");
  ASSERT_FALSE(movie.empty());
  // Button 18 pauses and resumes; the resume is a seek to where the user
  // was, landing at or before it.
  PlayRun run = play_movie("pause", movie, "3300 press 18\n3350 release 18\n4800 press 18\n4850 release 18\n7000 quit\n", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  const std::vector<int> codes = recorded_frame_codes(run.rec);
  int before = -1, after = -1;  // the last picture before, the first after
  for (int i = 0; i < int(codes.size()); ++i) {
    if (codes[i] <= 0) continue;
    if (run.rec.pictures[i].ms < 4800) before = i;
    if (run.rec.pictures[i].ms >= 4800 && after < 0) after = i;
  }
  ASSERT_GE(before, 0);
  ASSERT_GE(after, 0);
  // Nothing new on screen while paused, once the pause took hold: when the
  // event loop served the press, which a busy machine may delay.
  EXPECT_LE(run.rec.pictures[before].ms, 3300 + kPauseTakesHoldMs);
  const int paused_at = codes[before];
  // The landing is the first key frame shown after the resume, within a
  // few pictures (its own may be replaced within one look of the recorder).
  int landing = after;
  while (landing < int(codes.size()) && landing - after < 6 && codes[landing] % kFps != 0) ++landing;
  ASSERT_LT(landing, int(codes.size()));
  const int resumed_at = codes[landing];
  EXPECT_GT(paused_at, 2 * kFps);
  EXPECT_EQ(resumed_at % kFps, 0) << "no key frame within " << landing - after << " pictures of the resume";
  // The resume seeks to the time of the sound heard at the pause, the
  // picture's, and lands on the key frame at or before it: nothing of the
  // movie is skipped.
  EXPECT_LE(resumed_at, paused_at + 1);
  EXPECT_GE(resumed_at, (paused_at - 2) / kFps * kFps);
  EXPECT_LT(run.rec.pictures[landing].ms, 4800 + 1000) << "the resume lands at once";

  // Silence while paused: nothing louder than a whisper between the pause
  // (and the card's reset) and the resume.
  ASSERT_FALSE(run.rec.sounds.empty());
  int loudest = 0;
  for (const RecordedSound& s : run.rec.sounds)
    for (size_t i = 0; i < s.samples.size() / 2; ++i) {
      const double ms = s.ms_of(i);
      if (ms > 3300 + kPauseTakesHoldMs && ms < 4800) loudest = std::max(loudest, std::abs(int(s.samples[i * 2])));
    }
  EXPECT_LT(loudest, 100);
  // And beeps before and after it.
  const std::vector<double> beeps = beep_times(run.rec);
  EXPECT_TRUE(std::any_of(beeps.begin(), beeps.end(), [](double b) { return b < 3300; }));
  EXPECT_TRUE(std::any_of(beeps.begin(), beeps.end(), [](double b) { return b > 4800; }));
}

}  // namespace

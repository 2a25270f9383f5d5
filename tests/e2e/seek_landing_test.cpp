// Where seeks land in a movie with a key frame only every 10 s, played by
// the real player: +10 s goes on to the first key frame at or after ten
// seconds ahead (so it never moves less than asked), -10 s back to the key
// frame at or before ten seconds back, a forward seek past the last key
// frame stays on it, and the resume after a pause goes back to the key
// frame at or before where it stopped, so that nothing of it is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

constexpr int kFps = 25;
constexpr int kGop = 250;     // a key frame every 250 frames: 0, 250, 500, 750
constexpr int kFrames = 800;  // 32 s

int key_at_or_before(int frame) { return frame < 0 ? 0 : frame / kGop * kGop; }
int key_at_or_after(int frame) {
  const int key = (frame + kGop - 1) / kGop * kGop;
  return key < kFrames ? key : key_at_or_before(kFrames - 1);
}

enum Move { FORWARD, BACKWARD, RESUME };
struct Seek {
  int ms;  // when the key goes down (the resume: when the pause ends)
  Move move;
};

// Frames shown where the frame number jumps back or by more than four
// seconds; a black screen (code 0 or none) is not a frame.
std::vector<std::pair<int, int>> jumps(const std::vector<int>& codes) {
  std::vector<std::pair<int, int>> out;
  int last = -1;
  for (int code : codes) {
    if (code <= 0) continue;
    if (last >= 0 && (code < last || code > last + 4 * kFps)) out.push_back({last, code});
    last = code;
  }
  return out;
}

TEST(SeekLanding, LongKeyFrameIntervalsFollowTheRule) {
  const std::string movie = test_media("seek_g250_32s.avi");
  ASSERT_FALSE(movie.empty());
  // About 1.2 s between the seeks, so each lands and plays a while first.
  const std::vector<Seek> seeks = {
      {2000, FORWARD},   // from about frame 45: on to 500 (the key frame before 295 is 250)
      {3200, BACKWARD},  // from about 528: back to 250
      {4400, FORWARD},   // from about 278: on to 750 (not 500)
      {5600, BACKWARD},  // from about 778: back to 500
      {6800, FORWARD},   // from about 528: past the last key frame, stays on 750
      {8000, BACKWARD},  // from about 778: back to 500
      {9000, RESUME},    // paused at about 515: back to 500 (not on to 750)
  };
  std::string input;
  for (const Seek& s : seeks) {
    if (s.move == RESUME) {
      input += std::to_string(s.ms - 400) + " press 18\n" + std::to_string(s.ms - 350) + " release 18\n";
      input += std::to_string(s.ms) + " press 18\n" + std::to_string(s.ms + 50) + " release 18\n";
    } else {
      input += std::to_string(s.ms) + " key " + (s.move == FORWARD ? "l" : "j") + "\n";
    }
  }
  PlayRun run = play_movie("seek-landing", movie, input, "", 90);
  ASSERT_EQ(run.status, 1) << run.output;
  const std::vector<int> codes = recorded_frame_codes(run.rec);
  const std::vector<std::pair<int, int>> seen = jumps(codes);
  ASSERT_EQ(seen.size(), seeks.size()) << "one jump per seek";

  for (size_t i = 0; i < seeks.size(); ++i) {
    const auto [from, landed] = seen[i];
    // The frame being read when the seek is taken is the one shown or the
    // one after it.
    std::vector<int> allowed;
    for (int read : {from, from + 1}) {
      switch (seeks[i].move) {
        case FORWARD: allowed.push_back(key_at_or_after(read + 10 * kFps)); break;
        case BACKWARD: allowed.push_back(key_at_or_before(read - 10 * kFps)); break;
        // The resume asks for the time of the sound being heard.
        case RESUME: allowed.push_back(key_at_or_before(read)); break;
      }
    }
    // The key frame's own picture may be collapsed with the next one or
    // two by the recorder's 10 ms look while the player catches up.
    const bool near = (landed >= allowed[0] && landed <= allowed[0] + 2) ||
                      (landed >= allowed[1] && landed <= allowed[1] + 2);
    EXPECT_TRUE(near) << "seek " << i << " from frame " << from << " landed on " << landed << ", expected "
                      << allowed[0];
  }
  // After the last landing it plays to the end.
  int last = -1;
  for (int code : codes)
    if (code > 0) last = code;
  EXPECT_EQ(last, kFrames - 1);
}

}  // namespace

// Movies made by ffmpeg, fed frame by frame through INIT, INIT_BUF and RUN,
// leave in the frame buffers exactly the pictures of ffmpeg's own decode.
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/host/devices/coproc_window.h"
#include "tests/host/decoder/avi_frames.h"
#include "tests/host/decoder/coproc_session.h"
#include "tests/support/media.h"

namespace {

// ffmpeg's pictures of the movie's video, 4:2:0, in output order.
std::vector<std::string> reference_pictures(const std::string& movie, int width, int height) {
  std::string raw = test_capture("ffmpeg -nostdin -v error -i '" + movie +
                                 "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p pipe:1");
  size_t size = size_t(width) * height * 3 / 2;
  std::vector<std::string> pictures;
  for (size_t at = 0; at + size <= raw.size(); at += size) pictures.push_back(raw.substr(at, size));
  return pictures;
}

// Where the frame buffer's picture differs from `ref`: "" when it does not.
std::string compare(int buffer, const std::string& ref, int width, int height) {
  const uint8_t* r = reinterpret_cast<const uint8_t*>(ref.data());
  for (int p = 0; p < 3; ++p) {
    int w = p ? width / 2 : width, h = p ? height / 2 : height, pitch = p ? HOST_FB_C_PITCH : HOST_FB_Y_PITCH;
    const uint8_t* plane = host_frame_buffer_plane(buffer, p);
    for (int y = 0; y < h; ++y, r += w)
      if (memcmp(plane + size_t(y) * pitch, r, size_t(w)) != 0)
        return "plane " + std::to_string(p) + " line " + std::to_string(y) + " differs";
  }
  return "";
}

struct Decoded {
  int pictures = 0;       // handed out and equal to ffmpeg's
  int two_at_once = 0;    // status records with two pictures
  int more_steps = 0;     // status records with `more` set
  std::vector<int> last;  // frame buffer of each of the last six pictures
};

// One decoding step as the player makes it: RUN, status, and RUN again
// while `more` is set; every picture is checked against the reference.
void step(CoprocSession& s, unsigned div3, const std::vector<std::string>& ref, int w, int h, Decoded* d) {
  for (;;) {
    uint8_t st[32];
    ASSERT_EQ(1, s.send(IOCTL_RUN, run_record(div3)));
    ASSERT_TRUE(s.status(st));
    unsigned code = field16(st, 0), more = field16(st, 2), count = field16(st, 4);
    if (code == 0x11) {
      ASSERT_TRUE(count == 1 || count == 2) << "status 0x11 with " << count << " pictures";
      if (count == 2) ++d->two_at_once;
      for (unsigned i = 0; i < count; ++i) {
        int b = host_frame_buffer_find(uint16_t(field16(st, 8 + 8 * i)), uint16_t(field16(st, 10 + 8 * i)),
                                       uint16_t(field16(st, 12 + 8 * i)));
        ASSERT_GE(b, 0) << "the status names no frame buffer";
        ASSERT_LT(d->pictures, int(ref.size())) << "more pictures than ffmpeg decodes";
        ASSERT_EQ("", compare(b, ref[size_t(d->pictures)], w, h)) << "picture " << d->pictures;
        ++d->pictures;
        d->last.push_back(b);
        if (d->last.size() > 6) d->last.erase(d->last.begin());
      }
    } else {
      ASSERT_EQ(0x0Fu, code);
    }
    if (!more) return;
    ++d->more_steps;
  }
}

Decoded decode_movie(const std::string& movie, bool packed) {
  Decoded d;
  AviVideo v;
  EXPECT_TRUE(read_avi_video(movie, &v)) << movie;
  unsigned codec = codec_of_tag(v.tag);
  EXPECT_NE(0u, codec) << v.tag;
  std::vector<std::string> ref = reference_pictures(movie, v.width, v.height);
  EXPECT_FALSE(ref.empty());
  if (::testing::Test::HasFailure()) return d;
  auto frames = packed ? pack_b_frames(v.frames) : v.frames;
  CoprocSession s;
  EXPECT_TRUE(s.open());
  EXPECT_TRUE(s.setup(unsigned(v.width), unsigned(v.height), codec));
  if (::testing::Test::HasFailure()) return d;
  unsigned div3 = codec == 311;
  for (const auto& f : frames) {
    if (f.size() <= 8) continue;  // the player never sends these
    s.load(f);
    step(s, div3, ref, v.width, v.height, &d);
    if (::testing::Test::HasFailure()) return d;
  }
  // An empty frame hands out what is held back for reordering.
  s.load({});
  step(s, div3, ref, v.width, v.height, &d);
  EXPECT_EQ(int(ref.size()), d.pictures) << "pictures handed out";
  // The last six pictures, in six different buffers, are all still intact:
  // no buffer overlaps another.
  std::vector<int> seen = d.last;
  std::sort(seen.begin(), seen.end());
  if (d.pictures >= 6 && std::unique(seen.begin(), seen.end()) == seen.end()) {
    for (size_t i = 0; i < d.last.size(); ++i)
      EXPECT_EQ("", compare(d.last[i], ref[ref.size() - d.last.size() + i], v.width, v.height))
          << "buffer " << d.last[i] << " overwritten";
  }
  uint8_t st[32];
  EXPECT_EQ(1, s.send(IOCTL_RELEASE, release_record(div3)));
  EXPECT_TRUE(s.status(st));
  EXPECT_EQ(4u, field16(st, 0));
  return d;
}

// RUN on whatever is in the data buffer, following `more`; false when a
// command is refused or a status does not come or is not a RUN's.
bool run_unchecked(CoprocSession& s, unsigned div3) {
  for (;;) {
    uint8_t st[32];
    if (s.send(IOCTL_RUN, run_record(div3)) != 1 || !s.status(st)) return false;
    unsigned code = field16(st, 0);
    if (code != 0x11 && code != 0x0F) return false;
    if (!field16(st, 2)) return true;
  }
}

class DamagedFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedFrames, AreAnsweredAndTheMovieDecodesRightAfterwards) {
  std::string movie = test_media(GetParam());
  AviVideo v;
  ASSERT_TRUE(read_avi_video(movie, &v));
  std::vector<std::string> ref = reference_pictures(movie, v.width, v.height);
  ASSERT_FALSE(ref.empty());
  unsigned codec = codec_of_tag(v.tag), div3 = codec == 311;
  CoprocSession s;
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.setup(unsigned(v.width), unsigned(v.height), codec));

  std::vector<std::vector<uint8_t>> damaged;
  const auto& first = v.frames[0];
  damaged.emplace_back(first.begin(), first.begin() + long(first.size() / 2));  // cut short
  std::vector<uint8_t> noise(5000);
  uint32_t x = 12345;
  for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  damaged.push_back(noise);
  std::vector<uint8_t> flipped = v.frames[1];
  for (size_t i = 8; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
  damaged.push_back(flipped);
  std::vector<uint8_t> tail = v.frames[2];
  for (uint8_t b : {0x00, 0x00, 0x01, 0xB6}) tail.push_back(b);  // a start code and nothing behind it
  damaged.push_back(tail);
  damaged.push_back(std::vector<uint8_t>(9, 0xFF));
  for (const auto& f : damaged) {
    s.load(f);
    ASSERT_TRUE(run_unchecked(s, div3)) << "a damaged frame of " << f.size() << " bytes";
  }
  s.load({});
  ASSERT_TRUE(run_unchecked(s, div3));

  // From its first (key) frame on, the movie decodes as if nothing happened.
  Decoded d;
  for (const auto& f : v.frames) {
    if (f.size() <= 8) continue;
    s.load(f);
    step(s, div3, ref, v.width, v.height, &d);
    ASSERT_FALSE(HasFailure());
  }
  s.load({});
  step(s, div3, ref, v.width, v.height, &d);
  EXPECT_EQ(int(ref.size()), d.pictures);
}

INSTANTIATE_TEST_SUITE_P(Movies, DamagedFrames,
                         ::testing::Values("xvid_mp3_320x240.avi", "div3_adpcm_320x240.avi",
                                           "dx50_bframes_176x144.avi"));

class DecodeMovie : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeMovie, GivesFfmpegsPicturesBitExact) {
  Decoded d = decode_movie(test_media(GetParam()), false);
  EXPECT_GT(d.pictures, 0);
}

INSTANTIATE_TEST_SUITE_P(Movies, DecodeMovie,
                         ::testing::Values("xvid_mp3_320x240.avi", "divx_mp3_640x272.avi",
                                           "dx50_bframes_176x144.avi", "div3_adpcm_320x240.avi",
                                           "xvid_1024x512.avi"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A frame whose own last bytes are zero (DIV3 encoders make such frames
// now and then) ends inside the zero bytes behind it in the data buffer,
// so the firmware cannot know where it ends. For each tag, frames that end
// in one, two and many zero bytes (more than the 2048 behind them), and the
// DIV3 movie's own such frames, decode exactly as ffmpeg decodes the file.
struct TaggedMovie {
  const char* movie;
  const char* tag;
};

void PrintTo(const TaggedMovie& m, std::ostream* os) { *os << m.tag << " from " << m.movie; }

class ZeroTails : public ::testing::TestWithParam<TaggedMovie> {};

TEST_P(ZeroTails, DecodeAsFfmpegDecodesTheSameFrames) {
  const TaggedMovie& m = GetParam();
  const std::string movie = test_media(m.movie);
  AviVideo v;
  ASSERT_TRUE(read_avi_video(movie, &v));
  // Pictures that are not key frames: a picture decoded wrong spoils the
  // ones after it up to the next key frame.
  const struct {
    size_t frame, zeros;
  } tails[] = {{3, 1}, {5, 2}, {7, 300}, {9, 3000}};
  for (const auto& t : tails) v.frames[t.frame].resize(v.frames[t.frame].size() + t.zeros, 0);
  const std::string path = test_temp_dir("zero-tails") + "/" + m.tag + ".avi";
  ASSERT_TRUE(rewrite_avi_video(movie, path, m.tag, v.frames));
  AviVideo back;
  ASSERT_TRUE(read_avi_video(path, &back));
  ASSERT_EQ(back.tag, m.tag);
  for (const auto& t : tails) {
    const std::vector<uint8_t>& f = back.frames[t.frame];
    ASSERT_TRUE(f.size() > t.zeros && std::all_of(f.end() - long(t.zeros), f.end(), [](uint8_t b) { return b == 0; }))
        << "frame " << t.frame;
  }
  Decoded d = decode_movie(path, false);
  EXPECT_GT(d.pictures, 9);
}

INSTANTIATE_TEST_SUITE_P(Tags, ZeroTails,
                         ::testing::Values(TaggedMovie{"div3_pcm_176x144_15fps.avi", "DIV3"},
                                           TaggedMovie{"div3_pcm_176x144_15fps.avi", "div3"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "XVID"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "xvid"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "DIVX"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "divx"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "DX50"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "dx50"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "FFDS"},
                                           TaggedMovie{"xvid_mp3_320x240.avi", "ffds"}),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST(DecodePacked, PackedBFramesComeTwoAtATimeAndWithMore) {
  // Each P-VOP travels with the two B-VOPs after it: such a frame yields the
  // anchor held back and both B pictures, two in one status and the third
  // after `more`.
  Decoded d = decode_movie(test_media("dx50_bframes_176x144.avi"), true);
  EXPECT_GT(d.two_at_once, 0);
  EXPECT_GT(d.more_steps, 0);
}

TEST(DecodeMovie1024x512, EveryBufferHoldsTheLargestPictureIntact) {
  Decoded d = decode_movie(test_media("xvid_1024x512.avi"), false);
  ASSERT_GE(d.pictures, 6);
  std::vector<int> seen = d.last;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen.end(), std::unique(seen.begin(), seen.end())) << "the last six pictures share a buffer";
}

}  // namespace

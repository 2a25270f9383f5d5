// /dev/vpp: its records checked field by field, its requests in order, and
// each displayed frame buffer scaled onto the video layer at the place the
// player computed, as ffmpeg's scaler would draw it.
#include <fcntl.h>
#include <string.h>

#include <atomic>

#include <gtest/gtest.h>

#include "platform/host/devices/coproc_window.h"
#include "platform/host/video_layer.h"
#include "platform/seam.h"
#include "tests/host/decoder/coproc_session.h"
#include "tests/support/media.h"

namespace {

// /dev/vpp requests, listed in the order the tests issue them. START and STOP bracket a session.
// FDC, SC and YUV carry set-up records, confirmed by APPLY and then DONE. FRI names a frame
// buffer, RUN with value 2 shows it, and BUSY follows. LAYER_ON and LAYER_OFF switch the layer,
// and REL_1 takes the value 1.
constexpr unsigned long START = 0x7630, STOP = 0x7631, FDC = 0x401C7600, SC = 0x402C7608, YUV = 0x402C7610,
                        APPLY = 0x7613, DONE = 0x7615, FRI = 0x40087601, RUN = 0x8001760A, BUSY = 0x760B,
                        LAYER_ON = 0x7612, LAYER_OFF = 0x760C, REL_1 = 0x80047621;

// Writes the low `width` bytes of v at `offset`, least significant byte first.
void put(Record& r, int offset, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) r[size_t(offset + i)] = uint8_t(v >> (8 * i));
}

// The source size goes at 12 and 14, and 1 at offset 10, which must not be 0. The plane fields at
// 16 to 20 carry the values the device takes as frame buffer 0's: a Y value of 0x260 is refused
// naming that buffer.
Record fdc_record(int w, int h) {
  Record r(28, 0);
  put(r, 10, 2, 1), put(r, 12, 2, w), put(r, 14, 2, h);
  put(r, 16, 2, 0x240), put(r, 18, 2, 0x244), put(r, 20, 2, 0x246);
  return r;
}

// cal_width is cw: offsets 14 and 20 must both hold 2 x cw, and the device refuses them otherwise.
// The source size at 10 and 12 must match the one FDC gave. On the LCD, a cw of 321 does not fit
// the 320 columns.
Record sc_record(int w, int h, int cw, int ch) {
  Record r(44, 0);
  r[0] = 4, r[2] = 1, r[4] = 1;
  put(r, 10, 2, w), put(r, 12, 2, h), put(r, 14, 2, 2 * cw), put(r, 16, 2, cw), put(r, 18, 2, ch);
  put(r, 20, 2, 2 * cw), put(r, 32, 4, 0x3700000);
  return r;
}

// The right edge at 30 is one past the last column (left + cw), while the bottom at 32 and 34 is
// the last row itself (top + ch - 1). For example, 293x240 placed at 13,0 gives right 306 and
// bottom 239. Setting right to 305 or bottom to 240 is refused.
Record yuv_record(int cw, int ch, int left, int top) {
  Record r(44, 0);
  put(r, 6, 2, cw), put(r, 8, 2, ch), put(r, 10, 2, cw), put(r, 12, 2, ch), put(r, 14, 2, 2 * cw);
  put(r, 26, 2, left), put(r, 28, 2, top), put(r, 30, 2, left + cw), put(r, 32, 2, top + ch - 1);
  put(r, 34, 2, top + ch - 1), put(r, 36, 4, 0x3800000), put(r, 40, 4, 0x3800000);
  return r;
}

// Sends frame buffer b's Y, Cb and Cr values followed by a zero, which sits at offset 6 and must
// stay 0. The device accepts only a triple belonging to a frame buffer, so a Cb/Cr swap is
// refused.
Record fri_record(int b) {
  const HostFrameBuffer& fb = host_frame_buffers[b];
  return fields16({fb.y, fb.cb, fb.cr, 0});
}

// A picture as the player places it: source size, scaled size, window.
struct Placement {
  HostDisplayMode mode;
  int w, h, cw, ch, left, top;
};

// Each test starts in LCD mode, with the coprocessor window mapped before /dev/vpp is opened.
class Vpp : public ::testing::Test {
 protected:
  void SetUp() override {
    host_video_layer_set_mode(HOST_DISPLAY_LCD);
    ASSERT_TRUE(window.open());  // maps the coprocessor window, as the player does first
    fd = kesk_open("/dev/vpp", O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    kesk_close(fd);
    host_video_layer_set_mode(HOST_DISPLAY_LCD);  // the console's registers as the other tests expect them
  }
  // The ioctl receives a copy, so the caller's const record stays exactly as it was built.
  int req(unsigned long request, const Record& rec) {
    Record copy = rec;
    return kesk_ioctl(fd, request, copy.data());
  }
  // For value requests the integer itself is passed as the argument pointer, as RUN 2 and REL_1 1
  // need.
  int req(unsigned long request, uintptr_t value = 0) {
    return kesk_ioctl(fd, request, reinterpret_cast<void*>(value));
  }
  // Issues the set-up requests in the only order the device accepts: a step sent before the
  // earlier ones is refused, as RequestsOutOfOrderAreRefused checks.
  void setup(const Placement& p) {
    ASSERT_EQ(0, req(START));
    ASSERT_EQ(0, req(FDC, fdc_record(p.w, p.h)));
    ASSERT_EQ(0, req(SC, sc_record(p.w, p.h, p.cw, p.ch)));
    ASSERT_EQ(0, req(YUV, yuv_record(p.cw, p.ch, p.left, p.top)));
    ASSERT_EQ(0, req(APPLY));
    ASSERT_EQ(0, req(DONE));
  }
  // The picture is on the layer once this returns, because the test reads the layer straight
  // after.
  void show(int buffer) {
    ASSERT_EQ(0, req(FRI, fri_record(buffer)));
    ASSERT_EQ(0, req(RUN, 2));
    ASSERT_EQ(0, req(BUSY));
  }
  void refused(unsigned long request, const Record& rec, const std::string& why) {
    int result = 0;
    std::string log = stderr_of([&] { result = req(request, rec); });
    // A refusal is any negative result whose log contains the given reason.
    EXPECT_LT(result, 0);
    EXPECT_NE(std::string::npos, log.find(why)) << "log: " << log;
  }
  void refused(unsigned long request, uintptr_t value, const std::string& why) {
    int result = 0;
    std::string log = stderr_of([&] { result = req(request, value); });
    EXPECT_LT(result, 0);
    EXPECT_NE(std::string::npos, log.find(why)) << "log: " << log;
  }
  CoprocSession window;
  int fd = -1;
};

// Fills frame buffer `b` with ffmpeg's test picture of w x h; returns the
// picture (4:2:0) or "" when ffmpeg fails.
std::string fill_buffer(int b, int w, int h) {
  // If the test picture is missing or its size is not w * h * 3 / 2 bytes, "" is returned. Each
  // plane is then copied row by row into the buffer's plane pitch, with chroma at half width and
  // half height. For example, 320x240 copies 240 rows of 320 bytes, then two planes of 120 rows of
  // 160 bytes.
  std::string path = test_media("testpic_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv");
  std::string yuv = path.empty() ? "" : test_capture("cat '" + path + "'");
  if (yuv.size() != size_t(w) * h * 3 / 2) return "";
  const uint8_t* src = reinterpret_cast<const uint8_t*>(yuv.data());
  for (int p = 0; p < 3; ++p) {
    int pw = p ? w / 2 : w, ph = p ? h / 2 : h, pitch = p ? HOST_FB_C_PITCH : HOST_FB_Y_PITCH;
    for (int y = 0; y < ph; ++y, src += pw) memcpy(host_frame_buffer_plane(b, p) + size_t(y) * pitch, src, size_t(pw));
  }
  return yuv;
}

// ffmpeg's scaler on the same picture: RGB24 of cw x ch.
std::string ffmpeg_scaled(const std::string& yuv, int w, int h, int cw, int ch) {
  // The picture is written to a temporary file and scaled bicubically to cw x ch as rgb24 on
  // ffmpeg's stdout. An empty result means the file or ffmpeg failed, which the caller's size
  // check catches.
  std::string dir = test_temp_dir("vpp");
  std::string in = dir + "/in.yuv";
  FILE* f = fopen(in.c_str(), "wb");
  if (!f) return "";
  fwrite(yuv.data(), 1, yuv.size(), f);
  fclose(f);
  return test_capture("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" +
                      std::to_string(h) + " -i '" + in + "' -vf scale=" + std::to_string(cw) + ":" +
                      std::to_string(ch) +
                      ":flags=bicubic,format=rgb24 -f rawvideo pipe:1");
}

std::string placement_name(const ::testing::TestParamInfo<Placement>& info) {
  // Indexed by p.mode, so the order of this list must follow HostDisplayMode's values.
  static const char* const modes[] = {"lcd", "monitor", "ntsc", "pal"};
  const Placement& p = info.param;
  return std::string(modes[p.mode]) + "_" + std::to_string(p.w) + "x" + std::to_string(p.h);
}

class VppPlacement : public Vpp, public ::testing::WithParamInterface<Placement> {};

// Every layer byte outside the window must be 0, and every byte inside must equal ffmpeg's
// exactly. For example, LCD 640x272 scaled to 320x136 at top 52 fills rows 52 to 187, because (240
// - 136) / 2 = 52.
TEST_P(VppPlacement, PictureLandsScaledAtItsPlaceOnTheVideoLayer) {
  const Placement p = GetParam();
  host_video_layer_set_mode(p.mode);
  std::string yuv = fill_buffer(3, p.w, p.h);
  ASSERT_FALSE(yuv.empty());
  std::string want = ffmpeg_scaled(yuv, p.w, p.h, p.cw, p.ch);
  ASSERT_EQ(size_t(p.cw) * p.ch * 3, want.size());
  setup(p);
  show(3);
  HostVideoLayer& layer = host_video_layer();
  std::lock_guard<std::mutex> lock(layer.mutex);
  const std::vector<uint8_t>& rgb = host_video_layer_rgb_locked(layer);
  // The placement's left is in display coordinates, and layer.left_offset shifts it into the
  // layer's columns. The top is used unshifted.
  int x0 = p.left - layer.left_offset;
  int outside = 0, differ = 0, worst = 0;
  for (int y = 0; y < layer.height; ++y)
    for (int x = 0; x < layer.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int got = rgb[(size_t(y) * layer.width + x) * 3 + c];
        if (x < x0 || x >= x0 + p.cw || y < p.top || y >= p.top + p.ch) {
          outside += got != 0;
        } else {
          int ref = uint8_t(want[(size_t(y - p.top) * p.cw + (x - x0)) * 3 + c]);
          differ += got != ref;
          worst = std::max(worst, std::abs(got - ref));
        }
      }
  EXPECT_EQ(0, outside) << "values outside the window";
  EXPECT_EQ(0, differ) << "values differ from ffmpeg's scaler inside the window, by up to " << worst;
}

// The player's computed places (worked values and edge cases of the scaler).
INSTANTIATE_TEST_SUITE_P(Outputs, VppPlacement,
                         ::testing::Values(Placement{HOST_DISPLAY_LCD, 640, 272, 320, 136, 0, 52},
                                           Placement{HOST_DISPLAY_LCD, 176, 144, 293, 240, 13, 0},
                                           Placement{HOST_DISPLAY_LCD, 320, 240, 320, 240, 0, 0},
                                           Placement{HOST_DISPLAY_MONITOR, 320, 240, 800, 600, 0, 0},
                                           Placement{HOST_DISPLAY_PAL, 640, 480, 670, 503, 12, 28},
                                           Placement{HOST_DISPLAY_NTSC, 640, 480, 619, 464, 37, 0},
                                           Placement{HOST_DISPLAY_LCD, 1024, 512, 320, 160, 0, 40}),
                         placement_name);

// Counts calls of the layer listener. count_wake is installed by the next test and removed at its
// end.
std::atomic<int> wakes{0};
void count_wake() { ++wakes; }

// Set-up and each shown picture wake the listener and raise the layer's sequence while the layer
// stays disabled. Only LAYER_ON enables it. The release sequence disables it again and ends the
// session, after which FDC is refused as not started.
TEST_F(Vpp, TheLayerIsDarkUntilSwitchedOnAndAfterRelease) {
  fill_buffer(1, 320, 240);
  host_video_layer_set_listener(count_wake);  // as the compositor listens
  setup({HOST_DISPLAY_LCD, 320, 240, 320, 240, 0, 0});
  int woken = wakes;
  EXPECT_GT(woken, 0) << "set-up clears the layer";
  HostVideoLayer& layer = host_video_layer();
  auto state = [&] {
    std::lock_guard<std::mutex> lock(layer.mutex);
    return std::make_pair(layer.enabled, layer.sequence);
  };
  auto before = state();
  EXPECT_FALSE(before.first);
  show(1);
  auto shown = state();
  EXPECT_FALSE(shown.first);
  EXPECT_GT(shown.second, before.second);  // every picture is a change
  EXPECT_GT(wakes, woken);
  woken = wakes;
  ASSERT_EQ(0, req(LAYER_ON));
  EXPECT_TRUE(state().first);
  EXPECT_GT(wakes, woken);
  // The release sequence.
  EXPECT_EQ(0, req(LAYER_OFF));
  EXPECT_EQ(0, req(APPLY));
  EXPECT_EQ(0, req(REL_1, 1));
  EXPECT_EQ(0, req(STOP));
  EXPECT_FALSE(state().first);
  refused(FDC, fdc_record(320, 240), "not started");
  host_video_layer_set_listener(nullptr);
}

struct BadBytes {
  int offset, width;
  uint32_t value;
  const char* why;
};

// Each record is mutated one field at a time, and the width of the mutation lets the 4-byte
// address fields be changed as well. After each table, the valid record is accepted so that the
// next stage can be checked. For YUV, a left of 28 is refused because 28 + 293 exceeds the LCD's
// 320 columns.
TEST_F(Vpp, RecordsWithAWrongFieldAreRefused) {
  ASSERT_EQ(0, req(START));
  const Record fdc = fdc_record(176, 144);
  for (const BadBytes& c : {BadBytes{10, 2, 0, "offset 10"}, BadBytes{0, 2, 1, "offset 0"},
                            BadBytes{16, 2, 0x260, "Y plane of frame buffer 0"}, BadBytes{20, 2, 0x248, "Cr plane"},
                            BadBytes{22, 2, 1, "offset 22"}, BadBytes{24, 4, 0x3700000, "offset 24"},
                            BadBytes{12, 2, 0, "source"}, BadBytes{14, 2, 513, "source"}}) {
    Record r = fdc;
    put(r, c.offset, c.width, c.value);
    refused(FDC, r, c.why);
  }
  ASSERT_EQ(0, req(FDC, fdc));
  const Record sc = sc_record(176, 144, 293, 240);
  for (const BadBytes& c : {BadBytes{0, 1, 5, "offset 0"}, BadBytes{3, 1, 1, "offset 3"},
                            BadBytes{9, 1, 1, "offset 9"}, BadBytes{10, 2, 192, "source width"},
                            BadBytes{14, 2, 293, "2 x cal_width"}, BadBytes{20, 2, 588, "2 x cal_width"},
                            BadBytes{32, 4, 0x3800000, "scaled picture address"},
                            BadBytes{16, 2, 321, "does not fit"}}) {
    Record r = sc;
    put(r, c.offset, c.width, c.value);
    refused(SC, r, c.why);
  }
  ASSERT_EQ(0, req(SC, sc));
  const Record yuv = yuv_record(293, 240, 13, 0);
  for (const BadBytes& c : {BadBytes{6, 2, 292, "cal_width"}, BadBytes{14, 2, 293, "2 x cal_width"},
                            BadBytes{30, 2, 13 + 293 - 1, "right"}, BadBytes{32, 2, 240, "bottom"},
                            BadBytes{34, 2, 240, "bottom again"}, BadBytes{36, 4, 0x3700000, "source address"},
                            BadBytes{20, 2, 1, "offset 20"}, BadBytes{26, 2, 28, "not inside the display area"}}) {
    Record r = yuv;
    put(r, c.offset, c.width, c.value);
    refused(YUV, r, c.why);
  }
  ASSERT_EQ(0, req(YUV, yuv));
  ASSERT_EQ(0, req(APPLY));
  ASSERT_EQ(0, req(DONE));
  Record fri = fri_record(5);
  put(fri, 6, 2, 1);
  refused(FRI, fri, "offset 6");
  refused(FRI, fields16({0x240, 0x246, 0x244, 0}), "not those of a frame buffer");
  ASSERT_EQ(0, req(FRI, fri_record(5)));
  refused(RUN, 1, "the value 2");
  ASSERT_EQ(0, req(RUN, 2));
  refused(REL_1, uintptr_t(0), "the value 1");
}

// The 64-byte record is large enough for any size a request names. The device rejects a record
// size that differs from the expected one, and also a request that is not its own, including
// dualcpu's INIT request.
TEST_F(Vpp, WrongSizesAndForeignRequestsAreRefused) {
  ASSERT_EQ(0, req(START));
  const struct {
    unsigned long request;
    const char* why;
  } cases[] = {
      {0x40187600, "record size 24"}, {0x402A7608, "record size 42"}, {0x402E7610, "record size 46"},
      {0x400A7601, "record size 10"}, {0x8002760A, "record size 2"},  {0x80087621, "record size 8"},
      {0x7640, "not a request"},      {0x4619, "not a request"},      {0x40206401, "not a request"},
  };
  Record big(64, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    refused(c.request, big, c.why);
  }
}

// START comes first. FDC, SC and YUV follow in that order, and FRI and LAYER_ON need the whole
// set-up. DONE is taken only after APPLY. Each RUN needs its own FRI.
TEST_F(Vpp, RequestsOutOfOrderAreRefused) {
  refused(FDC, fdc_record(320, 240), "not started");
  ASSERT_EQ(0, req(START));
  refused(SC, sc_record(320, 240, 320, 240), "before fdc_info");
  refused(YUV, yuv_record(320, 240, 0, 0), "before sc_info");
  refused(FRI, fri_record(0), "not set up");
  refused(LAYER_ON, uintptr_t(0), "not set up");
  ASSERT_EQ(0, req(FDC, fdc_record(320, 240)));
  ASSERT_EQ(0, req(SC, sc_record(320, 240, 320, 240)));
  refused(DONE, uintptr_t(0), "not complete");
  ASSERT_EQ(0, req(YUV, yuv_record(320, 240, 0, 0)));
  refused(DONE, uintptr_t(0), "not complete");  // 0x7613 comes first
  ASSERT_EQ(0, req(APPLY));
  ASSERT_EQ(0, req(DONE));
  refused(RUN, 2, "no picture named");
  ASSERT_EQ(0, req(FRI, fri_record(0)));
  ASSERT_EQ(0, req(RUN, 2));
  refused(RUN, 2, "no picture named");  // each picture is named again
}

// Both names reach the device, and each open answers START with 0.
TEST(VppDevice, AnswersUnderBothNames) {
  for (const char* path : {"/dev/vpp", "/dev/misc/vpp"}) {
    int fd = kesk_open(path, O_RDWR);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(0, kesk_ioctl(fd, 0x7630, nullptr));
    kesk_close(fd);
  }
}

}  // namespace

// What the coprocessor path sends to the decoder driver, the post-processor
// and the framebuffers, against scripted devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include "coproc/mmsp2_940_if.h"
#include "coproc/subdisp.h"
#include "gfx/scr_fb.h"
#include "tests/coproc/fake_seam.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Reads the four characters in memory order, as a FourCC is stored.
uint32_t tag(const char* s) { uint32_t t; memcpy(&t, s, 4); return t; }

// Lays out each field as two bytes, low byte first, the shape of the drivers' records. Only the
// low 16 bits of a field survive.
std::vector<uint8_t> le16(std::initializer_list<unsigned> fields) {
  std::vector<uint8_t> out;
  for (unsigned f : fields) out.push_back(uint8_t(f)), out.push_back(uint8_t(f >> 8));
  return out;
}

std::vector<uint8_t> ok_status() { return status_record(0x11, 0, 0); }

class Coproc : public ::testing::Test {
 protected:
  // Closing first clears any state left by an earlier test, and clearing the requests keeps that
  // close's requests out of what the test inspects. The looping tests call this again before each
  // case.
  void SetUp() override {
    fake_reset();
    close_dualcpu_vpp_unmap();
    fake.requests.clear();
  }
  void TearDown() override { close_dualcpu_vpp_unmap(); }

  // Window and devices, then INIT and six INIT_BUF all answered.
  int set_up(int w, int h, const char* fourcc) {
    // Seven answers are queued, one for the INIT and one for each of the six INIT_BUF requests. A
    // set-up that fails early leaves the unread answers queued until the next fake_reset.
    for (int i = 0; i < 7; ++i) fake.statuses.push_back(ok_status());
    if (mmsp2_940_interface_buffer_init() != 1 || open_dualcpu_vpp() != 1) return -1;
    return mmsp2_setup_940_interface_buffer(w, h, tag(fourcc));
  }
};

TEST_F(Coproc, SetUpSendsInitAndTheSixFrameBuffersByteForByte) {
  ASSERT_EQ(set_up(640, 272, "XVID"), 1);
  std::vector<Request> sent = requests_to("dualcpu");
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].request, 0x40206401u);
  // Sixteen 16-bit fields make the 32 bytes that the INIT code's size field asks for. The fifth
  // field is the codec number, 900 for XVID.
  EXPECT_EQ(sent[0].record, le16({1, 0, 640, 272, 900, 0x0000, 0x0228, 0x200, 0x2F0, 0x2E0, 0x220, 0,
                                  0x230, 0x300, 4, 2}));
  // Each INIT_BUF record is six fields, 12 bytes, matching the 0x0C size in 0x400C6402, and starts
  // with 16 followed by one row of this table.
  const unsigned buffers[6][5] = {{1, 0, 0x240, 0x244, 0x246}, {1, 1, 0x260, 0x264, 0x266},
                                  {1, 2, 0x280, 0x284, 0x286}, {1, 3, 0x2A0, 0x2A4, 0x2A6},
                                  {0, 0, 0x2C0, 0x2C6, 0x2C8}, {0, 1, 0x248, 0x24C, 0x24E}};
  for (int i = 0; i < 6; ++i) {
    const unsigned* b = buffers[i];
    EXPECT_EQ(sent[1 + i].request, 0x400C6402u);
    EXPECT_EQ(sent[1 + i].record, le16({16, b[0], b[1], b[2], b[3], b[4]})) << "buffer " << i;
  }
  EXPECT_EQ(init_flag, 1);
  // The window is prepared for the firmware: data buffer zeroed, the first
  // frame buffers filled with 16.
  EXPECT_EQ(fake.window[0], 0);
  // The data buffer spans the first 2 MiB. Offset 0x600000 keeps the 0xAA fill from fake_reset, so
  // nothing past the filled frame buffers was written.
  EXPECT_EQ(fake.window[0x1FFFFF], 0);
  EXPECT_EQ(fake.window[0x400000], 16);
  EXPECT_EQ(fake.window[0x5FFFFF], 16);
  EXPECT_EQ(fake.window[0x600000], 0xAA);
}

struct SizeCase {
  int w, h;
  bool accepted;
};

TEST_F(Coproc, PictureSizeLimit) {
  // 1024 by 512 is the largest size taken. One more in either dimension, or a zero, is refused
  // with the message.
  for (SizeCase c : {SizeCase{1024, 512, true}, SizeCase{1024, 513, false}, SizeCase{1025, 512, false},
                     SizeCase{0, 240, false}, SizeCase{320, 0, false}}) {
    SetUp();
    testing::internal::CaptureStdout();
    int result = set_up(c.w, c.h, "DIVX");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.accepted ? 1 : -1) << c.w << "x" << c.h;
    EXPECT_EQ(out.find("width and height are not supported") != std::string::npos, !c.accepted);
    close_dualcpu_vpp_unmap();
  }
}

TEST_F(Coproc, CodecTagsAndDiv3Mode) {
  struct {
    const char* fourcc;
    int codec;  // 0: refused
  } cases[] = {{"XVID", 900}, {"div3", 311}, {"DX50", 500}, {"ffds", 500}, {"XviD", 0}, {"H264", 0}};
  for (auto c : cases) {
    SetUp();
    testing::internal::CaptureStdout();
    int result = set_up(320, 240, c.fourcc);
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.codec) {
      EXPECT_EQ(result, -1) << c.fourcc;
      EXPECT_THAT(out, HasSubstr("AVI compressor(fourcc) is not supported in current mmsp2 firmware!"));
      EXPECT_TRUE(requests_to("dualcpu").empty()) << c.fourcc;
      continue;
    }
    ASSERT_EQ(result, 1) << c.fourcc;
    const unsigned div3 = c.codec == 311;
    // The first status, code 0x0F, ends the decoding step with nothing shown. The second answers
    // the RELEASE sent by the close.
    fake.statuses.push_back(status_record(0x0F, 0, 0));
    fake.statuses.push_back(ok_status());
    ASSERT_EQ(mp4d_load_frame("abcdefghij", 10), 1);
    EXPECT_EQ(mp4d_decode_step([](const uint16_t*, int, void*) { return 1; }, nullptr), 0);
    close_dualcpu_vpp_unmap();
    std::vector<Request> sent = requests_to("dualcpu");
    ASSERT_EQ(sent.size(), 9u);
    // Bytes 8 and 9 are the INIT record's fifth field. Byte 2, the low byte of the second field,
    // is 1 only for div3.
    EXPECT_EQ(sent[0].record[8] | sent[0].record[9] << 8, c.codec) << c.fourcc;
    EXPECT_EQ(sent[0].record[2], div3) << "INIT " << c.fourcc;
    EXPECT_EQ(sent[7].request, 0x40106403u);
    EXPECT_EQ(sent[7].record, le16({2, div3, 0, 0, 0, 0, 0x0000, 0x0200})) << "RUN " << c.fourcc;
    EXPECT_EQ(sent[8].request, 0x40046404u);
    EXPECT_EQ(sent[8].record, le16({4, div3})) << "RELEASE " << c.fourcc;
  }
}

TEST_F(Coproc, MissingDriverIsLoadedAndReopenedByTheInitRetry) {
  // One failure for each of the two paths tried, so both first opens fail and the reopen after the
  // module load succeeds.
  fake.dualcpu_missing_opens = 2;  // "/dev/dualcpu" and "/dev/misc/dualcpu"
  testing::internal::CaptureStdout();
  int result = set_up(320, 240, "DIVX");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fake.module_loads, 1);
  EXPECT_THAT(out, HasSubstr("insert dualcpu module..."));
  EXPECT_THAT(out, HasSubstr("reopen dualcpu..."));
  // The first INIT went to no device; the accepted one to the reopened one.
  std::vector<Request> closed = requests_to("closed");
  // The INIT sent before the reopen went to a descriptor the fake does not know.
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].request, 0x40206401u);
  EXPECT_EQ(requests_to("dualcpu").front().request, 0x40206401u);
}

TEST_F(Coproc, InitRefusedTenTimesLetsTheStatusDecide) {
  // More refusals than the code will make, so every INIT is refused and the attempts stop at ten
  // of their own accord.
  fake.refuse_init = 100;
  testing::internal::CaptureStdout();
  int result = set_up(320, 240, "DIVX");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1);  // the status answered
  int inits = 0;
  for (const Request& r : requests_to("dualcpu")) inits += r.request == 0x40206401;
  EXPECT_EQ(inits, 10);
}

TEST_F(Coproc, MoreRunsAgainOnTheSameDataAndTwoPicturesShowInOrder) {
  ASSERT_EQ(set_up(320, 240, "DX50"), 1);
  // The first status has more work on this data and one picture. The second is done, with two
  // pictures and two plane triples.
  fake.statuses.push_back(status_record(0x11, 1, 1, {0x240, 0x244, 0x246}));
  fake.statuses.push_back(status_record(0x11, 0, 2, {0x260, 0x264, 0x266, 0x280, 0x284, 0x286}));
  ASSERT_EQ(mp4d_load_frame("0123456789", 10), 1);
  fake.window[3] = 'X';  // a copy between the two RUNs would undo this
  std::vector<unsigned> shown;
  auto show = [](const uint16_t* planes, int second, void* ctx) {
    // Packs the first plane value with the second-picture flag in bit 16, so 0x280 | 1 << 16 is
    // the second picture of the second status.
    static_cast<std::vector<unsigned>*>(ctx)->push_back(planes[0] | unsigned(second) << 16);
    return 1;
  };
  fake.requests.clear();
  EXPECT_EQ(mp4d_decode_step(show, &shown), 3);
  EXPECT_THAT(shown, ElementsAre(0x240u, 0x260u, 0x280u | 1u << 16));
  EXPECT_EQ(requests_to("dualcpu").size(), 2u);
  EXPECT_EQ(fake.window[3], 'X');
}

TEST_F(Coproc, DecodingStepFailuresAndNothingToShow) {
  ASSERT_EQ(set_up(320, 240, "DIVX"), 1);
  ASSERT_EQ(mp4d_load_frame("0123456789", 10), 1);
  auto show = [](const uint16_t*, int, void*) { return 1; };
  fake.statuses.push_back(status_record(0x0F, 1, 2, {0x240, 0x244, 0x246}));
  EXPECT_EQ(mp4d_decode_step(show, nullptr), 0);  // `more` is not looked at
  testing::internal::CaptureStdout();
  EXPECT_EQ(mp4d_decode_step(show, nullptr), -1);  // no status
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "dualcpu read error");
}

TEST_F(Coproc, OversizedFrameIsSkippedAndNothingBeyondTheDataBufferChanges) {
  ASSERT_EQ(set_up(320, 240, "DIVX"), 1);
  // 0x200000 less 2048 is 2,095,104 bytes, the largest frame accepted. One byte more and the frame
  // is skipped whole.
  const int room = 0x200000 - 2048;
  std::vector<uint8_t> frame(room + 1, 0x55);
  std::vector<uint8_t> before(fake.window.begin() + 0x200000, fake.window.begin() + 0x201000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(mp4d_load_frame(frame.data(), int(frame.size())), 0);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("skipped"));
  EXPECT_EQ(fake.window[0], 0);
  frame.pop_back();
  EXPECT_EQ(mp4d_load_frame(frame.data(), int(frame.size())), 1);
  EXPECT_EQ(fake.window[room - 1], 0x55);
  EXPECT_EQ(fake.window[0x1FFFFF], 0);
  EXPECT_EQ(std::vector<uint8_t>(fake.window.begin() + 0x200000, fake.window.begin() + 0x201000), before);
}

TEST_F(Coproc, ReleaseOnlyWhatIsOpenAndOnlyOnce) {
  // A set-up that failed before INIT sends no RELEASE.
  testing::internal::CaptureStdout();
  // 2000 wide is refused before any INIT, so only the post-processor has something to close.
  EXPECT_EQ(set_up(2000, 240, "DIVX"), -1);
  testing::internal::GetCapturedStdout();
  fake.requests.clear();
  close_dualcpu_vpp_unmap();
  EXPECT_TRUE(requests_to("dualcpu").empty());
  std::vector<Request> vpp = requests_to("vpp");
  ASSERT_EQ(vpp.size(), 4u);
  EXPECT_EQ(vpp[0].request, 0x760Cu);
  EXPECT_EQ(vpp[1].request, 0x7613u);
  EXPECT_EQ(vpp[2].request, 0x80047621u);
  EXPECT_EQ(vpp[2].value, 1u);
  EXPECT_EQ(vpp[3].request, 0x7631u);
  fake.requests.clear();
  EXPECT_EQ(close_dualcpu_vpp_unmap(), 0);
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(Coproc, ReleaseRetriesARefusingDriver) {
  ASSERT_EQ(set_up(320, 240, "DIVX"), 1);
  // Three refusals and then one accepted RELEASE make the four dualcpu requests. The queued status
  // is there for the read that follows.
  fake.refuse_release = 3;
  fake.statuses.push_back(ok_status());
  fake.requests.clear();
  close_dualcpu_vpp_unmap();
  EXPECT_EQ(requests_to("dualcpu").size(), 4u);
  EXPECT_EQ(init_flag, 0);
  EXPECT_EQ(mp4_fd, 0);
}

TEST_F(Coproc, ScalerSetUpAndThePerPictureRequests) {
  ASSERT_EQ(set_up(640, 272, "XVID"), 1);
  disp_mode = 1;
  fake.requests.clear();
  testing::internal::CaptureStdout();
  // 640 by 272 is scaled to 320 by 136 for the LCD, the same result the scaling test expects.
  EXPECT_EQ(set_FDC_YUVB_plane(640, 272), 1);
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("cal_width = 320, cal_height = 136 \n"));
  std::vector<Request> vpp = requests_to("vpp");
  ASSERT_EQ(vpp.size(), 5u);
  EXPECT_EQ(vpp[0].request, 0x401C7600u);
  // Fourteen fields make the 28 bytes of 0x1C. The three plane addresses are those of the first
  // INIT_BUF.
  EXPECT_EQ(vpp[0].record, le16({0, 0, 0, 0, 0, 1, 640, 272, 0x240, 0x244, 0x246, 0, 0, 0}));
  EXPECT_EQ(vpp[1].request, 0x402C7608u);
  // The scaler record starts with ten raw bytes before its 16-bit fields, 44 bytes in all, as 0x2C
  // asks.
  std::vector<uint8_t> sc = {4, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  for (uint8_t b : le16({640, 272, 640, 320, 136, 640, 0, 0, 0, 0, 0, 0x0000, 0x0370, 0, 0, 0, 0})) sc.push_back(b);
  EXPECT_EQ(vpp[1].record, sc);
  EXPECT_EQ(vpp[2].request, 0x402C7610u);
  // Six raw bytes then nineteen fields, also 44 bytes. 52 is (240 - 136) / 2, the top offset that
  // centres the picture.
  std::vector<uint8_t> yuv = {0, 0, 0, 0, 0, 0};
  for (uint8_t b : le16({320, 136, 320, 136, 640, 0, 0, 0, 0, 0, 0, 52, 320, 187, 187, 0x0000, 0x0380,
                         0x0000, 0x0380}))
    yuv.push_back(b);
  EXPECT_EQ(vpp[2].record, yuv);
  EXPECT_EQ(vpp[3].request, 0x7613u);
  EXPECT_EQ(vpp[4].request, 0x7615u);

  // 0x7612 goes with the third picture only.
  for (int picture = 1; picture <= 5; ++picture) {
    fake.requests.clear();
    run_FDC_and_display(0x260, 0x264, 0x266);
    std::vector<Request> sent = requests_to("vpp");
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].request, 0x40087601u);
    EXPECT_EQ(sent[0].record, le16({0x260, 0x264, 0x266, 0}));
    EXPECT_EQ(sent[1].request, 0x8001760Au);
    EXPECT_EQ(sent[1].value, 2u);
    // The fake's busy countdown of 2 answers 2, 1 and 0, so each picture takes three polls.
    EXPECT_EQ(sent.size(), 2u + 3u + (picture == 3)) << "picture " << picture;  // 3 polls of 0x760B
    EXPECT_EQ(sent.back().request, picture == 3 ? 0x7612u : 0x760Bu);
  }
}

TEST_F(Coproc, LayerSwitches) {
  ASSERT_EQ(osd_plane_open(), 0);
  for (bool failing : {false, true}) {
    // The switch is expected to end the same whether or not the fb1 control requests fail. Failing
    // only adds the error message.
    fake.fb_control_fails = failing;
    fake.requests.clear();
    memset(fake.overlay.data(), 0, fake.overlay.size());
    testing::internal::CaptureStdout();
    switch_fb0_to_fb1();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_FBStatus, 2);
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[0].device, "fb0");
    EXPECT_EQ(fake.requests[0].record[0], 0);
    EXPECT_EQ(fake.requests[1].device, "fb1");
    EXPECT_EQ(fake.requests[1].record[0], 1);
    EXPECT_EQ(fake.requests[2].device, "fb1");
    EXPECT_EQ(fake.requests[2].record[0], 4);
    // The whole 320 by 240 overlay is filled with 0xCE79, checked at its first and last pixel.
    EXPECT_EQ(fake.overlay[0] | fake.overlay[1] << 8, 0xCE79);
    EXPECT_EQ(fake.overlay[320 * 240 * 2 - 2] | fake.overlay[320 * 240 * 2 - 1] << 8, 0xCE79);
    EXPECT_THAT(out, HasSubstr("1 FBMMSP2CTRL rt msg = 4, size = 0\n"));
    if (failing) {
      EXPECT_THAT(out, HasSubstr("MMSP2_FB_RGB_COLOR_KEY error"));
    }

    fake.requests.clear();
    testing::internal::CaptureStdout();
    switch_fb1_to_fb0();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_FBStatus, 1);
    // Switching back sends one record to each framebuffer with the first bytes reversed: 1 to fb0,
    // 0 to fb1.
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[0].device, "fb0");
    EXPECT_EQ(fake.requests[0].record[0], 1);
    EXPECT_EQ(fake.requests[1].device, "fb1");
    EXPECT_EQ(fake.requests[1].record[0], 0);
  }
  osd_plane_close();
}

}  // namespace

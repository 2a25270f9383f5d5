// /dev/dualcpu takes the four command records exactly as the console's
// driver does and refuses anything else, naming what is wrong.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/host/device.h"
#include "platform/host/devices/coproc_window.h"
#include "platform/seam.h"
#include "tests/host/decoder/coproc_session.h"

namespace {

// Returns a copy of r whose 16-bit little-endian field at byte `offset` holds the low 16 bits of
// `value`. For example, with(r, 12, 0x229) puts 0x29 at byte 12 and 0x02 at byte 13. The caller's
// record is untouched because r is taken by value.
Record with(Record r, int offset, unsigned value) {
  r[size_t(offset)] = uint8_t(value);
  r[size_t(offset) + 1] = uint8_t(value >> 8);
  return r;
}

// Each test gets its own CoprocSession, opened in SetUp. If the open fails, the test stops before
// any request is sent.
class Dualcpu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.open()); }
  // The record is refused (result other than 1) with a log line holding `why`.
  void refused(unsigned long request, const Record& rec, const std::string& why) {
    int result = 0;
    // stderr_of captures what the device prints while the request runs, so the refusal reason can
    // be found in the log.
    std::string log = stderr_of([&] { result = s.send(request, rec); });
    EXPECT_NE(1, result);
    EXPECT_NE(std::string::npos, log.find(why)) << "log: " << log;
  }
  // The request must return 1, and its 32-byte status must then be read. That read also clears the
  // way for the next command, since a command sent with a status still unread is refused. The
  // first 16-bit field of the status is the code compared: 1 after INIT, 16 after INIT_BUF, 4
  // after RELEASE.
  void accepted(unsigned long request, const Record& rec, unsigned status_code) {
    ASSERT_EQ(1, s.send(request, rec));
    uint8_t st[32];
    ASSERT_TRUE(s.status(st));
    EXPECT_EQ(status_code, field16(st, 0));
  }
  CoprocSession s;
};

// One mutation of a valid record: the 16-bit value written at the offset, and the text the refusal
// log must contain.
struct BadField {
  int offset;
  unsigned value;
  const char* why;
};

// Each case changes one field of an otherwise valid INIT record, so each refusal is due to that
// field alone. Widths 1025 and heights 513 fail while 1024x512 is accepted in the next test.
TEST_F(Dualcpu, InitRefusesEachWrongFieldAndThenTakesTheRightRecord) {
  const Record good = init_record(320, 240, 900);
  const BadField cases[] = {
      {0, 2, "command code"},        {2, 1, "div3_mode"},        {4, 0, "picture width"},
      {4, 1025, "picture width"},    {6, 0, "picture height"},   {6, 513, "picture height"},
      {8, 501, "codec number"},      {10, 1, "rl_buf address, low half"}, {12, 0x229, "rl_buf address, high half"},
      {14, 0x201, "offset 14"},      {16, 0x2E0, "offset 16"},   {18, 0x2F0, "offset 18"},
      {20, 0, "offset 20"},          {22, 1, "offset 22"},       {24, 0x231, "offset 24"},
      {26, 0x2FF, "offset 26"},      {28, 6, "frame buffers of group 1"}, {30, 0, "frame buffers of group 0"},
  };
  for (const auto& c : cases) {
    // Several cases share a reason text such as "picture width", so the trace names the offset of
    // the failing case.
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    refused(IOCTL_INIT, with(good, c.offset, c.value), c.why);
  }
  // The refusals left the session before INIT, so the unmodified record is still accepted with
  // status 1.
  accepted(IOCTL_INIT, good, 1);
}

// The argument of run_record and release_record lands in the field checked as div3_mode. After a
// codec-311 INIT, 0 is refused and 1 is accepted. After a codec-900 INIT (see the next tests), 0
// is accepted.
TEST_F(Dualcpu, Div3ModeFollowsTheCodecInEveryCommand) {
  refused(IOCTL_INIT, with(init_record(320, 240, 311), 2, 0), "div3_mode");
  accepted(IOCTL_INIT, init_record(1024, 512, 311), 1);
  // All six buffers are announced first, because RUN is refused until every one of them is.
  for (int b = 0; b < 6; ++b) accepted(IOCTL_INIT_BUF, init_buf_record(b), 16);
  refused(IOCTL_RUN, run_record(0), "div3_mode");
  refused(IOCTL_RELEASE, release_record(0), "div3_mode");
  accepted(IOCTL_RELEASE, release_record(1), 4);
}

// Buffer 0's record is mutated field by field first. The buffers must then come in order 0 to 5,
// each exactly once.
TEST_F(Dualcpu, InitBufTakesTheSixTriplesInTheirOrder) {
  accepted(IOCTL_INIT, init_record(176, 144, 500), 1);
  const BadField cases[] = {
      {0, 2, "command code"}, {2, 0, "group"}, {4, 1, "index in the group"},
      {6, 0x244, "Y plane"},  {8, 0x246, "Cb plane"}, {10, 0x244, "Cr plane"},
  };
  for (const auto& c : cases) refused(IOCTL_INIT_BUF, with(init_buf_record(0), c.offset, c.value), c.why);
  accepted(IOCTL_INIT_BUF, init_buf_record(0), 16);
  refused(IOCTL_INIT_BUF, init_buf_record(2), "index in the group");  // buffer 1 skipped
  for (int b = 1; b < 6; ++b) accepted(IOCTL_INIT_BUF, init_buf_record(b), 16);
  refused(IOCTL_INIT_BUF, init_buf_record(5), "announced already");
  // Buffer 4's chroma lies 6 and 8 units behind its luma, not 4 and 6.
  EXPECT_EQ(0x2C6u, field16(init_buf_record(4).data(), 8));
}

// A RUN record with any field changed is refused. With the empty data given to s.load, RUN is
// accepted with status 0x0F.
TEST_F(Dualcpu, RunChecksItsRecord) {
  ASSERT_TRUE(s.setup(320, 240, 500));
  const BadField cases[] = {
      {0, 1, "command code"}, {4, 1, "offset 4"}, {6, 1, "offset 6"}, {8, 1, "offset 8"}, {10, 1, "offset 10"},
      {12, 0x10, "data buffer address, low half"}, {14, 0x220, "data buffer address, high half"},
  };
  for (const auto& c : cases) refused(IOCTL_RUN, with(run_record(0), c.offset, c.value), c.why);
  s.load({});
  accepted(IOCTL_RUN, run_record(0), 0x0F);  // nothing decoded yet: nothing to show
}

// Every case carries a valid INIT record, so only the request number is at fault. The log names
// either the record size the request carries or the request expected. The closing INIT shows that
// the refusals changed no state.
TEST_F(Dualcpu, WrongRecordSizesAndForeignRequestsAreRefused) {
  const struct {
    unsigned long request;
    const char* why;
  } cases[] = {
      {0x40186401, "record size 24"}, {0x40226401, "record size 34"}, {0x400A6402, "record size 10"},
      {0x40126403, "record size 18"}, {0x40086404, "record size 8"},  {0x80206401, "must be 0x40206401"},
      {0x40206501, "not a request"},  {0x40206405, "not a request"},  {0x4619, "not a request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    refused(c.request, init_record(320, 240, 900), c.why);
  }
  accepted(IOCTL_INIT, init_record(320, 240, 900), 1);
}

// Before INIT only INIT is taken. An accepted command's status must be read before the next
// command. INIT is taken once. RUN needs all six buffers. RELEASE returns the session to its state
// before INIT.
TEST_F(Dualcpu, CommandsOutOfOrderAreRefused) {
  refused(IOCTL_RUN, run_record(0), "before INIT");
  refused(IOCTL_INIT_BUF, init_buf_record(0), "before INIT");
  refused(IOCTL_RELEASE, release_record(0), "before INIT");
  // s.send is used here instead of accepted() so that INIT's status stays unread for the next
  // check.
  ASSERT_EQ(1, s.send(IOCTL_INIT, init_record(320, 240, 900)));
  // RUN and the status read strictly alternate.
  refused(IOCTL_INIT_BUF, init_buf_record(0), "status of the previous command");
  uint8_t st[32];
  ASSERT_TRUE(s.status(st));
  refused(IOCTL_INIT, init_record(320, 240, 900), "set up already");
  accepted(IOCTL_INIT_BUF, init_buf_record(0), 16);
  refused(IOCTL_RUN, run_record(0), "only 1 of the six");
  for (int b = 1; b < 6; ++b) accepted(IOCTL_INIT_BUF, init_buf_record(b), 16);
  // RELEASE is accepted even though no RUN has happened.
  accepted(IOCTL_RELEASE, release_record(0), 4);
  refused(IOCTL_RUN, run_record(0), "before INIT");
  // After RELEASE the decoder can be set up again.
  ASSERT_TRUE(s.setup(640, 272, 500));
}

// A read with no command pending returns 0 and logs "no command". A read shorter than 32 bytes
// returns -1 and keeps the status, since the full read right after still gets code 1. A second
// full read returns 0 again.
TEST_F(Dualcpu, ReadsAnswerOnlyAcceptedCommands) {
  uint8_t st[32];
  std::string log = stderr_of([&] { EXPECT_EQ(0, kesk_read(s.dev, st, 32)); });
  EXPECT_NE(std::string::npos, log.find("no command")) << log;
  ASSERT_EQ(1, s.send(IOCTL_INIT, init_record(320, 240, 900)));
  EXPECT_EQ(-1, kesk_read(s.dev, st, 16));  // a status is 32 bytes
  ASSERT_TRUE(s.status(st));
  EXPECT_EQ(1u, field16(st, 0));
  stderr_of([&] { EXPECT_EQ(0, kesk_read(s.dev, st, 32)); });  // one status per command
}

// Filling the whole data buffer with 0xFF leaves RUN with no end-of-frame in its data.
TEST_F(Dualcpu, AFrameWithoutItsEndIsNotDecoded) {
  ASSERT_TRUE(s.setup(320, 240, 900));
  memset(s.window, 0xFF, HOST_DATA_BUFFER_SIZE);
  uint8_t st[32];
  std::string log = stderr_of([&] {
    ASSERT_EQ(1, s.send(IOCTL_RUN, run_record(0)));
    ASSERT_TRUE(s.status(st));
  });
  EXPECT_NE(0x11u, field16(st, 0));
  EXPECT_NE(std::string::npos, log.find("no end of frame")) << log;
}

// While one descriptor is open, opening the other name fails with EBUSY, so both names share the
// one user slot. Once the first is closed, the misc name opens and the decoder can be set up.
TEST(DualcpuDevice, OneUserAtATimeUnderEitherName) {
  CoprocSession s;
  ASSERT_TRUE(s.open());
  EXPECT_LT(kesk_open("/dev/misc/dualcpu", O_RDWR), 0);
  EXPECT_EQ(EBUSY, errno);
  kesk_close(s.dev);
  s.dev = kesk_open("/dev/misc/dualcpu", O_RDWR);
  ASSERT_GE(s.dev, 0);
  ASSERT_TRUE(s.setup(176, 144, 500));
}

// A descriptor closed before its INIT status is read must not leave that INIT behind for the next
// user.
TEST(DualcpuDevice, ClosingMidCommandFreesTheCoreForTheNextOpen) {
  CoprocSession s;
  ASSERT_TRUE(s.open());
  ASSERT_EQ(1, s.send(IOCTL_INIT, init_record(320, 240, 900)));
  kesk_close(s.dev);  // its status never read
  s.dev = kesk_open("/dev/dualcpu", O_RDWR);
  ASSERT_GE(s.dev, 0);
  // A fresh decoder: INIT again, not "set up already".
  EXPECT_TRUE(s.setup(320, 240, 900));
}

// With KESK_HOST_NO_DUALCPU set, host_device_reset leaves both names missing (ENOENT) until the
// module loader is run for "dualcpu". Resetting again after unsetting the variable shows the
// device present by default.
TEST(DualcpuDevice, MissingUntilTheModuleLoaderRan) {
  setenv("KESK_HOST_NO_DUALCPU", "1", 1);
  ASSERT_EQ(host_device_reset("/dev/dualcpu"), 0);
  for (const char* path : {"/dev/dualcpu", "/dev/misc/dualcpu"}) {
    EXPECT_LT(kesk_open(path, O_RDWR), 0) << path;
    EXPECT_EQ(ENOENT, errno);
  }
  EXPECT_EQ(0, kesk_run_module_loader("dualcpu"));
  int fd = kesk_open("/dev/dualcpu", O_RDWR);
  EXPECT_GE(fd, 0);
  kesk_close(fd);
  ASSERT_EQ(host_device_reset("/dev/dualcpu"), 0);
  unsetenv("KESK_HOST_NO_DUALCPU");
  fd = kesk_open("/dev/dualcpu", O_RDWR);  // without the switch the driver is there
  EXPECT_GE(fd, 0);
  kesk_close(fd);
}

}  // namespace

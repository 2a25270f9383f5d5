// fb0 and fb1 as the player reaches them through the seam: the
// layer-control records, the overlay's screen information and its memory.
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/seam.h"

namespace {

struct Record {
  uint8_t b[FBMMSP2CTRL_RECORD_SIZE] = {};
  Record(int msg, int size) {
    b[0] = uint8_t(msg), b[1] = uint8_t(msg >> 8);
    b[4] = uint8_t(size), b[5] = uint8_t(size >> 8);
  }
  int at16(int offset) const { return b[offset] | b[offset + 1] << 8; }
};

class FbDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    host_device_reset("/dev/fb0");
    host_device_reset("/dev/fb/1");
    fb0 = kesk_open("/dev/fb0", O_RDWR);
    fb1 = kesk_open("/dev/fb/1", O_RDWR);
    ASSERT_GE(fb0, 0);
    ASSERT_GE(fb1, 0);
  }
  void TearDown() override {
    kesk_close(fb0);
    kesk_close(fb1);
  }
  int fd(int layer) const { return layer == 0 ? fb0 : fb1; }
  int fb0 = -1, fb1 = -1;
};

TEST_F(FbDevices, LayerControlRecordsAreCheckedByteForByte) {
  struct Case {
    const char* what;
    int msg, size;
    int poke_offset, poke_value;  // a byte set after the message and size; -1: none
    bool accepted;
  };
  const Case cases[] = {
      {"layer off", 0, 0, -1, 0, true},
      {"layer on", 1, 0, -1, 0, true},
      {"colour key", 4, 0, -1, 0, true},
      {"rectangle", 2, 16, -1, 0, true},
      {"unknown message 3", 3, 0, -1, 0, false},
      {"unknown message 0x100", 0x100, 0, -1, 0, false},
      {"rectangle with size 0", 2, 0, -1, 0, false},
      {"layer on with size 16", 1, 16, -1, 0, false},
      {"colour key with size 36", 4, 36, -1, 0, false},
      {"byte 2 set", 1, 0, 2, 1, false},
      {"byte 6 set", 0, 0, 6, 0x80, false},
      {"rectangle with xoff already set", 2, 16, 8, 5, false},
      {"last byte set", 4, 0, 35, 1, false},
  };
  for (int layer = 0; layer < 2; ++layer) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("fb") + char('0' + layer) + ": " + c.what);
      Record rec(c.msg, c.size);
      if (c.poke_offset >= 0) rec.b[c.poke_offset] = uint8_t(c.poke_value);
      errno = 0;
      const int r = kesk_ioctl(fd(layer), FBMMSP2CTRL, rec.b);
      if (!c.accepted) {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, EINVAL);
        continue;
      }
      EXPECT_EQ(r, 0);
      // Written back: message and size as sent.
      EXPECT_EQ(rec.at16(0), c.msg);
      EXPECT_EQ(rec.at16(4), c.size);
      if (c.msg == MMSP2_FB_LAYER_RECT) {
        EXPECT_EQ(rec.at16(8), 0);
        EXPECT_EQ(rec.at16(10), 0);
        EXPECT_EQ(rec.at16(12), 320);
        EXPECT_EQ(rec.at16(14), 240);
      }
    }
  }
  EXPECT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, nullptr), -1);
}

TEST_F(FbDevices, SwitchesFollowThePlayersSequences) {
  HostLayers& l = host_layers();
  ASSERT_TRUE(l.fb0.on);  // power-on: the SDL screen shows
  ASSERT_FALSE(l.fb1.on);
  // fb0 to fb1: fb0 off, fb1 on, colour key on fb1.
  Record off(0, 0), on(1, 0), key(4, 0);
  ASSERT_EQ(kesk_ioctl(fb0, FBMMSP2CTRL, off.b), 0);
  ASSERT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, on.b), 0);
  ASSERT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, key.b), 0);
  EXPECT_FALSE(l.fb0.on);
  EXPECT_TRUE(l.fb1.on);
  EXPECT_TRUE(l.fb1.keyed);
  EXPECT_FALSE(l.fb0.keyed);
  // A refused record changes nothing.
  Record bad(1, 16);
  ASSERT_EQ(kesk_ioctl(fb0, FBMMSP2CTRL, bad.b), -1);
  EXPECT_FALSE(l.fb0.on);
  // fb1 to fb0: fb0 on, fb1 off.
  Record on0(1, 0), off1(0, 0);
  ASSERT_EQ(kesk_ioctl(fb0, FBMMSP2CTRL, on0.b), 0);
  ASSERT_EQ(kesk_ioctl(fb1, FBMMSP2CTRL, off1.b), 0);
  EXPECT_TRUE(l.fb0.on);
  EXPECT_FALSE(l.fb1.on);
}

TEST_F(FbDevices, OverlayAnswersTheScreenInformationUnderBothNames) {
  for (const char* path : {"/dev/fb/1", "/dev/fb1"}) {
    SCOPED_TRACE(path);
    int fd = kesk_open(path, O_RDWR);
    ASSERT_GE(fd, 0);
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    memset(&fix, 0xAB, sizeof fix);
    memset(&var, 0xAB, sizeof var);
    ASSERT_EQ(kesk_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    ASSERT_EQ(kesk_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(fix.line_length, 640u);
    EXPECT_GE(fix.smem_len, 640u * 240);
    EXPECT_EQ(fix.visual, uint32_t(FB_VISUAL_TRUECOLOR));
    EXPECT_EQ(var.xres, 320u);
    EXPECT_EQ(var.yres, 240u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    EXPECT_EQ(var.xoffset, 0u);  // zeroed, not left as it was
    EXPECT_EQ(var.red.offset, 11u);
    EXPECT_EQ(var.green.length, 6u);
    EXPECT_EQ(kesk_ioctl(fd, FBIOGET_VSCREENINFO, nullptr), -1);
    kesk_close(fd);
  }
  // fb0 is the SDL screen: the player never asks it for screen information.
  fb_var_screeninfo var;
  errno = 0;
  EXPECT_EQ(kesk_ioctl(fb0, FBIOGET_VSCREENINFO, &var), -1);
  EXPECT_EQ(errno, ENOTTY);
}

TEST_F(FbDevices, OverlayMemoryIsSharedByEveryMapping) {
  // As the player maps it: the line length times the lines, in whole pages.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = (640 * 240 + page - 1) / page * page;
  void* a = kesk_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fb1, 0);
  ASSERT_NE(a, MAP_FAILED);
  int other = kesk_open("/dev/fb1", O_RDWR);
  void* b = kesk_mmap(nullptr, 640 * 240, PROT_READ | PROT_WRITE, MAP_SHARED, other, 0);
  ASSERT_NE(b, MAP_FAILED);
  uint16_t* pa = static_cast<uint16_t*>(a);
  pa[239 * 320 + 319] = 0x1234;  // last pixel
  pa[0] = HOST_FB_COLOR_KEY;
  EXPECT_EQ(static_cast<uint16_t*>(b)[239 * 320 + 319], 0x1234);
  EXPECT_EQ(host_fb1_pixels()[239 * 320 + 319], 0x1234);
  EXPECT_EQ(host_fb1_pixels()[0], HOST_FB_COLOR_KEY);
  kesk_munmap(a, size);
  kesk_munmap(b, 640 * 240);
  kesk_close(other);
  // The memory outlives the mappings and the descriptors, as the device's does.
  EXPECT_EQ(host_fb1_pixels()[239 * 320 + 319], 0x1234);

  struct Bad {
    size_t length;
    off_t offset;
  };
  for (Bad bad : {Bad{size + page, 0}, Bad{page, off_t(page)}, Bad{0, 0}}) {
    SCOPED_TRACE(bad.length);
    errno = 0;
    EXPECT_EQ(kesk_mmap(nullptr, bad.length, PROT_READ | PROT_WRITE, MAP_SHARED, fb1, bad.offset), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(kesk_mmap(nullptr, page, PROT_READ, MAP_SHARED, fb0, 0), MAP_FAILED);

  // Writing needs a descriptor open for writing, as with any device.
  int read_only = kesk_open("/dev/fb/1", O_RDONLY);
  errno = 0;
  EXPECT_EQ(kesk_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, read_only, 0), MAP_FAILED);
  EXPECT_EQ(errno, EACCES);
  void* r = kesk_mmap(nullptr, size, PROT_READ, MAP_SHARED, read_only, 0);
  ASSERT_NE(r, MAP_FAILED);
  EXPECT_EQ(static_cast<uint16_t*>(r)[239 * 320 + 319], 0x1234);
  kesk_munmap(r, size);
  kesk_close(read_only);
}

}  // namespace

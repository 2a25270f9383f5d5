// /dev/mem serves the coprocessor window and the register window and
// nothing else; the register window lives in a file that other processes
// (_clokka) map too, and the SDL port's clock levels land in it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/devices/coproc_window.h"
#include "platform/host/device.h"
#include "platform/host/registers.h"
#include "platform/host/video_layer.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"
#include "tests/host/decoder/coproc_session.h"

namespace {

// Each test gets a read-write /dev/mem descriptor opened with O_SYNC, and TearDown closes it.
class Mem : public ::testing::Test {
 protected:
  void SetUp() override {
    CoprocSession root_only;  // sets the console root up before anything looks at it
    (void)root_only;
    fd = kesk_open("/dev/mem", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { kesk_close(fd); }
  int fd = -1;
};

// Accepted mappings lie wholly inside the coprocessor window (0x2000000, 0x1000000 bytes) or the
// register window (0xC0000000, 0x10000 bytes). Refused ones run a page past either end, start a
// page before, start between the windows or at 0, have an offset that is not page-aligned
// (0x2000800), or have zero length. Every refusal sets EINVAL.
TEST_F(Mem, MapsTheTwoWindowsAndNothingElse) {
  const struct {
    off_t offset;
    size_t length;
    bool ok;
  } cases[] = {
      {0x2000000, 0x1000000, true},   {0xC0000000, 0x10000, true},   {0x2400000, 0x200000, true},
      {0xC0000000, 0x1000, true},     {0x2000000, 0x1001000, false}, {0x1FFF000, 0x2000, false},
      {0x3000000, 0x1000, false},     {0x0, 0x1000, false},          {0xC0010000, 0x1000, false},
      {0xC0000000, 0x11000, false},   {0x2000800, 0x1000, false},    {0x2000000, 0, false},
  };
  for (const auto& c : cases) {
    void* p = kesk_mmap(nullptr, c.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, c.offset);
    EXPECT_EQ(c.ok, p != MAP_FAILED) << std::hex << "offset 0x" << c.offset << " length 0x" << c.length;
    if (p != MAP_FAILED) kesk_munmap(p, c.length);
    else EXPECT_EQ(EINVAL, errno);
  }
}

// The descriptor's access mode decides the mapping. A writable shared mapping from a read-only
// descriptor fails with EACCES, while a read-only mapping of the same range succeeds.
TEST_F(Mem, AReadOnlyDescriptorGivesNoWritableSharedMapping) {
  int ro = kesk_open("/dev/mem", O_RDONLY);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(MAP_FAILED, kesk_mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE, MAP_SHARED, ro, 0xC0000000));
  EXPECT_EQ(EACCES, errno);
  void* p = kesk_mmap(nullptr, 0x10000, PROT_READ, MAP_SHARED, ro, 0xC0000000);
  EXPECT_NE(MAP_FAILED, p);
  if (p != MAP_FAILED) kesk_munmap(p, 0x10000);
  kesk_close(ro);
}

// Mapping b starts 0x400000 bytes after a, so a[0x400007] and b[7] are the same byte. That byte is
// also byte 7 of frame buffer 0's luma plane, and b[0x80000] is the first byte of frame buffer 5's
// luma plane.
TEST_F(Mem, EveryMappingOfTheCoprocessorWindowIsTheSameMemory) {
  auto* a = static_cast<uint8_t*>(kesk_mmap(nullptr, 0x1000000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x2000000));
  auto* b = static_cast<uint8_t*>(kesk_mmap(nullptr, 0x100000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0x2400000));
  ASSERT_NE(MAP_FAILED, a);
  ASSERT_NE(MAP_FAILED, b);
  a[0x400000 + 7] = 0x5A;
  EXPECT_EQ(0x5A, b[7]);
  EXPECT_EQ(0x5A, host_frame_buffer_plane(0, 0)[7]);  // what the firmware and the post-processor see
  b[0x80000] = 0xA5;                                    // frame buffer 5's luma
  EXPECT_EQ(0xA5, host_frame_buffer_plane(5, 0)[0]);
  kesk_munmap(a, 0x1000000);
  kesk_munmap(b, 0x100000);
}

// Reads a register from the backing file, as another process would.
unsigned from_file(uint32_t offset) {
  // Registers are 16-bit little-endian values at their byte offset in the file. ~0u is returned
  // when the file cannot be opened or the read is short, and no expected value in these tests
  // equals it.
  std::string path = std::string(host_root()) + "/.host/registers";
  int f = open(path.c_str(), O_RDONLY);
  if (f < 0) return ~0u;
  uint8_t v[2] = {};
  ssize_t n = pread(f, v, 2, offset);
  close(f);
  return n == 2 ? v[0] | v[1] << 8 : ~0u;
}

// The PLL value gives P from bits 2 to 7 plus 2 and M from the high byte plus 8, and the clock is
// M * 7372800 / P rounded to whole MHz. For example, 0x4904 gives P 3 and M 81: 81 * 7372800 / 3 =
// 199065600 Hz, which is 199 MHz.
TEST_F(Mem, RegistersStartAsAConsoleAtNormalClockWithItsLcd) {
  auto* regs = static_cast<volatile uint16_t*>(kesk_mmap(nullptr, 0x10000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0xC0000000));
  ASSERT_NE(MAP_FAILED, (void*)regs);
  // What _clokka computes from them.
  unsigned fpll = regs[0x0910 / 2];
  unsigned p = ((fpll & 0xFC) >> 2) + 2, m = (fpll >> 8) + 8;
  EXPECT_EQ(199u, (m * 7372800u / p + 500000u) / 1000000u);
  // The size registers hold width and height minus one, and bit 0x100 of 0x2800 clear means the
  // display is not interlaced.
  EXPECT_EQ(320, regs[0x2816 / 2] + 1);
  EXPECT_EQ(240, regs[0x2818 / 2] + 1);
  EXPECT_EQ(0, regs[0x2800 / 2] & 0x100);
  regs[0x1234 / 2] = 0xBEEF;  // the window is the file
  EXPECT_EQ(0xBEEFu, from_file(0x1234));
  kesk_munmap((void*)regs, 0x10000);
}

// The cases run in order, and a refused code (12 or 0, result -1) leaves the previous level in
// place. That is why both expect 199 MHz after code 11 set it. The low byte of the PLL value stays
// 4 for every level.
TEST_F(Mem, ClockLevelsSetThePllAsClokkaReadsIt) {
  const struct {
    int code, result;
    unsigned mhz;  // get_FCLK's answer afterwards
  } cases[] = {{10, 0, 265}, {13, 0, 133}, {11, 0, 199}, {12, -1, 199}, {0, -1, 199}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, SDL_SYS_JoystickKeskSys(nullptr, c.code)) << "code " << c.code;
    unsigned fpll = from_file(0x0910);
    EXPECT_EQ(c.mhz, host_mhz_of_pll(uint16_t(fpll))) << "code " << c.code;
    EXPECT_EQ(4u, fpll & 0xFF) << "P-code 1, S-code 0";
  }
  // _clokka's own worked value: 200 MHz is written as M-code 73.
  EXPECT_EQ(0x4904, host_pll_for_mhz(200));
}

// In interlaced modes the height register holds half the lines, so a height below 400 is doubled.
// For example, PAL's register gives 280, which is reported as 560. The layer's size and its RGB
// buffer of 3 bytes per pixel must follow the mode too, and they are read under the layer's mutex.
TEST_F(Mem, TheDisplayModeSetsTheDisplayControllerSize) {
  const struct {
    HostDisplayMode mode;
    int width, height;  // as _clokka's get_screen_info reports them
    bool interlaced;
  } cases[] = {{HOST_DISPLAY_MONITOR, 800, 600, false}, {HOST_DISPLAY_NTSC, 670, 464, true},
               {HOST_DISPLAY_PAL, 670, 560, true},      {HOST_DISPLAY_LCD, 320, 240, false}};
  for (const auto& c : cases) {
    host_video_layer_set_mode(c.mode);
    int w = int(from_file(0x2816)) + 1, h = int(from_file(0x2818)) + 1;
    bool flag = from_file(0x2800) & 0x100;
    if (flag && h < 400) h *= 2;
    EXPECT_EQ(c.width, w);
    EXPECT_EQ(c.height, h);
    EXPECT_EQ(c.interlaced, flag);
    HostVideoLayer& layer = host_video_layer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    EXPECT_EQ(c.width, layer.width);
    EXPECT_EQ(c.height, layer.height);
    EXPECT_EQ(size_t(c.width) * c.height * 3, layer.rgb.size());
  }
}

}  // namespace

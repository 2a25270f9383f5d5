// The overlay device: its primitives' checks at every edge, the three
// depths, and opening the host console's overlay.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "gfx/scr_fb.h"
#include "tests/gfx/mem_overlay.h"

namespace {

// A non-zero colour that fits in 16 bits, so any pixel drawn with it differs from the cleared
// overlay.
constexpr unsigned kMark = 0xF00F;

TEST(OverlayPrimitives, DrawOnlyInsideTheScreenAndInOrder) {
  struct Case {
    const char* what;
    char kind;  // p pixel, h horizontal line (a, b = x1, x2; c = y), v vertical (a = x; b, c = y1, y2)
    int a, b, c;
    unsigned colour;
    int drawn;
  };
  const Case cases[] = {
      {"top-left corner", 'p', 0, 0, 0, kMark, 1},
      {"bottom-right corner", 'p', 319, 239, 0, kMark, 1},
      {"left of the screen", 'p', -1, 0, 0, kMark, 0},
      {"right of the screen", 'p', 320, 0, 0, kMark, 0},
      {"above the screen", 'p', 0, -1, 0, kMark, 0},
      {"below the screen", 'p', 0, 240, 0, kMark, 0},
      {"a colour the depth cannot hold", 'p', 5, 5, 0, 0x10000, 0},
      {"a whole row", 'h', 0, 319, 239, kMark, 320},
      {"a row starting left of the screen", 'h', -1, 10, 5, kMark, 0},
      {"a row reaching past the right edge", 'h', 300, 320, 5, kMark, 0},
      {"a row below the screen", 'h', 0, 319, 240, kMark, 0},
      {"a row drawn right to left", 'h', 10, 9, 5, kMark, 0},
      {"a one-pixel row", 'h', 10, 10, 5, kMark, 1},
      {"a whole column", 'v', 319, 0, 239, kMark, 240},
      {"a column reaching below the screen", 'v', 5, 200, 240, kMark, 0},
      {"a column starting above the screen", 'v', 5, -1, 10, kMark, 0},
      {"a column drawn bottom to top", 'v', 5, 10, 9, kMark, 0},
  };
  for (const Case& c : cases) {
    MemOverlay m(320, 240);
    OverlayDevice* d = &m.dev;
    if (c.kind == 'p') d->draw_pixel(d, c.a, c.b, c.colour);
    if (c.kind == 'h') d->draw_horz_line(d, c.a, c.b, c.c, c.colour);
    if (c.kind == 'v') d->draw_vert_line(d, c.a, c.b, c.c, c.colour);
    // Every non-zero pixel was drawn, so 320 × 240 minus the zero count is the number drawn. A
    // line that runs partly off screen draws nothing at all rather than a clipped part.
    EXPECT_EQ(320 * 240 - m.count(0), c.drawn) << c.what;
    EXPECT_TRUE(m.guards_intact()) << c.what;
  }
}

TEST(OverlayPrimitives, RectanglesSkipTheirRowsBeyondTheScreen) {
  MemOverlay m(320, 240);
  // The subtitle area's clear: the full layer's size from row 180.
  gfx_draw_sized_rect(&m.dev, 0, 180, 320, 240, kMark);
  // Only rows 180 to 239 lie on screen: 60 rows of 320 are filled and the rest of the 240-tall
  // rectangle is skipped.
  EXPECT_EQ(m.count(kMark), 320 * 60);
  EXPECT_EQ(m.at(0, 179), 0u);
  EXPECT_EQ(m.at(319, 180), kMark);
  EXPECT_EQ(m.at(319, 239), kMark);
  EXPECT_TRUE(m.guards_intact());

  MemOverlay n(320, 240);
  gen_fillrect(&n.dev, 3, 0, 316, 66, kMark);
  // gen_fillrect takes both corners inclusive: x 3 to 316 is 314 columns and y 0 to 66 is 67 rows,
  // as the three neighbours checked below confirm.
  EXPECT_EQ(n.count(kMark), 314 * 67);
  EXPECT_EQ(n.at(2, 0), 0u);
  EXPECT_EQ(n.at(317, 66), 0u);
  EXPECT_EQ(n.at(3, 67), 0u);
}

TEST(OverlayPrimitives, DrawingIsOffsetByTheLayersRectangle) {
  MemOverlay m(100, 50, 16, 120, 7, 3);
  m.dev.draw_pixel(&m.dev, 0, 0, kMark);
  m.dev.draw_horz_line(&m.dev, 0, 99, 49, kMark);
  // raw addresses the whole buffer, where the layer's (0, 0) sits at (7, 3); the pixel is stored
  // low byte first.
  EXPECT_EQ(m.raw(7, 3)[0] | m.raw(7, 3)[1] << 8, int(kMark));
  EXPECT_EQ(m.at(0, 0), kMark);
  EXPECT_EQ(m.at(99, 49), kMark);
  // The one pixel plus the 100 of the row on the layer's last line make 101.
  EXPECT_EQ(m.count(kMark), 101);
  EXPECT_TRUE(m.guards_intact());
}

TEST(OverlayPrimitives, EachDepthStoresAndReadsItsWay) {
  struct Case {
    int bpp;
    unsigned colour;
    std::vector<uint8_t> bytes;
    unsigned read;
  };
  // The 24-bit depth stores the colour's low two bytes and a zero, and the 32-bit depth its low
  // three and a zero. read_pixel returns only the low 16 bits at every depth, so 0xABCDEF reads
  // back as 0xCDEF.
  const Case cases[] = {
      {16, 0xCE79, {0x79, 0xCE}, 0xCE79},
      {24, 0xC618, {0x18, 0xC6, 0x00}, 0xC618},
      {24, 0x123456, {0x56, 0x34, 0x00}, 0x3456},
      {32, 0xC618, {0x18, 0xC6, 0x00, 0x00}, 0xC618},
      {32, 0xABCDEF, {0xEF, 0xCD, 0xAB, 0x00}, 0xCDEF},
  };
  for (const Case& c : cases) {
    // The last argument fills the buffer, so an untouched pixel reads as all ones, which is 0xFFFF
    // after the 16-bit cut.
    MemOverlay m(10, 4, c.bpp, 0, 0, 0, 0xFFFFFFFF);
    // linelen counts pixels, so it equals the width of 10 whatever the depth.
    EXPECT_EQ(m.dev.linelen, 10) << c.bpp << ": the line length in pixels";
    m.dev.draw_pixel(&m.dev, 2, 1, c.colour);
    m.dev.draw_horz_line(&m.dev, 0, 9, 3, c.colour);
    m.dev.draw_vert_line(&m.dev, 9, 0, 3, c.colour);
    for (auto [x, y] : {std::pair{2, 1}, {0, 3}, {9, 0}, {9, 2}}) {
      EXPECT_EQ(std::vector<uint8_t>(m.raw(x, y), m.raw(x, y) + c.bpp / 8), c.bytes) << c.bpp << " at " << x;
      EXPECT_EQ(m.dev.read_pixel(&m.dev, x, y), c.read) << c.bpp;
    }
    EXPECT_EQ(m.dev.read_pixel(&m.dev, 3, 1), 0xFFFFu) << "an untouched pixel's low 16 bits";
    EXPECT_EQ(m.dev.read_pixel(&m.dev, 10, 1), 0u) << "outside";
    EXPECT_TRUE(m.guards_intact()) << c.bpp;
    // init converts only once
    const int size = m.dev.size;
    // A second init on a device already set up must leave linelen and size exactly as they were
    // before the call.
    m.dev.init(&m.dev);
    EXPECT_EQ(m.dev.linelen, 10);
    EXPECT_EQ(m.dev.size, size);
  }
}

// Each test here uses the process-wide scrdev. TearDown closes it and clears FRAMEBUFFER so the
// next test starts with the device closed and the default path.
class HostOverlay : public ::testing::Test {
 protected:
  void TearDown() override {
    GdCloseScreen(&scrdev);
    unsetenv("FRAMEBUFFER");
  }
};

TEST_F(HostOverlay, OpensMapsAndClosesOnce) {
  // With FRAMEBUFFER unset the default device is opened, and it must come up as a 320 × 240 layer
  // of 16 bits.
  unsetenv("FRAMEBUFFER");
  OverlayDevice* d = GdOpenScreen();
  ASSERT_EQ(d, &scrdev);
  EXPECT_EQ(d->xres, 320);
  EXPECT_EQ(d->yres, 240);
  EXPECT_EQ(d->bpp, 16);
  EXPECT_EQ(d->linelen, 320);
  EXPECT_EQ(d->w, 320);
  EXPECT_EQ(d->h, 240);
  EXPECT_GE(d->size, 320 * 2 * 240);
  // The mapping covers whole pages and at least one full 16-bit screen.
  EXPECT_EQ(d->size % sysconf(_SC_PAGESIZE), 0);
  ASSERT_NE(d->addr, nullptr);
  d->draw_pixel(d, 319, 239, 0x1234);
  EXPECT_EQ(d->read_pixel(d, 319, 239), 0x1234u);
  // While the device is open, a second open returns null instead of reopening it.
  EXPECT_EQ(GdOpenScreen(), nullptr) << "opened once";

  GdCloseScreen(d);
  EXPECT_EQ(d->fd, -1);
  EXPECT_EQ(d->addr, nullptr);
  GdCloseScreen(d);  // a second close does nothing
  d->draw_pixel(d, 0, 0, 1);  // and drawing on a closed device is refused
}

TEST_F(HostOverlay, AMissingDeviceLeavesTheOverlayUnavailable) {
  // A path that does not exist. The open must fail, report the path and the error on stdout, and
  // leave scrdev with no descriptor and no mapping.
  setenv("FRAMEBUFFER", "/dev/fb/7", 1);
  testing::internal::CaptureStdout();
  OverlayDevice* d = GdOpenScreen();
  // Flushing pushes the buffered message into the captured stdout before it is read back.
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(scrdev.fd, -1);
  EXPECT_EQ(scrdev.addr, nullptr);
  EXPECT_NE(out.find("Error opening /dev/fb/7: "), std::string::npos) << out;
  EXPECT_NE(out.find(". Check kernel config\n"), std::string::npos) << out;
}

}  // namespace

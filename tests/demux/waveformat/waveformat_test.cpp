// Headers with the tag 0xFFFE (WAVE_FORMAT_EXTENSIBLE): a standard
// sub-format names the stream's real format; anything else keeps the tag.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "demux/waveformat.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

// The bytes of a header placed right before an unreadable page, so that a
// read past them faults.
class Fenced {
 public:
  explicit Fenced(const std::string& bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<unsigned char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
    at_ = base_ + page_ - bytes.size();
    memcpy(at_, bytes.data(), bytes.size());
  }
  ~Fenced() { munmap(base_, 2 * page_); }
  WAVEFORMATEX* wf() { return reinterpret_cast<WAVEFORMATEX*>(at_); }

 private:
  size_t page_;
  unsigned char* base_;
  unsigned char* at_;
};

void put16(std::string& s, size_t at, unsigned v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

// An extensible header: 2 channels at 48000 Hz, `bits` per sample, `cb`
// extension bytes of which the first 22 are valid bits, a channel mask and
// the GUID, cut to `size` bytes.
std::string extensible(unsigned bits, unsigned valid, unsigned sub, size_t size, unsigned cb = 22,
                       unsigned char last = 0x71) {
  std::string h(18 + 22, '\0');
  put16(h, 0, 0xFFFE);
  put16(h, 2, 2);
  put16(h, 4, 48000 & 0xFFFF);
  put16(h, 6, 48000 >> 16);
  put16(h, 12, 2 * bits / 8);
  put16(h, 14, bits);
  put16(h, 16, cb);
  put16(h, 18, valid);
  put16(h, 20, 3);  // front left and right
  put16(h, 24, sub);
  const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, last};
  memcpy(&h[26], tail, sizeof tail);
  h.resize(size);
  return h;
}

TEST(WaveFormat, ExtensibleHeadersTakeTheirStandardSubFormat) {
  const struct {
    const char* what;
    std::string header;
    uint16_t tag, bits;
  } cases[] = {
      {"PCM, 24 bits", extensible(24, 24, 0x1, 40), 0x1, 24},
      {"PCM, 16 bits", extensible(16, 16, 0x1, 40), 0x1, 16},
      {"float", extensible(32, 32, 0x3, 40), 0x3, 32},
      {"A-law", extensible(8, 8, 0x6, 40), 0x6, 8},
      {"mu-law", extensible(8, 8, 0x7, 40), 0x7, 8},
      {"MP3, no bits", extensible(0, 0, 0x55, 40), 0x55, 0},
      {"a tag the codec table does not know (AC-3)", extensible(16, 16, 0x2000, 40), 0x2000, 16},
      {"20 valid bits in 3 bytes", extensible(24, 20, 0x1, 40), 0x1, 20},
      {"24 valid bits in 4 bytes stay 32-bit samples", extensible(32, 24, 0x1, 40), 0x1, 32},
      {"valid bits not stated", extensible(24, 0, 0x1, 40), 0x1, 24},
      {"valid bits above the container", extensible(16, 24, 0x1, 40), 0x1, 16},
      {"a longer extension", extensible(24, 24, 0x1, 40, 30), 0x1, 24},
      {"a foreign GUID", extensible(24, 24, 0x1, 40, 22, 0x70), 0xFFFE, 24},
      {"an extension shorter than 22 bytes", extensible(24, 24, 0x1, 40, 21), 0xFFFE, 24},
      {"a header cut inside its GUID", extensible(24, 24, 0x1, 39), 0xFFFE, 24},
      {"a header cut before its extension", extensible(24, 24, 0x1, 18), 0xFFFE, 24},
      {"a header without cbSize", extensible(24, 24, 0x1, 16), 0xFFFE, 24},
  };
  for (const auto& c : cases) {
    Fenced f(c.header);
    EXPECT_EQ(wave_format_resolve(f.wf(), c.header.size()), c.tag) << c.what;
    // Copied out: the packed fields may lie at odd addresses.
    const uint16_t tag = f.wf()->wFormatTag, bits = f.wf()->wBitsPerSample, channels = f.wf()->nChannels;
    EXPECT_EQ(tag, c.tag) << c.what;
    EXPECT_EQ(bits, c.bits) << c.what;
    EXPECT_EQ(channels, 2) << c.what;
  }
}

TEST(WaveFormat, OtherTagsAreLeftAlone) {
  std::string h = extensible(24, 16, 0x55, 40);
  put16(h, 0, 0x1);  // plain PCM that happens to carry such a tail
  Fenced f(h);
  EXPECT_EQ(wave_format_resolve(f.wf(), h.size()), 0x1);
  const uint16_t bits = f.wf()->wBitsPerSample;
  EXPECT_EQ(bits, 24);
  EXPECT_EQ(wave_format_resolve(nullptr, 40), 0);
}

// ffmpeg stores these with the extensible tag; the AVI reader hands them on
// with the sub-format's tag.
TEST(WaveFormat, TheAviReaderResolvesWhatFfmpegWrites) {
  const struct {
    const char* medium;
    uint32_t format;
    int channels, rate, bits;
  } cases[] = {
      {"snd-pcm_s24le-2-48000.avi", 0x1, 2, 48000, 24},
      {"snd-pcm_s16le-2-96000.avi", 0x1, 2, 96000, 16},
      {"snd-pcm_s16le-6-48000.avi", 0x1, 6, 48000, 16},
      {"snd-pcm_f32le-2-44100.avi", 0x3, 2, 44100, 32},
  };
  for (const auto& c : cases) {
    const std::string path = test_media(c.medium);
    ASSERT_FALSE(path.empty());
    // The tag as stored: the first two bytes of the sound stream's "strf".
    const std::string bytes = read_file(path);
    const size_t strf = bytes.find("strf", bytes.find("auds"));
    ASSERT_NE(strf, std::string::npos) << c.medium;
    EXPECT_EQ(bytes.substr(strf + 8, 2), std::string("\xFE\xFF", 2))
        << c.medium << " is not stored as extensible; the case proves nothing";
    Opened o;
    ASSERT_TRUE(o.open(path)) << c.medium;
    AudioHeader* sh = static_cast<AudioHeader*>(o.demuxer->audio->sh);
    ASSERT_NE(sh, nullptr) << c.medium;
    ASSERT_NE(sh->wave_format, nullptr);
    EXPECT_EQ(sh->format, c.format) << c.medium;
    EXPECT_EQ(sh->wave_format->nChannels, c.channels) << c.medium;
    EXPECT_EQ(int(sh->wave_format->nSamplesPerSec), c.rate) << c.medium;
    EXPECT_EQ(sh->wave_format->wBitsPerSample, c.bits) << c.medium;
  }
}

}  // namespace

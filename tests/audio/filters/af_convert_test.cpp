// The conversion filters sample by sample, against values worked out here
// from the definitions (G.711, two's complement, IEEE float).
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "audio/filters/af.h"
#include "base/ql_msg.h"
#include "tests/audio/filters/af_test_util.h"

namespace {

// Shorthands for the word flags. In this file S16LE is the bare little-endian word and U8 adds the
// unsigned flag.
const int LE = AF_WORD_LE, BE = AF_WORD_BE, US = AF_WORD_US, FL = AF_WORD_F;
const int S16LE = LE, U8 = LE | US;

// Samples are laid out little endian by le_bytes, then each bps-byte group is reversed for
// big-endian words. Two-byte 0x1234 becomes 34 12, then 12 34.
std::vector<uint8_t> sample_bytes(const std::vector<int64_t>& samples, int word, int bps) {
  std::vector<uint8_t> b = le_bytes(samples, bps);
  if ((word & AF_WORD_END_MASK) == BE)
    for (size_t i = 0; i < b.size(); i += bps) std::reverse(b.begin() + i, b.begin() + i + bps);
  return b;
}

// Copies the floats' host bytes, reversing each group of four for big-endian words.
std::vector<uint8_t> float_bytes(const std::vector<float>& v, int word) {
  std::vector<uint8_t> b(v.size() * 4);
  memcpy(b.data(), v.data(), b.size());
  if ((word & AF_WORD_END_MASK) == BE)
    for (size_t i = 0; i < b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

// One block through a format filter from (wi, bi) to (wo, bo).
std::vector<uint8_t> convert(std::vector<uint8_t> in, int wi, int bi, int wo, int bo) {
  OneFilter f("format");
  // EXPECT rather than ASSERT throughout: gtest's fatal assertions only work in functions
  // returning void, and this one returns a vector.
  EXPECT_NE(f.af, nullptr);
  // The target size and word are set before REINIT, which negotiates the input against them.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_BPS, &bo), AF_OK);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_FMT, &wo), AF_OK);
  // One channel, so every sample is a frame and any byte count of whole samples is used in full.
  AudioData d = describe(44100, 1, wi, bi);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_OK);
  d.audio = in.data();
  d.len = int(in.size());
  AudioData* out = af_play(&f.s, &d);
  EXPECT_NE(out, nullptr);
  // An empty result makes the caller's comparison fail instead of reading through a null output.
  if (!out) return {};
  EXPECT_EQ(out->format, wo);
  EXPECT_EQ(out->bytes_per_sample, bo);
  const uint8_t* p = static_cast<const uint8_t*>(out->audio);
  return std::vector<uint8_t>(p, p + out->len);
}

// One integer conversion: input word, size and samples, then output word, size and the samples
// expected. Both sides are serialised by sample_bytes.
struct IntCase {
  const char* name;
  int wi, bi;
  std::vector<int64_t> in;
  int wo, bo;
  std::vector<int64_t> out;
};

class IntegerFormats : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerFormats, SampleBySample) {
  const IntCase& c = GetParam();
  EXPECT_EQ(convert(sample_bytes(c.in, c.wi, c.bi), c.wi, c.bi, c.wo, c.bo), sample_bytes(c.out, c.wo, c.bo));
}

// Worked rows: u8 0xFF is (0xFF - 0x80) << 8 = 0x7F00. S16 0x1234 to u8 keeps the top byte 0x12
// and flips its sign bit to 0x92. s24 -0x123456 shifted right by 8 floors to -0x1235. s32
// 0x01FFFFFF truncates to 0x01. s24be -1 (0xFFFFFF) shifted left by 8 with the sign bit flipped is
// 0x7FFFFF00.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerFormats,
    ::testing::Values(
        IntCase{"u8_s16le", LE | US, 1, {0x80, 0xFF, 0x00, 0x81}, LE, 2, {0, 0x7F00, -32768, 0x100}},
        IntCase{"s16le_u8", LE, 2, {0x1234, -32768, 32767, -1}, LE | US, 1, {0x92, 0x00, 0xFF, 0x7F}},
        IntCase{"s16le_s16be", LE, 2, {0x1234, -2}, BE, 2, {0x1234, -2}},
        IntCase{"s16be_s32le", BE, 2, {0x1234, -2}, LE, 4, {0x12340000, -0x20000}},
        IntCase{"s24le_s16le", LE, 3, {0x123456, -0x123456}, LE, 2, {0x1234, -0x1235}},
        IntCase{"s16le_s24be", LE, 2, {0x1234, -1}, BE, 3, {0x123400, -0x100}},
        IntCase{"u16le_s16le", LE | US, 2, {0x8000, 0xFFFF, 0}, LE, 2, {0, 0x7FFF, -32768}},
        IntCase{"s32le_s8", LE, 4, {0x7FFFFFFF, -0x80000000LL, 0x01FFFFFF}, LE, 1, {0x7F, -0x80, 0x01}},
        IntCase{"s8_u24be", LE, 1, {-128, 0, 127}, BE | US, 3, {0x000000, 0x800000, 0xFF0000}},
        IntCase{"u32be_s16le", BE | US, 4, {0x80000000LL, 0xFFFFFFFFLL, 0}, LE, 2, {0, 0x7FFF, -32768}},
        IntCase{"s24be_u32le", BE, 3, {-1, 0x7FFFFF}, LE | US, 4, {0x7FFFFF00, 0xFFFFFF00LL}}),
    [](const auto& info) { return std::string(info.param.name); });

// Integers become floats divided by the largest positive value. 16384 gives 16384 / 32767, and u8
// 0x00, at -128, gives -128 / 127, just beyond -1.
TEST(FloatFormats, IntegersToFloat) {
  struct Case {
    int wi, bi;
    std::vector<int64_t> in;
    std::vector<float> out;
  } cases[] = {
      {LE, 2, {32767, -32767, 0, 16384}, {1.0f, -1.0f, 0.0f, 16384.0f / 32767.0f}},
      {LE | US, 1, {0xFF, 0x80, 0x00}, {1.0f, 0.0f, -128.0f / 127.0f}},
      {LE, 4, {0x40000000, -0x80000000LL}, {0.5f, -1.0f}},
      {BE, 3, {0x400000, -0x200000}, {0.5f, -0.25f}},
  };
  for (const Case& c : cases) {
    // Every row converts to little-endian 4-byte float.
    std::vector<uint8_t> got = convert(sample_bytes(c.in, c.wi, c.bi), c.wi, c.bi, LE | FL, 4);
    ASSERT_EQ(got.size(), c.out.size() * 4);
    for (size_t i = 0; i < c.out.size(); i++) {
      float v;
      memcpy(&v, &got[i * 4], 4);
      EXPECT_FLOAT_EQ(v, c.out[i]) << "sample " << i << " from " << c.bi << " bytes";
    }
  }
}

TEST(FloatFormats, FloatToIntegersRoundsAndSaturates) {
  struct Case {
    int wi;
    std::vector<float> in;
    int wo, bo;
    std::vector<int64_t> out;
  } cases[] = {
      {LE | FL, {1.0f, -1.0f, 0.25f, 1.5f, -2.0f, 0.00002f}, LE, 2, {32767, -32767, 8192, 32767, -32768, 1}},
      // A full-scale +1.0 must not wrap round to the most negative value.
      {LE | FL, {1.0f, -1.0f, 0.25f}, LE, 4, {0x7FFFFFFF, -0x80000000LL, 0x20000000}},
      {LE | FL, {0.0f, 1.0f, -1.0f}, LE | US, 1, {0x80, 0xFF, 0x01}},
      {LE | FL, {0.5f, -0.5f}, LE, 3, {0x400000, -0x400000}},
      {BE | FL, {0.25f, -0.75f}, LE, 2, {8192, -24575}},
  };
  // Floats are scaled by the largest positive value, rounded and saturated. 0.00002 * 32767 =
  // 0.655 rounds to 1, and -0.75 * 32767 = -24575.25 rounds to -24575. 1.5 saturates at 32767,
  // -2.0 at -32768, and 1.0 at 32 bits gives 0x7FFFFFFF.
  for (const Case& c : cases)
    EXPECT_EQ(convert(float_bytes(c.in, c.wi), c.wi, 4, c.wo, c.bo), sample_bytes(c.out, c.wo, c.bo)) << c.bo;
  // The largest positive S16 sample comes back as exactly 1.0 in big-endian float.
  EXPECT_EQ(convert(sample_bytes({32767}, LE, 2), LE, 2, BE | FL, 4), float_bytes({1.0f}, BE));
}

// G.711 from its definition: mu-law codes are stored inverted, with a sign
// bit, a 3-bit segment and a 4-bit step; A-law codes have the even bits
// inverted and the sign bit set for positive values.
int ulaw_reference(int code) {
  // Trace: code 0x00 inverts to 0xFF, so the segment is 7 and the step is 15. ((30 + 33) << 7) -
  // 33 = 8031, times 4 = 32124, and the sign bit makes it -32124. Code 0xFF inverts to 0 and gives
  // 0.
  int u = ~code & 0xFF;
  int e = (u >> 4) & 7, m = u & 15;
  int magnitude = (((2 * m + 33) << e) - 33) * 4;
  return (u & 0x80) ? -magnitude : magnitude;
}

int alaw_reference(int code) {
  // Trace: 0xD5 ^ 0x55 = 0x80, segment 0 and step 0. (2 * 0 + 1) * 8 = 8, and the set sign bit
  // makes it +8. No A-law code gives 0.
  int a = code ^ 0x55;
  int e = (a >> 4) & 7, m = a & 15;
  int magnitude = (e == 0 ? 2 * m + 1 : (2 * m + 33) << (e - 1)) * 8;
  return (a & 0x80) ? magnitude : -magnitude;
}

// Half the distance between neighbouring levels around a 16-bit value,
// plus what the law's coarser input (14 bits mu-law, 13 bits A-law) drops.
int ulaw_half_step(int x) {
  // Counts how many segment bounds x passes. For x = 100 the first bound is (64 - 33) * 4 = 124,
  // so the segment stays 0 and the allowance is 4 + 3 = 7.
  int e = 0;
  while (e < 7 && abs(x) >= ((32 << (e + 1)) - 33) * 4) e++;
  return (1 << (e + 2)) + 3;
}

int alaw_half_step(int x) {
  // For x = 100 the first bound 256 is not reached, giving 8 + 7 = 15. For x = 20000 the bounds
  // 256 through 16384 are all passed and the loop stops at 7, giving 512 + 7 = 519.
  int e = 0;
  while (e < 7 && abs(x) >= (32 << e) * 8) e++;
  return (e <= 1 ? 8 : 1 << (e + 2)) + 7;
}

// One law: its word, its decoder from the definition and its allowance around a value.
struct LawCase {
  const char* name;
  int word;
  int (*reference)(int);
  int (*half_step)(int);
};

class G711 : public ::testing::TestWithParam<LawCase> {};

TEST_P(G711, DecodesEveryCode) {
  const LawCase& c = GetParam();
  std::vector<int64_t> codes, s16, s32;
  std::vector<float> floats;
  // The expectations for all 256 codes: S32 is the level times 65536, float is the level over
  // 32768, and unsigned 16-bit is the level plus 32768.
  for (int i = 0; i < 256; i++) {
    codes.push_back(i);
    s16.push_back(c.reference(i));
    s32.push_back(int64_t(c.reference(i)) * 65536);
    floats.push_back(float(c.reference(i)) / 32768.0f);
  }
  std::vector<uint8_t> in = sample_bytes(codes, c.word, 1);
  EXPECT_EQ(convert(in, c.word, 1, S16LE, 2), sample_bytes(s16, S16LE, 2));
  EXPECT_EQ(convert(in, c.word, 1, LE, 4), sample_bytes(s32, LE, 4));
  EXPECT_EQ(convert(in, c.word, 1, BE, 2), sample_bytes(s16, BE, 2));
  std::vector<uint8_t> f = convert(in, c.word, 1, LE | FL, 4);
  EXPECT_EQ(f, float_bytes(floats, LE | FL));
  std::vector<uint8_t> u16 = convert(in, c.word, 1, LE | US, 2);
  // Unsigned 16-bit output is read little endian from byte pairs.
  for (int i = 0; i < 256; i++) ASSERT_EQ(u16[2 * i] | (u16[2 * i + 1] << 8), c.reference(i) + 32768) << i;
}

TEST_P(G711, EncodesToTheNearestLevel) {
  const LawCase& c = GetParam();
  std::vector<int64_t> all;
  // Every value from -32000 to 32000, 64001 samples in one block.
  for (int x = -32000; x <= 32000; x++) all.push_back(x);
  std::vector<uint8_t> codes = convert(sample_bytes(all, S16LE, 2), S16LE, 2, c.word, 1);
  ASSERT_EQ(codes.size(), all.size());
  for (size_t i = 0; i < all.size(); i++) {
    const int x = int(all[i]), level = c.reference(codes[i]);
    // Each code chosen must decode within the allowed distance of its input.
    ASSERT_LE(abs(level - x), c.half_step(x)) << "x=" << x << " code=" << int(codes[i]);
  }
  // Every level encodes back to its own code (mu-law has two zeros).
  std::vector<int64_t> levels;
  for (int i = 0; i < 256; i++) levels.push_back(c.reference(i));
  std::vector<uint8_t> back = convert(sample_bytes(levels, S16LE, 2), S16LE, 2, c.word, 1);
  for (int i = 0; i < 256; i++) {
    // Code 0x7F inverts to 0x80: step 0, segment 0, magnitude 0 with the sign set. Its level 0 is
    // the same as code 0xFF's and encodes as 0xFF.
    if (c.word == AF_WORD_MU_LAW && i == 0x7F) continue;
    ASSERT_EQ(back[i], i) << "level " << levels[i];
  }
}

TEST_P(G711, FromFloatAndUnsignedAndTheOtherLaw) {
  const LawCase& c = GetParam();
  std::vector<uint8_t> from_float = convert(float_bytes({0.0f, 1.0f, -1.0f, 4.0f}, LE | FL), LE | FL, 4, c.word, 1);
  ASSERT_EQ(from_float.size(), 4u);
  // Float 0.0 lands on mu-law level 0, but on A-law's smallest level, 8, since A-law has no zero.
  EXPECT_EQ(c.reference(from_float[0]), c.word == AF_WORD_MU_LAW ? 0 : 8);
  EXPECT_GT(c.reference(from_float[1]), 31000);
  EXPECT_LT(c.reference(from_float[2]), -31000);
  // 4.0 is clamped to full scale and gives the same code as 1.0.
  EXPECT_EQ(from_float[3], from_float[1]) << "clamped";

  // U8 0x80 is mid-scale 0. 0xC0 is +0x40 << 8 = 16384 and 0x40 is -16384.
  std::vector<uint8_t> from_u8 = convert(sample_bytes({0x80, 0xC0, 0x40}, U8, 1), U8, 1, c.word, 1);
  EXPECT_LE(abs(c.reference(from_u8[0])), 8);
  EXPECT_NEAR(c.reference(from_u8[1]), 16384, c.half_step(16384));
  EXPECT_NEAR(c.reference(from_u8[2]), -16384, c.half_step(16384));

  const int other = c.word == AF_WORD_MU_LAW ? AF_WORD_A_LAW : AF_WORD_MU_LAW;
  int (*other_ref)(int) = c.word == AF_WORD_MU_LAW ? alaw_reference : ulaw_reference;
  std::vector<int64_t> codes;
  for (int i = 0; i < 256; i++) codes.push_back(i);
  std::vector<uint8_t> moved = convert(sample_bytes(codes, c.word, 1), c.word, 1, other, 1);
  for (int i = 0; i < 256; i++) {
    // Each code goes straight from one law to the other. The result is compared with the source
    // level, allowing the larger law's half step plus 64.
    const int x = c.reference(i), y = other_ref(moved[i]);
    // The other law's nearest level, allowing for its coarser top segment.
    ASSERT_LE(abs(x - y), std::max(ulaw_half_step(x), alaw_half_step(x)) + 64) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, G711,
                         ::testing::Values(LawCase{"mulaw", AF_WORD_MU_LAW, ulaw_reference, ulaw_half_step},
                                           LawCase{"alaw", AF_WORD_A_LAW, alaw_reference, alaw_half_step}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatFilter, NegotiationAnswers) {
  OneFilter f("format");
  // The target is S16 at two bytes, so an identical input has nothing to convert and the filter
  // asks to be detached.
  int bps = 2, word = S16LE;
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_BPS, &bps), AF_OK);
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_FMT, &word), AF_OK);
  AudioData same = describe(44100, 2, S16LE, 2);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &same), AF_DETACH) << "not needed";
  AudioData u8 = describe(22050, 1, U8, 1);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &u8), AF_OK);
  EXPECT_EQ(f.af->data->rate, 22050);
  EXPECT_EQ(f.af->data->channels, 1);
  // U8 to S16 doubles the bytes, so one input byte maps to two output bytes: a ratio of 2/1.
  EXPECT_EQ(f.af->length_ratio.n, 2);
  EXPECT_EQ(f.af->length_ratio.d, 1);

  // Refused inputs: the AC3 and MPEG2 words, sizes 5 and 0, float at two bytes and mu-law at two
  // bytes. Refused targets follow, and none of them alters the configured size.
  struct Bad {
    int word, bps;
  } refused_inputs[] = {{AF_WORD_AC3, 2}, {AF_WORD_MPEG2, 1}, {LE, 5}, {LE, 0}, {LE | FL, 2}, {AF_WORD_MU_LAW, 2}};
  for (Bad b : refused_inputs) {
    AudioData in = describe(44100, 2, b.word, b.bps);
    EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &in), AF_ERROR) << b.word << "/" << b.bps;
  }
  int ac3 = AF_WORD_AC3, five = 5, zero = 0;
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_FMT, &ac3), AF_ERROR);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_BPS, &five), AF_ERROR);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_BPS, &zero), AF_ERROR);
  EXPECT_EQ(f.af->data->bytes_per_sample, 2) << "refusals change nothing";
}

TEST(FormatFilter, PartialFrameAtTheEndIsDropped) {
  OneFilter f("format");
  int bps = 4, word = LE;
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_BPS, &bps), AF_OK);
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_FORMAT_FMT, &word), AF_OK);
  AudioData d = describe(44100, 2, U8, 1);
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_OK);
  uint8_t in[5] = {0x80, 0x81, 0x7F, 0xFF, 0x00};  // two stereo frames and half a frame
  d.audio = in;
  d.len = 5;
  AudioData* out = af_play(&f.s, &d);
  ASSERT_NE(out, nullptr);
  // Two stereo U8 frames are 4 samples of 4 output bytes, 16 in all; the fifth byte is dropped.
  // 0x81 becomes (0x81 - 0x80) << 24.
  EXPECT_EQ(out->len, 16);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(out->audio), static_cast<uint8_t*>(out->audio) + 16),
            sample_bytes({0, 0x01000000, -0x01000000, 0x7F000000}, LE, 4));
}

TEST(FormatFilter, Parameters) {
  // Setting syntax: bytes per sample, then an optional type name matched without regard to case
  // (ALAW). Mu-law and A-law force one byte and float forces four, whatever the number says.
  struct Case {
    const char* setting;
    int word, bps;
  } cases[] = {
      {"format=1:unsigned", LE | US, 1}, {"format=4:be", BE, 4},          {"format=2:mulaw", LE | AF_WORD_MU_LAW, 1},
      {"format=2:ALAW", LE | AF_WORD_A_LAW, 1}, {"format=2:float", LE | FL, 4}, {"format=3", LE, 3},
      {"format=2:imaadpcm", 1, 2},
  };
  for (const Case& c : cases) {
    OneFilter f(c.setting);
    ASSERT_NE(f.af, nullptr) << c.setting;
    EXPECT_EQ(f.af->data->format, c.word) << c.setting;
    EXPECT_EQ(f.af->data->bytes_per_sample, c.bps) << c.setting;
  }
  OneFilter ac3("format=4:ac3");
  EXPECT_EQ(ac3.af, nullptr) << "AC3 output refused";
}

// One routing: input and output channel counts, bytes per sample, the setting, and the frames in
// and out.
struct RouteCase {
  const char* name;
  int nin, nout, bps;
  const char* setting;
  std::vector<int> in;   // frames of small sample numbers
  std::vector<int> out;  // expected, 0 = silent
};

class Channels : public ::testing::TestWithParam<RouteCase> {};

// Samples are sample numbers repeated in every byte, so that a sample of
// any size can be recognised whole.
TEST_P(Channels, Routing) {
  const RouteCase& c = GetParam();
  OneFilter f(c.setting);
  ASSERT_NE(f.af, nullptr);
  AudioData d = describe(44100, c.nin, S16LE, c.bps);
  ASSERT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_OK);
  std::vector<uint8_t> in;
  // Sample v fills all bps bytes, e.g. value 2 at three bytes is 02 02 02.
  for (int v : c.in) in.insert(in.end(), c.bps, uint8_t(v));
  d.audio = in.data();
  d.len = int(in.size());
  AudioData* out = af_play(&f.s, &d);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->channels, c.nout);
  std::vector<uint8_t> expected;
  for (int v : c.out) expected.insert(expected.end(), c.bps, uint8_t(v));
  const uint8_t* p = static_cast<const uint8_t*>(out->audio);
  EXPECT_EQ(std::vector<uint8_t>(p, p + out->len), expected);
}

// Settings read as output count, pair count, then from:to pairs, so "2:2:0:1:1:0" sends input 0 to
// output 1 and input 1 to output 0. Without pairs, fewer outputs keep the first channels and extra
// outputs are silent. Mono to six fills only the first two outputs.
INSTANTIATE_TEST_SUITE_P(
    Table, Channels,
    ::testing::Values(RouteCase{"monoToStereo", 1, 2, 2, "channels=2", {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
                      RouteCase{"stereoToMono", 2, 1, 2, "channels=1", {1, 2, 3, 4}, {1, 3}},
                      // A user's routing from more channels to two is kept as it is.
                      RouteCase{"sixToTwoRouted", 6, 2, 2, "channels=2:2:0:0:1:1",
                                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 7, 8}},
                      RouteCase{"sixToOne", 6, 1, 2, "channels=1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 7}},
                      RouteCase{"sixToFour", 6, 4, 2, "channels=4", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                {1, 2, 3, 4, 7, 8, 9, 10}},
                      RouteCase{"twoToFour", 2, 4, 1, "channels=4", {1, 2, 3, 4}, {1, 2, 0, 0, 3, 4, 0, 0}},
                      RouteCase{"monoToSix", 1, 6, 4, "channels=6", {5}, {5, 5, 0, 0, 0, 0}},
                      RouteCase{"threeBytes", 2, 1, 3, "channels=1", {1, 2, 3, 4}, {1, 3}},
                      RouteCase{"eightBytes", 1, 2, 8, "channels=2", {9, 7}, {9, 9, 7, 7}},
                      RouteCase{"userSwap", 2, 2, 2, "channels=2:2:0:1:1:0", {1, 2, 3, 4}, {2, 1, 4, 3}},
                      RouteCase{"userOneSide", 2, 2, 2, "channels=2:1:1:0", {1, 2, 3, 4}, {2, 0, 4, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// More channels than two to stereo, without a routing: each channel's share
// of left and right by the layout of its count (WAVE order), the centre and
// the surrounds at -3 dB, the low-frequency channel left out, all scaled by
// one side's sum so that full scale stays full scale.
TEST(ChannelsFilter, DownmixToStereo) {
  // c is about 0.7071, the -3 dB share.
  const double c = 1 / sqrt(2.0);
  enum Sp { L, R, C, LFE, BL, BR, BC, SL, SR };
  const std::vector<std::vector<Sp>> layouts = {
      {L, R, C}, {L, R, BL, BR}, {L, R, C, BL, BR}, {L, R, C, LFE, BL, BR}, {L, R, C, LFE, BC, SL, SR},
      {L, R, C, LFE, BL, BR, SL, SR}};
  for (const std::vector<Sp>& layout : layouts) {
    const int n = int(layout.size());
    SCOPED_TRACE(std::to_string(n) + " channels");
    // Each speaker's share of the left and the right side.
    std::vector<std::pair<double, double>> share;
    // side sums the left shares. For the six-channel layout that is L 1 + C c + BL c = 1 + 2c,
    // about 2.414. L alone at 20000 then gives 20000 / 2.414, about 8284 on the left.
    double side = 0;
    for (Sp sp : layout) {
      const double l = sp == L ? 1 : sp == C || sp == BC || sp == BL || sp == SL ? c : 0;
      const double r = sp == R ? 1 : sp == C || sp == BC || sp == BR || sp == SR ? c : 0;
      share.emplace_back(l, r);
      side += l;
    }
    OneFilter f("channels=2");
    ASSERT_NE(f.af, nullptr);
    AudioData d = describe(48000, n, S16LE, 2);
    ASSERT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_OK);
    // One frame for each channel alone at 20000 and at -20000, then every
    // channel at full scale, both ways: the mix may not wrap or clip.
    std::vector<int64_t> in;
    for (int sign : {1, -1})
      for (int ch = 0; ch < n; ch++)
        for (int k = 0; k < n; k++) in.push_back(k == ch ? sign * 20000 : 0);
    for (int v : {32767, -32768})
      for (int k = 0; k < n; k++) in.push_back(v);
    std::vector<uint8_t> bytes = le_bytes(in, 2);
    d.audio = bytes.data();
    d.len = int(bytes.size());
    AudioData* out = af_play(&f.s, &d);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->channels, 2);
    const std::vector<int16_t> got = as_s16(out);
    // The output holds 2n single-channel frames plus two full-scale frames, each two samples wide.
    ASSERT_EQ(got.size(), size_t(2 * (2 * n + 2)));
    for (int sign : {1, -1})
      for (int ch = 0; ch < n; ch++) {
        // Positive frames come first and negative frames occupy n to 2n - 1. A stereo frame's left
        // sample sits at twice its frame index.
        const size_t at = size_t(2 * ((sign > 0 ? 0 : n) + ch));
        // The tolerance of about one step covers rounding in the mix.
        EXPECT_NEAR(got[at], sign * 20000 * share[size_t(ch)].first / side, 1.01) << "channel " << ch << " left";
        EXPECT_NEAR(got[at + 1], sign * 20000 * share[size_t(ch)].second / side, 1.01) << "channel " << ch << " right";
      }
    // The full-scale frames are frames 2n and 2n + 1, starting at sample 4n.
    const size_t full = size_t(4 * n);
    EXPECT_GE(got[full], 32760);
    EXPECT_GE(got[full + 1], 32760);
    EXPECT_LE(got[full + 2], -32760);
    EXPECT_LE(got[full + 3], -32760);
  }
}

// The mix is made of 16-bit samples: other inputs ask for a conversion in
// front; a user's routing, another count of output channels or more than
// eight input channels are routed as before.
TEST(ChannelsFilter, DownmixAsksFor16BitAndLeavesOtherCasesAlone) {
  // Every non-S16 six-channel input answers AF_FALSE, with the description rewritten to S16LE at
  // two bytes and the channel count kept.
  for (auto [word, bps] : {std::pair{U8, 1}, {S16LE, 3}, {S16LE, 4}, {FL, 4}, {BE, 2}}) {
    OneFilter f("channels=2");
    AudioData d = describe(48000, 6, word, bps);
    EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_FALSE) << word << " " << bps;
    EXPECT_EQ(d.format, S16LE);
    EXPECT_EQ(d.bytes_per_sample, 2);
    EXPECT_EQ(d.channels, 6);
  }
  // Nine channels: the first two.
  OneFilter nine("channels=2");
  AudioData d9 = describe(48000, 9, S16LE, 2);
  ASSERT_EQ(nine.af->control(nine.af, AF_CONTROL_REINIT, &d9), AF_OK);
  std::vector<uint8_t> bytes = le_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}, 2);
  d9.audio = bytes.data();
  d9.len = int(bytes.size());
  // Nine channels fall back to plain routing, keeping the first two.
  EXPECT_EQ(as_s16(af_play(&nine.s, &d9)), (std::vector<int16_t>{1, 2}));
}

TEST(ChannelsFilter, Answers) {
  OneFilter f("channels=2");
  AudioData stereo = describe(44100, 2, S16LE, 2);
  // Stereo in with two channels wanted: nothing to do, so detach.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &stereo), AF_DETACH);
  int seven = 7, zero = 0, three = 3;
  // Counts of 7 and 0 are refused; 3 is accepted and read back with the GET form.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS, &seven), AF_ERROR);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS, &zero), AF_ERROR);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS, &three), AF_OK);
  int got = 0;
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS | AF_CONTROL_GET, &got), AF_OK);
  EXPECT_EQ(got, 3);

  // A user routing from a channel the input lacks is refused.
  OneFilter bad("channels=2:1:3:0");
  ASSERT_NE(bad.af, nullptr);
  EXPECT_EQ(bad.af->control(bad.af, AF_CONTROL_REINIT, &stereo), AF_ERROR);
  OneFilter many("channels=2:7:0:0");
  EXPECT_EQ(many.af, nullptr) << "more than six pairs";

  // Set one route, then read it back. The -1 placeholders show that from and to were filled in by
  // the GET, with 1 and 0.
  AfChannelsRoute r = {1, 1, 0};
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS_ROUTING, &r), AF_OK);
  AfChannelsRoute back = {1, -1, -1};
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS_ROUTING | AF_CONTROL_GET, &back), AF_OK);
  EXPECT_EQ(back.from, 1);
  EXPECT_EQ(back.to, 0);
  AfChannelsRoute outside = {6, 0, 0};
  // A route whose first field is 6 is refused.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_CHANNELS_ROUTING, &outside), AF_ERROR);
}

// One block through a resampler made for in_rate -> out_rate.
struct Resampler {
  OneFilter f;
  // The target rate is set before REINIT. The Answers test shows that REINIT with no rate set
  // detaches instead.
  Resampler(int in_rate, int out_rate, int channels) : f("resample") {
    EXPECT_EQ(f.af->control(f.af, AF_CONTROL_RESAMPLE_RATE, &out_rate), AF_OK);
    AudioData d = describe(in_rate, channels, S16LE, 2);
    EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &d), AF_OK);
  }
  std::vector<int16_t> run(std::vector<int16_t> samples, int channels) {
    // Only channels and length are given; the rates come from the constructor's REINIT.
    AudioData d = describe(0, channels, S16LE, 2);
    d.audio = samples.data();
    d.len = int(samples.size() * 2);
    AudioData* out = af_play(&f.s, &d);
    EXPECT_NE(out, nullptr);
    return out ? as_s16(out) : std::vector<int16_t>{};
  }
};

// Consecutive values from start, so every output sample names the input sample it came from.
std::vector<int16_t> ramp(int n, int start = 0) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; i++) v[i] = int16_t(start + i);
  return v;
}

TEST(ResampleFilter, HalvingTakesEverySecondSampleAcrossBlocks) {
  Resampler r(44100, 22050, 1);
  std::vector<int16_t> all;
  int start = 0;
  for (int n : {1001, 999, 1, 2, 3, 4096, 7}) {  // odd lengths: the pick moves between blocks
    std::vector<int16_t> out = r.run(ramp(n, start), 1);
    all.insert(all.end(), out.begin(), out.end());
    start += n;
  }
  // 6109 samples in total, halved rounding up to 3055 outputs: 0, 2, 4, and so on, continuing
  // across block borders.
  ASSERT_EQ(int(all.size()), (start + 1) / 2);
  for (size_t i = 0; i < all.size(); i++) ASSERT_EQ(all[i], int16_t(2 * i)) << i;
}

TEST(ResampleFilter, DoublingRepeatsEachSample) {
  Resampler r(22050, 44100, 2);
  std::vector<int16_t> in = {1, -1, 2, -2, 3, -3};
  EXPECT_EQ(r.run(in, 2), (std::vector<int16_t>{1, -1, 1, -1, 2, -2, 2, -2, 3, -3, 3, -3}));
  // With an exact doubling, a second identical block again yields 12 samples.
  EXPECT_EQ(r.run(in, 2).size(), 12u) << "the next block starts afresh";
}

// Blocks whose output is not a whole number of frames: the carried
// position must add up to the exact length over many blocks.
TEST(ResampleFilter, LengthAddsUpOverUnevenBlocks) {
  // The expected length is blocks * block * out_rate / in_rate, e.g. 300 * 4096 * 48000 / 44100,
  // about 1337469.4 frames, and the total must land within one frame of it.
  const struct {
    int in_rate, out_rate, block;
  } cases[] = {{44100, 48000, 4096}, {22050, 44100, 1001}, {48000, 44100, 4096}, {8000, 44100, 333}};
  for (auto c : cases) {
    Resampler r(c.in_rate, c.out_rate, 2);
    long long frames = 0;
    const int blocks = 300;
    for (int b = 0; b < blocks; b++) frames += r.run(std::vector<int16_t>(c.block * 2), 2).size() / 2;
    const double expected = double(blocks) * c.block * c.out_rate / c.in_rate;
    EXPECT_NEAR(double(frames), expected, 1.0) << c.in_rate << " -> " << c.out_rate;
  }
}

TEST(ResampleFilter, SixChannelFramesStayWhole) {
  Resampler r(48000, 24000, 6);
  std::vector<int16_t> in = ramp(24);  // four frames
  // Halving six-channel frames keeps frames 0 and 2 whole: samples 0 to 5 and 12 to 17.
  EXPECT_EQ(r.run(in, 6), (std::vector<int16_t>{0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17}));
}

// Frequency from the zero crossings of a stereo block's left channel.
double tone_frequency(const std::vector<int16_t>& s, int rate) {
  // Counts upward zero crossings on the left channel (even indices) and records the frame numbers
  // of the first and the last.
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 2; i < s.size(); i += 2)
    if (s[i - 2] < 0 && s[i] >= 0) {
      if (first < 0) first = int(i / 2);
      last = int(i / 2);
      crossings++;
    }
  // crossings - 1 full periods span last - first frames. Times the rate this gives Hz, and fewer
  // than two crossings give 0.
  return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0;
}

TEST(ResampleFilter, KeepsA1kHzToneAndTheLength) {
  Resampler r(44100, 48000, 2);
  std::vector<int16_t> out;
  // 20 blocks of 4410 frames are 88200 frames, two seconds at 44100, which should come out as
  // 96000 frames at 48000.
  const int blocks = 20, frames = 4410;  // two seconds
  for (int b = 0; b < blocks; b++) {
    std::vector<int16_t> in(frames * 2);
    for (int i = 0; i < frames; i++) {
      // t is taken from the absolute frame index, so the sine runs on unbroken across blocks.
      const double t = double(b * frames + i) / 44100;
      in[2 * i] = int16_t(lrint(20000 * sin(2 * M_PI * 1000 * t)));
      in[2 * i + 1] = int16_t(lrint(-10000 * sin(2 * M_PI * 1000 * t)));
    }
    std::vector<int16_t> o = r.run(in, 2);
    out.insert(out.end(), o.begin(), o.end());
  }
  EXPECT_NEAR(double(out.size() / 2), 96000.0, 2.0);
  EXPECT_NEAR(tone_frequency(out, 48000), 1000.0, 1.0);
  // The right channel is -1/2 of the left at the input; this must still hold after resampling.
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_NEAR(out[i + 1], -out[i] / 2, 1) << "channels stay paired";
}

TEST(ResampleFilter, StepIsTheRateRatioIn32Point32RoundedUp) {
  // The step is the input rate over the output rate, with the integer part in the high 32 bits and
  // the fraction in the low 32, rounded up. 44100 / 22050 = 2 prints as 2 in the high half and 1
  // in the low, and 0.5 prints as 0x80000001.
  const struct {
    int in_rate, out_rate;
    const char* step;
  } cases[] = {{44100, 22050, "0x0000000200000001"}, {22050, 44100, "0x0000000080000001"},
               {44100, 48000, "0x00000000EB333334"}};
  // DBG2 makes the resampler log its step on stdout. FATAL afterwards quiets messages for the
  // other tests.
  ql_msg_set_level(MSGL_DBG2);
  for (auto c : cases) {
    // CaptureStdout comes from gtest's internal namespace.
    testing::internal::CaptureStdout();
    Resampler r(c.in_rate, c.out_rate, 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string("[resample] Linear interpolation step: ") + c.step + "."), std::string::npos)
        << log;
  }
  ql_msg_set_level(MSGL_FATAL);
}

TEST(ResampleFilter, Answers) {
  OneFilter f("resample");
  int low = 7999, high = 192001, ok = 8000;
  // Rates from 8000 to 192000 are accepted; one below and one above are refused.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_RESAMPLE_RATE, &low), AF_ERROR);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_RESAMPLE_RATE, &high), AF_ERROR);
  AudioData any = describe(44100, 2, S16LE, 2);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &any), AF_DETACH) << "no rate set yet";
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_RESAMPLE_RATE, &ok), AF_OK);
  AudioData same = describe(8000, 2, S16LE, 2);
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &same), AF_DETACH);
  // 8-bit input: a different input is needed, offered back as S16.
  AudioData u8 = describe(22050, 1, U8, 1);
  // U8 input answers AF_FALSE and gets the description rewritten to S16LE at two bytes. The ratio
  // is then the target rate over the offered rate, 8000/22050.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &u8), AF_FALSE);
  EXPECT_EQ(u8.format, S16LE);
  EXPECT_EQ(u8.bytes_per_sample, 2);
  EXPECT_EQ(f.af->data->channels, 1);
  EXPECT_EQ(f.af->length_ratio.n, 8000);
  EXPECT_EQ(f.af->length_ratio.d, 22050);
  AudioData no_rate = describe(0, 1, S16LE, 2);
  // An input with rate 0 is refused.
  EXPECT_EQ(f.af->control(f.af, AF_CONTROL_REINIT, &no_rate), AF_ERROR);
}

}  // namespace

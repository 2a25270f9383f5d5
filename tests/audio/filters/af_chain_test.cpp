// The chain machinery: which filters negotiation inserts and what comes
// out, removal, the length arithmetic and the format codes.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "audio/filters/af.h"
#include "audio/afmt.h"
#include "tests/audio/filters/af_test_util.h"

namespace {

// Word codes for the formats used below, each an endianness flag joined with a sample-type flag.
// Every device in this file takes S16LE with two bytes per sample.
const int S16LE = AF_WORD_LE | AF_WORD_SI, S16BE = AF_WORD_BE | AF_WORD_SI, U8 = AF_WORD_LE | AF_WORD_US,
          FLT = AF_WORD_LE | AF_WORD_F;

// One negotiation: the decoder's input description, the device's rate and channel count, the
// af_init mode, and the comma-separated filter names that the built chain must show in order.
struct NegotiationCase {
  const char* name;
  AudioData in;
  int out_rate, out_channels;
  int mode;
  const char* filters;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The device takes signed 16-bit little endian only.
TEST_P(Negotiation, InsertsFiltersAndMeetsTheDevice) {
  const NegotiationCase c = GetParam();
  // Only rate and channels vary on the device side; the format is always S16LE at two bytes, so
  // any other input word needs a format filter somewhere in the chain.
  Chain chain(c.in, describe(c.out_rate, c.out_channels, S16LE, 2), c.mode);
  // A second argument of 1 asks for the pass that inserts conversions;
  // FirstPassReportsWhatTheChainDeliversOnItsOwn shows that 0 leaves them out.
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  EXPECT_EQ(chain_names(&chain.s), c.filters);
  // The last filter's output description is what the device receives, so it must equal the
  // device's wishes field by field.
  const AudioData* last = chain.s.last->data;
  EXPECT_EQ(last->rate, c.out_rate);
  EXPECT_EQ(last->channels, c.out_channels);
  EXPECT_EQ(last->format, S16LE);
  EXPECT_EQ(last->bytes_per_sample, 2);

  // One second of input comes out as about one second of device frames.
  const int in_frame = c.in.channels * c.in.bytes_per_sample;
  // The silence byte per input: mu-law uses code 0xFF, which ulaw_reference in the convert tests
  // traces to level 0 (inverted to 0, segment 0, step 0). Unsigned words sit at mid-scale 0x80.
  // Signed words and float use zero bytes.
  const uint8_t silence = c.in.format == AF_WORD_MU_LAW ? 0xFF : c.in.format & AF_WORD_US ? 0x80 : 0;
  // One second of input is rate times frame size, e.g. 44100 * 2 * 2 = 176400 bytes for stereo
  // S16.
  std::vector<uint8_t> block(size_t(c.in.rate) * in_frame, silence);
  AudioData data = c.in;
  data.audio = block.data();
  data.len = int(block.size());
  AudioData* out = af_play(&chain.s, &data);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->channels, c.out_channels);
  EXPECT_EQ(out->rate, c.out_rate);
  // Output frames are bytes over 2 * channels. A slack of one frame allows for the resampler's
  // rounding.
  EXPECT_NEAR(out->len / (2 * c.out_channels), c.out_rate, 1);
  // Silence stays silence through every conversion.
  for (int16_t v : as_s16(out)) ASSERT_EQ(v, 0);
}

// Eight kHz mono mu-law at one byte per sample, the lowest rate in the table.
const AudioData mu_law = describe(8000, 1, AF_WORD_MU_LAW, 1);

// The expected strings show where each conversion sits around the head dummy. With mode 0, format
// and resample go in front of dummy when the rate changes, and format goes behind it when only the
// word differs. Channels always comes after dummy. AF_INIT_SLOW puts the resampler first
// (rateOnly), and AF_INIT_FAST puts it after dummy (rateFast, u8MonoFast).
INSTANTIATE_TEST_SUITE_P(
    Decoders, Negotiation,
    ::testing::Values(
        NegotiationCase{"same", describe(44100, 2, S16LE, 2), 44100, 2, 0, "dummy"},
        NegotiationCase{"rateOnly", describe(44100, 2, S16LE, 2), 22050, 2, AF_INIT_SLOW, "resample,dummy"},
        NegotiationCase{"monoToStereo", describe(44100, 1, S16LE, 2), 44100, 2, 0, "dummy,channels"},
        NegotiationCase{"u8", describe(44100, 2, U8, 1), 44100, 2, 0, "dummy,format"},
        NegotiationCase{"float", describe(48000, 2, FLT, 4), 48000, 2, 0, "dummy,format"},
        NegotiationCase{"s24", describe(48000, 2, S16LE, 3), 48000, 2, 0, "dummy,format"},
        NegotiationCase{"u8MonoSlow", describe(22050, 1, U8, 1), 44100, 2, 0, "format,resample,dummy,channels"},
        NegotiationCase{"s16beRate", describe(48000, 2, S16BE, 2), 44100, 2, 0, "format,resample,dummy"},
        NegotiationCase{"muLaw", mu_law, 44100, 2, 0, "format,resample,dummy,channels"},
        NegotiationCase{"sixToTwo", describe(48000, 6, S16LE, 2), 44100, 2, 0, "resample,dummy,channels"},
        // The stereo downmix mixes 16-bit samples: a conversion comes first.
        NegotiationCase{"sixS24ToTwo", describe(48000, 6, S16LE, 3), 48000, 2, 0, "dummy,format,channels"},
        NegotiationCase{"fourU8ToTwo", describe(22050, 4, U8, 1), 22050, 2, 0, "dummy,format,channels"},
        NegotiationCase{"eightFloatToTwo", describe(48000, 8, FLT, 4), 48000, 2, 0, "dummy,format,channels"},
        NegotiationCase{"threeU8RateToTwo", describe(22050, 3, U8, 1), 44100, 2, 0, "format,resample,dummy,channels"},
        NegotiationCase{"rateFast", describe(44100, 2, S16LE, 2), 22050, 2, AF_INIT_FAST, "dummy,resample"},
        NegotiationCase{"u8MonoFast", describe(22050, 1, U8, 1), 48000, 2, AF_INIT_FAST,
                        "dummy,format,resample,channels"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pass 0 builds nothing but the head dummy. It overwrites chain.s.output with what that chain
// delivers: the input's own 22050 Hz, one channel and the U8 code.
TEST(Chain, FirstPassReportsWhatTheChainDeliversOnItsOwn) {
  Chain chain(describe(22050, 1, U8, 1), describe(44100, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 0), 0);
  EXPECT_EQ(chain_names(&chain.s), "dummy");
  EXPECT_EQ(chain.s.output.rate, 22050);
  EXPECT_EQ(chain.s.output.channels, 1);
  EXPECT_EQ(af_format_encode(&chain.s.output), AF_FORMAT_U8);
  // The second pass on the same chain, with the device's wishes filled in
  // again, builds the conversions.
  chain.s.output = describe(44100, 2, S16LE, 2);
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  EXPECT_EQ(chain_names(&chain.s), "format,resample,dummy,channels");
}

TEST(Chain, AppendedFormatFilterDeliversS16) {
  Chain chain(describe(44100, 2, U8, 1), describe(44100, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  AudioFilter* format = af_get(&chain.s, "format");
  ASSERT_NE(format, nullptr);
  // In a same-rate U8 chain the format filter is appended at the end, so its output description is
  // what the device gets.
  EXPECT_EQ(format, chain.s.last);
  EXPECT_EQ(af_format_encode(format->data), AF_FORMAT_S16_LE);
}

TEST(Chain, ForceModeInsertsNothing) {
  // AF_INIT_FORCE inserts no conversion even though rate, channels and word all differ from the
  // device.
  Chain chain(describe(22050, 1, U8, 1), describe(44100, 2, S16LE, 2), AF_INIT_FORCE);
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  EXPECT_EQ(chain_names(&chain.s), "dummy");
}

TEST(Chain, UnreachableDeviceFails) {
  // Below the resampler's 8 kHz and above the channel filter's six channels.
  Chain low(describe(44100, 2, S16LE, 2), describe(4000, 2, S16LE, 2));
  EXPECT_EQ(af_init(&low.s, 1), -1);
  Chain wide(describe(44100, 2, S16LE, 2), describe(44100, 8, S16LE, 2));
  EXPECT_EQ(af_init(&wide.s, 1), -1);
  // A null chain is refused with -1 rather than dereferenced.
  EXPECT_EQ(af_init(nullptr, 1), -1);
}

TEST(Chain, FilterAskingForRemovalIsRemoved) {
  // "format=2" on signed 16-bit input is not needed and asks to go; the
  // channels filter behind it, now the first, must still be negotiated.
  char f1[] = "format=2", f2[] = "channels=2";
  char* list[] = {f1, f2, nullptr};
  // The list ends at nullptr. The settings are char arrays, not literals, because af_append writes
  // into its argument (CreationAndRemoval shows the '=' overwritten).
  Chain chain(describe(44100, 1, S16LE, 2), describe(44100, 2, S16LE, 2), 0, list);
  // Pass 0 is enough: format detaches itself and channels, now the head, is negotiated in its
  // place.
  ASSERT_EQ(af_init(&chain.s, 0), 0);
  EXPECT_EQ(chain_names(&chain.s), "channels");
  EXPECT_EQ(chain.s.output.channels, 2);
  int16_t in[3] = {100, -200, 300};
  AudioData data = describe(44100, 1, S16LE, 2);
  data.audio = in;
  data.len = sizeof in;
  AudioData* out = af_play(&chain.s, &data);
  ASSERT_NE(out, nullptr);
  // Mono to stereo copies each sample to both sides, so each input value appears twice in a row.
  EXPECT_EQ(as_s16(out), (std::vector<int16_t>{100, 100, -200, -200, 300, 300}));

  // The only filter removed: a dummy takes its place.
  char f3[] = "format=2";
  char* only[] = {f3, nullptr};
  Chain single(describe(44100, 2, S16LE, 2), describe(44100, 2, S16LE, 2), 0, only);
  ASSERT_EQ(af_init(&single.s, 1), 0);
  EXPECT_EQ(chain_names(&single.s), "dummy");
}

TEST(Chain, CreationAndRemoval) {
  // A value-initialised chain with no filters; filters are added by hand instead of through
  // af_init.
  FilterChain s{};
  char unknown[] = "nosuch";
  EXPECT_EQ(af_create(&s, unknown), nullptr);
  char v1[] = "volume", v2[] = "volume", d1[] = "delay", d2[] = "delay";
  // Appending after nullptr to an empty chain makes vol both first and last.
  AudioFilter* vol = af_append(&s, nullptr, v1);
  ASSERT_NE(vol, nullptr);
  // volume carries AF_FLAGS_NOT_REENTRANT (see the FilterList test), so a second one is refused.
  // delay lacks the flag and may appear twice.
  EXPECT_EQ(af_append(&s, s.last, v2), nullptr) << "one volume per chain";
  ASSERT_NE(af_append(&s, s.last, d1), nullptr);
  ASSERT_NE(af_prepend(&s, s.first, d2), nullptr) << "delay may repeat";
  EXPECT_EQ(chain_names(&s), "delay,volume,delay");
  EXPECT_EQ(af_get(&s, "volume"), vol);
  EXPECT_EQ(af_get(&s, "format"), nullptr);

  char setting[] = "resample=22050";
  // Inserting after vol rather than at the end puts resample between volume and the trailing
  // delay.
  AudioFilter* rs = af_append(&s, vol, setting);
  ASSERT_NE(rs, nullptr);
  EXPECT_STREQ(setting, "resample") << "the '=' becomes a terminator";
  // The rate is parsed from the text after the '=' and lands in the new filter's output
  // description.
  EXPECT_EQ(rs->data->rate, 22050);
  EXPECT_EQ(chain_names(&s), "delay,volume,resample,delay");

  // Removing both ends must relink the survivors: the new first has no prev, the new last has no
  // next, and they point at each other.
  af_remove(&s, s.first);
  af_remove(&s, s.last);
  EXPECT_EQ(chain_names(&s), "volume,resample");
  EXPECT_EQ(s.first->prev, nullptr);
  EXPECT_EQ(s.last->next, nullptr);
  EXPECT_EQ(s.last->prev, s.first);
  // af_uninit releases every filter and leaves first and last null.
  af_uninit(&s);
  EXPECT_EQ(s.first, nullptr);
  EXPECT_EQ(s.last, nullptr);

  char bad[] = "resample=1000";  // rate refused: creation fails
  EXPECT_EQ(af_create(&s, bad), nullptr);
}

TEST(Chain, ReinitOfNothingIsAnError) {
  FilterChain s{};
  // Reinitialising a null filter on an empty chain answers AF_ERROR.
  EXPECT_EQ(af_reinit(&s, nullptr), AF_ERROR);
}

TEST(Chain, DelaysAddUp) {
  Chain chain(describe(44100, 1, S16LE, 2), describe(48000, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  double expected = 0;
  int i = 1;
  // Filters are numbered from 1 and given 0.25 * i seconds. With four filters the sum is 0.25 +
  // 0.5 + 0.75 + 1.0 = 2.5, and expected follows however many filters the chain built.
  for (AudioFilter* af = chain.s.first; af; af = af->next, i++) {
    af->delay = 0.25 * i;
    expected += 0.25 * i;
  }
  // af_calc_delay must equal the plain sum of the per-filter delays.
  EXPECT_DOUBLE_EQ(af_calc_delay(&chain.s), expected);
}

TEST(FilterList, NamesOrderAndOnePerChainFlags) {
  struct Entry {
    const char* name;
    const char* info;
    int one;
  };
  // filter_list's exact order. one is 1 where AF_FLAGS_NOT_REENTRANT is set.
  const Entry expected[] = {
      {"dummy", "dummy", 0},
      {"delay", "Delay audio filter", 0},
      {"channels", "Insert or remove channels", 0},
      {"format", "Sample format conversion", 0},
      {"resample", "Sample frequency conversion", 0},
      {"volume", "Volume control audio filter", 1},
      {"equalizer", "Equalizer audio filter", 1},
      {"gate", "Noise gate audio filter", 1},
      {"comp", "Compressor/expander audio filter", 1},
      {"pan", "Panning audio filter", 1},
      {"surround", "Surround decoder filter", 1},
      {"sub", "Audio filter for adding a sub-base channel", 1},
      {"export", "Sound export filter", 0},
      {"volnorm", "Volume normalizer filter", 1},
      {"extrastereo", "Extra stereo", 1},
      {"sweep", "sine sweep", 0},
      {"hrtf", "HRTF Headphone", 0},
  };
  int n = 0;
  for (const AfInfo* const* f = filter_list; *f; ++f, ++n) {
    // Stops before expected[] would be read past its 17 entries if the list held more.
    ASSERT_LT(n, 17);
    EXPECT_STREQ((*f)->name, expected[n].name);
    EXPECT_STREQ((*f)->info, expected[n].info);
    EXPECT_EQ((*f)->flags & AF_FLAGS_NOT_REENTRANT, expected[n].one) << (*f)->name;
    EXPECT_STREQ((*f)->comment, "");
    // af_find by name returns the very entry of filter_list.
    EXPECT_EQ(af_find((*f)->name), *f);
  }
  EXPECT_EQ(n, 17);
  EXPECT_EQ(af_find("nosuch"), nullptr);
}

TEST(FilterList, EveryFilterAnswersTheCommonCommands) {
  for (const AfInfo* const* f = filter_list; *f; ++f) {
    const std::string name = (*f)->name;
    const bool conversion = name == "format" || name == "channels" || name == "resample";
    FilterChain s{};
    char setting[32];
    // af_append takes a writable string, so the name is copied into a local buffer.
    snprintf(setting, sizeof setting, "%s", (*f)->name);
    AudioFilter* af = af_append(&s, nullptr, setting);
    ASSERT_NE(af, nullptr) << (*f)->name;
    // A freshly created filter starts with a length ratio of 1/1.
    EXPECT_EQ(af->length_ratio.n, 1);
    EXPECT_EQ(af->length_ratio.d, 1);
    // Command values that no filter handles must answer AF_UNKNOWN, not success or error.
    EXPECT_EQ(af->control(af, 0x7FFF0000, nullptr), AF_UNKNOWN) << (*f)->name;
    EXPECT_EQ(af->control(af, AF_CONTROL_RESAMPLE_RATE + 0x10000000, nullptr), AF_UNKNOWN) << (*f)->name;
    // AF_CONTROL_CONFIG with the chain's config: any answer from AF_UNKNOWN upward is accepted.
    EXPECT_EQ(af->control(af, AF_CONTROL_CONFIG, &s.config) >= AF_UNKNOWN, true) << name;
    if (!conversion) {
      // The effects pass the audio on as it is offered.
      AudioData in = describe(44100, 2, S16LE, 2);
      EXPECT_EQ(af->control(af, AF_CONTROL_REINIT, &in), AF_OK) << name;
      EXPECT_EQ(af->data->rate, 44100);
      int16_t samples[4] = {1, 2, 3, 4};
      in.audio = samples;
      in.len = sizeof samples;
      AudioData* out = af->play(af, &in);
      ASSERT_NE(out, nullptr);
      // Eight bytes in, eight bytes out: two stereo S16 frames, unchanged.
      EXPECT_EQ(out->len, 8);
      EXPECT_EQ(memcmp(out->audio, samples, 8), 0) << name;
    }
    // Each filter gets its own chain, released here before the next filter.
    af_uninit(&s);
  }
}

TEST(LengthArithmetic, InsizeForAOneToOneChain) {
  Chain chain(describe(44100, 2, S16LE, 2), describe(44100, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  // The first estimate, 4092, is one frame short and is raised.
  EXPECT_EQ(af_calc_insize_constrained(&chain.s, 4096, 1 << 20, 1 << 20), 4096);
  // The input cap wins when it is smaller. 1000 is already a whole number of 4-byte frames, so it
  // comes back as is.
  EXPECT_EQ(af_calc_insize_constrained(&chain.s, 4096, 1 << 20, 1000), 1000);
  // The output bound keeps one frame of headroom.
  const int bounded = af_calc_insize_constrained(&chain.s, 4096, 2000, 1 << 20);
  EXPECT_LE(bounded, 2000);
  EXPECT_GE(bounded, 1996);
  // A cap of 3 bytes cannot hold one 4-byte frame, so the call fails with -1.
  EXPECT_EQ(af_calc_insize_constrained(&chain.s, 4096, 1 << 20, 3), -1);
  // Each estimate is off by one frame: af_outputlen gives 4096 + 4 and af_inputlen gives 4096 - 4.
  // These are the first estimates that af_calc_insize_constrained corrects.
  EXPECT_EQ(af_outputlen(&chain.s, 4096), 4100);
  EXPECT_EQ(af_inputlen(&chain.s, 4096), 4092);
}

// The decoder framework asks for input whose filtered output lies between
// min and max; running that much through the chain must honour both.
TEST(LengthArithmetic, InsizeThroughAConvertingChainMeetsTheBounds) {
  // 22050 mono U8 to 44100 stereo S16: each input byte becomes 2 * 2 * 2 = 8 output bytes.
  Chain chain(describe(22050, 1, U8, 1), describe(44100, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  ASSERT_EQ(chain_names(&chain.s), "format,resample,dummy,channels");
  // 0x80 is U8 silence. 100000 bytes exceeds max_in, so the block always covers the input asked
  // for.
  std::vector<uint8_t> block(100000, 0x80);
  for (int len : {4, 64, 1000, 4096, 4097, 8192, 30000, 65536}) {
    // max_out leaves 65536 bytes above the asked length; max_in stays below the block size.
    const int max_out = len + 65536, max_in = 90000;
    int in = af_calc_insize_constrained(&chain.s, len, max_out, max_in);
    ASSERT_GT(in, 0) << len;
    EXPECT_LE(in, max_in);
    AudioData data = describe(22050, 1, U8, 1);
    data.audio = block.data();
    data.len = in;
    AudioData* out = af_play(&chain.s, &data);
    ASSERT_NE(out, nullptr);
    // The output must reach the asked length without passing the upper bound.
    EXPECT_GE(out->len, len) << "asked for at least " << len;
    EXPECT_LE(out->len, max_out);
  }
}

// The audio thread tops its buffer up with requests whose room is exactly
// what it asks for, a few bytes at times. Whenever one output frame fits,
// the answer is an input whose output fits the room; when the chain has no
// resampler, that output is exactly what was asked. A chain that steps the
// rate up makes several frames of one input frame: the decoder framework's
// output buffer keeps room for them (one more than the step, rounded up).
TEST(LengthArithmetic, TightRequestsThroughEveryKindOfChain) {
  const struct {
    const char* what;
    AudioData in;
    int out_rate, out_channels;
  } cases[] = {
      {"u8 mono", describe(22050, 1, U8, 1), 22050, 1},
      {"u8 stereo", describe(44100, 2, U8, 1), 44100, 2},
      {"s24 stereo", describe(48000, 2, S16LE, 3), 48000, 2},
      {"s32 stereo", describe(48000, 2, S16LE, 4), 48000, 2},
      {"float stereo", describe(44100, 2, FLT, 4), 44100, 2},
      {"5.1", describe(48000, 6, S16LE, 2), 48000, 2},
      {"mono to stereo", describe(22050, 1, S16LE, 2), 22050, 2},
      {"96000 to 48000", describe(96000, 2, S16LE, 2), 48000, 2},
      {"11025 u8 to 48000 stereo", describe(11025, 1, U8, 1), 48000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chain chain(c.in, describe(c.out_rate, c.out_channels, S16LE, 2));
    ASSERT_EQ(af_init(&chain.s, 1), 0);
    const bool resampled = c.in.rate != c.out_rate;
    const int in_frame = c.in.channels * c.in.bytes_per_sample, out_frame = c.out_channels * 2;
    std::vector<uint8_t> block(1 << 20, 0);
    // The headroom is one more than the rate step, rounded up, in output frames. For 11025 to
    // 48000 stereo: (48000 + 11024) / 11025 = 5, plus 1 is 6, times 4 bytes is 24. Chains that do
    // not raise the rate get none.
    const int headroom = c.out_rate > c.in.rate ? ((c.out_rate + c.in.rate - 1) / c.in.rate + 1) * out_frame : 0;
    for (int frames = 1; frames <= 300; frames++) {
      const int len = frames * out_frame;
      // max_in is far above anything asked, so only the output bound constrains the answer.
      const int in = af_calc_insize_constrained(&chain.s, len, len + headroom, 1 << 20);
      if (in <= 0) {
        ADD_FAILURE() << "no input for " << len << " bytes";
        break;
      }
      // The answer is always whole input frames, e.g. a multiple of 3 for U8 with three channels.
      ASSERT_EQ(in % in_frame, 0);
      AudioData data = c.in;
      data.audio = block.data();
      data.len = in;
      AudioData* out = af_play(&chain.s, &data);
      ASSERT_NE(out, nullptr);
      EXPECT_LE(out->len, len + headroom) << len << " bytes asked";
      // Without a resampler every filter's length ratio is exact, so the output equals the request
      // to the byte.
      if (!resampled) {
        EXPECT_EQ(out->len, len);
      }
    }
    // Not even one output frame of room: nothing fits.
    EXPECT_EQ(af_calc_insize_constrained(&chain.s, out_frame - 1, out_frame - 1, 1 << 20), -1);
  }
}

TEST(LengthArithmetic, EmptyRatioOrFrameIsRefused) {
  Chain chain(describe(44100, 2, S16LE, 2), describe(44100, 2, S16LE, 2));
  ASSERT_EQ(af_init(&chain.s, 1), 0);
  // A zero numerator means the chain outputs nothing for any input, so no input size can be found.
  chain.s.first->length_ratio = {0, 1};
  EXPECT_EQ(af_calc_insize_constrained(&chain.s, 4096, 1 << 20, 1 << 20), -1);
  chain.s.first->length_ratio = {1, 1};
  // Zero channels make the input frame zero bytes, which is refused too.
  chain.s.input.channels = 0;
  EXPECT_EQ(af_calc_insize_constrained(&chain.s, 4096, 1 << 20, 1 << 20), -1);
}

TEST(LengthArithmetic, LocalBufferSizes) {
  AudioData d = describe(44100, 2, S16LE, 2);
  d.len = 4096;
  // 4096 bytes is 1024 frames of 4; ratio 1/1 gives 1024 frames plus one spare frame, 4100 bytes.
  // Ratio 2/1 gives 2048 + 1 frames, 8196 bytes.
  EXPECT_EQ(af_lencalc(AfFrac{1, 1}, &d), 4100);
  EXPECT_EQ(af_lencalc(AfFrac{2, 1}, &d), 8196);
  // Frames are scaled with integer division: 1024 * 48000 / 44100 = 1114, so 4456 + 4 = 4460
  // bytes.
  EXPECT_EQ(af_lencalc(AfFrac{48000, 44100}, &d), 4 * (48000 * 1024 / 44100) + 4);
  d.len = 4095;  // a partial frame is not counted
  // 4095 bytes holds 1023 whole frames, so 4092 + 4 = 4096.
  EXPECT_EQ(af_lencalc(AfFrac{1, 1}, &d), 4096);
}

struct CodeCase {
  int code, word, bps;  // bps: what af_format_encode needs to find the code back (0: not unique)
};

TEST(FormatCodes, DecodeAndEncodeBothWays) {
  // Each code is decoded to its word. Those with a bps are encoded back from a description
  // carrying that word and size.
  const CodeCase cases[] = {
      {AF_FORMAT_MU_LAW, 0x08, 1},   {AF_FORMAT_A_LAW, 0x10, 1},    {AF_FORMAT_IMA_ADPCM, 0x01, 0},
      {AF_FORMAT_U8, 0x03, 1},       {AF_FORMAT_S16_LE, 0x01, 2},   {AF_FORMAT_S16_BE, 0x00, 2},
      {AF_FORMAT_S8, 0x01, 1},       {AF_FORMAT_U16_LE, 0x03, 2},   {AF_FORMAT_U16_BE, 0x02, 2},
      {AF_FORMAT_MPEG2, 0x18, 1},    {AF_FORMAT_AC3, 0x20, 1},      {AF_FORMAT_S24_LE, 0x01, 3},
      {AF_FORMAT_S24_BE, 0x00, 3},   {AF_FORMAT_U24_LE, 0x03, 3},   {AF_FORMAT_U24_BE, 0x02, 3},
      {AF_FORMAT_S32_LE, 0x01, 4},   {AF_FORMAT_S32_BE, 0x00, 4},   {AF_FORMAT_U32_LE, 0x03, 4},
      {AF_FORMAT_U32_BE, 0x02, 4},   {AF_FORMAT_FLOAT, 0x05, 4},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(af_format_decode(c.code), c.word) << std::hex << c.code;
    if (!c.bps) continue;
    AudioData d = describe(44100, 2, c.word, c.bps);
    EXPECT_EQ(af_format_encode(&d), c.code) << std::hex << c.code;
  }
  // Words without an output code travel wrapped and come back unchanged.
  AudioData odd = describe(44100, 2, AF_WORD_LE, 5);
  const int wrapped = af_format_encode(&odd);
  // Encoding a word without an output code sets all of those high bits; decoding strips them and
  // returns the word untouched.
  EXPECT_EQ(wrapped & 0x70000000, 0x70000000);
  EXPECT_EQ(af_format_decode(wrapped), AF_WORD_LE);
  AudioData special = describe(44100, 2, 0x28, 2);
  EXPECT_EQ(af_format_decode(af_format_encode(&special)), 0x28);
  // Codes outside the table decode to -1.
  EXPECT_EQ(af_format_decode(0x80000), -1);
  EXPECT_EQ(af_format_decode(0), -1);
}

TEST(FormatCodes, Names) {
  // fmt2str writes the endianness and then the type, each followed by a space. A word naming no
  // type yields the endianness alone.
  const struct {
    int word;
    const char* text;
  } cases[] = {
      {0x01, "little endian signed int "}, {0x02, "big endian unsigned int "}, {0x05, "little endian float "},
      {0x08, "big endian mu law "},        {0x11, "little endian A law "},     {0x18, "big endian MPEG 2 "},
      {0x20, "big endian AC3 "},           {0x38, "big endian "},
  };
  for (const auto& c : cases) {
    char buf[64];
    EXPECT_STREQ(fmt2str(c.word, buf, sizeof buf), c.text);
  }
  char tiny[8];
  // An 8-byte buffer holds 7 characters plus the terminator, and "little " is exactly 7.
  EXPECT_STREQ(fmt2str(0x01, tiny, sizeof tiny), "little ") << "cut to the buffer";
}

TEST(Tools, DecibelsMillisecondsAndOutputCheck) {
  float in[4] = {-300, 0, 20, 60}, out[4];
  // Arguments: count, input, output, factor 20, floor -100 dB, ceiling 40 dB. -300 lies below the
  // floor and gives 0. 0 dB gives 1, 20 dB gives 10^(20/20) = 10, and 60 is clamped to 40, giving
  // 100.
  EXPECT_EQ(af_from_dB(4, in, out, 20, -100, 40), AF_OK);
  EXPECT_FLOAT_EQ(out[0], 0);
  EXPECT_FLOAT_EQ(out[1], 1);
  EXPECT_FLOAT_EQ(out[2], 10);
  EXPECT_FLOAT_EQ(out[3], 100) << "clamped to 40 dB";
  float lin[2] = {0, 100}, db[2];
  // With factor 10, 100 gives 10 * log10(100) = 20, and a linear 0 comes out as -200.
  EXPECT_EQ(af_to_dB(2, lin, db, 10), AF_OK);
  EXPECT_FLOAT_EQ(db[0], -200);
  EXPECT_FLOAT_EQ(db[1], 20);
  float ms[2] = {10, 5000};
  int samples[2];
  // 10 ms * 44100 / 1000 = 441 samples. 5000 ms is clamped to the 1000 ms ceiling, giving 44100.
  EXPECT_EQ(af_from_ms(2, ms, samples, 44100, 0, 1000), AF_OK);
  EXPECT_EQ(samples[0], 441);
  EXPECT_EQ(samples[1], 44100);
  int back_in[1] = {22050};
  float back[1];
  EXPECT_EQ(af_to_ms(1, back_in, back, 44100), AF_OK);
  // 22050 / 44100 * 1000 = 500 ms. A rate of 0 is refused.
  EXPECT_FLOAT_EQ(back[0], 500);
  EXPECT_EQ(af_to_ms(1, back_in, back, 0), AF_ERROR);
  // A null input or output array answers AF_ERROR for each helper.
  EXPECT_EQ(af_from_dB(1, nullptr, out, 20, 0, 1), AF_ERROR);
  EXPECT_EQ(af_to_dB(1, in, nullptr, 20), AF_ERROR);
  EXPECT_EQ(af_from_ms(1, nullptr, samples, 1, 0, 1), AF_ERROR);

  // Only data is set, which is all af_test_output reads here.
  AudioFilter af{};
  AudioData mine = describe(44100, 2, S16LE, 2);
  af.data = &mine;
  AudioData same = mine, other = describe(22050, 1, U8, 1);
  EXPECT_EQ(af_test_output(&af, &same), AF_OK);
  // On a mismatch af_test_output answers AF_FALSE and rewrites the offered description with the
  // filter's own rate and format.
  EXPECT_EQ(af_test_output(&af, &other), AF_FALSE);
  EXPECT_EQ(other.rate, 44100);
  EXPECT_EQ(other.format, S16LE);
}

}  // namespace

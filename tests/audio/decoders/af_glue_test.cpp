// The decoder framework's glue: the chain between a stream header and the
// sound output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "audio/afmt.h"
#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "demux/stheader.h"
#include "tests/audio/filters/af_test_util.h"

namespace {

// Owns whatever preinit and init leave in the AudioHeader, so each test's chain and output buffer
// are freed even when an assertion returns early. The chain is uninitialised before its memory is
// freed.
struct Header {
  AudioHeader sh{};
  ~Header() {
    if (sh.filter_chain) {
      af_uninit(sh.filter_chain);
      free(sh.filter_chain);
    }
    free(sh.out_buffer);
  }
};

// Preinit writes the chain's own output (22050 Hz mono U8) back over the 44100 stereo S16 it was
// given. A later init with the device's values builds on that same chain object, adding conversion
// filters around it.
TEST(FilterGlue, PreinitReportsTheChainsOwnOutputThenInitMeetsTheDevice) {
  Header h;
  int rate = 44100, channels = 2, format = AF_FORMAT_S16_LE;
  ASSERT_EQ(preinit_audio_filters(&h.sh, 22050, 1, AF_FORMAT_U8, 1, &rate, &channels, &format, 2), 1);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(format, AF_FORMAT_U8);
  ASSERT_NE(h.sh.filter_chain, nullptr);
  FilterChain* first = h.sh.filter_chain;

  ASSERT_EQ(init_audio_filters(&h.sh, 22050, 1, AF_FORMAT_U8, 1, 44100, 2, AF_FORMAT_S16_LE, 2, 4 * 4096, 65536), 1);
  EXPECT_EQ(h.sh.filter_chain, first) << "the header's chain is reused";
  EXPECT_EQ(chain_names(h.sh.filter_chain), "format,resample,dummy,channels");
  ASSERT_NE(h.sh.out_buffer, nullptr);
  // Twice the rate: two output frames of one input frame, and one more.
  EXPECT_EQ(h.sh.out_buffer_size, 65536 + 3 * 4);
  EXPECT_EQ(h.sh.out_buffer_len, 0);
  // The new buffer starts zero-filled and empty.
  for (int i = 0; i < h.sh.out_buffer_size; i++) ASSERT_EQ(h.sh.out_buffer[i], 0);
}

// The card is asked for at most the channels the player wants (two):
// more are mixed down by the chain, fewer stay as they are.
TEST(FilterGlue, PreinitAsksForAtMostTheChannelsWanted) {
  // Each case gives the stream's channels, the channels asked for, and the count preinit must
  // report. Asking for 0 leaves the stream's own count, so six channels come back.
  const struct {
    int stream, asked, reported;
  } cases[] = {{6, 2, 2}, {2, 2, 2}, {1, 2, 1}, {6, 0, 6}};
  for (auto c : cases) {
    Header h;
    int rate = 48000, channels = c.asked, format = AF_FORMAT_S16_LE;
    ASSERT_EQ(preinit_audio_filters(&h.sh, 48000, c.stream, AF_FORMAT_S16_LE, 2, &rate, &channels, &format, 2), 1);
    EXPECT_EQ(channels, c.reported) << c.stream << " channels, " << c.asked << " asked";
    EXPECT_EQ(rate, 48000);
  }
}

// Zero output rate, channels, format and sample size take the input's values, so nothing needs
// converting and the chain holds only its dummy filter.
TEST(FilterGlue, ZeroOutputValuesMeanTheInputs) {
  Header h;
  ASSERT_EQ(init_audio_filters(&h.sh, 48000, 2, AF_FORMAT_S16_LE, 2, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(chain_names(h.sh.filter_chain), "dummy");
  EXPECT_EQ(h.sh.filter_chain->output.rate, 48000);
  EXPECT_EQ(h.sh.out_buffer_size, 65536) << "below 8192 the buffer is 64 KiB";
}

// Each case gives the minimum and maximum sizes passed to init and the buffer size expected. A
// minimum under 8192 gives 65536 whatever the maximum is. Otherwise the larger of the two is used:
// 16384 against 100000 gives 100000, and 16384 against 4096 gives 16384.
TEST(FilterGlue, OutputBufferSize) {
  const struct {
    int min, max, size;
  } cases[] = {{100, 200, 65536}, {16384, 100000, 100000}, {16384, 4096, 16384}, {8192, 0, 8192}};
  for (auto c : cases) {
    Header h;
    ASSERT_EQ(init_audio_filters(&h.sh, 44100, 2, AF_FORMAT_S16_LE, 2, 44100, 2, AF_FORMAT_S16_LE, 2, c.min, c.max),
              1);
    EXPECT_EQ(h.sh.out_buffer_size, c.size) << c.min << "/" << c.max;
  }
}

// The format value 0x80000 makes preinit return 0, create no chain and leave rate as given. An
// init asking for an 8-channel output also fails, and it clears both the chain and the buffer that
// the successful preinit had set up.
TEST(FilterGlue, FailuresLeaveNoChain) {
  Header h;
  int rate = 44100, channels = 2, format = AF_FORMAT_S16_LE;
  EXPECT_EQ(preinit_audio_filters(&h.sh, 44100, 2, 0x80000, 2, &rate, &channels, &format, 2), 0);
  EXPECT_EQ(h.sh.filter_chain, nullptr);
  EXPECT_EQ(rate, 44100);
  ASSERT_EQ(preinit_audio_filters(&h.sh, 44100, 2, AF_FORMAT_S16_LE, 2, &rate, &channels, &format, 2), 1);
  EXPECT_EQ(init_audio_filters(&h.sh, 44100, 2, AF_FORMAT_S16_LE, 2, 44100, 8, AF_FORMAT_S16_LE, 2, 0, 0), 0);
  EXPECT_EQ(h.sh.filter_chain, nullptr);
  EXPECT_EQ(h.sh.out_buffer, nullptr);
}

}  // namespace

// The RealAudio file reader over files written here from the published
// header layouts (versions 3 and 4) around 14.4 frames and byte-swapped
// AC-3 that ffmpeg made.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/ra/ra_writer.h"
#include "tests/support/media.h"

namespace {

using namespace ra_fixture;

TEST(RealAudio, PacketsAndTagsEqualFfprobes) {
  const ScratchDir dir("ra-144");
  const struct {
    const char* name;
    Bytes file;
    Tags tags;
  } cases[] = {
      {"v3.ra", ra_v3(frames_144(123), {"A title", "Someone", "(c) nobody", "words"}), {"A title", "Someone", "(c) nobody", ""}},
      {"v4.ra", ra_v4(frames_144(77), {"Four", "", "Mine", ""}, "lpcJ", 8000, 1, 20), {"Four", "", "Mine", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_bytes(dir.path + "/" + c.name, c.file);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "sound.rm"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_REALAUDIO);
    EXPECT_NE(o.out.find("REALAUDIO file format detected."), std::string::npos) << o.out;
    AudioHeader* sh = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_NE(sh, nullptr);
    // Both files name the codec "lpcJ" (ra_v3 always writes it), and the reader reports it as the
    // four bytes "14_4".
    EXPECT_EQ(memcmp(&sh->format, "14_4", 4), 0);
    EXPECT_EQ(sh->sample_rate, 8000);
    EXPECT_EQ(sh->channels, 1);
    EXPECT_EQ(o.demuxer->video->sh, nullptr);
    const char* names[] = {"Title", "Author", "Copyright"};
    const std::string* values[] = {&c.tags.title, &c.tags.author, &c.tags.copyright};
    for (int i = 0; i < 3; i++) {
      const char* got = demux_info_get(o.demuxer, names[i]);
      // An empty tag, such as the v4 author, must not be registered at all: the lookup returns
      // null rather than an empty string.
      if (values[i]->empty()) {
        EXPECT_EQ(got, nullptr) << names[i];
      } else {
        EXPECT_STREQ(got, values[i]->c_str()) << names[i];
      }
    }
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), ffprobe_packets(path, "a:0")), "");
  }
}

// AC-3 as "dnet" (every 16-bit word byte-swapped) comes out as the AC-3
// that was swapped.
TEST(RealAudio, DnetComesOutAsAc3) {
  const ScratchDir dir("ra-dnet");
  const std::string ac3 = dir.path + "/sound.ac3";
  // One second of a 500 Hz sine at 48 kHz, encoded as stereo AC-3 at 96 kbit/s; the command must
  // exit with 0.
  ASSERT_EQ(test_run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=500:duration=1:sample_rate=48000' "
                     "-c:a ac3 -b:a 96k -ac 2 -f ac3 '" + ac3 + "'"),
            0);
  const Bytes plain = file_bytes(ac3);
  ASSERT_GT(plain.size(), 4000u);
  Bytes swapped = plain;
  // Swaps each pair of bytes; if the size is odd, the last byte stays where it is.
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  const std::string path =
      write_bytes(dir.path + "/dnet.ra", ra_v4(swapped, {"AC-3", "", "", ""}, "dnet", 48000, 2, 0x300));
  Opened o;
  ASSERT_TRUE(o.open(path)) << o.out;
  EXPECT_NE(o.out.find("Audio: DNET -> AC3"), std::string::npos) << o.out;
  AudioHeader* sh = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(sh->format, 0x2000u);
  EXPECT_EQ(sh->channels, 2);
  EXPECT_EQ(sh->sample_rate, 48000);
  Bytes got;
  unsigned char* p;
  int len;
  int packets = 0;
  while ((len = ds_get_packet(o.demuxer->audio, &p)) >= 0) {
    got.insert(got.end(), p, p + len);
    packets++;
  }
  EXPECT_GT(packets, 1);
  // The joined payloads must equal the encoder's unswapped output byte for byte, so the reader
  // undoes the swap.
  EXPECT_TRUE(got == plain) << got.size() << " bytes against " << plain.size();
}

TEST(RealAudio, DamagedFiles) {
  const ScratchDir dir("ra-bad");
  // 40 frames of 20 bytes, so the last 800 bytes of the file are data and everything before them
  // is header.
  const Bytes whole = ra_v4(frames_144(40), {"T", "A", "C", ""}, "lpcJ", 8000, 1, 20);
  // Cut in the header: refused; in the data: what is there.
  for (size_t cut : {(size_t)6, (size_t)30, (size_t)70, whole.size() - 250, whole.size() - 5}) {
    SCOPED_TRACE(cut);
    Opened o;
    const std::string path = write_bytes(dir.path + "/cut.ra", Bytes(whole.begin(), whole.begin() + cut));
    if (!o.open(path)) {
      // Only a cut inside the header may be refused; the data begins at whole.size() - 800.
      EXPECT_LT(cut, whole.size() - 800) << o.out;
      continue;
    }
    int total = 0;
    for (const Packet& k : take_packets(o.demuxer->audio)) total += k.size;
    EXPECT_LE(total, (int)cut);
    // Cuts in the last 300 bytes fall inside the data, and every byte kept there must come out, a
    // partial last frame included: 250 short gives 550, 5 short gives 795.
    if (cut > whole.size() - 300) {
      EXPECT_EQ(total, 800 - (int)(whole.size() - cut));
    }
  }
  Bytes v9 = whole;
  // Byte 5 is the low byte of the 16-bit version after the four magic bytes, so this turns version
  // 4 into 9.
  v9[5] = 9;
  Opened o;
  EXPECT_FALSE(o.open(write_bytes(dir.path + "/v9.ra", v9)));
  EXPECT_NE(o.out.find("RealAudio: header version 9 is not known"), std::string::npos) << o.out;
}

}  // namespace

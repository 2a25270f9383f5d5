// The SMJPEG reader over files ffmpeg writes, other versions, and files cut
// short.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

// Declared here so the test can call the reader's check directly on a stream it sets up.
int smjpeg_check_file(Demuxer* demuxer);

namespace {

TEST(Smjpeg, PacketsEqualFfprobes) {
  const struct {
    const char* medium;
    int w, h;
    bool sound;
    const char* seconds;
  } files[] = {{"smjpeg_160x120_pcm.mjpg", 160, 120, true, "This clip is 2 seconds"},
               {"smjpeg_320x240_video.mjpg", 320, 240, false, "This clip is 1 seconds"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.medium);
    const std::string path = test_media(f.medium);
    Opened o;
    // The name's extension belongs to another format, and the checks below show that the content
    // still decides.
    ASSERT_TRUE(o.open(path, {.name = "clip.avi"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_SMJPEG);
    EXPECT_NE(o.out.find("SMJPEG file format detected."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(f.seconds), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(memcmp(&v->format, "JFIF", 4), 0);
    EXPECT_EQ(v->disp_w, f.w);
    EXPECT_EQ(v->disp_h, f.h);
    const auto ref_v = ffprobe_packets(path, "v:0");
    ASSERT_GT(ref_v.size(), 10u);
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->video), ref_v), "");
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    if (!f.sound) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memcmp(&a->format, "NONE", 4), 0);  // PCM
    EXPECT_EQ(a->sample_rate, 22050);
    EXPECT_EQ(a->channels, 1);
    EXPECT_EQ(a->wave_format->wBitsPerSample, 16);
    const auto ref_a = ffprobe_packets(path, "a:0");
    ASSERT_GT(ref_a.size(), 10u);
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), ref_a), "");
  }
}

// The signature and version 0 make the format; the check leaves the
// stream where it found it either way.
TEST(Smjpeg, CheckTakesSignatureAndVersionZero) {
  // The cases are a valid version 0, version 2 refused with its message, a signature wrong in its
  // last letter, and a header cut off after the first version byte.
  const struct {
    Bytes bytes;
    int found;
    const char* says;
  } cases[] = {
      {{0, 0x0A, 'S', 'M', 'J', 'P', 'E', 'G', 0, 0, 0, 0, 0, 0, 0, 0}, 1, ""},
      {{0, 0x0A, 'S', 'M', 'J', 'P', 'E', 'G', 0, 0, 0, 2, 0, 0, 0, 0}, 0, "Unknown version (2) of SMJPEG. Please report!"},
      {{0, 0x0A, 'S', 'M', 'J', 'P', 'E', 'X', 0, 0, 0, 0, 0, 0, 0, 0}, 0, "Failed: SMJPEG"},
      {{0, 0x0A, 'S', 'M', 'J', 'P', 'E', 'G', 0}, 0, "Failed: SMJPEG"},
  };
  for (const auto& c : cases) {
    // Two bytes in front make the check start at position 2, so returning there can be told apart
    // from rewinding to 0.
    Bytes padded = {'x', 'y'};
    padded.insert(padded.end(), c.bytes.begin(), c.bytes.end());
    Stream* s = new_memory_stream(padded.data(), (int)padded.size());
    Demuxer* d = new_demuxer(s, DEMUXER_TYPE_SMJPEG, -1, -1, -2, nullptr);
    stream_seek(s, 2);
    // Debug level lets the refusal messages through. The level is set back to WARN once they have
    // been captured.
    ql_msg_set_level(MSGL_DBG2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(smjpeg_check_file(d), c.found);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    ql_msg_set_level(MSGL_WARN);
    // The valid case expects an empty string, which is always found, so for it only the result
    // counts.
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(stream_position(s), 2);
    free_demuxer(d);
    free_stream(s);
  }
}

TEST(Smjpeg, TruncatedAndDamagedFilesEndCleanly) {
  const ScratchDir dir("smjpeg-cut");
  const std::string medium = test_media("smjpeg_160x120_pcm.mjpg");
  const Bytes whole = file_bytes(medium);
  const std::string text(whole.begin(), whole.end());
  // HEND closes the header, and the first data chunk starts right after it.
  const size_t data = text.find("HEND") + 4;  // the first data chunk
  ASSERT_LT(data, 200u);
  Opened full;
  ASSERT_TRUE(full.open(medium));
  const auto all = take_packets(full.demuxer->video);
  for (size_t cut : {(size_t)20, (size_t)60, data, whole.size() / 2, whole.size() - 4}) {
    SCOPED_TRACE(cut);
    Opened o;
    // Opening may fail only when the cut lands before the first data chunk; a complete header must
    // open.
    if (!o.open(write_bytes(dir.path + "/cut.mjpg", Bytes(whole.begin(), whole.begin() + cut)))) {
      EXPECT_LT(cut, data) << "refused though the header is whole";
      continue;
    }
    const auto video = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    ASSERT_LE(video.size(), all.size());
    for (size_t i = 0; i + 1 < video.size(); i++) EXPECT_EQ(video[i].crc, all[i].crc);
    // A cut past a third of the file must still keep more than a third of the pictures.
    if (cut > whole.size() / 3) {
      EXPECT_GT(video.size(), all.size() / 3);
    }
  }
  // A chunk of another name, or of an impossible length, ends the reading.
  for (size_t at : {data, data + 8}) {
    Bytes bad = whole;
    bad[at] = 0x7F;
    Opened o;
    ASSERT_TRUE(o.open(write_bytes(dir.path + "/bad.mjpg", bad)));
    std::string out;
    // The end message is printed while reading, so it is caught by take_packets' output rather
    // than at opening.
    EXPECT_TRUE(take_packets(o.demuxer->video, 1000000, &out).empty());
    EXPECT_NE(out.find("the file ends here"), std::string::npos) << out;
  }
}

}  // namespace

// The NSV reader over files written here from the published layout: VP6
// frames (made up, with their key-frame bit) and layer II sound that
// ffmpeg made, with and without a file header, auxiliary chunks and junk.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/nsv/nsv_writer.h"
#include "tests/support/media.h"

namespace {

using namespace nsv_fixture;

// The expected video is w.video, which starts at the first key frame, so for each clip the reader
// must drop the lead_inter inter frames that come before it.
TEST(Nsv, FramesFromTheFirstKeyFrame) {
  const ScratchDir dir("nsv");
  Clip plain;
  Clip bare;
  bare.file_header = false;
  // With no inter frames ahead of the first key, every written frame is expected and times start
  // at 0.
  bare.lead_inter = 0;
  bare.rate_byte = 0xC2;
  Clip junky;
  // The junk starts with "NSV" and then 0xEF 0xBF, one byte off the 0xEF 0xBE that write_nsv puts
  // before each non-sync frame, so the reader has to resync past it before frame 20.
  junky.junk = {'N', 'S', 'V', 0xEF, 0xBF, 1, 2, 3, 'N'};
  junky.rate_byte = 0x87;
  Clip mute;
  mute.sound = false;
  const struct {
    const char* name;
    Clip clip;
    float fps;
  } cases[] = {{"header", plain, 25.0f}, {"bare", bare, 25.0f}, {"junk", junky, 24000.0f / 1001.0f / 2}, {"mute", mute, 25.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = write_nsv(c.clip);
    const std::string path = write_bytes(dir.path + "/clip.nsv", w.file);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "clip"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_NSV);
    EXPECT_NE(o.out.find("Nullsoft Streaming Video file format detected."), std::string::npos) << o.out;
    // The four bytes after VP62 are the sound tag that write_nsv writes: "MP3 " with sound, "NONE"
    // without.
    EXPECT_NE(o.out.find(std::string("demux_nsv: Header: NSVsVP62") + (c.clip.sound ? "MP3 " : "NONE")), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("demux_nsv: searching VP62 keyframe..."), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(memcmp(&v->format, "VP62", 4), 0);
    EXPECT_EQ(v->disp_w, 320);
    EXPECT_EQ(v->disp_h, 240);
    EXPECT_FLOAT_EQ(v->fps, c.fps);
    const auto video = take_packets(o.demuxer->video);
    ASSERT_EQ(video.size(), w.video.size());
    for (size_t i = 0; i < video.size(); i++) {
      EXPECT_EQ(video[i].size, (int)w.video[i].size()) << i;
      // write_nsv sets a key frame's first byte to 0x00 and other frames' to 0x80, so a packet
      // should be flagged key exactly when its first byte is zero.
      EXPECT_EQ(video[i].key, w.video[i][0] == 0) << i;
      // Times count from the file's first frame, not the first delivered one: in the plain clip
      // (lead_inter 2, 25 fps), packet 0 is frame 2, at 2 / 25 = 0.08 s.
      EXPECT_FLOAT_EQ(video[i].pts, (i + c.clip.lead_inter) / c.fps) << i;
    }
    EXPECT_TRUE(video[0].key);
    // ffprobe's pictures, past the ones before the first key frame.
    auto ref = ffprobe_packets(path, "v:0");
    // Only clips without junk are checked against ffprobe, whose list still holds the lead frames
    // and is trimmed by lead_inter first.
    if (c.clip.junk.empty()) {
      ASSERT_EQ(ref.size(), video.size() + c.clip.lead_inter);
      ref.erase(ref.begin(), ref.begin() + c.clip.lead_inter);
      EXPECT_EQ(compare_packets(video, ref, {1e9f, true, false}), "");
    }
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    if (!c.clip.sound) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->format, 0x55u);
    Bytes sound;
    unsigned char* p;
    int len;
    while ((len = ds_get_packet(o.demuxer->audio, &p)) >= 0) sound.insert(sound.end(), p, p + len);
    EXPECT_TRUE(sound == w.audio) << sound.size() << " against " << w.audio.size();
  }
}

// The cuts go from 3 bytes to one short of the whole file; an open that fails is accepted, and one
// that succeeds must read both streams to their end.
TEST(Nsv, TruncatedFilesEndCleanly) {
  const ScratchDir dir("nsv-cut");
  const Written w = write_nsv(Clip{});
  for (size_t cut : {(size_t)3, (size_t)20, (size_t)50, w.file.size() / 2, w.file.size() - 1}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.nsv", Bytes(w.file.begin(), w.file.begin() + cut)), {.name = "cut"})) continue;
    const auto video = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    ASSERT_LE(video.size(), w.video.size());
    // Each packet but the last must have its written size; the last one is left out because the
    // cut can fall inside its frame.
    for (size_t i = 0; i + 1 < video.size(); i++) EXPECT_EQ(video[i].size, (int)w.video[i].size());
  }
}

}  // namespace

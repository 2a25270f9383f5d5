// The PVA reader over files written here from the published layout around
// MPEG-2 video and layer II audio that ffmpeg made: packets against
// ffprobe's, lost sync, seeking, damage.
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/pva/pva_writer.h"
#include "tests/support/media.h"

namespace {

using namespace pva_fixture;

TEST(Pva, PayloadsAndTimesEqualFfprobes) {
  const ScratchDir dir("pva-packets");
  for (size_t chunk : {(size_t)6000, (size_t)1000, (size_t)333}) {
    SCOPED_TRACE(chunk);
    const std::string path = write_bytes(dir.path + "/rec.pva", write_pva(chunk));
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "rec"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_PVA);
    EXPECT_NE(o.out.find("Success: PVA"), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->format, 0x10000002u);
    EXPECT_EQ(a->format, 0x50u);
    // ffprobe parses whole pictures and sound frames out of the payloads:
    // their bytes run on as ours do, and their times are those of our
    // packets that carry one.
    for (char kind : {'v', 'a'}) {
      SCOPED_TRACE(kind);
      DemuxStream* ds = kind == 'v' ? o.demuxer->video : o.demuxer->audio;
      Bytes ours;
      std::vector<float> times;
      unsigned char* p;
      int len;
      while ((len = ds_get_packet(ds, &p)) >= 0) {
        ours.insert(ours.end(), p, p + len);
        if (ds->current->pts > 0) times.push_back(ds->current->pts);
      }
      const Bytes source = kind == 'v' ? file_bytes(test_media("wrap_mpeg2_176x144.m2v")) : written_sound(chunk);
      EXPECT_TRUE(ours == source) << ours.size() << " bytes against " << source.size();
      const auto ref = ffprobe_packets(path, std::string(1, kind) + ":0", "pts");
      ASSERT_GT(ref.size(), 40u);
      ASSERT_EQ(times.size(), ref.size());
      for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(times[i], ref[i].pts, 0.0005f) << i;
    }
  }
}

// Junk between packets: reported, and the reading finds the next packet.
TEST(Pva, FindsSyncAgain) {
  const ScratchDir dir("pva-sync");
  Opened clean;
  ASSERT_TRUE(clean.open(write_bytes(dir.path + "/clean.pva", write_pva(2000))));
  const auto video = take_packets(clean.demuxer->video), audio = take_packets(clean.demuxer->audio);
  for (const Bytes& junk : {Bytes{'A'}, Bytes{'A', 'V', 1, 0, 0x54, 0, 0, 4, 1, 2, 3, 4}, Bytes(300, 'A'),
                            Bytes{0x12, 'A', 'V', 'A', 'V', 7, 0, 0x55, 0, 0, 0}}) {
    SCOPED_TRACE(junk.size());
    Opened o;
    ASSERT_TRUE(o.open(write_bytes(dir.path + "/junk.pva", write_pva(2000, junk))));
    std::string out;
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->video, 1000000, &out), video), "");
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->audio), audio), "");
    EXPECT_NE(out.find("demux_pva: pva_get_payload() missed a SyncWord at"), std::string::npos) << out;
  }
}

TEST(Pva, SeeksToAPacket) {
  const ScratchDir dir("pva-seek");
  const std::string path = write_bytes(dir.path + "/seek.pva", write_pva(1500));
  Opened full;
  ASSERT_TRUE(full.open(path));
  std::set<uint32_t> video, audio;
  for (const Packet& p : take_packets(full.demuxer->video)) video.insert(p.crc);
  for (const Packet& p : take_packets(full.demuxer->audio)) audio.insert(p.crc);
  Opened o;
  ASSERT_TRUE(o.open(path));
  take_packets(o.demuxer->video, 30);
  for (float where : {0.5f, 0.9f, 0.1f}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(demux_seek(o.demuxer, where, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
    const int32_t pos = stream_position(o.demuxer->stream);
    EXPECT_NEAR(pos, where * o.demuxer->movi_end, 6200);
    const auto v = take_packets(o.demuxer->video, 3);
    ASSERT_EQ(v.size(), 3u);
    for (const Packet& p : v) EXPECT_TRUE(video.count(p.crc));
    // The sound after a seek may begin inside a PES packet; what follows
    // its first packet is whole.
    const auto a = take_packets(o.demuxer->audio, 3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_TRUE(audio.count(a[2].crc));
  }
}

TEST(Pva, TruncatedFilesEndCleanly) {
  const ScratchDir dir("pva-cut");
  const Bytes whole = write_pva(2500);
  Opened full;
  ASSERT_TRUE(full.open(write_bytes(dir.path + "/whole.pva", whole)));
  const auto all = take_packets(full.demuxer->video);
  for (size_t cut : {(size_t)3, (size_t)8, (size_t)20, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.pva", Bytes(whole.begin(), whole.begin() + cut)))) {
      EXPECT_LT(cut, 5u);
      continue;
    }
    const auto v = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    ASSERT_LE(v.size(), all.size());
    for (size_t i = 0; i + 1 < v.size(); i++) EXPECT_EQ(v[i].crc, all[i].crc);
  }
}

// The last sound packet says it runs on past the end of the file, and its
// PES header is cut short there: the read ends. Going back to read it again
// (a seek past the end lands on the start of the last block) never did.
TEST(Pva, ASoundPacketThatRunsPastTheEndEndsTheRead) {
  const ScratchDir dir("pva-past-end");
  const Bytes whole = write_pva(2500);
  Opened full;
  ASSERT_TRUE(full.open(write_bytes(dir.path + "/whole.pva", whole)));
  const size_t sounds = take_packets(full.demuxer->audio).size();
  const Bytes pes = pes_header(384, 90000);
  for (size_t kept : {(size_t)5, (size_t)12}) {  // inside the PES header's first 9 bytes, and after them
    SCOPED_TRACE(kept);
    Bytes cut = whole;
    cut.insert(cut.end(), {'A', 'V', 2, 0, 0x55, 0, 398 >> 8, 398 & 0xFF});
    cut.insert(cut.end(), pes.begin(), pes.begin() + kept);
    Opened o;
    ASSERT_TRUE(o.open(write_bytes(dir.path + "/cut.pva", cut)));
    EXPECT_EQ(take_packets(o.demuxer->audio).size(), sounds);
    EXPECT_TRUE(o.demuxer->audio->eof);
  }
}

}  // namespace

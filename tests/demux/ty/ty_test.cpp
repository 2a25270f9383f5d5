// The TiVo reader over recordings written here from the published chunk
// and record layout around MPEG-2 video and layer II sound that ffmpeg
// made: the probe by a first picture, payloads and times, seeking to a
// sequence header, files that are not recordings, damage.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/ty/ty_writer.h"
#include "tests/support/media.h"

namespace {

using namespace ty_fixture;

Bytes all_bytes(DemuxStream* ds, std::vector<float>* times = nullptr) {
  Bytes out;
  unsigned char* p;
  int len;
  while ((len = ds_get_packet(ds, &p)) >= 0) {
    out.insert(out.end(), p, p + len);
    if (times && ds->current->pts > 0) times->push_back(ds->current->pts);
  }
  return out;
}

TEST(TiVo, RecordsOfARecording) {
  const ScratchDir dir("ty");
  for (bool ac3 : {false, true}) {
    SCOPED_TRACE(ac3);
    const Written w = write_ty(ac3);
    const std::string path = write_bytes(dir.path + "/rec.ty", w.file);
    Opened o;
    ASSERT_TRUE(o.open(path, {.type = DEMUXER_TYPE_MPEG_TY, .name = "rec"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_MPEG_TY);
    EXPECT_NE(o.out.find("TiVo file format detected."), std::string::npos) << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->format, 0x10000002u);
    EXPECT_EQ(a->format, ac3 ? 0x2000u : 0x50u);
    if (!ac3) {
      EXPECT_NE(o.out.find("ty:Setting MPEG Audio"), std::string::npos) << o.out;
    }
    std::vector<float> times;
    const Bytes video = all_bytes(o.demuxer->video, &times);
    EXPECT_TRUE(video == w.video) << video.size() << " against " << w.video.size();
    ASSERT_EQ(times.size(), w.picture_times.size());
    for (size_t i = 0; i < times.size(); i++) EXPECT_NEAR(times[i], w.picture_times[i], 0.0001f);
    EXPECT_TRUE(all_bytes(o.demuxer->audio) == w.audio);
  }
}

TEST(TiVo, SeeksToASequenceHeader) {
  const ScratchDir dir("ty-seek");
  const Written w = write_ty();
  const std::string path = write_bytes(dir.path + "/seek.ty", w.file);
  Opened o;
  ASSERT_TRUE(o.open(path, {.type = DEMUXER_TYPE_MPEG_TY}));
  ASSERT_GE(w.file.size(), 4 * kChunk);
  for (float where : {0.6f, 0.3f, 0.0f}) {
    SCOPED_TRACE(where);
    ql_msg_set_level(MSGL_V);
    testing::internal::CaptureStdout();
    ASSERT_EQ(demux_seek(o.demuxer, where, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    ql_msg_set_level(MSGL_WARN);
    EXPECT_NE(out.find("ty:Seeking to"), std::string::npos) << out;
    unsigned char* p;
    const int len = ds_get_packet(o.demuxer->video, &p);
    ASSERT_GT(len, 4);
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{0, 0, 1, 0xB3}));
    // What follows is the stream from that sequence header on.
    const std::string es(w.video.begin(), w.video.end());
    EXPECT_NE(es.find(std::string((const char*)p, (size_t)len)), std::string::npos);
    const auto sound = take_packets(o.demuxer->audio, 2);
    ASSERT_EQ(sound.size(), 2u);
    EXPECT_TRUE(w.frames.count(sound[0].crc));
    EXPECT_NEAR(sound[0].pts, o.demuxer->video->pts, 0.5f);
  }
}

// The probe tries a TiVo recording last, after the MPEG program-stream
// step, which takes a recording of PES packets as bare PES; the TiVo reader
// is had by choosing it.
TEST(TiVo, TheProgramStreamStepComesFirst) {
  const ScratchDir dir("ty-order");
  const std::string path = write_bytes(dir.path + "/order.ty", write_ty().file);
  Opened o;
  ASSERT_TRUE(o.open(path, {.name = "order"})) << o.out;
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_MPEG_PS) << o.out;
}

TEST(TiVo, WhatIsNotARecording) {
  const ScratchDir dir("ty-not");
  Bytes noise(3 * kChunk);
  for (size_t i = 0; i < noise.size(); i++) noise[i] = (unsigned char)((i * 2654435761u) >> 13);
  std::vector<Rec> captions(20, Rec{0x01, 2, {}, true});
  std::vector<Rec> sound_only;
  for (int i = 0; i < 20; i++) sound_only.push_back({0xC0, 3, Bytes(400, (unsigned char)i)});
  for (const auto& bytes : {noise, chunks(captions), chunks(sound_only)}) {
    Opened o;
    EXPECT_FALSE(o.open(write_bytes(dir.path + "/not.ty", bytes), {.name = "not"})) << o.out;
  }
}

TEST(TiVo, TruncatedAndDamagedRecordings) {
  const ScratchDir dir("ty-bad");
  const Written w = write_ty();
  for (size_t cut : {kChunk + 100, kChunk + kChunk / 2, w.file.size() - 5000}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.ty", Bytes(w.file.begin(), w.file.begin() + (long)cut)), {.name = "cut"})) continue;
    const Bytes video = all_bytes(o.demuxer->video);
    all_bytes(o.demuxer->audio);
    ASSERT_LE(video.size(), w.video.size());
  }
  // A record table that promises more than the chunk holds: that chunk is
  // passed over, the others are read.
  Bytes bad = w.file;
  bad[kChunk + 4] = 0x7F;
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/bad.ty", bad), {.name = "bad"})) << o.out;
  const Bytes video = all_bytes(o.demuxer->video);
  EXPECT_GT(video.size(), w.video.size() / 2);
  EXPECT_LT(video.size(), w.video.size());
}

}  // namespace

// The RealMedia reader over files ffmpeg writes, and over those files
// rewritten with video frames cut into slices, with INDX chunks after the
// data, truncated and damaged.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

uint32_t be32(const unsigned char* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
unsigned be16(const unsigned char* p) { return p[0] << 8 | p[1]; }
void put16(Bytes* b, unsigned v) {
  b->push_back((unsigned char)(v >> 8));
  b->push_back((unsigned char)v);
}
void put32(Bytes* b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
void set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*b)[at + i] = (unsigned char)(v >> (24 - 8 * i));
}
// A RealVideo number: 14 bits with the 0x4000 flag, else 30 bits.
void put_num(Bytes* b, uint32_t v) {
  if (v < 0x4000) {
    put16(b, 0x4000 | v);
  } else {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
  }
}

// A RealMedia file taken apart: the header chunks up to the DATA chunk's
// fields, and the packets.
struct RmPacket {
  unsigned stream;
  uint32_t ms;
  int flags;
  Bytes payload;
};
struct RmFile {
  Bytes head;  // up to and including the DATA chunk's 18 bytes
  size_t data_at = 0;
  std::vector<RmPacket> packets;
};

RmFile parse(const Bytes& f) {
  RmFile rm;
  size_t at = 0;
  while (at + 10 <= f.size() && memcmp(&f[at], "DATA", 4)) at += be32(&f[at + 4]);
  rm.data_at = at;
  rm.head.assign(f.begin(), f.begin() + at + 18);
  at += 18;
  while (at + 12 <= f.size()) {
    const unsigned len = be16(&f[at + 2]);
    if (len < 12 || at + len > f.size()) break;
    rm.packets.push_back({be16(&f[at + 4]), be32(&f[at + 6]), f[at + 11], Bytes(&f[at + 12], &f[at + len])});
    at += len;
  }
  return rm;
}

Bytes packet_bytes(const RmPacket& p) {
  Bytes b;
  put16(&b, 0);
  put16(&b, (unsigned)(12 + p.payload.size()));
  put16(&b, p.stream);
  put32(&b, p.ms);
  b.push_back(0);
  b.push_back((unsigned char)p.flags);
  b.insert(b.end(), p.payload.begin(), p.payload.end());
  return b;
}

// The file again; the DATA chunk's size is that of its packets, or 0 (not
// known) when `sized` is false; `tail` follows the data.
Bytes build(const RmFile& rm, bool sized = true, const Bytes& tail = {}) {
  Bytes out = rm.head;
  for (const RmPacket& p : rm.packets) {
    const Bytes b = packet_bytes(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  set32(&out, rm.data_at + 4, sized ? (uint32_t)(out.size() - rm.data_at) : 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Cuts every whole video frame of stream `video` into `n` slices, each in a
// packet of its own (the last one marked as the last slice).
RmFile sliced(const RmFile& rm, unsigned video, int n) {
  RmFile out = rm;
  out.packets.clear();
  for (const RmPacket& p : rm.packets) {
    if (p.stream != video) {
      out.packets.push_back(p);
      continue;
    }
    // ffmpeg's frames: hdr 0x81, seq, total, offset (both the size), picture number.
    const Bytes& d = p.payload;
    const unsigned char* q = d.data() + 2;
    auto num = [&q]() {
      uint32_t v = be16(q) & 0x7FFF;
      q += 2;
      if (v >= 0x4000) return v - 0x4000;
      v = v << 16 | be16(q);
      q += 2;
      return v;
    };
    const uint32_t total = num();
    num();
    const unsigned pic = *q++;
    const unsigned char* frame = q;
    const int key = d[1] & 0x80;
    const uint32_t part = (total + n - 1) / n;
    for (int i = 0; i < n; i++) {
      const uint32_t start = std::min<uint32_t>(total, i * part), end = std::min<uint32_t>(total, start + part);
      RmPacket s{p.stream, p.ms, p.flags, {}};
      const bool last = i == n - 1;
      s.payload.push_back((unsigned char)((last ? 0x80 : 0x00) | ((n - 1) / 2 + 1)));
      s.payload.push_back((unsigned char)(key | (i + 1)));
      put_num(&s.payload, total);
      put_num(&s.payload, last ? end - start : start);
      s.payload.push_back((unsigned char)pic);
      s.payload.insert(s.payload.end(), frame + start, frame + end);
      out.packets.push_back(s);
    }
  }
  return out;
}

Bytes indx_chunk() {
  Bytes b = {'I', 'N', 'D', 'X'};
  put32(&b, 20);
  put16(&b, 0);
  put32(&b, 0);  // no entries
  put16(&b, 0);
  put32(&b, 0);
  return b;
}

// The first stream number of a kind, from the reader.
int video_stream(Demuxer* d) { return d->video->id; }

struct Case {
  const char* medium;
  bool has_audio;
  bool audio_crc;  // ffprobe hands out the same bytes
};
const Case kFiles[] = {
    {"real_rv10_ac3_176x144.rm", true, false},  // ffmpeg swaps the bytes of "dnet" AC-3; the file's are kept
    {"real_rv20_144_320x240.rm", true, true},
    {"real_rv20_only_352x288.rm", false, false},
};

TEST(RealMedia, PacketsEqualFfprobes) {
  for (const Case& c : kFiles) {
    SCOPED_TRACE(c.medium);
    const std::string path = test_media(c.medium);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "movie.bin"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_REAL);
    EXPECT_NE(o.out.find("REAL file format detected."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Chunk: MDPR"), std::string::npos) << o.out;
    VideoHeader* sh = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(sh, nullptr);
    const std::string w = test_capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,codec_tag_string -of csv=p=0 '" + path + "'");
    char tag[5] = {};
    memcpy(tag, &sh->format, 4);
    EXPECT_EQ(std::string(tag) + "," + std::to_string(sh->disp_w) + "," + std::to_string(sh->disp_h) + "\n", w);
    ASSERT_NE(sh->bih, nullptr);
    EXPECT_EQ(sh->bih->biCompression, sh->format);
    EXPECT_GT(sh->fps, 0.0f);
    double length = 0;
    EXPECT_EQ(demux_control(o.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
    EXPECT_GT(length, 0.9);
    EXPECT_GT(demuxer_get_time_length(o.demuxer), 0);

    // The video first (the audio waits in its queue), then the audio.
    const auto video = take_packets(o.demuxer->video);
    const auto ref_v = ffprobe_packets(path, "v:0");
    ASSERT_GT(ref_v.size(), 10u);
    EXPECT_EQ(compare_packets(video, ref_v), "");
    AudioHeader* ash = (AudioHeader*)o.demuxer->audio->sh;
    if (!c.has_audio) {
      EXPECT_EQ(ash, nullptr);
      continue;
    }
    ASSERT_NE(ash, nullptr);
    const auto audio = take_packets(o.demuxer->audio);
    const auto ref_a = ffprobe_packets(path, "a:0");
    ASSERT_GT(ref_a.size(), 10u);
    EXPECT_EQ(compare_packets(audio, ref_a, {0.0015f, c.audio_crc, false}), "");
  }
}

TEST(RealMedia, AudioFormats) {
  Opened ac3, ra144;
  ASSERT_TRUE(ac3.open(test_media("real_rv10_ac3_176x144.rm")));
  ASSERT_TRUE(ra144.open(test_media("real_rv20_144_320x240.rm")));
  AudioHeader* a = (AudioHeader*)ac3.demuxer->audio->sh;
  AudioHeader* b = (AudioHeader*)ra144.demuxer->audio->sh;
  ASSERT_TRUE(a && b);
  EXPECT_EQ(memcmp(&a->format, "dnet", 4), 0);
  EXPECT_EQ(a->sample_rate, 44100);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(memcmp(&b->format, "14_4", 4), 0);  // what the file calls "lpcJ"
  EXPECT_EQ(b->sample_rate, 8000);
  EXPECT_EQ(b->channels, 1);
}

// Frames cut into slices come out whole, as ffprobe puts them together.
TEST(RealMedia, SlicedFramesAreReassembled) {
  const ScratchDir dir("real-sliced");
  for (const char* medium : {"real_rv10_ac3_176x144.rm", "real_rv20_only_352x288.rm"}) {
    for (int n : {2, 3, 5}) {
      SCOPED_TRACE(std::string(medium) + " slices " + std::to_string(n));
      const RmFile rm = parse(file_bytes(test_media(medium)));
      Opened probe_ids;
      ASSERT_TRUE(probe_ids.open(test_media(medium)));
      const int v = video_stream(probe_ids.demuxer);
      const std::string path = write_bytes(dir.path + "/sliced.rm", build(sliced(rm, (unsigned)v, n)));
      Opened o;
      ASSERT_TRUE(o.open(path)) << o.out;
      const auto video = take_packets(o.demuxer->video);
      const auto ref = ffprobe_packets(path, "v:0");
      ASSERT_GT(ref.size(), 10u);
      EXPECT_EQ(video[0].size, ref[0].size);
      EXPECT_EQ(compare_packets(video, ref), "");
    }
  }
}

// The data ends at an INDX chunk, whether the DATA chunk gives its size
// or not; what follows the index is never read as packets.
TEST(RealMedia, IndexChunkEndsTheData) {
  const ScratchDir dir("real-indx");
  const std::string medium = test_media("real_rv20_144_320x240.rm");
  const RmFile rm = parse(file_bytes(medium));
  Opened whole;
  ASSERT_TRUE(whole.open(medium));
  const size_t n_video = take_packets(whole.demuxer->video).size();
  // After the index, more packets: a copy of the file's first ones.
  Bytes tail = indx_chunk();
  for (size_t i = 0; i < 20; i++) {
    const Bytes b = packet_bytes(rm.packets[i]);
    tail.insert(tail.end(), b.begin(), b.end());
  }
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "sized DATA" : "DATA of unknown size");
    const std::string path = write_bytes(dir.path + "/indx.rm", build(rm, sized, tail));
    Opened o;
    ASSERT_TRUE(o.open(path)) << o.out;
    std::string out;
    const auto video = take_packets(o.demuxer->video, 1000000, &out);
    EXPECT_EQ(video.size(), n_video);
    EXPECT_NE(out.find("demux_real: Found INDX chunk. EOF."), std::string::npos) << out;
  }
}

TEST(RealMedia, SeeksToKeyFrames) {
  const std::string path = test_media("real_rv20_only_352x288.rm");  // a key frame every 7 frames at 30 fps
  const auto ref = ffprobe_packets(path, "v:0");
  Opened o;
  ASSERT_TRUE(o.open(path));
  take_packets(o.demuxer->video, 5);
  const struct {
    float secs;
    int flags;
  } seeks[] = {{1.0f, DEMUX_SEEK_ABSOLUTE}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR}, {0.0f, DEMUX_SEEK_ABSOLUTE},
               {-5.0f, 0}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(std::to_string(s.secs) + " flags " + std::to_string(s.flags));
    ASSERT_EQ(demux_seek(o.demuxer, s.secs, s.flags), 1);
    const float target = (s.flags & DEMUX_SEEK_FACTOR) ? s.secs * 2.0f : std::max(0.0f, s.secs);
    // The last key frame at or before the target, as ffprobe lists them.
    size_t want = 0;
    for (size_t i = 0; i < ref.size(); i++)
      if (ref[i].key && ref[i].pts <= target + 0.0005f) want = i;
    const auto next = take_packets(o.demuxer->video, 3);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_TRUE(next[0].key);
    EXPECT_EQ(next[0].crc, ref[want].crc) << "landed at " << next[0].pts << ", wanted " << ref[want].pts;
    EXPECT_EQ(next[1].crc, ref[want + 1].crc);
  }
}

// Cut short anywhere, or with bytes overwritten, the file opens or is
// refused and its reading ends; what comes out is the start of the whole.
TEST(RealMedia, TruncatedAndDamagedFilesEndCleanly) {
  const ScratchDir dir("real-damage");
  const std::string medium = test_media("real_rv10_ac3_176x144.rm");
  const Bytes whole = file_bytes(medium);
  Opened full;
  ASSERT_TRUE(full.open(medium));
  const auto all = take_packets(full.demuxer->video);
  for (size_t cut : {(size_t)4, (size_t)40, (size_t)300, (size_t)380, whole.size() / 3, whole.size() - 7}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string path = write_bytes(dir.path + "/cut.rm", Bytes(whole.begin(), whole.begin() + cut));
    Opened o;
    if (!o.open(path)) continue;
    const auto video = o.demuxer->video->sh ? take_packets(o.demuxer->video) : std::vector<Packet>{};
    take_packets(o.demuxer->audio);
    ASSERT_LE(video.size(), all.size());
    for (size_t i = 0; i + 1 < video.size(); i++) EXPECT_EQ(video[i].crc, all[i].crc) << i;
    if (cut > whole.size() / 2) {
      EXPECT_GT(video.size(), all.size() / 2);
    }
  }
  for (unsigned seed = 1; seed <= 12; seed++) {
    Bytes bad = whole;
    srand(seed);
    for (int i = 0; i < 40; i++) bad[400 + rand() % (bad.size() - 400)] = (unsigned char)rand();
    const std::string path = write_bytes(dir.path + "/bad.rm", bad);
    Opened o;
    if (!o.open(path)) continue;
    const auto video = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    EXPECT_LE(video.size(), all.size() + 5) << "seed " << seed;
  }
}

TEST(RealMedia, ProbeTakesTheMagicWhateverTheName) {
  const ScratchDir dir("real-probe");
  const std::string path = test_media("real_rv20_144_320x240.rm");
  for (const char* name : {"clip.avi", "clip.ogg", "clip"}) {
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = name})) << name;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_REAL) << name;
  }
  // ".RMF" and nothing else: recognised, but there is nothing to play.
  Opened o;
  EXPECT_FALSE(o.open(write_bytes(dir.path + "/magic.rm", Bytes{'.', 'R', 'M', 'F'}))) << o.out;
}

}  // namespace

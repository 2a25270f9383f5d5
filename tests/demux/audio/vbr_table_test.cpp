// Seeking in VBR MP3 files through the table of contents of their Xing
// (or Info) or VBRI frame, and their length from its frame count, on files
// of strongly uneven bit rate (a quiet first half, loud noise after): each
// seek lands on the frame the table names for the time asked, whose true
// time (ffprobe's) lies within the table's resolution of it.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

class VbrTable : public testing::Test {
 protected:
  void SetUp() override { ql_msg_set_level(MSGL_INFO); }
};

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
int be16(const std::string& b, size_t at) { return uint8_t(b[at]) << 8 | uint8_t(b[at + 1]); }

// The header's promise, read here from the file's bytes as the formats
// describe them: the frame count and the byte offset (from the header's
// frame) that the table gives for a time.
struct Table {
  double frame_secs = 0;
  uint32_t frames = 0, bytes = 0;
  double length() const { return frames * frame_secs; }
  // Xing: 100 shares of 256 of the bytes at each hundredth of the length.
  std::vector<int> toc;
  // VBRI: byte lengths of runs of `per_entry` frames, from its frame on.
  std::vector<uint32_t> runs;
  int per_entry = 0;

  double offset_at(double t) const {
    t = std::clamp(t, 0.0, length());
    if (!toc.empty()) {
      const double pct = t / length() * 100;
      const int i = std::min(int(pct), 99);
      const double a = toc[size_t(i)], b = i < 99 ? toc[size_t(i) + 1] : 256;
      return (a + (b - a) * (pct - i)) * bytes / 256;
    }
    const double run_secs = per_entry * frame_secs;
    double offset = 0;
    for (uint32_t run : runs) {
      if (t < run_secs) return offset + run * t / run_secs;
      offset += run;
      t -= run_secs;
    }
    return offset;
  }
};

// The table of the frame at `at` (after any ID3v2 tag).
Table read_table(const std::string& file, size_t at) {
  Table t;
  const bool mpeg1 = (uint8_t(file[at + 1]) & 0x18) == 0x18, mono = (uint8_t(file[at + 3]) >> 6) == 3;
  const int rate_index = (uint8_t(file[at + 2]) >> 2) & 3;
  const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  const int version = mpeg1 ? 0 : (uint8_t(file[at + 1]) & 0x10) ? 1 : 2;
  t.frame_secs = double(mpeg1 ? 1152 : 576) / rates[version][rate_index];
  const size_t xing = at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (file.compare(xing, 4, "Xing") == 0 || file.compare(xing, 4, "Info") == 0) {
    const uint32_t flags = be32(file, xing + 4);
    EXPECT_EQ(flags & 7, 7u) << "frames, bytes and a table";
    t.frames = be32(file, xing + 8);
    t.bytes = be32(file, xing + 12);
    for (int i = 0; i < 100; i++) t.toc.push_back(uint8_t(file[xing + 16 + size_t(i)]));
    return t;
  }
  const size_t v = at + 36;
  EXPECT_EQ(file.substr(v, 4), "VBRI");
  t.bytes = be32(file, v + 10);
  t.frames = be32(file, v + 14);
  const int entries = be16(file, v + 18), scale = be16(file, v + 20), size = be16(file, v + 22);
  t.per_entry = be16(file, v + 24);
  for (int i = 0; i < entries; i++) {
    uint32_t e = 0;
    for (int k = 0; k < size; k++) e = e << 8 | uint8_t(file[v + 26 + size_t(i * size + k)]);
    t.runs.push_back(e * uint32_t(scale));
  }
  return t;
}

struct TableCase {
  const char* name;
  // How far the true time of the frame the table names may lie from the
  // time asked: a Xing table knows a share of 256 of the bytes at each
  // hundredth of the length, a VBRI table the exact bytes of each run.
  double resolution;
};

const TableCase kCases[] = {
    {"vbr-xing-2-44100-30.mp3", 0.35},  // 1/256 of the bytes: 10 quiet frames
    {"vbr-xing-1-22050-20.mp3", 0.35},  // MPEG-2, 576 samples a frame
    {"vbr-vbri-1-22050-30.mp3", 0.25},  // runs of 8 frames
    {"vbr-vbri-2-48000-30.mp3", 0.15},  // runs of 4 frames
    // An Info frame (constant rate) as ffmpeg writes it, whose table puts
    // each time a frame or two late, and a share of 256 of 3 s is half a
    // frame.
    {"af-cbr128-2-44100.mp3", 0.1},
};

// One of the cases opened by the probe, with its header's promise.
struct OpenedCase {
  std::string path;
  Opened o;
  Table t;
};

void open_case(const TableCase& c, OpenedCase* out) {
  out->path = test_media(c.name);
  ASSERT_FALSE(out->path.empty());
  ASSERT_TRUE(out->o.open(out->path));
  out->t = read_table(read_file(out->path), size_t(out->o.demuxer->movi_start));
  ASSERT_GT(out->t.frames, 0u);
}

// Absolute seeks over the whole length, and seeks by a share of it: each
// lands on the first frame at or after the byte the table gives for the
// time asked (or the one after, where rounding splits them), and that
// frame's time is the table's time of it.
TEST_F(VbrTable, SeeksLandOnTheFrameTheTableNames) {
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedCase oc;
    ASSERT_NO_FATAL_FAILURE(open_case(c, &oc));
    const std::string& path = oc.path;
    Demuxer* d = oc.o.demuxer;
    const Table& t = oc.t;
    // The frames: the header's frame, then ffprobe's packets. The true time
    // of a frame is ffprobe's, one frame later in the stream, which begins
    // with the header's frame.
    std::vector<int64_t> pos = {d->movi_start};
    std::vector<double> when = {0};
    for (const Packet& p : ffprobe_packets(path, "a")) {
      pos.push_back(p.pos);
      when.push_back(p.pts + t.frame_secs);
    }
    ASSERT_GT(pos.size(), 100u);
    const double length = t.length();
    double worst = 0;
    for (int step = 0; step <= 40; step++) {
      const double asked = length * step / 40.0 + (step % 3) * 0.01;
      const bool share = step % 2;
      SCOPED_TRACE(testing::Message() << asked << " s" << (share ? " as a share" : ""));
      stream_seek(d->stream, d->movi_start + 1000 * step);  // where it was before does not count
      ASSERT_EQ(demux_seek(d, share ? float(asked / length) : float(asked),
                           DEMUX_SEEK_ABSOLUTE | (share ? DEMUX_SEEK_FACTOR : 0)),
                1);
      const double ideal = d->movi_start + t.offset_at(asked);
      const size_t want = size_t(std::lower_bound(pos.begin(), pos.end(), int64_t(floor(ideal))) - pos.begin());
      if (want >= pos.size()) {
        EXPECT_EQ(ds_fill_buffer(d->audio), 0) << "past the last frame";
        continue;
      }
      ASSERT_EQ(ds_fill_buffer(d->audio), 1);
      const int64_t landed = d->audio->current->pos;
      const size_t got = size_t(std::find(pos.begin(), pos.end(), landed) - pos.begin());
      ASSERT_LT(got, pos.size()) << "landed inside a frame, at " << landed;
      EXPECT_LE(got, want + 1) << "the table names the frame at " << pos[want];
      EXPECT_GE(got, want);
      // Its time is the table's: the time asked, or a little later, by the
      // bytes of less than one frame at the table's rate there (which the
      // first loud frames after the quiet half stretch to a few frames).
      const double pts = d->audio->current->pts;
      EXPECT_GE(pts, std::min(asked, length) - 0.002);
      EXPECT_LE(pts, std::min(asked, length) + 4 * t.frame_secs);
      // And the truth lies within the table's resolution of it.
      EXPECT_NEAR(when[got], pts, c.resolution) << "frame " << got;
      worst = std::max(worst, fabs(when[got] - pts));
    }
    printf("%s: %u frames, %.3f s; landings within %.3f s of their true time\n", c.name, t.frames, length, worst);
  }
}

// Relative seeks go on from the time of the read position, and the times
// that follow a landing count on from the table's time of it, frame by
// frame; the seek that went 2 s -> 17.9 s by the average rate goes to 12 s.
TEST_F(VbrTable, RelativeSeeksCountFromTheTimeOfTheReadPosition) {
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedCase oc;
    ASSERT_NO_FATAL_FAILURE(open_case(c, &oc));
    Demuxer* d = oc.o.demuxer;
    const Table& t = oc.t;
    const double length = t.length();
    // Read to 2 s (the header's frame first).
    const std::vector<Packet> first = take_packets(d->audio, size_t(2.0 / t.frame_secs) + 1);
    ASSERT_FALSE(first.empty());
    double now = first.back().pts + t.frame_secs;
    EXPECT_NEAR(now, 2.0, t.frame_secs);
    for (const double by : {10.0, -10.0, 5.5, -20.0, 100.0}) {
      SCOPED_TRACE(testing::Message() << by << " s from " << now);
      ASSERT_EQ(demux_seek(d, float(by), 0), 1);
      const double asked = std::clamp(now + by, 0.0, length);
      if (asked >= length - t.frame_secs) {
        // The end: nothing more, or the last frame (a VBRI table counts
        // the length to that frame's start).
        const std::vector<Packet> rest = take_packets(d->audio);
        EXPECT_LE(rest.size(), 1u);
        if (!rest.empty()) {
          EXPECT_GE(rest[0].pts, length - 2 * t.frame_secs);
        }
        break;
      }
      std::vector<Packet> got = take_packets(d->audio, 3);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_GE(got[0].pts, asked - 0.002);
      EXPECT_LE(got[0].pts, asked + 4 * t.frame_secs);
      EXPECT_NEAR(got[1].pts - got[0].pts, t.frame_secs, 1e-5);
      EXPECT_NEAR(got[2].pts - got[1].pts, t.frame_secs, 1e-5);
      now = got[2].pts + t.frame_secs;
    }
  }
}

// What the decoder holds undecoded is still to come: a relative seek goes on
// from the first frame of it, not from the read position (in the quiet half
// a 4 kB input buffer holds about a second).
TEST_F(VbrTable, RelativeSeeksGoOnFromWhatTheDecoderHasNotDecoded) {
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedCase oc;
    ASSERT_NO_FATAL_FAILURE(open_case(c, &oc));
    Demuxer* d = oc.o.demuxer;
    const Table& t = oc.t;
    if (t.length() < 10) continue;  // no room for 3 s and a seek of 5 s
    const std::vector<Packet> read = take_packets(d->audio, size_t(3.0 / t.frame_secs));
    ASSERT_GT(read.size(), 40u);
    // The last 30 frames went into the decoder's buffer, the first half of
    // the 30th from the end among them.
    const Packet& first = read[read.size() - 30];
    AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
    sh->in_buffer_len = stream_position(d->stream) - first.pos - first.size / 2;
    const double now = first.pts + t.frame_secs / 2;
    ASSERT_EQ(demux_seek(d, 5.0f, 0), 1);
    sh->in_buffer_len = 0;
    const std::vector<Packet> got = take_packets(d->audio, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].pts, now + 5.0 - 0.002);
    EXPECT_LE(got[0].pts, now + 5.0 + 4 * t.frame_secs);
  }
}

// The length is the frame count's, to the sample, whatever rate the
// decoder reports; ffprobe says the same.
TEST_F(VbrTable, TheLengthComesFromTheFrameCount) {
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    OpenedCase oc;
    ASSERT_NO_FATAL_FAILURE(open_case(c, &oc));
    Opened& o = oc.o;
    const Table& t = oc.t;
    const std::string& path = oc.path;
    AudioHeader* sh = static_cast<AudioHeader*>(o.demuxer->audio->sh);
    for (int decoder_rate : {0, 4000, 40000}) {
      sh->in_bytes_per_sec = decoder_rate;
      double length = 0;
      EXPECT_EQ(demux_control(o.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
      EXPECT_NEAR(length, t.length(), 1e-9);
      EXPECT_EQ(demuxer_get_time_length(o.demuxer), int(t.length()));
    }
    EXPECT_NEAR(t.length(), atof(ffprobe_value(path, "format=duration").c_str()), 1e-3);
  }
}

// A header without a usable table keeps the byte-rate rule: a Xing frame
// whose table flag is cleared, or whose table goes backwards. Its frame
// count still gives the length.
TEST_F(VbrTable, WithoutAUsableTableTheByteRateRules) {
  const std::string path = test_media("vbr-xing-2-44100-30.mp3");
  const std::string file = read_file(path);
  const size_t xing = file.find("Xing");
  ASSERT_NE(xing, std::string::npos);
  std::string no_table = file, backwards = file;
  no_table[xing + 7] = char(uint8_t(no_table[xing + 7]) & ~4);
  std::swap(backwards[xing + 16 + 30], backwards[xing + 16 + 70]);
  for (const std::string* bytes : {&no_table, &backwards}) {
    SCOPED_TRACE(bytes == &no_table ? "no table" : "a table that goes backwards");
    Opened o;
    ASSERT_TRUE(o.open_bytes(*bytes, {.type = DEMUXER_TYPE_AUDIO}));
    Demuxer* d = o.demuxer;
    const Table t = read_table(file, size_t(d->movi_start));
    double length = 0;
    EXPECT_EQ(demux_control(d, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
    EXPECT_NEAR(length, t.length(), 1e-9);
    // Half the bytes, which the loud half holds most of: far past the middle.
    const double rate = t.bytes / t.length();
    ASSERT_EQ(demux_seek(d, 15.0f, DEMUX_SEEK_ABSOLUTE), 1);
    EXPECT_NEAR(stream_position(d->stream) - d->movi_start, 15.0 * rate, 2);
  }
}

}  // namespace

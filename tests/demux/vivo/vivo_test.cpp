// The Vivo reader over files written here from the published packet
// layout around H.263 pictures ffmpeg made: pictures put together from
// their pieces, the header check's length rule, damage.
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/demux/vivo/vivo_writer.h"
#include "tests/support/media.h"

// Declared here so the header check can be run directly on a memory stream.
int vivo_check_file(Demuxer* demuxer);

namespace {

using namespace vivo_fixture;

TEST(Vivo, PicturesPutTogetherFromTheirPieces) {
  const ScratchDir dir("vivo");
  const Written w = write_vivo(kHeader);
  ASSERT_GT(w.pictures.size(), 20u);
  const std::string path = write_bytes(dir.path + "/clip.viv", w.file);
  // ffmpeg takes the file for Vivo with H.263 in it.
  EXPECT_EQ(test_capture("ffprobe -v error -show_entries format=format_name:stream=codec_name -of csv=p=0 '" + path + "'"),
            "h263\ng723_1\nvivo\n");
  Opened o;
  // The name ends in .avi, yet the file is still taken for Vivo, so the reader is chosen by the
  // content.
  ASSERT_TRUE(o.open(path, {.name = "clip.avi"})) << o.out;
  EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_VIVO);
  EXPECT_NE(o.out.find("VIVO file format detected."), std::string::npos) << o.out;
  VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
  AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
  ASSERT_TRUE(v && a);
  EXPECT_EQ(memcmp(&v->format, "viv1", 4), 0);
  EXPECT_EQ(v->bih->biWidth, 176);
  EXPECT_EQ(v->disp_h, 132);
  EXPECT_EQ(v->fps, 15.0f);
  EXPECT_EQ(a->format, 0x111u);
  const auto pictures = take_packets(o.demuxer->video);
  ASSERT_EQ(pictures.size(), w.pictures.size());
  for (size_t i = 0; i < pictures.size(); i++) {
    EXPECT_EQ(pictures[i].size, (int)w.pictures[i].size()) << i;
    // Picture i is stamped i / 15 s at 15 fps, so the reader cuts exactly one picture per piece
    // group.
    EXPECT_FLOAT_EQ(pictures[i].pts, i / 15.0f) << i;
  }
  const auto sound = take_packets(o.demuxer->audio);
  EXPECT_EQ((int)sound.size(), w.sound_packets);
  for (const Packet& p : sound) EXPECT_EQ(p.size, 24);
}

TEST(Vivo, CheckTakesTheHeaderLengthRule) {
  // Builds a file of one zero byte, the length bytes and the header text, padded with spaces to
  // reach a length larger than the text.
  const auto file = [](Bytes length, const std::string& text, size_t pad = 0) {
    Bytes b(1 + length.size(), 0x00);
    std::copy(length.begin(), length.end(), b.begin() + 1);
    b.insert(b.end(), text.begin(), text.end());
    b.resize(b.size() + pad, ' ');
    return b;
  };
  const std::string v = "Version:Vivo/1.00\r\n";
  const struct {
    Bytes bytes;
    int found;
  } cases[] = {
      {file({(unsigned char)(v.size() + 4)}, "\r\n\r\n" + v), 1},
      {file({(unsigned char)v.size()}, v), 1},                               // no CR LF before it
      {file({0x88, 0x00}, "\r\n" + v, 1024), 1},                               // 8 * 128 + 0 = 1024
      {file({0x88, 0x01}, "\r\n" + v, 1024), 0},                               // 1025
      {file({0x84, 0x84, 0x01}, "\r\n" + v, 1030), 0},                         // 4 * 128 + 4 * 128 + 1 = 1025
      {file({0x84, 0x83, 0x05}, "\r\n" + v, 1030), 1},                         // 901
      {file({(unsigned char)(v.size() + 2)}, "\r\nVersion:Vive/1.00\r\n"), 0},
      {file({40}, "\r\n" + v), 0},                                             // the text is cut short
  };
  // The limit shown by these cases is 1024: a length of 1024 is taken and 1025 is refused. A
  // length longer than the remaining text, or a wrong version string, is also refused.
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    Stream* s = new_memory_stream(cases[i].bytes.data(), (int)cases[i].bytes.size());
    Demuxer* d = new_demuxer(s, DEMUXER_TYPE_VIVO, -1, -1, -2, nullptr);
    EXPECT_EQ(vivo_check_file(d), cases[i].found);
    // The check must leave the stream at 0, so that opening the file reads from the start.
    EXPECT_EQ(stream_position(s), 0);
    free_demuxer(d);
    free_stream(s);
  }
}

TEST(Vivo, UnknownPacketsAndTruncatedFiles) {
  const ScratchDir dir("vivo-bad");
  const Written w = write_vivo(kHeader);
  Bytes odd = w.file;
  const size_t at = 2 + kHeader.size();  // the first picture's first piece
  // Two bytes whose ID 7 the reader does not know go in ahead of the first picture's first piece.
  // The message reports that offset, and every picture is still read.
  odd.insert(odd.begin() + (long)at, {0x71, 0x93});
  Opened o;
  ASSERT_TRUE(o.open(write_bytes(dir.path + "/odd.viv", odd)));
  std::string out;
  EXPECT_EQ(take_packets(o.demuxer->video, 1000000, &out).size(), w.pictures.size());
  EXPECT_NE(out.find("VIVO - unknown ID found: 71 at pos " + std::to_string(at)), std::string::npos) << out;
  for (size_t cut : {(size_t)1, (size_t)50, w.file.size() / 2, w.file.size() - 3}) {
    SCOPED_TRACE(cut);
    Opened c;
    // Files cut too short to be recognised are skipped.
    if (!c.open(write_bytes(dir.path + "/cut.viv", Bytes(w.file.begin(), w.file.begin() + cut)), {.name = "cut"})) continue;
    const auto pictures = take_packets(c.demuxer->video);
    take_packets(c.demuxer->audio);
    ASSERT_LE(pictures.size(), w.pictures.size());
    // The last picture of a cut file may be short, so only the pictures before it are compared.
    for (size_t i = 0; i + 1 < pictures.size(); i++) EXPECT_EQ(pictures[i].size, (int)w.pictures[i].size());
  }
}

}  // namespace

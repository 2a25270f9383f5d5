// The probe over real files through the stream layer, with the readers
// that are built.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "tests/demux/kit/medium.h"
#include "tests/support/media.h"

namespace {

TEST(RealMedia, AviIsRecognisedByContentWhateverItsName) {
  ASSERT_NE(demuxer_desc_by_type(DEMUXER_TYPE_AVI), nullptr) << "the AVI reader is part of the build";
  const std::string path = test_media("xvid_mp3_320x240.avi");
  // Names that point to other formats and a name with no extension: only the content can lead to
  // AVI.
  for (const char* name : {"clip.mpg", "clip.ogg", "clip"}) {
    Opened o;
    o.open(path, {.name = name});
    ASSERT_NE(o.demuxer, nullptr) << name << "\n" << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_AVI) << name;
    EXPECT_NE(o.out.find("AVI file format detected."), std::string::npos) << o.out;
    VideoHeader* sh = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(sh, nullptr);
    ASSERT_NE(sh->bih, nullptr);
    EXPECT_EQ(sh->bih->biWidth, 320);
    EXPECT_NE(o.out.find("VIDEO:  [XVID]  320x240"), std::string::npos) << o.out;
    unsigned char* p;
    // At least one video packet can be read after opening.
    EXPECT_GT(ds_get_packet(o.demuxer->video, &p), 0);
  }
}

TEST(RealMedia, FilesOfNoKnownFormat) {
  const std::string dir = test_temp_dir("probe");
  const struct {
    const char* name;
    const char* content;
    size_t size;
  } cases[] = {
      {"empty.avi", "", 0},
      {"text.txt", "just some words, nothing a reader knows\n", 40},
      {"riff.wav.avi", "RIFF\x04\x00\x00\x00WAVE", 12},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(c.content, 1, c.size, f);
    fclose(f);
    Opened o;
    o.open(path, {.name = c.name});
    ASSERT_NE(o.stream, nullptr) << path;
    EXPECT_EQ(o.demuxer, nullptr) << c.name << "\n" << o.out;
    // The stream is left to its owner, usable.
    ASSERT_EQ(stream_seek(o.stream, 0), 1);
    // -256 is what an empty file yields where a byte would be.
    EXPECT_EQ(stream_read_byte(o.stream), c.size ? (unsigned char)c.content[0] : -256) << c.name;
  }
  test_run("rm -rf '" + dir + "'");
}

}  // namespace

namespace {

// Readers join the table on their own lines; whatever is built, the probe
// meets them in this order, the types that are only forced or switched to
// anywhere, and every type once.
TEST(ReaderTable, BuiltReadersStandInTheProbeOrder) {
  // DEMUXER_TYPE_UNKNOWN holds the place of readers that probe by extension.
  const std::vector<int> order = {
      DEMUXER_TYPE_AVI,     DEMUXER_TYPE_Y4M,   DEMUXER_TYPE_ASF,     DEMUXER_TYPE_NSV,      DEMUXER_TYPE_NUV,
      DEMUXER_TYPE_REAL,    DEMUXER_TYPE_SMJPEG, DEMUXER_TYPE_REALAUDIO, DEMUXER_TYPE_UNKNOWN /* extension */,
      DEMUXER_TYPE_MOV,     DEMUXER_TYPE_VIVO,  DEMUXER_TYPE_FLI,     DEMUXER_TYPE_FILM,     DEMUXER_TYPE_ROQ,
      DEMUXER_TYPE_OGG,     DEMUXER_TYPE_PVA,   DEMUXER_TYPE_MPEG_TS, DEMUXER_TYPE_LMLM4,    DEMUXER_TYPE_MPEG_PS,
      DEMUXER_TYPE_MPEG_ES, DEMUXER_TYPE_MPEG4_ES, DEMUXER_TYPE_H264_ES, DEMUXER_TYPE_AUDIO, DEMUXER_TYPE_MPEG_TY,
  };
  // Index into order that only moves forward. Each probed reader must therefore sit at or after
  // the place of the one before it.
  size_t next = 0;
  std::vector<int> seen;
  for (const DemuxerDesc* desc : demuxer_readers) {
    if (!desc) continue;
    // Readers that are only forced or never probed skip the order check but still count for the
    // duplicate check.
    const bool probed = desc->probe != DEMUXER_PROBE_FORCED && desc->probe != DEMUXER_PROBE_NEVER;
    // Every extension-probing reader is recorded as DEMUXER_TYPE_UNKNOWN, so the check after the
    // loop allows exactly one.
    const int type = desc->probe == DEMUXER_PROBE_EXTENSION ? DEMUXER_TYPE_UNKNOWN : desc->type;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), type), 0) << "type " << type << " twice";
    seen.push_back(type);
    if (!probed) continue;
    while (next < order.size() && order[next] != type) ++next;
    EXPECT_LT(next, order.size()) << "type " << type << " out of the probe order";
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), DEMUXER_TYPE_UNKNOWN), 1) << "the extension guess has its place";
  // And each built type is found by its number.
  for (int type : seen) {
    if (type == DEMUXER_TYPE_UNKNOWN) continue;
    EXPECT_NE(demuxer_desc_by_type(type), nullptr) << type;
  }
}

}  // namespace

// The codec table: built-in lists, lookups, selection marks, listing and the
// loader of the table's text form.
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/codec-cfg.h"
#include "base/ql_msg.h"
#include "tests/support/media.h"

namespace {

constexpr uint32_t FCC(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

const char* const kAudioNames[] = {
    "wma9dmo", "wmadmo", "wma9spdmo", "wma9spdshow", "qdmc", "qclp", "qtmace3", "qtmace6", "ra144",
    "ra144win", "ra144mac", "ra288", "ra288win", "ra288mac", "mpra1428", "racook", "racookwin",
    "racookmac", "rasipr", "rasiprwin", "rasiprmac", "raatrc", "raatrcwin", "raatrcmac", "imaadpcm",
    "msadpcm", "dk4adpcm", "dk3adpcm", "ffroqaudio", "libdv", "ffdv", "ffflac", "pcm", "divx",
    "msadpcmacm", "ffmac3", "ffmac6", "ffra144", "ffra288", "ffsonic", "mad", "mp3acm",
    "imaadpcmacm", "msgsmacm", "msnaudio", "msgsm", "alaw", "ulaw", "dvdpcm", "voxware", "acelp",
    "imc", "iac25", "ffctadp32", "ctadp32", "sc4", "vorbis", "vivoaudio", "g72x", "ffg726", "g726",
    "ALF2", "truespeech", "voxwarert24", "lhacm",
};

const char* const kVideoNames[] = {
    "mpegpes", "mpeg12", "ffmpeg1", "ffmpeg2", "ffmpeg12", "ffmpeg12mc", "nuv", "mpng", "mtga",
    "sgi", "ffindeo3", "fffli", "ffqtrle", "ffrpza", "ffsmc", "ff8bps", "ffcyuv", "ffmsrle",
    "ffroqvideo", "lzo", "theora", "cram", "ffcvid", "cvidvfw", "huffyuv", "ffvideo1", "ffmszh",
    "ffzlib", "cvidxa", "ffhuffyuv", "ffv1", "ffsnow", "ffasv1", "ffasv2", "ffvcr1", "ffcljr",
    "ffsvq1", "ff4xm", "ffvixl", "ffqtdrw", "ffflv", "ffdivx", "ffmp42", "ffmp41", "ffwmv1",
    "ffwmv2", "ffh264", "ffsvq3", "ffodivx", "xvid", "odivx", "divx4", "divx4vfw", "divxds", "divx",
    "mpeg4ds", "mpeg4", "wmv8", "wmv7", "wmv9dmo", "wmvdmo", "wmvadmo", "wmsdmod", "ubmp4",
    "zrmjpeg", "ffmjpeg", "ffmjpegb", "ijpg", "m3jpeg", "mjpeg", "avid", "LEAD", "imagepower",
    "m3jpeg2k", "m3jpegds", "pegasusm", "pegasusl", "pegasusmwv", "vivo", "u263", "i263", "ffi263",
    "ffh263", "ffzygo", "h263xa", "ffh261", "h261xa", "m261", "indeo5ds", "indeo5", "indeo4",
    "indeo3", "indeo5xa", "indeo4xa", "indeo3xa", "qdv", "ffdv", "libdv", "mcdv", "3ivXxa", "3ivX",
    "rv40", "rv40win", "rv40mac", "rv30", "rv30win", "rv30mac", "rv20", "rv20win", "rv20mac",
    "alpary", "alpary2", "LEADMW20", "ffrv10", "ffrv20", "ffvp3", "fftheora", "vp3", "vp4", "vp5",
    "vp6", "mwv1", "asv2", "asv1", "ffultimotion", "ultimotion", "mss1", "ucod", "vcr2", "CJPG",
    "ffduck", "tm20", "ffsp5x", "sp5x", "vivd2", "winx", "wnv1", "vdom", "lsv", "qt3ivx", "qtavui",
    "qth263", "qtrlerpza", "qtvp3", "qtzygo", "qtbhiv", "qtcvid", "qtindeo", "qtmjpeg", "qtmpeg4",
    "qtsvq3", "qtsvq1", "vsslight", "vssh264", "vsswlt", "zlib", "mszh", "alaris", "vcr1", "pim1",
    "qpeg", "rricm", "ffcamtasia", "camtasia", "rawrgb32", "rawrgb24", "rawrgb16", "rawbgr32flip",
    "rawbgr32", "rawbgr24flip", "rawbgr24", "rawbgr16flip", "rawbgr16", "rawbgr15flip", "rawbgr15",
    "rawbgr8flip", "rawbgr8", "rawbgr1", "rawyuy2", "rawuyvy", "rawyv12", "rawnv21", "rawnv12",
    "rawhm12", "rawi420", "rawyvu9", "rawy800", "null",
};

class CodecTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ql_msg_set_level(MSGL_V);
    all_codec_register();
    codecs_reset_selection(1);
    codecs_reset_selection(0);
  }
  void TearDown() override { all_codec_register(); }
};

// Every entry of a list that a tag reaches, in search order.
std::vector<std::string> chain(uint32_t tag, int audio, std::vector<uint32_t>* maps = nullptr) {
  std::vector<std::string> names;
  CodecEntry* e = nullptr;
  uint32_t map = 0;
  while ((e = find_codec(tag, &map, e, audio))) {
    names.push_back(e->name);
    if (maps) maps->push_back(map);
    if (names.size() > 300) break;
  }
  return names;
}

TEST_F(CodecTable, AudioLookupsWalkEveryMatchThenEnd) {
  struct Case {
    uint32_t tag;
    std::vector<std::string> names;
  } cases[] = {
      {0x55, {"mad", "mp3acm"}},
      {0x50, {"mad"}},
      {0x1, {"pcm"}},
      {FCC("twos"), {"pcm"}},
      {0xFFFE, {"vorbis"}},
      {0x11, {"imaadpcm", "imaadpcmacm"}},
      {0x61, {"dk4adpcm"}},
      {0x62, {"dk3adpcm"}},
      {FCC("ima4"), {"imaadpcm"}},
      {0x2, {"msadpcm", "msadpcmacm"}},
      {0x160, {"wmadmo", "divx"}},
      {FCC("14_4"), {"ra144", "ra144win", "ra144mac", "mpra1428", "ffra144"}},
      {0x31, {"msgsmacm", "msgsm"}},
      {0x10001, {"dvdpcm"}},
      {0x1234, {}},
      {0xFFFFFFFF, {}},  // the value of an unused slot is no tag
  };
  for (const Case& c : cases) EXPECT_EQ(chain(c.tag, 1), c.names) << std::hex << "tag 0x" << c.tag;
}

TEST_F(CodecTable, MapsAreTheTagItselfAndTheOneFunctionsSearchOneList) {
  std::vector<uint32_t> maps;
  chain(0x5500736D, 1, &maps);
  EXPECT_EQ(maps, std::vector<uint32_t>{0x5500736D});
  EXPECT_EQ(find_audio_codec(0x55, nullptr, nullptr), find_codec(0x55, nullptr, nullptr, 1));
  EXPECT_EQ(std::string(find_video_codec(FCC("XVID"), nullptr, nullptr)->name), "ffodivx");
  // A start outside the list ends the search instead of reading past it.
  CodecEntry stray{};
  EXPECT_EQ(find_codec(0x55, nullptr, &stray, 1), nullptr);
}

TEST_F(CodecTable, TheNullVideoEntryTakesAnyTagLast) {
  std::vector<std::string> names = chain(FCC("QQQQ"), 0);
  EXPECT_EQ(names, std::vector<std::string>{"null"});
  names = chain(FCC("DIV3"), 0);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "ffdivx");
  EXPECT_EQ(names.back(), "null");
  // Audio has no catch-all entry.
  EXPECT_EQ(find_audio_codec(FCC("QQQQ"), nullptr, nullptr), nullptr);
}

TEST_F(CodecTable, BothListsHaveTheirCountAndOrder) {
  int count;
  CodecEntry* audio = codecs_list(1, &count);
  ASSERT_EQ(count, 65);
  for (int i = 0; i < count; i++) EXPECT_STREQ(audio[i].name, kAudioNames[i]) << "audio row " << i + 1;
  CodecEntry* video = codecs_list(0, &count);
  ASSERT_EQ(count, 188);
  for (int i = 0; i < count; i++) EXPECT_STREQ(video[i].name, kVideoNames[i]) << "video row " << i + 1;
}

TEST_F(CodecTable, VideoFamiliesStatusesAndFlags) {
  int count;
  CodecEntry* video = codecs_list(0, &count);
  std::map<std::string, int> drivers;
  std::map<int, int> statuses;
  for (int i = 0; i < count; i++) {
    drivers[video[i].driver]++;
    statuses[video[i].status]++;
    EXPECT_EQ(video[i].flags & CODECS_FLAG_ALIGN16, strcmp(video[i].name, "vp3") ? 0 : CODECS_FLAG_ALIGN16)
        << video[i].name;
  }
  std::map<std::string, int> want = {{"ffmpeg", 52}, {"vfw", 43},    {"raw", 20},    {"dshow", 13},  {"qtvideo", 13},
                                     {"vfwex", 9},   {"realvid", 9}, {"xanim", 7},   {"dmo", 4},     {"hmblck", 3}};
  for (const char* one : {"mpegpes", "libmpeg2", "nuv", "mpng", "mtga", "sgi", "lzo", "theora", "xvid", "odivx",
                          "divx4", "zrmjpeg", "ijpg", "libdv", "null"})
    want[one] = 1;
  EXPECT_EQ(drivers, want);
  EXPECT_EQ(statuses, (std::map<int, int>{{1, 152}, {0, 12}, {2, 7}, {-1, 17}}));
}

TEST_F(CodecTable, UsableAudioRowsCarryTheirTexts) {
  struct Case {
    const char *name, *info, *dll, *comment;
  } cases[] = {
      {"mpra1428", "RealAudio 1.0 and 2.0 native decoder", nullptr, nullptr},
      {"dk4adpcm", "Duck DK4 ADPCM (rogue format number)", nullptr, nullptr},
      {"pcm", "Uncompressed PCM", nullptr, nullptr},
      {"mad", "libMAD MPEG layer 1-2-3", "libmad", nullptr},
      {"dvdpcm", "Uncompressed DVD/VOB LPCM", nullptr, nullptr},
      {"vorbis", "OggVorbis Audio Decoder", "libvorbis", "OggVorbis driver using libvorbis"},
  };
  int count;
  CodecEntry* audio = codecs_list(1, &count);
  for (const Case& c : cases) {
    const CodecEntry* e = nullptr;
    for (int i = 0; i < count; i++)
      if (!strcmp(audio[i].name, c.name)) e = &audio[i];
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_STREQ(e->info, c.info);
    EXPECT_STREQ(e->dll, c.dll) << c.name;
    EXPECT_STREQ(e->comment, c.comment) << c.name;
    EXPECT_EQ(e->flags, 0);
    EXPECT_EQ(e->out_formats[0], 0xFFFFFFFFu);
  }
}

TEST_F(CodecTable, SelectionMarksEveryEntryOfTheNameAndResetClearsThem) {
  select_codec("mad", 1);
  CodecEntry* mad = find_audio_codec(0x55, nullptr, nullptr);
  EXPECT_TRUE(mad->flags & CODECS_FLAG_SELECTED);
  EXPECT_FALSE(find_audio_codec(0x55, nullptr, mad)->flags & CODECS_FLAG_SELECTED);
  // The same name in the other list is untouched.
  select_codec("ffdv", 0);
  EXPECT_FALSE(find_audio_codec(FCC("RADV"), nullptr, find_audio_codec(FCC("RADV"), nullptr, nullptr))->flags &
               CODECS_FLAG_SELECTED);
  codecs_reset_selection(1);
  EXPECT_FALSE(mad->flags & CODECS_FLAG_SELECTED);
}

TEST_F(CodecTable, ListingShowsStatusWordsAndLibraries) {
  int count;
  CodecEntry* audio = codecs_list(1, &count);
  int16_t saved = audio[0].status;
  audio[0].status = 7;
  testing::internal::CaptureStdout();
  list_codecs(1);
  std::string out = testing::internal::GetCapturedStdout();
  audio[0].status = saved;
  EXPECT_NE(out.find("ac:         afm:      status:   info:  [lib/dll]\n"), std::string::npos);
  EXPECT_NE(out.find("wma9dmo     dmo       unknown   Windows Media Audio 9 DMO  [wma9dmod.dll]\n"), std::string::npos);
  EXPECT_NE(out.find("wma9spdshow dshow     problems  "), std::string::npos);
  EXPECT_NE(out.find("pcm         pcm       working   Uncompressed PCM\n"), std::string::npos);
  EXPECT_NE(out.find("g726        acm       untested  "), std::string::npos);
  EXPECT_NE(out.find("g72x        g72x      crashing  "), std::string::npos);
  testing::internal::CaptureStdout();
  list_codecs(0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("vc:         vfm:      status:   info:  [lib/dll]\n", 0), 0u);
}

// ---------------------------------------------------------------------------
// The text form.

std::string write_conf(const std::string& text) {
  static int serial;
  std::string dir = test_temp_dir("codecs");
  std::string path = dir + "/codecs" + std::to_string(serial++) + ".conf";
  FILE* f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

const CodecEntry* entry_named(const char* name, int audio) {
  int count;
  CodecEntry* list = codecs_list(audio, &count);
  for (int i = 0; i < count; i++)
    if (!strcmp(list[i].name, name)) return &list[i];
  return nullptr;
}

TEST_F(CodecTable, LoaderReadsEveryKeyword) {
  std::string path = write_conf(
      "; a comment line\n"
      "release 20041107\n"
      "\n"
      "videocodec one   # trailing comment\n"
      "  info \"First 'quoted' codec\"\n"
      "  comment 'line one'\n"
      "  comment \"line two\"\n"
      "  status Working\n"
      "  fourcc ABCD,EFGH WXYZ\n"
      "  fourcc IJKL\n"
      "  format 0x10 0x20\n"
      "  format 017\n"
      "  driver ffmpeg\n"
      "  dll \"some lib\"\n"
      "  guid 0x12345678, 0x1234, 0x5678, 1, 2, 3, 4, 5, 6, 7, 0x88\n"
      "  out YV12,RGB15,BGR1 flip,query\n"
      "  out Y8\n"
      "  in I420 static\n"
      "  flags align16\n"
      "  cpuflags mmx,3dnow\n"
      "audiocodec two\n"
      "  format 0x55\n"
      "  driver libmad\n"
      "  status buggy\n"
      "audiocodec three\n"
      "  format 0x55\n"
      "  driver libmad\n"
      "  status crashing\n"
      "  flags seekable\n");
  ASSERT_EQ(parse_codec_cfg(path.c_str()), 1);
  int na, nv;
  CodecEntry* audio = codecs_list(1, &na);
  codecs_list(0, &nv);
  EXPECT_EQ(na, 2);
  EXPECT_EQ(nv, 1);
  EXPECT_EQ(audio[2].name, nullptr);  // the terminating entry

  const CodecEntry* one = entry_named("one", 0);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->info, "First 'quoted' codec");
  EXPECT_STREQ(one->comment, "line one\nline two");
  EXPECT_STREQ(one->driver, "ffmpeg");
  EXPECT_STREQ(one->dll, "some lib");
  EXPECT_EQ(one->status, CODECS_STATUS_WORKING);
  uint32_t tags[] = {FCC("ABCD"), FCC("EFGH"), FCC("IJKL"), 0x10, 017};
  uint32_t maps[] = {FCC("WXYZ"), FCC("WXYZ"), FCC("IJKL"), 0x20, 017};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(one->fourcc[i], tags[i]) << i;
    EXPECT_EQ(one->fourcc_map[i], maps[i]) << i;
  }
  EXPECT_EQ(one->fourcc[5], 0xFFFFFFFFu);
  EXPECT_EQ(one->guid.f1, 0x12345678u);
  EXPECT_EQ(one->guid.f2, 0x1234);
  EXPECT_EQ(one->guid.f3, 0x5678);
  EXPECT_EQ(one->guid.f4[0], 1);
  EXPECT_EQ(one->guid.f4[7], 0x88);
  uint32_t outs[] = {0x32315659, 0x5247420F, 0x42475201, 0x20203859, 0xFFFFFFFF};
  uint8_t out_flags[] = {CODECS_FLAG_FLIP | CODECS_FLAG_QUERY, CODECS_FLAG_FLIP | CODECS_FLAG_QUERY,
                         CODECS_FLAG_FLIP | CODECS_FLAG_QUERY, 0, 0};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(one->out_formats[i], outs[i]) << i;
    EXPECT_EQ(one->out_flags[i], out_flags[i]) << i;
  }
  EXPECT_EQ(one->in_formats[0], 0x30323449u);
  EXPECT_EQ(one->in_flags[0], CODECS_FLAG_STATIC);
  EXPECT_EQ(one->flags, CODECS_FLAG_ALIGN16);
  EXPECT_EQ(one->cpu_flags, CPUFLAG_MMX | CPUFLAG_3DNOW);

  const CodecEntry* two = entry_named("two", 1);
  EXPECT_STREQ(two->info, "two");  // info defaults to the name
  EXPECT_EQ(two->status, CODECS_STATUS_PROBLEMS);
  EXPECT_EQ(entry_named("three", 1)->flags, CODECS_FLAG_SEEKABLE);
  EXPECT_EQ(chain(0x55, 1), (std::vector<std::string>{"two", "three"}));
  uint32_t map = 0;
  EXPECT_EQ(find_video_codec(FCC("EFGH"), &map, nullptr), one);
  EXPECT_EQ(map, FCC("WXYZ"));

  // Going back to the built-in lists releases the loaded ones (a sanitizer
  // build catches a leak or a release of the built-in arrays).
  all_codec_register();
  EXPECT_EQ(codecs_list(1, &na), builtin_audio_codecs);
  ASSERT_EQ(parse_codec_cfg(path.c_str()), 1);
  ASSERT_EQ(parse_codec_cfg(nullptr), 1);
  EXPECT_EQ(codecs_list(0, &nv), builtin_video_codecs);
  EXPECT_EQ(nv, 188);
}

TEST_F(CodecTable, LoaderRefusesBadTextWithItsMessageAndLine) {
  const std::string head = "release 20041107\n";
  const std::string block = "audiocodec a\n driver pcm\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"release 20030723\n", "too old and incompatible"},
      {"audiocodec a\n driver pcm\n", "too old and incompatible"},
      {"release soon\n", "too old and incompatible"},
      {head + block + "audiocodec a\n driver pcm\n", "Codec name 'a' isn't unique. at line 4\n"},
      {head + "audiocodec a-b\n driver pcm\n", "codec(a-b) name is not valid!"},
      {head + "audiocodec a\n info x\n", "codec(a) does not have a driver!"},
      {head + block + " info x\n info y\n", "parse error at line 5\n"},
      {head + block + " fourcc ABCD,EFGH WXYZ\n fourcc ABCD\n", "duplicated FourCC at line 5\n"},
      {head + block + " fourcc ABC\n", "parse error at line 4\n"},
      {head + block + " fourcc ABCD WXY\n", "parse error at line 4\n"},
      {head + block + " format 0x55\n format 85\n", "duplicated format ID at line 5\n"},
      {head + block + " format mp3\n", "format ID not a number?"},
      {head + block + " format 0x55 alias\n", "format ID alias not a number?"},
      {head + block + " status fine\n", "parse error at line 4\n"},
      {head + block + " cpuflags mmx,avx\n", "parse error at line 4\n"},
      {head + block + " flags fast\n", "parse error at line 4\n"},
      {head + block + " out YV12 upside\n", "parse error at line 4\n"},
      {head + block + " out QQQQ\n", "parse error at line 4\n"},
      {head + block + " guid 1 2 3\n", "parse error at line 4\n"},
      {head + block + " frobnicate yes\n", "parse error at line 4\n"},
      {head + block + " driver\n", "parse error at line 4\n"},
      {head + " driver pcm\n", "parse error at line 2\n"},
      {head + block + " fourcc A B C D E F G H I J K L M N O P\n", "max >= MAX_MR_TOKEN"},
      {head + block + " comment " + std::string(1200, 'x') + "\n", "line too long"},
  };
  std::string many = head + block + " fourcc ";
  for (int i = 0; i < 33; i++) many += std::string(i ? "," : "") + "T" + char('A' + i / 26) + char('a' + i % 26) + "x";
  std::string outs = head + block + " out YV12,I420,IYUV,NV12,NV21,YVU9,IF09,444P,422P,411P,Y800,Y8,YVYU,RGB4,RGB8,RGB15,RGB16\n";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({many + "\n", "too many FourCCs/formats... at line 4\n"});
  all.push_back({outs, "too many out... at line 4\n"});
  for (const Case& c : all) {
    std::string path = write_conf(c.text);
    testing::internal::CaptureStderr();
    int result = parse_codec_cfg(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << "\nmessages: " << err;
    int count;
    EXPECT_EQ(codecs_list(1, &count), nullptr);
    EXPECT_EQ(count, 0);
    codecs_list(0, &count);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(CodecTable, LoaderEdgeFiles) {
  // An empty file is a success with empty lists; a missing one is a failure.
  ASSERT_EQ(parse_codec_cfg(write_conf("").c_str()), 1);
  int count;
  codecs_list(1, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(find_audio_codec(0x55, nullptr, nullptr), nullptr);
  EXPECT_EQ(parse_codec_cfg("/nonexistent/codecs.conf"), 0);
  // Exactly 32 tags fit.
  std::string text = "release 20041107\naudiocodec a\n driver pcm\n format 1000\n";
  for (int i = 1; i < 32; i++) text += " format " + std::to_string(1000 + i) + "\n";
  ASSERT_EQ(parse_codec_cfg(write_conf(text).c_str()), 1);
  EXPECT_EQ(entry_named("a", 1)->fourcc[31], 1031u);
}

}  // namespace

// The probe: readers' tests run in their fixed order, the first that
// recognises the stream wins, the extension guess, the MPEG decisions and
// the set-up of the recognised format.
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "demux/aviheader.h"
#include "tests/demux/kit/fake_reader.h"

namespace {

// What the fake readers did, in order: "check:12", "open:18", "fill:33".
std::vector<std::string> events;
std::set<int> accepting;  // types that recognise any stream
int live_private = 0;  // reader records not yet closed

struct MpegCounts {
  int p100 = 0, p101 = 0, p1B6 = 0, p12x = 0, slice = 0, dpa = 0, dpb = 0, dpc = 0, idr = 0, sps = 0, pps = 0,
      pes = 0, mp3 = 0;
  int synced = -1;  // set by the open when >= 0
} mpeg;
std::vector<int> mpeg_open_synced;  // `synced` as each MPEG open found it

void log(const char* what, int type) { events.push_back(std::string(what) + ":" + std::to_string(type)); }

int check(Demuxer* d) {
  log("check", d->type);
  d->priv = malloc(1);
  live_private++;
  return accepting.count(d->type) ? 1 : 0;
}

void close_reader(Demuxer* d) {
  free(d->priv);
  d->priv = nullptr;
  live_private--;
}

Demuxer* open_reader(Demuxer* d) {
  log("open", d->type);
  if (d->type == DEMUXER_TYPE_MPEG_PS) {
    mpeg_open_synced.push_back(d->synced);
    MpegPacketCounts& n = mpeg_packet_counts;
    n.elementary100 = mpeg.p100;
    n.elementary101 = mpeg.p101;
    n.elementary1B6 = mpeg.p1B6;
    n.elementary12x = mpeg.p12x;
    n.h264_slice = mpeg.slice;
    n.h264_dpa = mpeg.dpa;
    n.h264_dpb = mpeg.dpb;
    n.h264_dpc = mpeg.dpc;
    n.h264_idr = mpeg.idr;
    n.h264_sps = mpeg.sps;
    n.h264_pps = mpeg.pps;
    n.elementaryPES = mpeg.pes;
    n.mp3audio = mpeg.mp3;
    if (mpeg.synced >= 0) d->synced = mpeg.synced;
  }
  return accepting.count(d->type) ? d : nullptr;
}

int fill(Demuxer* d, DemuxStream* ds) {
  log("fill", d->type);
  if (!accepting.count(d->type)) return 0;
  return fake::fill_records(d, ds);
}

// The TiVo reader's test: a first video packet.
int first_video_packet(Demuxer* d) { return ds_fill_buffer(d->video); }

// The readers in the probe order, as the real table has them; the AVI, FLI
// and FILM records test with the real readers' probes (not logged).
#define READER(type, name, check_fn, how) \
  DemuxerDesc { type, name, check_fn, open_reader, fill, nullptr, close_reader, nullptr, how }
constexpr int CHECK = DEMUXER_PROBE_CHECK;

const DemuxerDesc kReaders[] = {
    READER(DEMUXER_TYPE_AVI, nullptr, avi_check_file, CHECK),
    READER(DEMUXER_TYPE_Y4M, "YUV4MPEG2", check, CHECK),
    READER(DEMUXER_TYPE_ASF, "ASF", check, CHECK),
    READER(DEMUXER_TYPE_NSV, "Nullsoft Streaming Video", check, DEMUXER_PROBE_CHECK_UNLESS_FORCED),
    READER(DEMUXER_TYPE_NUV, "NuppelVideo", check, CHECK),
    READER(DEMUXER_TYPE_REAL, "REAL", check, CHECK),
    READER(DEMUXER_TYPE_SMJPEG, "SMJPEG", check, CHECK),
    READER(DEMUXER_TYPE_REALAUDIO, "REALAUDIO", check, CHECK),
    demuxer_step_extension,
    READER(DEMUXER_TYPE_MOV, "QuickTime/MOV", check, CHECK),
    READER(DEMUXER_TYPE_VIVO, "VIVO", check, CHECK),
    READER(DEMUXER_TYPE_FLI, "FLI", fli_check_file, CHECK),
    READER(DEMUXER_TYPE_FILM, "FILM", film_check_file, CHECK),
    READER(DEMUXER_TYPE_ROQ, "ROQ", check, CHECK),
    READER(DEMUXER_TYPE_OGG, "Ogg", nullptr, DEMUXER_PROBE_OPEN),
    READER(DEMUXER_TYPE_PVA, "PVA", check, CHECK),
    READER(DEMUXER_TYPE_MPEG_TS, "TS", check, CHECK),
    READER(DEMUXER_TYPE_LMLM4, "RAW LMLM4", check, CHECK),
    READER(DEMUXER_TYPE_MPEG_PS, "MPEG-PS", nullptr, DEMUXER_PROBE_MPEG_PS),
    READER(DEMUXER_TYPE_MPEG_ES, "MPEG-ES", nullptr, DEMUXER_PROBE_MPEG_ES),
    READER(DEMUXER_TYPE_MPEG4_ES, "MPEG4-ES", nullptr, DEMUXER_PROBE_MPEG_ES),
    READER(DEMUXER_TYPE_H264_ES, "H264-ES", nullptr, DEMUXER_PROBE_MPEG_ES),
    READER(DEMUXER_TYPE_AUDIO, "audio", nullptr, DEMUXER_PROBE_OPEN),
    READER(DEMUXER_TYPE_MPEG_TY, "TiVo", first_video_packet, CHECK),
    READER(DEMUXER_TYPE_RAWAUDIO, "rawaudio", nullptr, DEMUXER_PROBE_FORCED),
    READER(DEMUXER_TYPE_RAWVIDEO, "rawvideo", nullptr, DEMUXER_PROBE_FORCED),
    READER(DEMUXER_TYPE_MF, "MF", nullptr, DEMUXER_PROBE_FORCED),
};

std::vector<const DemuxerDesc*> all_readers() {
  std::vector<const DemuxerDesc*> v;
  for (const DemuxerDesc& d : kReaders) v.push_back(&d);
  return v;
}

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    ql_msg_set_level(MSGL_DBG3);
    events.clear();
    accepting.clear();
    mpeg = MpegCounts();
    mpeg_open_synced.clear();
    live_private = 0;
  }
  void TearDown() override {
    free_demuxer(demuxer_);
    free_stream(stream_);
    EXPECT_EQ(live_private, 0) << "a reader record was not closed";
  }

  // Probes `bytes` named `name`; returns the demuxer's type (0 for none) and
  // keeps what was printed in out_.
  int probe(const std::vector<unsigned char>& bytes, const char* name = "movie", int forced = 0, int audio_id = -1) {
    free_demuxer(demuxer_);
    free_stream(stream_);
    stream_ = new_memory_stream(bytes.data(), (int)bytes.size());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    demuxer_ = demux_open(stream_, forced, audio_id, -1, -2, name);
    out_ = testing::internal::GetCapturedStdout();
    out_ += testing::internal::GetCapturedStderr();
    return demuxer_ ? demuxer_->file_format : 0;
  }

  bool printed(const std::string& text) const { return out_.find(text) != std::string::npos; }

  fake::ReaderList readers_{all_readers()};
  Stream* stream_ = nullptr;
  Demuxer* demuxer_ = nullptr;
  std::string out_;
};

std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

std::vector<unsigned char> riff(const char* a, const char* c) {
  std::string s = std::string(a, 4) + std::string("\x10\x00\x00\x00", 4) + std::string(c, 4) + "rest of it";
  return bytes_of(s);
}

TEST_F(Probe, UnknownStreamRunsEveryTestInOrderAndGivesNothing) {
  EXPECT_EQ(probe(bytes_of("nothing anybody knows")), 0);
  EXPECT_EQ(demuxer_, nullptr);
  const std::vector<std::string> order = {
      "check:12", "check:6",  "check:36", "check:13", "check:11", "check:24", "check:32", "check:7",  "check:8",
      "check:15", "open:18",  "check:23", "check:29", "check:34", "open:2",   "open:17",  "fill:33",
  };
  EXPECT_EQ(events, order);
  EXPECT_FALSE(printed("file format detected"));
  // The stream is the caller's, still usable.
  ASSERT_EQ(stream_seek(stream_, 0), 1);
  EXPECT_EQ(stream_read_byte(stream_), 'n');
}

TEST_F(Probe, TheEarlierOfTwoReadersWins) {
  const struct {
    std::set<int> accept;
    int winner;
    const char* name;
  } cases[] = {
      {{DEMUXER_TYPE_Y4M, DEMUXER_TYPE_ASF}, DEMUXER_TYPE_Y4M, "YUV4MPEG2"},
      {{DEMUXER_TYPE_ASF, DEMUXER_TYPE_MOV}, DEMUXER_TYPE_ASF, "ASF"},
      {{DEMUXER_TYPE_MOV, DEMUXER_TYPE_OGG}, DEMUXER_TYPE_MOV, "QuickTime/MOV"},
      {{DEMUXER_TYPE_OGG, DEMUXER_TYPE_MPEG_TS}, DEMUXER_TYPE_OGG, "Ogg"},
      {{DEMUXER_TYPE_LMLM4, DEMUXER_TYPE_MPEG_PS}, DEMUXER_TYPE_LMLM4, "RAW LMLM4"},
      {{DEMUXER_TYPE_MPEG_PS, DEMUXER_TYPE_AUDIO}, DEMUXER_TYPE_MPEG_PS, "MPEG-PS"},
      {{DEMUXER_TYPE_AUDIO, DEMUXER_TYPE_MPEG_TY}, DEMUXER_TYPE_AUDIO, "audio file format detected"},
  };
  for (const auto& c : cases) {
    SetUp();
    accepting = c.accept;
    EXPECT_EQ(probe(bytes_of("ambiguous")), c.winner);
    EXPECT_TRUE(printed(c.name)) << out_;
    // The later reader was never asked.
    for (int t : c.accept) {
      if (t == c.winner) continue;
      for (const std::string& e : events) EXPECT_NE(e.substr(e.find(':') + 1), std::to_string(t)) << e;
    }
  }
}

TEST_F(Probe, RiffAviIsRecognisedFirstWhateverTheName) {
  accepting = {DEMUXER_TYPE_AVI, DEMUXER_TYPE_Y4M, DEMUXER_TYPE_MPEG_PS};
  EXPECT_EQ(probe(riff("RIFF", "AVI "), "clip.mpg"), DEMUXER_TYPE_AVI);
  EXPECT_TRUE(printed("AVI file format detected.")) << out_;
  EXPECT_EQ(events, std::vector<std::string>{"open:3"});

  EXPECT_EQ(probe(riff("ON2 ", "ON2f")), DEMUXER_TYPE_AVI);
  EXPECT_TRUE(printed("ON2 AVI file format detected.")) << out_;

  // A WAVE file is RIFF but not AVI.
  EXPECT_EQ(probe(riff("RIFF", "WAVE")), DEMUXER_TYPE_Y4M);
  // A RIFF header cut short is not AVI either.
  EXPECT_EQ(probe(bytes_of("RIFF\x10\x00")), DEMUXER_TYPE_Y4M);
}

TEST_F(Probe, CoreTestsForFliAndFilm) {
  accepting = {DEMUXER_TYPE_FLI, DEMUXER_TYPE_FILM, DEMUXER_TYPE_AUDIO};
  EXPECT_EQ(probe(bytes_of(std::string("\0\0\0\0\x11\xAF rest", 10))), DEMUXER_TYPE_FLI);
  EXPECT_EQ(probe(bytes_of(std::string("\0\0\0\0\x12\xAF rest", 10))), DEMUXER_TYPE_FLI);
  EXPECT_EQ(probe(bytes_of(std::string("\0\0\0\0\x13\xAF rest", 10))), DEMUXER_TYPE_AUDIO);
  EXPECT_EQ(probe(bytes_of("FILM and more")), DEMUXER_TYPE_FILM);
  EXPECT_TRUE(printed("FILM file format detected.")) << out_;
  EXPECT_EQ(probe(bytes_of("FIL")), DEMUXER_TYPE_AUDIO);
}

TEST_F(Probe, ExtensionGuessComesAfterTheEarlySteps) {
  // ".ogg" that is not Ogg: the forced Ogg open fails, then the content
  // steps from QuickTime on still run.
  accepting = {DEMUXER_TYPE_MOV};
  EXPECT_EQ(probe(bytes_of("not ogg"), "/mnt/sd/clip.OGG"), DEMUXER_TYPE_MOV);
  EXPECT_TRUE(printed("Searching demuxer type for filename /mnt/sd/clip.OGG ext: OGG")) << out_;
  EXPECT_TRUE(printed("Trying demuxer 18 based on filename extension")) << out_;
  EXPECT_TRUE(printed("demuxer: continue fuzzy content-based format guessing...")) << out_;
  const std::vector<std::string> expect = {"check:12", "check:6",  "check:36", "check:13", "check:11",
                                           "check:24", "check:32", "open:18",  "check:7"};
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 9), expect);

  // A good guess wins over a later content test.
  SetUp();
  accepting = {DEMUXER_TYPE_OGG, DEMUXER_TYPE_MOV};
  EXPECT_EQ(probe(bytes_of("ogg"), "a.ogm"), DEMUXER_TYPE_OGG);

  // No '.' in the name: no guess at all.
  SetUp();
  accepting = {DEMUXER_TYPE_MOV};
  EXPECT_EQ(probe(bytes_of("x"), "/mnt/sd.d/noext"), DEMUXER_TYPE_MOV);
  EXPECT_FALSE(printed("Trying demuxer")) << out_;
  EXPECT_FALSE(printed("continue fuzzy")) << out_;

  // Readerless guesses fall back to content.
  for (const char* name : {"song.mod", "movie.nut"}) {
    SetUp();
    accepting = {DEMUXER_TYPE_AUDIO};
    EXPECT_EQ(probe(bytes_of("x"), name), DEMUXER_TYPE_AUDIO) << name;
    EXPECT_TRUE(printed("continue fuzzy content-based")) << name;
  }

  // Guessing can be switched off.
  SetUp();
  extension_parsing = 0;
  accepting = {DEMUXER_TYPE_OGG, DEMUXER_TYPE_MOV};
  EXPECT_EQ(probe(bytes_of("x"), "a.ogg"), DEMUXER_TYPE_MOV);
  extension_parsing = 1;
}

TEST_F(Probe, ForcedTypes) {
  // A forced type runs only its own step.
  accepting = {DEMUXER_TYPE_Y4M, DEMUXER_TYPE_MOV};
  EXPECT_EQ(probe(bytes_of("x"), "m", DEMUXER_TYPE_MOV), DEMUXER_TYPE_MOV);
  EXPECT_EQ(events, (std::vector<std::string>{"check:7", "open:7"}));
  // Its test failing gives nothing, without trying the others.
  SetUp();
  accepting = {DEMUXER_TYPE_Y4M};
  EXPECT_EQ(probe(bytes_of("x"), "m.avi", DEMUXER_TYPE_MOV), 0);
  EXPECT_EQ(events, std::vector<std::string>{"check:7"});
  // A forced NSV skips its test.
  SetUp();
  accepting = {DEMUXER_TYPE_NSV};
  EXPECT_EQ(probe(bytes_of("x"), "m", DEMUXER_TYPE_NSV), DEMUXER_TYPE_NSV);
  EXPECT_EQ(events, std::vector<std::string>{"open:36"});
  // Raw and image-sequence types are created without a test.
  for (int t : {DEMUXER_TYPE_RAWAUDIO, DEMUXER_TYPE_RAWVIDEO, DEMUXER_TYPE_MF}) {
    SetUp();
    accepting = {t};  // their open must succeed too
    EXPECT_EQ(probe(bytes_of("x"), "m", t), t);
    EXPECT_EQ(events, std::vector<std::string>{"open:" + std::to_string(t)});
  }
  // Never without being forced.
  SetUp();
  accepting = {DEMUXER_TYPE_RAWAUDIO, DEMUXER_TYPE_RAWVIDEO, DEMUXER_TYPE_MF};
  EXPECT_EQ(probe(bytes_of("x"), "m"), 0);
}

TEST_F(Probe, AbsentReadersAreSkipped) {
  fake::ReaderList only({&kReaders[9] /* MOV */, &kReaders[22] /* audio */});
  accepting = {DEMUXER_TYPE_AUDIO};
  EXPECT_EQ(probe(bytes_of("x")), DEMUXER_TYPE_AUDIO);
  EXPECT_EQ(events, (std::vector<std::string>{"check:7", "open:17"}));
  // A forced type without a reader gives nothing.
  EXPECT_EQ(probe(bytes_of("x"), "m", DEMUXER_TYPE_Y4M), 0);
}

// The counters of the MPEG reader decide what follows a failed
// program-stream open.
TEST_F(Probe, MpegStatisticsChooseTheElementaryType) {
  const struct {
    const char* what;
    MpegCounts counts;
    int type;
    int mpeg_opens;
  } cases[] = {
      {"MPEG audio frames", [] { MpegCounts c; c.mp3 = 60; c.p100 = 5; c.p101 = 9; return c; }(), DEMUXER_TYPE_AUDIO, 1},
      {"MPEG-1/2 video", [] { MpegCounts c; c.p100 = 10; c.p101 = 12; return c; }(), DEMUXER_TYPE_MPEG_ES, 1},
      {"few PES among pictures", [] { MpegCounts c; c.p100 = 30; c.p101 = 20; c.pes = 25; return c; }(),
       DEMUXER_TYPE_MPEG_ES, 1},
      {"pictures in PES packets", [] { MpegCounts c; c.p100 = 10; c.p101 = 12; c.pes = 20; return c; }(),
       DEMUXER_TYPE_AUDIO, 2},
      {"slices too many", [] { MpegCounts c; c.p100 = 10; c.p101 = 40; return c; }(), DEMUXER_TYPE_AUDIO, 1},
      {"MPEG-4 video", [] { MpegCounts c; c.p1B6 = 4; c.p12x = 1; return c; }(), DEMUXER_TYPE_MPEG4_ES, 1},
      {"MPEG-4 with PES", [] { MpegCounts c; c.p1B6 = 4; c.p12x = 1; c.pes = 1; return c; }(), DEMUXER_TYPE_AUDIO, 1},
      {"H.264 slices", [] { MpegCounts c; c.slice = 4; c.pps = 1; c.idr = 1; return c; }(), DEMUXER_TYPE_H264_ES, 1},
      {"H.264 partitions", [] { MpegCounts c; c.dpa = c.dpb = c.dpc = 4; c.pps = 1; c.idr = 1; return c; }(),
       DEMUXER_TYPE_H264_ES, 1},
      {"H.264 without IDR", [] { MpegCounts c; c.slice = 9; c.pps = 1; return c; }(), DEMUXER_TYPE_AUDIO, 1},
      {"nothing", MpegCounts(), DEMUXER_TYPE_AUDIO, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    accepting = {DEMUXER_TYPE_MPEG_ES, DEMUXER_TYPE_MPEG4_ES, DEMUXER_TYPE_H264_ES, DEMUXER_TYPE_AUDIO};
    mpeg = c.counts;
    // One video record, so that an elementary type can deliver its packet.
    const int type = probe(fake::encode({{'V', {1, 2, 3}}}));
    EXPECT_EQ(type, c.type) << c.what << "\n" << out_;
    EXPECT_EQ((int)mpeg_open_synced.size(), c.mpeg_opens) << c.what;
    EXPECT_TRUE(printed("MPEG packet stats: p100: ")) << c.what;
  }
  // The second round of the PES case reads the data as bare PES packets.
  SetUp();
  mpeg.p100 = 10;
  mpeg.p101 = 12;
  mpeg.pes = 20;
  probe(bytes_of("x"));
  EXPECT_EQ(mpeg_open_synced, (std::vector<int>{0, 3}));
}

TEST_F(Probe, ElementaryStreamThatDeliversNothingIsRejected) {
  accepting = {DEMUXER_TYPE_AUDIO};  // the MPEG-ES reader finds no packet
  mpeg.p100 = 10;
  mpeg.p101 = 12;
  EXPECT_EQ(probe(bytes_of("x")), DEMUXER_TYPE_AUDIO);
  EXPECT_TRUE(printed("Invalid MPEG-ES stream??? Contact the author, it may be a bug :(")) << out_;
  EXPECT_NE(std::find(events.begin(), events.end(), "fill:1"), events.end());
}

TEST_F(Probe, MpegMessagesWhenNothingFits) {
  mpeg.synced = 2;
  probe(bytes_of("x"));
  EXPECT_TRUE(printed("MPEG: Missing video stream!? Contact the author, it may be a bug :(")) << out_;
  SetUp();
  probe(bytes_of("x"));
  EXPECT_TRUE(printed("Not MPEG System Stream format... (maybe Transport Stream?)")) << out_;
}

TEST_F(Probe, PesHeaderAtTheStartMeansBarePesPackets) {
  accepting = {DEMUXER_TYPE_MPEG_PS};
  const std::string pes("\x00\x00\x01\xE0\x00\x64 data", 11);
  EXPECT_EQ(probe(bytes_of(pes)), DEMUXER_TYPE_MPEG_PS);
  EXPECT_EQ(mpeg_open_synced, std::vector<int>{3});
  EXPECT_TRUE(printed("MPEG-PES file format detected.")) << out_;
  // A length out of range is no PES header.
  const std::string not_pes("\x00\x00\x01\xE0\x10\x00 data", 11);
  mpeg_open_synced.clear();
  EXPECT_EQ(probe(bytes_of(not_pes)), DEMUXER_TYPE_MPEG_PS);
  EXPECT_EQ(mpeg_open_synced, std::vector<int>{0});
  EXPECT_TRUE(printed("MPEG-PS file format detected.")) << out_;
}

// After a program stream is recognised, the first audio packet decides the
// audio header's format from the stream id.
Demuxer* open_ps_with_audio_id(Demuxer* d) {
  log("open", d->type);
  if (d->type != DEMUXER_TYPE_MPEG_PS) return d;
  VideoHeader* sv = new_sh_video(d, 0);
  d->video->sh = sv;
  return d;
}

int audio_id_for_fill = 0;
int fill_ps(Demuxer* d, DemuxStream* ds) {
  if (ds != d->audio) return 0;
  if (d->audio->sh) return 0;
  d->audio->id = audio_id_for_fill;
  AudioHeader* sh = new_sh_audio(d, audio_id_for_fill);
  sh->format = 0xABCD;
  d->audio->sh = sh;
  ds_add_packet(d->audio, new_demux_packet(4));
  return 1;
}

TEST_F(Probe, ProgramStreamAudioFormatFromTheStreamId) {
  const DemuxerDesc ps = {DEMUXER_TYPE_MPEG_PS, "MPEG-PS", nullptr, open_ps_with_audio_id, fill_ps,
                          nullptr, nullptr, nullptr, DEMUXER_PROBE_MPEG_PS};
  fake::ReaderList only({&ps});
  const struct {
    int id;
    unsigned format;
  } cases[] = {{0x00, 0x50}, {0x1F, 0x50}, {0x80, 0x2000}, {0x87, 0x2000}, {0x88, 0x2001},
               {0x8F, 0x2001}, {0xA0, 0x10001}, {0xC0, 0xABCD}, {0x20, 0xABCD}};
  for (const auto& c : cases) {
    audio_id_for_fill = c.id;
    ASSERT_EQ(probe(bytes_of("x")), DEMUXER_TYPE_MPEG_PS) << out_;
    AudioHeader* sh = (AudioHeader*)demuxer_->audio->sh;
    ASSERT_NE(sh, nullptr);
    EXPECT_EQ(sh->format, c.format) << std::hex << c.id;
    EXPECT_EQ(sh->demux_stream, demuxer_->audio);
    EXPECT_EQ(((VideoHeader*)demuxer_->video->sh)->demux_stream, demuxer_->video);
  }
  // No audio asked for: none looked for.
  ASSERT_EQ(probe(bytes_of("x"), "m", 0, -2), DEMUXER_TYPE_MPEG_PS);
  EXPECT_EQ(demuxer_->audio->sh, nullptr);
}

TEST_F(Probe, ProgramStreamWithoutAudioOrVideoHeader) {
  const DemuxerDesc ps = {DEMUXER_TYPE_MPEG_PS, "MPEG-PS", nullptr, open_reader, fill, nullptr, close_reader,
                          nullptr, DEMUXER_PROBE_MPEG_PS};
  fake::ReaderList only({&ps});
  accepting = {DEMUXER_TYPE_MPEG_PS};
  ASSERT_EQ(probe(bytes_of("")), DEMUXER_TYPE_MPEG_PS);
  EXPECT_TRUE(printed("MPEG: No audio stream found -> no sound.")) << out_;
  EXPECT_EQ(demuxer_->audio->sh, nullptr);
}

// Elementary video gets its header 0 linked both ways.
TEST_F(Probe, ElementaryVideoHeaderIsMadeAtSetUp) {
  accepting = {DEMUXER_TYPE_MPEG4_ES};
  mpeg.p1B6 = 5;
  mpeg.p12x = 2;
  ASSERT_EQ(probe(fake::encode({{'V', {0, 0, 1, 0xB6}}})), DEMUXER_TYPE_MPEG4_ES);
  VideoHeader* sh = (VideoHeader*)demuxer_->video->sh;
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(sh, demuxer_->v_streams[0]);
  EXPECT_EQ(sh->demux_stream, demuxer_->video);
  EXPECT_TRUE(printed("MPEG4-ES file format detected.")) << out_;
}

// After the set-up the video header's BITMAPINFOHEADER is listed, whatever
// the format; a set-up that fails fails the open.
Demuxer* open_with_bih(Demuxer* d) {
  VideoHeader* sv = new_sh_video(d, 0);
  sv->bih = (BITMAPINFOHEADER*)calloc(1, sizeof(BITMAPINFOHEADER));
  sv->bih->biCompression = 0x44495658;  // XVID
  sv->bih->biWidth = 320;
  sv->bih->biHeight = 240;
  sv->bih->biBitCount = 24;
  sv->fps = 25;
  sv->i_bps = 100000;
  d->video->sh = sv;
  return d;
}

Demuxer* open_fails(Demuxer*) { return nullptr; }

TEST_F(Probe, SetUpIsTheReadersOpen) {
  const DemuxerDesc avi = {DEMUXER_TYPE_AVI, nullptr, avi_check_file, open_with_bih, nullptr, nullptr, nullptr, nullptr};
  {
    fake::ReaderList only({&avi});
    ASSERT_EQ(probe(riff("RIFF", "AVI ")), DEMUXER_TYPE_AVI);
    EXPECT_TRUE(printed("VIDEO:  [XVID]  320x240  24bpp  25.000 fps  800.0 kbps (97.7 kbyte/s)")) << out_;
  }
  const DemuxerDesc bad = {DEMUXER_TYPE_AVI, nullptr, avi_check_file, open_fails, nullptr, nullptr, nullptr, nullptr};
  fake::ReaderList only({&bad});
  EXPECT_EQ(probe(riff("RIFF", "AVI ")), 0);
  EXPECT_EQ(demuxer_, nullptr);
}

// The guess by name goes by the last extension of the name, in any case; a
// name without one, or whose last dot lies in a folder's name, guesses
// nothing, and neither does an extension that is not exactly one of the
// table's.
TEST(ExtensionTable, TheLastExtensionOfTheNameInAnyCase) {
  const struct {
    const char* name;
    int type;
  } cases[] = {
      {"x.AvI", DEMUXER_TYPE_AVI},     {"a.RMVB", DEMUXER_TYPE_REAL},    {"clip.tar.ogm", DEMUXER_TYPE_OGG},
      {".avi", DEMUXER_TYPE_AVI},      {"noext", DEMUXER_TYPE_UNKNOWN},  {"a.", DEMUXER_TYPE_UNKNOWN},
      {"dir.avi/file", DEMUXER_TYPE_UNKNOWN}, {"a.avi ", DEMUXER_TYPE_UNKNOWN}, {"a.avix", DEMUXER_TYPE_UNKNOWN},
  };
  ql_msg_set_level(MSGL_ERR);
  for (const auto& c : cases) EXPECT_EQ(demuxer_type_by_filename(c.name), c.type) << c.name;
}

}  // namespace

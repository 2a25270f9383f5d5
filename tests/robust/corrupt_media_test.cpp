// Damaged movies through the real player: cut short, bytes flipped,
// headers zeroed, sizes declared absurdly. Each one either plays what it
// can or is refused with the not-supported picture; the player ends within
// its time, never crashes or hangs, and (in a sanitizer build) leaks
// nothing and does nothing undefined.
//
// ./test.sh runs a few damages of every medium; tools/robust.sh corrupt
// runs many (KESK_ROBUST_SEEDS flips and absurd sizes of each, and the
// rest). A reader that lands in the probe table without media here fails
// the first test below until it has them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <set>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/kit/fixtures.h"
#include "tests/robust/damage.h"
#include "tests/robust/robust_player.h"
#include "tests/support/media.h"

namespace {

struct Medium {
  const char* name;       // a recipe of tests/media/make_media.sh, or a fixture (tests/demux/kit/fixtures.h)
  const char* container;  // for the damages (tests/robust/damage.cpp)
  bool plays;             // intact, it plays (an AVI without a picture is refused)
  bool headers_first = true;  // cut in half, its headers are whole (not an MP4 with its index at the end)
  // The reader the table test asks for, where the probe hands the file to
  // another by design (a TiVo recording is taken as bare PES first); the
  // player itself never chooses one.
  int chosen = DEMUXER_TYPE_UNKNOWN;
};

// Every container and sound format the player reads, with a mix of
// picture sizes, frame rates and key-frame intervals. A reader that lands
// adds its media here, with its container's name in damage.cpp or "any".
const Medium kMedia[] = {
    {"robust-xvid-mp3-1.5s-160x120.avi", "avi", true},
    {"robust-divx-pcm16-1.5s-176x144-g6.avi", "avi", true},
    {"robust-dx50-ima-1.5s-128x96-g5.avi", "avi", true},
    {"robust-div3-msadpcm-1.5s-160x120.avi", "avi", true},
    {"robust-xvid-alaw-1.5s-96x64-g1.avi", "avi", true},
    {"robust-divx-mulaw-1.5s-112x80.avi", "avi", true},
    {"robust-div3-gsm-1.5s-160x112.avi", "avi", true},
    {"robust-dx50-pcmu8-1.5s-144x96-g8.avi", "avi", true},
    {"robust-xvid-mp3mono-1.5s-320x240-g25.avi", "avi", true},
    {"robust-xvid-none-1.5s-160x120.avi", "avi", true},
    {"robust-none-mp3-1.5s-0x0.avi", "avi", false},
    {"ct_mpeg4_mp3-2-44100_160x120_25_g12_1.5s.mp4", "any", true, false},
    {"ct_xvid_s16le-1-22050_176x144_24_g6_1.5s_fs.mov", "any", true},
    {"ct_xvid_mp3-1-22050_128x96_15_g10_1.5s.asf", "any", true},
    // The other readers. Most of their pictures and sounds are ones the
    // console cannot decode: intact they are refused, which damage must not
    // turn into a crash or a hang.
    {"y4m_176x144_25.y4m", "any", false},
    {"ogg_vorbis_mono_22050.ogg", "any", true},
    {"ts_mp3_44100.ts", "any", true},
    {"ps_mpeg2_mp2_320x240.vob", "any", false},
    {"wrap_mpeg2_176x144.m2v", "any", false},
    {"wrap_mpeg4_320x240.m4v", "any", false},
    {"es_h264_352x288.h264", "any", false},
    {"af-vbr-2-44100-2.mp3", "any", true},
    {"real_rv10_ac3_176x144.rm", "any", false},
    {"smjpeg_160x120_pcm.mjpg", "any", false},
    {"film_cvid_s16_160x120.cpk", "any", false},
    {"roq_128x64_stereo.roq", "any", false},
    // Readers ffmpeg writes no files for: the files their own tests write.
    {"fixture-nsv.nsv", "any", false},
    {"fixture-nuv.nuv", "any", false},
    {"fixture-ra.ra", "any", false},
    {"fixture-vivo.viv", "any", false},
    {"fixture-fli.flc", "any", false},
    {"fixture-pva.pva", "any", false},
    {"fixture-lmlm4.lmlm4", "any", true},
    {"fixture-ty.ty", "any", false, true, DEMUXER_TYPE_MPEG_TY},
};

std::string medium_path(const char* name) {
  return is_demux_fixture(name) ? demux_fixture(name) : test_media(name);
}

// The quit that ends a refused movie's wait for a button, and how long
// after it the player may take to be gone.
constexpr int kQuitMs = 3500;
constexpr double kEndSlackS = 8;

int seeds_to_run() {
  const char* many = getenv("KESK_ROBUST_SEEDS");
  return many && atoi(many) > 0 ? atoi(many) : 0;
}

// A few damages for ./test.sh, rotating through the kinds from medium to
// medium; everything when seeds are asked for.
std::vector<Damage> damages_for(size_t medium) {
  static const int cuts[] = {1, 10, 50, 99};
  const int seeds = seeds_to_run();
  std::vector<Damage> out;
  if (!seeds) {
    const int i = int(medium);
    out.push_back({Damage::TRUNCATE, cuts[i % 4]});
    out.push_back({Damage::ABSURD_SIZE, i + 1});
    if (i % 2)
      out.push_back({Damage::FLIP, i + 1});
    else
      out.push_back({Damage::ZERO_HEADER, i % 4 == 0 ? 0 : 1});
    return out;
  }
  out.push_back({Damage::INTACT, 0});
  for (int c : cuts) out.push_back({Damage::TRUNCATE, c});
  out.push_back({Damage::ZERO_HEADER, 0});
  out.push_back({Damage::ZERO_HEADER, 1});
  for (int s = 1; s <= seeds; ++s) {
    out.push_back({Damage::FLIP, s});
    out.push_back({Damage::ABSURD_SIZE, s});
  }
  return out;
}

bool shows_not_supported(const PlayerRun& run) {
  if (run.rec.pictures.empty()) return false;
  Image im;
  if (!read_ppm(run.rec.dir + "/" + run.rec.pictures.back().file, im)) return false;
  const uint8_t* p = im.at(im.width / 2, im.height / 2);
  for (int c = 0; c < 3; ++c)
    if (abs(int(p[c]) - int(not_supported_rgb[c])) > 16) return false;
  return true;
}

// Failures recorded so far in the running test.
int failures_so_far() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The damages below reach a reader only through its media: every reader
// of the probe table reads one of them (led to by the content, or chosen
// where the probe hands its files to another).
TEST(CorruptMediaTable, EveryReaderOfTheProbeTableHasItsMedia) {
  ql_msg_set_level(-1);
  std::set<int> read;
  for (const Medium& medium : kMedia) {
    const std::string path = medium_path(medium.name);
    ASSERT_FALSE(path.empty()) << medium.name;
    int type = 0;
    Stream* s = open_stream(path.c_str(), nullptr, &type);
    ASSERT_NE(s, nullptr) << path;
    if (Demuxer* d = demux_open(s, medium.chosen, -1, -1, -2, path.c_str())) {
      read.insert(d->type);
      free_demuxer(d);
    }
    free_stream(s);
  }
  int readers = 0;
  for (const DemuxerDesc* desc : demuxer_readers) {
    if (!desc || desc->type == DEMUXER_TYPE_UNKNOWN) continue;
    if (desc->probe == DEMUXER_PROBE_FORCED || desc->probe == DEMUXER_PROBE_NEVER) continue;
    ++readers;
    EXPECT_TRUE(read.count(desc->type)) << "no medium of the table is read by the reader of type " << desc->type
                                        << (desc->name ? std::string(" (") + desc->name + ")" : std::string());
  }
  EXPECT_GT(readers, 0);
}

class CorruptMedia : public testing::TestWithParam<size_t> {};

TEST_P(CorruptMedia, PlaysWhatItCanOrIsRefused) {
  const Medium& medium = kMedia[GetParam()];
  const std::string original = medium_path(medium.name);
  ASSERT_FALSE(original.empty());
  const std::string bytes = read_file(original);
  ContainerLayout layout;
  ASSERT_TRUE(container_layout(medium.container, bytes, &layout)) << medium.name;
  ASSERT_GT(layout.fields.size(), 10u) << "the container's declared sizes were not found";

  int tried = 0, played = 0, refused = 0, failures = 0;
  const std::string scratch = test_temp_dir("corrupt");
  for (const Damage& damage : damages_for(GetParam())) {
    std::string what;
    const std::string file = scratch + "/" + damage.name() + "-" + medium.name;
    std::ofstream(file, std::ios::binary) << damaged(bytes, layout, damage, &what);
    SCOPED_TRACE(std::string(medium.name) + " " + what);

    PlayerSetup setup;
    setup.tag = "corrupt";
    setup.movie = file;
    setup.input = std::to_string(kQuitMs) + " quit\n";
    setup.watchdog_s = 60;
    const PlayerRun run = run_player(setup);
    ++tried;
    const int failed_before = failures_so_far();

    EXPECT_NE(run.status, 124) << "hung; its threads:\n" << run.threads << tail_lines(run.output, 20);
    EXPECT_EQ(run.status, 1) << tail_lines(run.output, 30);
    EXPECT_EQ(sanitizer_report(run.output), "") << tail_lines(run.output, 60);
    EXPECT_LT(run.seconds, kQuitMs / 1000.0 + kEndSlackS);
    const std::string events = playback_events(run.output);
    EXPECT_EQ(check_one_end_per_movie(events), "");
    const bool opened = events.find('P') != std::string::npos;
    const bool was_refused = events.find('R') != std::string::npos;
    EXPECT_NE(opened, was_refused) << "events " << events << "\n" << tail_lines(run.output, 30);
    if (was_refused) {
      EXPECT_TRUE(shows_not_supported(run)) << "refused without the not-supported picture";
      ++refused;
    }
    if (opened) ++played;
    // A movie cut after its headers, or not damaged at all, still plays
    // what it holds: a download that stopped half way is worth watching.
    const bool whole_headers = damage.kind == Damage::INTACT ||
                               (medium.headers_first && damage.kind == Damage::TRUNCATE && damage.amount >= 50);
    if (medium.plays && whole_headers) {
      EXPECT_TRUE(opened) << tail_lines(run.output, 30);
      EXPECT_TRUE(recorded_sound_seconds(run.rec) > 0.1 || run.rec.pictures.size() >= 4)
          << "nothing shown or heard: " << record_summary_line(run.rec);
    }
    if (failures_so_far() > failed_before) {
      ++failures;
      ADD_FAILURE() << "kept: " << file << " (recording and output in " << run.root << ")";
    } else {
      test_run("rm -rf '" + run.root + "' '" + file + "'");
    }
  }
  printf("corrupt media: %s: tried %d, played %d, refused %d, failures %d\n", medium.name, tried, played, refused,
         failures);
}

INSTANTIATE_TEST_SUITE_P(Media, CorruptMedia, testing::Range(size_t(0), sizeof kMedia / sizeof kMedia[0]),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string n = kMedia[info.param].name;
                           n = n.substr(0, n.rfind('.'));
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace

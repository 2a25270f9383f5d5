// The FILM reader over files ffmpeg writes (Cinepak with 16-bit stereo,
// 8-bit mono or no sound), seeking by the sample table, odd header chunks
// and damaged files.
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Film {
  const char* medium;
  int w, h, channels, bits, rate;
  const char* pcm;  // ffmpeg's name of the plain PCM the sound becomes
};
const Film kFiles[] = {
    {"film_cvid_s16_160x120.cpk", 160, 120, 2, 16, 22050, "s16be"},
    {"film_cvid_s8_96x64.cpk", 96, 64, 1, 8, 11025, "u8"},
    {"film_cvid_only_64x48.cpk", 64, 48, 0, 0, 0, nullptr},
};

TEST(Film, PacketsEqualFfprobes) {
  const ScratchDir dir("film-pcm");
  for (const Film& f : kFiles) {
    SCOPED_TRACE(f.medium);
    const std::string path = test_media(f.medium);
    Opened o;
    ASSERT_TRUE(o.open(path, {.name = "movie.mpg"})) << o.out;
    EXPECT_EQ(o.demuxer->file_format, DEMUXER_TYPE_FILM);
    EXPECT_NE(o.out.find("FILM file format detected."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("FILM version 1.09"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  FILM video: " + std::to_string(f.w) + " x " + std::to_string(f.h)), std::string::npos)
        << o.out;
    VideoHeader* v = (VideoHeader*)o.demuxer->video->sh;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(memcmp(&v->format, "cvid", 4), 0);
    EXPECT_EQ(v->disp_w, f.w);
    EXPECT_EQ(v->disp_h, f.h);
    const auto ref_v = ffprobe_packets(path, "v:0");
    ASSERT_GT(ref_v.size(), 8u);
    EXPECT_NEAR(v->fps, 1.0f / (ref_v[1].pts - ref_v[0].pts), 0.01f);
    EXPECT_EQ(compare_packets(take_packets(o.demuxer->video), ref_v), "");
    AudioHeader* a = (AudioHeader*)o.demuxer->audio->sh;
    if (!f.channels) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_NE(o.out.find("  FILM audio: " + std::to_string(f.channels) + " channels, " + std::to_string(f.bits) +
                         " bits, " + std::to_string(f.rate) + " Hz"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(a->channels, f.channels);
    EXPECT_EQ(a->sample_rate, f.rate);
    EXPECT_EQ(a->format, f.bits == 16 ? 0x736F7774u /* "twos" */ : 1u);
    // Sizes and times as ffprobe's; the bytes are the plain PCM ffmpeg
    // decodes the sound to.
    const std::vector<Packet> audio = take_packets(o.demuxer->audio);
    const std::string sound = joined(audio);
    EXPECT_EQ(compare_packets(audio, ffprobe_packets(path, "a:0"), {0.0005f, false, false}), "");
    const std::string pcm = dir.path + "/sound.raw";
    ASSERT_EQ(test_run("ffmpeg -v error -y -i '" + path + "' -map 0:a -f " + f.pcm + " '" + pcm + "'"), 0);
    const std::string want = read_file(pcm);
    ASSERT_GT(want.size(), 1000u);
    EXPECT_EQ(sound.size(), want.size());
    EXPECT_TRUE(sound == want) << "the sound differs from ffmpeg's decoding";
  }
}

TEST(Film, SeeksByTheSampleTable) {
  const std::string path = test_media("film_cvid_s16_160x120.cpk");
  const auto ref = ffprobe_packets(path, "v:0");
  Opened o;
  ASSERT_TRUE(o.open(path));
  take_packets(o.demuxer->video, 4);
  const struct {
    float secs;
    int flags;
  } seeks[] = {{0.6f, DEMUX_SEEK_ABSOLUTE}, {0.0f, DEMUX_SEEK_ABSOLUTE}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.secs);
    ASSERT_EQ(demux_seek(o.demuxer, s.secs, s.flags), 1);
    const float end = ref.back().pts;
    const float target = (s.flags & DEMUX_SEEK_FACTOR) ? s.secs * end : s.secs;
    size_t want = 0;
    for (size_t i = 0; i < ref.size(); i++)
      if (ref[i].key && ref[i].pts <= target + 0.0005f) want = i;
    const auto next = take_packets(o.demuxer->video, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].key);
    EXPECT_EQ(next[0].crc, ref[want].crc) << next[0].pts << " wanted " << ref[want].pts;
    // The sound goes on from there too.
    EXPECT_NEAR(ds_get_next_pts(o.demuxer->audio), ref[want].pts, 0.1f);
  }
}

TEST(Film, DamagedFiles) {
  const ScratchDir dir("film-bad");
  const std::string medium = test_media("film_cvid_s8_96x64.cpk");
  const Bytes whole = file_bytes(medium);
  const uint32_t header = be32(&whole[4]);
  Opened full;
  ASSERT_TRUE(full.open(medium));
  const auto all = take_packets(full.demuxer->video);

  // Cut short: in the header the file is refused or has fewer samples;
  // in the data, the reading ends where the file does.
  for (size_t cut : {(size_t)20, (size_t)60, (size_t)header + 10, whole.size() / 2}) {
    SCOPED_TRACE(cut);
    Opened o;
    if (!o.open(write_bytes(dir.path + "/cut.cpk", Bytes(whole.begin(), whole.begin() + cut)))) continue;
    const auto video = take_packets(o.demuxer->video);
    take_packets(o.demuxer->audio);
    ASSERT_LE(video.size(), all.size());
    for (size_t i = 0; i + 1 < video.size(); i++) EXPECT_EQ(video[i].crc, all[i].crc);
  }

  // An unknown header chunk in place of the sample table is reported; a
  // table that claims more entries than it holds is refused.
  Bytes odd = whole;
  const size_t stab = std::string(whole.begin(), whole.end()).find("STAB");
  ASSERT_NE(stab, std::string::npos);
  memcpy(&odd[stab], "XTAB", 4);
  Opened o1;
  ASSERT_TRUE(o1.open(write_bytes(dir.path + "/odd.cpk", odd)));
  EXPECT_NE(o1.out.find("Unrecognized FILM header chunk: 58544142"), std::string::npos) << o1.out;
  EXPECT_TRUE(take_packets(o1.demuxer->video).empty());

  Bytes big = whole;
  big[stab + 12] = 0x10;  // the entry count's top byte
  Opened o2;
  EXPECT_FALSE(o2.open(write_bytes(dir.path + "/big.cpk", big))) << o2.out;

  // A sample that claims 2 GB is read to the end of the file and no
  // further, in no more memory than that: in a child whose address space
  // may grow by half a gigabyte only, as a console's memory is small.
  Bytes huge = whole;
  const unsigned char claim[] = {0x7F, 0xFF, 0xFF, 0xF0};
  memcpy(&huge[stab + 16 + 4], claim, 4);  // the first entry's length
  const std::string huge_path = write_bytes(dir.path + "/huge.cpk", huge);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
    const struct rlimit limit = {room, room};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    Opened o;
    if (!o.open(huge_path)) _exit(3);
    const size_t n = take_packets(o.demuxer->video).size() + take_packets(o.demuxer->audio).size();
    _exit(n > 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (2: no limit set, 3: not opened, 4: nothing read)";

  // Entries that point past the end of the file end the reading there.
  Bytes far = whole;
  for (size_t e = stab + 16; e + 16 <= header; e += 16) far[e] = 0x7F;
  Opened o3;
  ASSERT_TRUE(o3.open(write_bytes(dir.path + "/far.cpk", far)));
  EXPECT_TRUE(take_packets(o3.demuxer->video).empty());
}

}  // namespace

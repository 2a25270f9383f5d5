// Video-CD tracks read through the host console's stand-in drive, which
// holds a disc image written here: the same user data as the cue/bin
// source over the same image, movies read through a track, the drive's
// table of contents and raw reads, and the tracks and drives refused.
#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "platform/seam.h"
#include "stream/stream.h"
#include "tests/demux/kit/bytes.h"
#include "tests/demux/kit/medium.h"
#include "tests/stream/disc_image.h"
#include "tests/support/media.h"

namespace {

// The drive holds `image` while it lives.
struct InDrive {
  explicit InDrive(const std::string& image) { setenv("KESK_HOST_CDROM", image.c_str(), 1); }
  ~InDrive() { unsetenv("KESK_HOST_CDROM"); }
};

// Track 1 as a video CD has it: its file system in Mode 2 Form 1 sectors.
void make_track1_form1(Disc* d, int lead) {
  for (int i = 0; i < lead; i++) d->image[(size_t)i * 2352 + 18] = d->image[(size_t)i * 2352 + 22] = 0x08;
}

// A third track of CD audio after the second, and the sheet that lists it.
void add_audio_track(Disc* d, int sectors, std::string* cue_text) {
  const int start = d->sectors;
  d->image.resize(d->image.size() + (size_t)sectors * 2352, 0x11);
  d->sectors += sectors;
  *cue_text += "  TRACK 03 AUDIO\r\n    INDEX 01 " + msf(start) + "\r\n";
}

TEST(VideoCd, SameUserDataAsTheCueSource) {
  const ScratchDir dir("vcd-same");
  const Bytes movie = file_bytes(test_media("xvid_mp3_320x240.avi"));
  Disc d = make_disc(movie, 12);
  make_track1_form1(&d, 12);
  write_bytes(dir.path + "/disc.bin", d.image);
  write_text(dir.path + "/disc.cue", sheet("disc.bin", d));
  InDrive drive(dir.path + "/disc.cue");

  Quiet q;
  Stream* cue = open_stream(("cue://" + dir.path + "/disc.cue:2").c_str(), nullptr, nullptr);
  Stream* vcd = open_stream("vcd://2", nullptr, nullptr);
  const std::string out = q.done();
  ASSERT_NE(cue, nullptr) << out;
  ASSERT_NE(vcd, nullptr) << out;
  EXPECT_EQ(vcd->type, STREAM_TYPE_VCD);
  EXPECT_EQ(vcd->sector_size, 2324);
  EXPECT_EQ(vcd->flags & STREAM_FLAG_SEEK, STREAM_FLAG_SEEK);
  // Drive addresses count the two seconds before the first sector.
  EXPECT_EQ(vcd->start_pos, (d.track2_start + 150) * 2324);
  EXPECT_EQ(vcd->end_pos, (d.sectors + 150) * 2324);
  char want[80];
  snprintf(want, sizeof want, "VCD start byte position: 0x%X  end: 0x%X", (unsigned)vcd->start_pos, (unsigned)vcd->end_pos);
  EXPECT_NE(out.find(want), std::string::npos) << out;
  ASSERT_EQ(stream_position(vcd), vcd->start_pos);

  const Bytes from_cue = read_all(cue);
  const Bytes from_vcd = read_all(vcd);
  ASSERT_EQ(from_vcd.size(), (size_t)(d.sectors - d.track2_start) * 2324);
  EXPECT_TRUE(from_vcd == from_cue);
  EXPECT_TRUE(std::equal(movie.begin(), movie.end(), from_vcd.begin()));
  EXPECT_TRUE(stream_at_end(vcd));

  // Seeks anywhere in the track, backwards after the end too, land on the
  // same bytes as the cue source's.
  for (int32_t at : {150001, 7000, 2323, 2324, 0, (int32_t)movie.size() - 9, 4649}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(stream_seek(vcd, vcd->start_pos + at), 1);
    ASSERT_EQ(stream_seek(cue, cue->start_pos + at), 1);
    EXPECT_EQ(stream_position(vcd), vcd->start_pos + at);
    char a[9], b[9];
    ASSERT_EQ(stream_read(vcd, a, 9), 9);
    ASSERT_EQ(stream_read(cue, b, 9), 9);
    EXPECT_EQ(memcmp(a, b, 9), 0);
    EXPECT_EQ(memcmp(a, &movie[(size_t)at], 9), 0);
  }
  // Before the disc's first sector there is nothing to read.
  Quiet q2;
  EXPECT_EQ(stream_seek(vcd, -5000), 0);
  EXPECT_TRUE(stream_at_end(vcd));
  EXPECT_NE(q2.done().find("VCD read error at"), std::string::npos);
  free_stream(cue);
  free_stream(vcd);
}

// A plain image of raw sectors is one track, the whole image.
TEST(VideoCd, PlainImageIsOneTrack) {
  const ScratchDir dir("vcd-plain");
  Bytes payload(3 * 2324 + 77);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = (unsigned char)(i * 7 + i / 2324);
  const Disc d = make_disc(payload, 0);
  InDrive drive(write_bytes(dir.path + "/movie.raw", d.image));
  Quiet q;
  Stream* s = open_stream("vcd://1", nullptr, nullptr);
  const std::string out = q.done();
  ASSERT_NE(s, nullptr) << out;
  EXPECT_EQ(s->start_pos, 150 * 2324);
  const Bytes got = read_all(s);
  ASSERT_EQ(got.size(), (size_t)d.sectors * 2324);
  // the three empty sectors before the payload, then the payload
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 3 * 2324, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 3 * 2324));
  free_stream(s);
}

// A movie read through a track is the movie read from its file. (The AVI
// reader takes its index offsets from the start of the source, not of the
// track, so an AVI file does not play from a disc track.)
TEST(VideoCd, MoviesThroughATrack) {
  const struct {
    const char* name;
    DiscSeek seek;
  } movies[] = {
      {"vcd_ntsc_352x240.mpg", kSeekPictures},
      {"vcd_pal_352x288.mpg", kSeekPictures},
      {"real_rv10_ac3_176x144.rm", kSeekPicturesAndSound},
      {"real_rv20_only_352x288.rm", kSeekPictures},
      {"film_cvid_s16_160x120.cpk", kSeekPicturesAndSound},
      {"roq_256x256_22050.roq", kNoSeek},
  };
  for (const auto& m : movies) {
    SCOPED_TRACE(m.name);
    const ScratchDir dir("vcd-movie");
    const std::string movie = test_media(m.name);
    Disc d = make_disc(file_bytes(movie), 20);
    make_track1_form1(&d, 20);
    write_bytes(dir.path + "/vcd.bin", d.image);
    write_text(dir.path + "/vcd.cue", sheet("vcd.bin", d));
    InDrive drive(dir.path + "/vcd.cue");
    Opened plain, disc;
    ASSERT_TRUE(plain.open(movie));
    ASSERT_TRUE(disc.open("vcd://2", {.name = "track"})) << disc.out;
    EXPECT_EQ(disc.stream->type, STREAM_TYPE_VCD);
    EXPECT_EQ(disc.demuxer->file_format, plain.demuxer->file_format);
    expect_same_packets(disc, plain, m.seek, 10);
  }
}

// The stand-in drive's answers, as the kernel's CD-ROM driver gives them.
TEST(VideoCd, DriveTableOfContentsAndRawReads) {
  const ScratchDir dir("vcd-toc");
  Disc d = make_disc(Bytes(5 * 2324, 0x5A), 4);
  std::string text = sheet("disc.bin", d);
  add_audio_track(&d, 6, &text);
  write_bytes(dir.path + "/disc.bin", d.image);
  write_text(dir.path + "/disc.cue", text);

  EXPECT_LT(kesk_open("/dev/cdrom", O_RDONLY), 0);  // no disc image: no drive
  EXPECT_EQ(errno, ENOENT);
  InDrive drive(dir.path + "/disc.cue");
  EXPECT_LT(kesk_open("/dev/cdrom", O_RDWR), 0);
  const int fd = kesk_open("/dev/cdrom", O_RDONLY);
  ASSERT_GE(fd, 0);
  cdrom_tochdr h{};
  ASSERT_EQ(kesk_ioctl(fd, CDROMREADTOCHDR, &h), 0);
  EXPECT_EQ(h.cdth_trk0, 1);
  EXPECT_EQ(h.cdth_trk1, 3);
  const int track3 = d.sectors - 6;
  const struct {
    int track, format;
    int sector;  // LBA
    int ctrl;
  } entries[] = {
      {1, CDROM_MSF, 0, CDROM_DATA_TRACK},           {2, CDROM_MSF, d.track2_start, CDROM_DATA_TRACK},
      {2, CDROM_LBA, d.track2_start, CDROM_DATA_TRACK}, {3, CDROM_MSF, track3, 0},
      {CDROM_LEADOUT, CDROM_MSF, d.sectors, 0},     {CDROM_LEADOUT, CDROM_LBA, d.sectors, 0},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.track * 10 + e.format);
    cdrom_tocentry t{};
    t.cdte_track = (uint8_t)e.track;
    t.cdte_format = (uint8_t)e.format;
    ASSERT_EQ(kesk_ioctl(fd, CDROMREADTOCENTRY, &t), 0);
    EXPECT_EQ(t.cdte_ctrl, e.ctrl);
    if (e.format == CDROM_LBA) {
      EXPECT_EQ(t.cdte_addr.lba, e.sector);
    } else {
      const int a = e.sector + 150;
      EXPECT_EQ(t.cdte_addr.msf.minute, a / 4500);
      EXPECT_EQ(t.cdte_addr.msf.second, a / 75 % 60);
      EXPECT_EQ(t.cdte_addr.msf.frame, a % 75);
    }
  }
  cdrom_tocentry missing{};
  missing.cdte_track = 4;
  missing.cdte_format = CDROM_MSF;
  EXPECT_LT(kesk_ioctl(fd, CDROMREADTOCENTRY, &missing), 0);
  EXPECT_EQ(errno, EINVAL);

  // A raw read answers the whole sector at the address given in the buffer.
  for (int lba : {0, d.track2_start + 2, d.sectors - 1}) {
    SCOPED_TRACE(lba);
    unsigned char raw[2352];
    cdrom_msf at{};
    at.cdmsf_min0 = (uint8_t)((lba + 150) / 4500);
    at.cdmsf_sec0 = (uint8_t)((lba + 150) / 75 % 60);
    at.cdmsf_frame0 = (uint8_t)((lba + 150) % 75);
    memcpy(raw, &at, sizeof at);
    ASSERT_EQ(kesk_ioctl(fd, CDROMREADRAW, raw), 0);
    EXPECT_EQ(memcmp(raw, &d.image[(size_t)lba * 2352], 2352), 0);
  }
  for (int a : {149, d.sectors + 150}) {  // before the first sector, at the lead-out
    unsigned char raw[2352] = {};
    raw[0] = (uint8_t)(a / 4500), raw[1] = (uint8_t)(a / 75 % 60), raw[2] = (uint8_t)(a % 75);
    EXPECT_LT(kesk_ioctl(fd, CDROMREADRAW, raw), 0) << a;
    EXPECT_EQ(errno, EINVAL);
  }
  Quiet q;
  EXPECT_LT(kesk_ioctl(fd, CDROMEJECT, nullptr), 0);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_NE(q.done().find("request 0x5309 refused"), std::string::npos);
  kesk_close(fd);
}

TEST(VideoCd, TracksAndDrivesRefused) {
  const ScratchDir dir("vcd-refused");
  Disc d = make_disc(Bytes(4 * 2324, 0x21), 5);
  make_track1_form1(&d, 5);
  std::string text = sheet("disc.bin", d);
  add_audio_track(&d, 4, &text);
  write_bytes(dir.path + "/disc.bin", d.image);
  write_text(dir.path + "/disc.cue", text);
  write_text(dir.path + "/bad.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
  const std::string cue = dir.path + "/disc.cue";
  const struct {
    const char* image;  // in the drive; null: no drive
    std::string name;
    std::string says;   // empty: the track opens
  } cases[] = {
      // the second track ends where the audio track begins
      {"disc.cue", "vcd://2", ""},
      {"disc.cue", "vcd://2" + dir.path + "/none", "CD-ROM Device '" + dir.path + "/none' not found."},
      {"disc.cue", "vcd://1", "Cannot play VCD track 1 of /dev/cdrom: it is a data track, not a video track."},
      {"disc.cue", "vcd://", "Cannot play VCD track 1 of /dev/cdrom: it is a data track"},
      {"disc.cue", "vcd://3", "Cannot play VCD track 3 of /dev/cdrom: it is an audio track."},
      {"disc.cue", "vcd://4", "Error selecting VCD track. (get)"},
      {"disc.cue", "vcd://99", "Error selecting VCD track. (get)"},
      {"disc.cue", "vcd://0", "Invalid VCD track 0"},
      {"disc.cue", "vcd://100", "Invalid VCD track 100"},
      {"disc.cue", "vcd://two", "Invalid VCD track two"},
      {"disc.cue", "vcd://2x", "Invalid VCD track 2x"},
      {"disc.cue", "vcd://2/dev/sr7", "CD-ROM Device '/dev/sr7' not found."},
      // a plain file is no drive
      {"disc.cue", "vcd://2" + dir.path + "/disc.bin", "read CDROM toc header: "},
      {nullptr, "vcd://2", "CD-ROM Device '/dev/cdrom' not found."},
      {"bad.cue", "vcd://1", "CD-ROM Device '/dev/cdrom' not found."},
      {"/dev/null", "vcd://1", "/dev/null is not a disc image file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " with " + (c.image ? c.image : "no drive"));
    if (c.image) setenv("KESK_HOST_CDROM", c.image[0] == '/' ? c.image : (dir.path + "/" + c.image).c_str(), 1);
    Quiet q;
    Stream* s = open_stream(c.name.c_str(), nullptr, nullptr);
    const Bytes got = s ? read_all(s) : Bytes();
    const std::string out = q.done();
    unsetenv("KESK_HOST_CDROM");
    if (c.says.empty()) {
      ASSERT_NE(s, nullptr) << out;
      EXPECT_EQ(got.size(), (size_t)(d.sectors - 4 - d.track2_start) * 2324);
      EXPECT_EQ(got[0], 0x21);
    } else {
      EXPECT_EQ(s, nullptr) << out;
      EXPECT_NE(out.find(c.says), std::string::npos) << out;
      if (c.says.find("toc") != std::string::npos) {
        EXPECT_NE(out.find("Failed to get cd toc"), std::string::npos) << out;
      }
    }
    free_stream(s);
  }
}

}  // namespace

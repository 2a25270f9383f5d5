// Sound files played by the real player: what is heard against ffmpeg's
// decode of the same file, the length it shows, where seeks by 10 s and by
// percentage go on, and files it cannot play refused cleanly.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/e2e/player.h"
#include "tests/support/media.h"

namespace {

// ffmpeg's decode at the card's rate and channel count, S16.
std::vector<int16_t> decoded(const std::string& movie, const std::string& scratch, int rate, int channels) {
  const std::string raw = scratch + "/decoded.s16";
  test_run("ffmpeg -nostdin -v error -y -i '" + movie + "' -vn -ac " + std::to_string(channels) + " -ar " +
           std::to_string(rate) + " -f s16le '" + raw + "'");
  const std::string bytes = read_file(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// A stretch of what was heard that is a stretch of the reference: from
// sample frame `rec` of the recording and `ref` of the reference on,
// `frames` long.
struct Stretch {
  size_t rec, ref, frames;
};

constexpr size_t kBlock = 441;  // frames compared at a time: 10 ms at 44.1 kHz

double energy(const int16_t* s, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; i++) e += double(s[i]) * s[i];
  return e;
}

// Whether `n` samples match to within 30 dB of their energy.
bool same(const int16_t* a, const int16_t* b, size_t n, double limit) {
  double sse = 0;
  for (size_t i = 0; i < n && sse <= limit; i++) {
    const double d = double(a[i]) - double(b[i]);
    sse += d * d;
  }
  return sse <= limit;
}

// The stretches of `heard` found in `ref`, in the order heard; silence
// between them (the card ran empty, or was paused) is passed over.
std::vector<Stretch> stretches(const std::vector<int16_t>& heard, const std::vector<int16_t>& ref, int channels) {
  std::vector<Stretch> out;
  const size_t block = kBlock * size_t(channels);
  const size_t heard_frames = heard.size() / size_t(channels), ref_frames = ref.size() / size_t(channels);
  size_t at = 0;
  while (at + kBlock <= heard_frames) {
    const int16_t* h = &heard[at * size_t(channels)];
    const double e = energy(h, block);
    if (e < double(block) * 300 * 300) {  // quiet: not a stretch to look for
      at += kBlock;
      continue;
    }
    const double limit = e * 1e-3;
    size_t found = ref_frames;
    for (size_t r = 0; r + kBlock <= ref_frames; r++)
      if (same(h, &ref[r * size_t(channels)], block, limit)) {
        found = r;
        break;
      }
    if (found == ref_frames) {
      at += kBlock;
      continue;
    }
    Stretch s{at, found, 0};
    while (s.rec + s.frames + kBlock <= heard_frames && s.ref + s.frames + kBlock <= ref_frames) {
      const int16_t* hh = &heard[(s.rec + s.frames) * size_t(channels)];
      if (!same(hh, &ref[(s.ref + s.frames) * size_t(channels)], block, std::max(energy(hh, block), 1e6) * 1e-3)) break;
      s.frames += kBlock;
    }
    if (s.frames == 0) s.frames = kBlock;
    out.push_back(s);
    at = s.rec + s.frames;
  }
  return out;
}

std::string describe(const std::vector<Stretch>& ss, int rate) {
  std::string out;
  char line[128];
  for (const Stretch& s : ss) {
    snprintf(line, sizeof line, "[heard %.3f s: %.3f-%.3f s] ", double(s.rec) / rate, double(s.ref) / rate,
             double(s.ref + s.frames) / rate);
    out += line;
  }
  return out;
}

// What was heard is `ref` in one stretch from its first sample: bit for bit
// (`min_db` 0) or at least `min_db` dB, and to its end but for the last
// part shorter than one of the card's 4096-byte bursts (and `slack` more
// sample frames). MP3 adds the Info frame's and the encoder's delay before
// the sound ffmpeg hands out, so the stretch may start late; nothing else
// is added or lost.
void expect_heard_whole(const RecordedSound& sound, const std::vector<int16_t>& ref, const std::string& name,
                        double min_db, size_t slack = 0) {
  const std::vector<Stretch> heard = stretches(sound.samples, ref, sound.channels);
  ASSERT_EQ(heard.size(), 1u) << describe(heard, sound.rate);
  const Stretch& s = heard[0];
  const size_t ch = size_t(sound.channels);
  const size_t burst = 4096 / (2 * ch);
  ASSERT_GE(s.rec, s.ref);
  const size_t first = s.rec - s.ref;  // where the reference's first frame was heard
  const size_t n = std::min(sound.samples.size() / ch - first, ref.size() / ch);
  EXPECT_GE(n + burst + slack, ref.size() / ch) << "sound missing at the end";
  const int16_t* h = &sound.samples[first * ch];
  if (min_db == 0) {
    size_t diff = 0;
    for (size_t i = 0; i < n * ch; i++) diff += h[i] != ref[i];
    EXPECT_EQ(diff, 0u) << "samples that differ";
  } else {
    const double db = psnr16(h, ref.data(), n * ch);
    printf("%s: %.1f dB against ffmpeg's decode over %.2f s\n", name.c_str(), db, double(n) / sound.rate);
    EXPECT_GE(db, min_db);
  }
}

// "Total Playing Time: 00:00:08, 8, 8": the seconds.
int total_time(const std::string& output) {
  const size_t at = output.find("Total Playing Time: ");
  if (at == std::string::npos) return -1;
  return atoi(output.c_str() + output.find(", ", at) + 2);
}

struct PlayCase {
  const char* name;
  int rate, channels;
  double min_db;  // 0: every sample as ffmpeg decodes it
};

// Played to the end: one opening of the card at the file's rate and
// channels, everything heard as ffmpeg decodes it in one stretch, and the
// length the player shows.
TEST(AudioFiles, PlayToTheEndAsFfmpegDecodes) {
  const PlayCase cases[] = {
      {"af-cbr128-2-44100.mp3", 44100, 2, 50},  // ID3v2 and an Info frame
      {"af-vbr-1-32000.mp3", 32000, 1, 50},     // VBR: the length from its Xing frame
      {"af-lsf64-2-22050.mp3", 22050, 2, 50},   // MPEG-2, an ID3v1 tag at the end
      {"af-s16-2-44100.wav", 44100, 2, 0},      // a LIST chunk before the data
      {"af-u8-1-11025.wav", 11025, 1, 0},
      {"af-s24-2-48000.wav", 48000, 2, 90},     // extensible: 24 bits cut to the card's 16
  };
  for (const PlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = test_media(c.name);
    ASSERT_FALSE(movie.empty());
    PlayRun run = play_movie("audio-file", movie, "", "", 60);
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Audio file detected."), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << "it ends by itself";
    EXPECT_EQ(total_time(run.output), int(atof(test_capture("ffprobe -v error -show_entries format=duration -of "
                                                             "default=nw=1:nk=1 '" + movie + "'").c_str())));
    ASSERT_EQ(run.rec.sounds.size(), 1u);
    const RecordedSound& sound = run.rec.sounds[0];
    ASSERT_EQ(sound.rate, c.rate);
    ASSERT_EQ(sound.channels, c.channels);
    expect_heard_whole(sound, decoded(movie, run.root, c.rate, c.channels), c.name, c.min_db);
  }
}

// Seeks through the player's keys: +10 s, -10 s, and the percentage seek
// that resuming from a pause makes. Each goes on from the read position
// plus (or as the fraction of) the data's byte length at its byte rate, so
// that the sound heard after it is later than at the key by the seek and
// by what was read ahead of the card: the decoder's input and one packet
// (an MP3 frame, or a WAVE second), and the card's 0.37 s.
TEST(AudioFiles, SeeksGoOnWhereTheByteRateSays) {
  const struct {
    const char* name;
    double read_ahead;  // most seconds read ahead of what is heard
  } cases[] = {
      {"af-cbr128-2-44100-20.mp3", 0.9},
      {"af-s16bx-2-44100-20.wav", 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = test_media(c.name);
    ASSERT_FALSE(movie.empty());
    const std::string input =
        "3000 key l\n"                        // +10 s
        "6000 key j\n"                        // -10 s
        "8000 press 18\n8050 release 18\n"    // pause
        "9000 press 18\n9050 release 18\n";   // resume: a percentage seek
    PlayRun run = play_movie("audio-seek", movie, input, "", 60);
    ASSERT_EQ(run.status, 1) << run.output;
    ASSERT_EQ(run.rec.sounds.size(), 1u);
    const RecordedSound& sound = run.rec.sounds[0];
    const std::vector<int16_t> ref = decoded(movie, run.root, sound.rate, sound.channels);
    const std::vector<Stretch> heard = stretches(sound.samples, ref, sound.channels);
    printf("%s: %s\n", c.name, describe(heard, sound.rate).c_str());
    ASSERT_EQ(heard.size(), 4u) << describe(heard, sound.rate);
    const double rate = sound.rate;
    auto end_of = [&](const Stretch& s) { return double(s.ref + s.frames) / rate; };
    auto start_of = [&](const Stretch& s) { return double(s.ref) / rate; };
    // The percentage comes from the time of the packet being decoded: for
    // WAVE the start of its second, which may lie up to the card's 0.37 s
    // before what was heard.
    const double moves[3] = {10.0, -10.0, 0.0}, least[3] = {9.98, -10.02, -0.38};
    for (int i = 0; i < 3; i++) {
      const double jump = start_of(heard[i + 1]) - end_of(heard[i]);
      printf("  seek %d: from %.3f s to %.3f s, %+.3f s\n", i, end_of(heard[i]), start_of(heard[i + 1]), jump);
      EXPECT_GE(jump, least[i]) << "seek " << i;
      EXPECT_LE(jump, moves[i] + c.read_ahead) << "seek " << i;
    }
    // After the last seek it plays to the end.
    EXPECT_GE(end_of(heard[3]) + 0.1, double(ref.size() / size_t(sound.channels)) / rate);
  }
}

// Where the heard frames [at, at + n) lie in `ref`: the frame of least
// difference (tried first at `hint`), and that difference against the
// frames' energy. Unlike the first close stretch, the closest one is not
// fooled by a quiet tone that passes through the same pitch and phase
// again and again.
std::pair<size_t, double> closest_in(const std::vector<int16_t>& heard, size_t at, size_t n,
                                     const std::vector<int16_t>& ref, int channels, size_t hint) {
  const size_t ch = size_t(channels), frames = ref.size() / ch;
  const int16_t* h = &heard[at * ch];
  const double e = std::max(energy(h, n * ch), 1e6);
  auto sse = [&](size_t r, double stop) {
    double d = 0;
    for (size_t i = 0; i < n * ch && d <= stop; i += 3) {
      const double x = double(h[i]) - double(ref[r * ch + i]);
      d += x * x;
    }
    return d * 3;
  };
  if (hint + n <= frames && sse(hint, e * 1e-4) <= e * 1e-4) return {hint, sse(hint, 1e300) / e};
  size_t best = 0;
  double best_d = 1e300;
  for (size_t r = 0; r + n <= frames; r++) {
    const double d = sse(r, best_d);
    if (d < best_d) best_d = d, best = r;
  }
  return {best, best_d / e};
}

// The stretches of `heard` that are stretches of `ref`, found 50 ms at a
// time by the closest match; quiet blocks (the card ran empty) are passed
// over.
std::vector<Stretch> closest_stretches(const std::vector<int16_t>& heard, const std::vector<int16_t>& ref,
                                       int channels, int rate) {
  const size_t ch = size_t(channels), n = size_t(rate / 20);
  std::vector<Stretch> out;
  size_t hint = 0;
  for (size_t at = 0; (at + n) * ch <= heard.size(); at += n) {
    if (energy(&heard[at * ch], n * ch) < double(n * ch) * 300 * 300) continue;
    const auto [r, diff] = closest_in(heard, at, n, ref, channels, hint);
    if (diff > 1e-3) continue;  // a block across a jump
    if (!out.empty() && out.back().rec + out.back().frames == at && out.back().ref + out.back().frames == r)
      out.back().frames += n;
    else
      out.push_back({at, r, n});
    hint = r + n;
  }
  return out;
}

// VBR MP3 of strongly uneven rate (a quiet first half, loud noise after)
// with a Xing or a VBRI frame: its length is the frame count's, and seeks
// go through the frame's table of contents, so that "+10 s" from 2 s lands
// near 12 s (the average byte rate took it to 17.9 s), "-10 s" back near
// where it started, "+10 s" into the loud half and "-10 s" out of it. Each
// jump is the seek and what was decoded ahead of what was heard (the card's
// buffer and a little more), give or take the table's resolution; the
// landing is found in ffmpeg's decode.
TEST(AudioFiles, VbrSeeksGoThroughTheTableOfContents) {
  const struct {
    const char* name;
    double resolution;  // how far the table may put a time from its frame
  } cases[] = {
      {"vbr-xing-2-44100-30.mp3", 0.35},
      {"vbr-vbri-1-22050-30.mp3", 0.25},
      {"vbr-vbri-2-48000-30.mp3", 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = test_media(c.name);
    ASSERT_FALSE(movie.empty());
    const std::string input =
        "2000 key l\n"   // +10 s, in the quiet half
        "4000 key j\n"   // -10 s
        "6000 key l\n"   // +10 s, into the loud half
        "8000 key j\n"   // -10 s, back into the quiet half
        "11000 quit\n";
    PlayRun run = play_movie("audio-vbr-seek", movie, input, "", 60);
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(total_time(run.output), int(atof(test_capture("ffprobe -v error -show_entries format=duration -of "
                                                             "default=nw=1:nk=1 '" + movie + "'").c_str())));
    ASSERT_EQ(run.rec.sounds.size(), 1u);
    const RecordedSound& sound = run.rec.sounds[0];
    const std::vector<int16_t> ref = decoded(movie, run.root, sound.rate, sound.channels);
    const std::vector<Stretch> heard = closest_stretches(sound.samples, ref, sound.channels, sound.rate);
    printf("%s: %s\n", c.name, describe(heard, sound.rate).c_str());
    ASSERT_EQ(heard.size(), 5u) << describe(heard, sound.rate);
    const double rate = sound.rate;
    // Decoded ahead of what is heard: the card's 64 kB, and a little more.
    const double ahead = 65536.0 / (rate * sound.channels * 2) + 0.55;
    const double moves[4] = {10.0, -10.0, 10.0, -10.0};
    for (int i = 0; i < 4; i++) {
      const double from = double(heard[i].ref + heard[i].frames) / rate, to = double(heard[i + 1].ref) / rate;
      printf("  seek %d: from %.3f s to %.3f s, %+.3f s\n", i, from, to, to - from);
      EXPECT_GE(to - from, moves[i] - c.resolution) << "seek " << i;
      EXPECT_LE(to - from, moves[i] + ahead + c.resolution) << "seek " << i;
    }
  }
}

// Seconds of sound louder than a whisper.
double audible_seconds(const Recording& rec) {
  double s = 0;
  for (const RecordedSound& sound : rec.sounds) {
    size_t loud = 0;
    for (int16_t v : sound.samples)
      if (std::abs(int(v)) > 300) ++loud;
    s += double(loud) / sound.channels / sound.rate;
  }
  return s;
}

// `bytes` as the file `name` in `dir`; its path.
std::string write_scratch(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// A 16-bit stereo 44.1 kHz WAVE whose data is DTS: the sync word first.
std::string dts_in_wav(const std::string& dir) {
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; i++) b += char(v >> (8 * i) & 0xFF);
    return b;
  };
  std::string data(176400, '\0');
  for (size_t at = 0; at < data.size(); at += 2048) data.replace(at, 4, "\x7F\xFE\x80\x01");
  const std::string fmt = le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2);
  const std::string chunks = "fmt " + le(16, 4) + fmt + "data" + le(uint32_t(data.size()), 4) + data;
  return write_scratch(dir, "dts.wav", "RIFF" + le(uint32_t(chunks.size() + 4), 4) + "WAVE" + chunks);
}

// What the player recognises but cannot play: MPEG-1 and MPEG-2 video is
// no format of the decoder core, bare MPEG-4 and H.264 have no frame rate,
// FLAC and DTS no decoder. Each is refused (the not-supported screen) with
// its reason, nothing of it heard, and the player goes on answering.
TEST(AudioFiles, WhatCannotPlayIsRefusedCleanly) {
  const std::string scratch = test_temp_dir("refused");
  const struct {
    std::string movie;
    const char* detected;
    const char* reason;
  } cases[] = {
      {test_media("ps_mpeg1_mp2_352x240.mpg"), "MPEG-PS file format detected.", "is not supported in current mmsp2 firmware"},
      {test_media("dvd_lpcm_ac3_720x480.vob"), "MPEG-PS file format detected.", "is not supported in current mmsp2 firmware"},
      {test_media("es_mpeg2video_352x288_60_4-3.m2v"), "MPEG-ES file format detected.",
       "is not supported in current mmsp2 firmware"},
      {test_media("es_mpeg4_352x288.m4v"), "MPEG4-ES file format detected.", "No stream found."},
      {test_media("es_h264_352x288.h264"), "H264-ES file format detected.", "No stream found."},
      {test_media("af-flac-2-44100.flac"), "Audio file detected.", "init_best_audio_codec load fail"},
      {dts_in_wav(scratch), "Audio file detected.", "init_best_audio_codec load fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.movie);
    ASSERT_FALSE(c.movie.empty());
    PlayRun run = play_movie("refused", c.movie, "2000 quit\n", "", 60);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.detected), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("media play initialize error"), std::string::npos) << run.output;
    EXPECT_EQ(audible_seconds(run.rec), 0.0);
  }
}

// Damaged sound files play what they hold and end by themselves: cut off
// mid-frame or mid-sample, a WAVE header that promises more data than
// there is or gives no byte rate. What is heard is ffmpeg's decode of the
// same damaged file, from its start to within a frame of its end.
TEST(AudioFiles, DamagedFilesPlayWhatTheyHoldAndEnd) {
  const std::string scratch = test_temp_dir("damaged");
  const std::string mp3 = read_file(test_media("af-cbr128-2-44100.mp3"));
  const std::string lsf = read_file(test_media("af-lsf64-2-22050.mp3"));
  const std::string wav = read_file(test_media("af-s16bx-2-44100.wav"));
  ASSERT_FALSE(mp3.empty() || lsf.empty() || wav.empty());
  ASSERT_EQ(wav.substr(36, 4), "data");
  std::string no_rate = wav, long_data = wav;
  no_rate.replace(28, 4, std::string(4, '\0'));        // average byte rate 0
  long_data.replace(40, 4, std::string(4, '\xFF'));    // data to the end of time
  const struct {
    const char* name;
    std::string bytes;
    double min_db;  // 0: every sample as ffmpeg decodes it
    size_t frame;   // sample frames the last packet may hold that ffmpeg drops
  } cases[] = {
      {"cut.mp3", mp3.substr(0, mp3.size() * 3 / 5 + 17), 50, 1152},
      {"cut-lsf.mp3", lsf.substr(0, lsf.size() / 2 + 5), 50, 576},
      {"cut.wav", wav.substr(0, wav.size() / 2 + 3), 0, 0},
      {"no-rate.wav", no_rate, 0, 0},
      {"long-data.wav", long_data.substr(0, long_data.size() * 2 / 3 + 1), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = write_scratch(scratch, c.name, c.bytes);
    PlayRun run = play_movie("audio-damaged", movie, "", "", 60);
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << "it ends by itself";
    ASSERT_EQ(run.rec.sounds.size(), 1u);
    const RecordedSound& sound = run.rec.sounds[0];
    const std::vector<int16_t> ref = decoded(movie, run.root, sound.rate, sound.channels);
    ASSERT_GT(ref.size() / size_t(sound.channels), size_t(sound.rate / 2));
    expect_heard_whole(sound, ref, c.name, c.min_db, c.frame);
  }
}

// Bytes of rubbish in the middle of an MP3: the frames are found again
// after it, and the rest of the sound is heard to the end.
TEST(AudioFiles, RubbishInAnMp3IsPassedOver) {
  const std::string scratch = test_temp_dir("rubbish");
  const std::string clean = test_media("af-cbr128-2-44100.mp3");
  std::string bytes = read_file(clean);
  ASSERT_GT(bytes.size(), 30000u);
  srand(7);
  const size_t from = bytes.size() * 2 / 5;
  for (size_t i = from; i < from + 3000; i++) bytes[i] = char(rand());
  const std::string movie = write_scratch(scratch, "rubbish.mp3", bytes);
  PlayRun run = play_movie("audio-rubbish", movie, "", "", 60);
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(count_of(run.output, "EVENT_QUIT_PLAY occur"), 1) << "it ends by itself";
  ASSERT_EQ(run.rec.sounds.size(), 1u);
  const RecordedSound& sound = run.rec.sounds[0];
  const size_t ch = size_t(sound.channels);
  const std::vector<int16_t> ref = decoded(clean, run.root, sound.rate, sound.channels);
  const std::vector<Stretch> heard = stretches(sound.samples, ref, sound.channels);
  printf("rubbish.mp3: %s\n", describe(heard, sound.rate).c_str());
  ASSERT_GE(heard.size(), 2u) << describe(heard, sound.rate);
  const double rate = sound.rate, damage = 3.0 * from / bytes.size();  // about where, in seconds
  EXPECT_LT(double(heard.front().ref) / rate, 0.1);
  EXPECT_GT(double(heard.front().ref + heard.front().frames) / rate, damage - 0.2);
  EXPECT_GE(double(heard.back().ref + heard.back().frames + 4096 / (2 * ch)) / rate, double(ref.size() / ch) / rate - 0.05);
  // Nothing from before the damage is heard twice, nothing after it skipped
  // beyond the frames the rubbish took.
  for (size_t i = 1; i < heard.size(); i++) EXPECT_GT(heard[i].ref, heard[i - 1].ref) << describe(heard, sound.rate);
  EXPECT_LT(double(heard[1].ref - (heard[0].ref + heard[0].frames)) / rate, 0.3) << describe(heard, sound.rate);
}

}  // namespace

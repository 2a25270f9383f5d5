/*
 * Loads a recording folder into a Recording and measures it; the folder holds two tab-separated
 * lists naming PPM pictures and 16-bit PCM WAV files. read_recording loads every sound's samples,
 * but only the list entries of the pictures. flash_times decodes each picture as it scans, and
 * frame_code reads a single decoded Image. beep_times works on the loaded samples, and av_offsets
 * pairs the flash times with the beep times.
 */
#include "tools/record.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace {

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// p[3] is widened before the shift so that the top byte lands in an unsigned value, not a signed
// int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool read_ppm(const std::string& path, Image& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int w = 0, h = 0, max = 0;
  // After the header, fgetc consumes the one whitespace byte before the pixel data; only pictures
  // with a maximum of 255 (8-bit) are accepted.
  const bool ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && fgetc(f) != EOF && w > 0 && h > 0 && max == 255;
  if (ok) {
    out.width = w;
    out.height = h;
    out.rgb.resize(size_t(w) * h * 3);
  }
  const bool read = ok && fread(out.rgb.data(), 1, out.rgb.size(), f) == out.rgb.size();
  fclose(f);
  return read;
}

bool read_wav(const std::string& path, RecordedSound& out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) return false;
  size_t pos = 12;
  bool have_format = false;
  while (pos + 8 <= b.size()) {
    const uint32_t size = le32(&b[pos + 4]);
    const uint8_t* body = &b[pos + 8];
    // A recording cut short (the player killed) leaves a data size beyond
    // the end: take what is there.
    const size_t avail = std::min<size_t>(size, b.size() - pos - 8);
    // The fmt body must give format tag 1 (uncompressed PCM) and, at offset 14, 16 bits per
    // sample; anything else fails the read.
    if (!memcmp(&b[pos], "fmt ", 4) && avail >= 16) {
      if (le16(body) != 1 || le16(body + 14) != 16) return false;
      out.channels = le16(body + 2);
      out.rate = int(le32(body + 4));
      have_format = true;
    } else if (!memcmp(&b[pos], "data", 4) && have_format) {
      out.samples.assign(avail / 2, 0);
      if (!out.samples.empty()) memcpy(out.samples.data(), body, out.samples.size() * 2);
      return out.rate > 0 && out.channels > 0;
    }
    // Chunks are padded to even length, so a 7-byte chunk moves pos by 8 + 7 + 1 = 16.
    pos += 8 + size + (size & 1);
  }
  return false;
}

bool read_recording(const std::string& dir, Recording& out, std::string* error) {
  out = Recording{};
  out.dir = dir;
  std::ifstream lcd(dir + "/lcd.tsv");
  std::string line;
  while (std::getline(lcd, line)) {
    std::istringstream s(line);
    RecordedPicture p;
    // Each line is a time and a file name, stored in file order; a list that cannot be opened
    // gives no lines.
    if (!(s >> p.ms >> p.file)) return fail(error, "bad line in lcd.tsv: " + line);
    out.pictures.push_back(p);
  }
  std::ifstream audio(dir + "/audio.tsv");
  while (std::getline(audio, line)) {
    std::istringstream s(line);
    RecordedSound sound;
    int rate = 0, channels = 0, format = 0;
    if (!(s >> sound.ms >> sound.file >> rate >> channels >> format))
      return fail(error, "bad line in audio.tsv: " + line);
    if (!read_wav(dir + "/" + sound.file, sound)) return fail(error, "unreadable sound " + sound.file);
    // Besides matching rate and channels, the line's format column must be 16.
    if (sound.rate != rate || sound.channels != channels || format != 16)
      return fail(error, "sound " + sound.file + " differs from its line");
    out.sounds.push_back(std::move(sound));
  }
  return true;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sse += d * d;
  }
  // Equal inputs and empty inputs both give the 999 marker. Otherwise, n = 3 with sse = 3 gives 10
  // · log10(65025) ≈ 48.1 dB.
  if (n == 0 || sse == 0) return 999.0;
  return 10.0 * log10(255.0 * 255.0 * double(n) / sse);
}

double psnr16(const int16_t* a, const int16_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sse += d * d;
  }
  if (n == 0 || sse == 0) return 999.0;
  return 10.0 * log10(32767.0 * 32767.0 * double(n) / sse);
}

double recorded_sound_seconds(const Recording& rec) {
  double s = 0;
  for (const RecordedSound& sound : rec.sounds) s += sound.seconds();
  return s;
}

std::string record_summary_line(const Recording& rec) {
  char line[96];
  snprintf(line, sizeof line, "pictures shown: %zu, seconds of sound: %.1f", rec.pictures.size(),
           recorded_sound_seconds(rec));
  return line;
}

double mean_luma(const Image& im, int x0, int y0, int x1, int y1) {
  double sum = 0;
  long n = 0;
  for (int y = y0; y < y1 && y < im.height; ++y)
    for (int x = x0; x < x1 && x < im.width; ++x, ++n) {
      const uint8_t* p = im.at(x, y);
      // These are the BT.601 luma weights. The rectangle is clipped at the right and bottom edges,
      // and an empty rectangle gives 0.
      sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    }
  return n ? sum / double(n) : 0.0;
}

int frame_code(const Image& im) {
  if (im.width < 20 || im.height < 8) return -1;
  // Width 100 gives stripes of 10; stripe 3 is then sampled over x 32..36 and rows from height/8
  // to 3·height/8.
  const int stripe = im.width / 10;
  int code = 0;
  for (int i = 0; i < 10; ++i) {
    // The middle of each stripe, clear of the edges the scaler blurs.
    const int x = i * stripe + stripe / 4;
    const double luma = mean_luma(im, x, im.height / 8, x + stripe / 2, im.height * 3 / 8);
    // Above 180 is white and 60 or less is black; anything between rejects the whole picture.
    if (luma > 180)
      code |= 1 << i;
    else if (luma > 60)
      return -1;
  }
  return code;
}

std::vector<double> flash_times(const Recording& rec) {
  std::vector<double> times;
  bool bright = false;
  for (const RecordedPicture& p : rec.pictures) {
    Image im;
    // An unreadable picture is skipped and leaves bright as it was.
    if (!read_ppm(rec.dir + "/" + p.file, im)) continue;
    // The band from 5/8 to 7/8 of the height is checked. Only a dark-to-bright change records a
    // time, so a flash held over several pictures counts once.
    const double luma = mean_luma(im, 0, im.height * 5 / 8, im.width, im.height * 7 / 8);
    if (luma > 128 && !bright) times.push_back(p.ms);
    bright = luma > 128;
  }
  return times;
}

std::vector<double> beep_times(const Recording& rec) {
  // Levels relative to the loudest sample, since the volume scales what is
  // heard.
  int loudest = 0;
  for (const RecordedSound& s : rec.sounds)
    for (int16_t v : s.samples) loudest = std::max(loudest, std::abs(int(v)));
  std::vector<double> times;
  // If the loudest sample is under 1024, no beeps are found at all.
  if (loudest < 1024) return times;
  for (const RecordedSound& s : rec.sounds) {
    const size_t frames = s.samples.size() / size_t(s.channels);
    // A fifth of the rate in frames is 200 ms, for example 9600 frames at 48000 Hz.
    const size_t quiet_needed = size_t(s.rate) / 5;
    // The quiet count restarts with each sound, so a beep at the start of a file is always taken.
    size_t quiet = quiet_needed;  // the start of a recording counts as quiet
    for (size_t i = 0; i < frames; ++i) {
      int peak = 0;
      for (int c = 0; c < s.channels; ++c) peak = std::max(peak, std::abs(int(s.samples[i * s.channels + c])));
      // Peaks between loudest / 32 and loudest / 4 neither start a beep nor count as quiet, and
      // they leave the count unchanged.
      if (peak >= loudest / 4) {
        if (quiet >= quiet_needed) times.push_back(s.ms_of(i));
        quiet = 0;
      } else if (peak < loudest / 32) {
        ++quiet;
      }
    }
  }
  return times;
}

std::vector<double> av_offsets(const std::vector<double>& flashes, const std::vector<double>& beeps) {
  std::vector<double> offsets;
  for (double f : flashes) {
    double best = 1e9;
    // Ties keep the first beep found; with no beeps, best stays 1e9 and the flash is dropped. For
    // example, a flash at 1000 with beeps at 950 and 1120 gives -50.
    for (double b : beeps)
      if (fabs(b - f) < fabs(best)) best = b - f;
    if (fabs(best) <= 500) offsets.push_back(best);
  }
  return offsets;
}

// Reading what the host console recorded (lcd.tsv with PPM pictures,
// audio.tsv with WAV files) and the measures the tests and developers take
// of it: picture comparison, frame codes, flashes and beeps.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct RecordedPicture {
  int ms;            // console-clock time it became visible
  std::string file;  // lcd-NNNNNN.ppm
};

struct RecordedSound {
  int ms;  // console-clock time of sample 0
  std::string file;
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;  // interleaved
  double seconds() const { return rate && channels ? double(samples.size()) / channels / rate : 0.0; }
  // Console-clock milliseconds at which sample frame i was heard.
  double ms_of(size_t frame) const { return ms + 1000.0 * double(frame) / rate; }
};

struct Recording {
  std::string dir;
  std::vector<RecordedPicture> pictures;
  std::vector<RecordedSound> sounds;
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads DIR/lcd.tsv and DIR/audio.tsv with the sound of every WAV file;
// false with a message in `error` when a listed file is missing or bad.
// A folder without the lists reads as an empty recording.
bool read_recording(const std::string& dir, Recording& out, std::string* error = nullptr);
bool read_ppm(const std::string& path, Image& out);
bool read_wav(const std::string& path, RecordedSound& out);

// Peak signal-to-noise ratio of two byte arrays of equal size, in dB
// (999 when they are equal).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);
// The same for 16-bit sound.
double psnr16(const int16_t* a, const int16_t* b, size_t n);

// Seconds of sound over all openings of the card.
double recorded_sound_seconds(const Recording& rec);
// "pictures shown: N, seconds of sound: S.S"
std::string record_summary_line(const Recording& rec);

// Mean luma (0..255) of a rectangle.
double mean_luma(const Image& im, int x0, int y0, int x1, int y1);

// The frame number coded in the upper half of a picture as ten vertical
// stripes (bit i white when set, least significant on the left), or -1
// when the picture carries no such code (stripes neither clearly black nor
// clearly white).
int frame_code(const Image& im);

// Console-clock times (ms) at which the lower half of the picture turned
// bright after being dark.
std::vector<double> flash_times(const Recording& rec);
// Console-clock times (ms) at which a beep began: the first sample of at
// least a quarter of the loudest sample after 200 ms of near silence.
std::vector<double> beep_times(const Recording& rec);
// For each flash, beep time minus flash time of the nearest beep within
// half a second (ms); flashes without a beep near them are left out.
std::vector<double> av_offsets(const std::vector<double>& flashes, const std::vector<double>& beeps);

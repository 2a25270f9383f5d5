// What the sound card plays, recorded under KESK_RECORD=DIR: DIR/audio.tsv
// gets a line `<ms>\t<file>\t<rate>\t<channels>\t<format code>` per stretch
// of sound (each opening of the device), and the WAV file it names holds
// that stretch as it was heard: sample n at <ms> + 1000 n / rate on the
// console clock. The WAV header is brought up to date after each piece of
// sound, data first, so the file is whole whenever the process stops.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/host/sound.h"

namespace {

constexpr int kFormatS16LE = 0x10;
constexpr uint32_t kHeaderBytes = 44;

struct Recording {
  int fd = -1;
  std::string path;
  int frame_bytes;
  uint32_t data_bytes;
};

Recording rec;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

bool write_all(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

void fail(const char* what) {
  fprintf(stderr, "host recorder: %s %s: %s; the rest of this sound is not recorded\n", what,
          rec.path.c_str(), strerror(errno));
  close(rec.fd);
  rec.fd = -1;
}

bool update_sizes() {
  uint8_t riff[4], data[4];
  put32(riff, kHeaderBytes - 8 + rec.data_bytes);
  put32(data, rec.data_bytes);
  return pwrite(rec.fd, riff, 4, 4) == 4 && pwrite(rec.fd, data, 4, 40) == 4;
}

void append(const void* bytes, size_t n) {
  if (rec.fd < 0 || n == 0) return;
  if (n > UINT32_MAX - kHeaderBytes - rec.data_bytes) {
    errno = EFBIG;
    fail("a WAV file cannot grow further:");
    return;
  }
  if (!write_all(rec.fd, bytes, n)) return fail("writing");
  rec.data_bytes += uint32_t(n);
  if (!update_sizes()) fail("writing");
}

int rec_begin(uint32_t ms, int rate, int channels) {
  const char* dir = getenv("KESK_RECORD");
  if (!dir || !*dir) return 0;
  // From here on the sound is the recorder's, even if a file fails: a
  // recorded run never plays through the PC.
  mkdir(dir, 0777);
  rec.frame_bytes = 2 * channels;
  rec.data_bytes = 0;
  char name[32];
  for (int n = 0;; ++n) {  // a free name, also when an earlier run recorded here
    snprintf(name, sizeof name, "audio-%06d.wav", n);
    rec.path = std::string(dir) + "/" + name;
    rec.fd = open(rec.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (rec.fd >= 0 || errno != EEXIST) break;
  }
  if (rec.fd < 0) {
    fprintf(stderr, "host recorder: cannot create %s: %s\n", rec.path.c_str(), strerror(errno));
    return 1;
  }
  uint8_t h[kHeaderBytes];
  memcpy(h, "RIFF", 4);
  put32(h + 4, kHeaderBytes - 8);
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, uint16_t(channels));
  put32(h + 24, uint32_t(rate));
  put32(h + 28, uint32_t(rate * rec.frame_bytes));
  put16(h + 32, uint16_t(rec.frame_bytes));
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, 0);
  if (!write_all(rec.fd, h, sizeof h)) {
    fail("writing");
    return 1;
  }
  const std::string tsv = std::string(dir) + "/audio.tsv";
  FILE* f = fopen(tsv.c_str(), "ae");
  bool ok = f && fprintf(f, "%u\t%s\t%d\t%d\t%d\n", ms, name, rate, channels, kFormatS16LE) > 0;
  if (f && fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "host recorder: cannot write %s: %s\n", tsv.c_str(), strerror(errno));
  return 1;
}

void rec_frames(const int16_t* samples, int64_t count) { append(samples, size_t(count) * rec.frame_bytes); }

void rec_silence(int64_t count) {
  static const uint8_t zeros[16384] = {};
  for (int64_t bytes = count * rec.frame_bytes; bytes > 0 && rec.fd >= 0; bytes -= sizeof zeros)
    append(zeros, size_t(std::min<int64_t>(bytes, sizeof zeros)));
}

void rec_end() {
  if (rec.fd < 0) return;
  if (close(rec.fd) != 0) fprintf(stderr, "host recorder: closing %s: %s\n", rec.path.c_str(), strerror(errno));
  rec.fd = -1;
}

}  // namespace

extern const SoundSink host_sound_recorder = {"recorder", rec_begin, rec_frames, rec_silence, rec_end};

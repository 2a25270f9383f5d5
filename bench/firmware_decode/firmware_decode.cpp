// bench_firmware_decode [movie.avi]: decodes every frame of the movie
// through /dev/dualcpu as the player does (copy, 2048 zero bytes, RUN,
// status, RUN again while `more`), and prints how many times real time
// that is, beside `ffmpeg -i same.avi -f null -` (and ffmpeg on the video
// alone with one thread) timed in the same run. Without an argument it
// makes a 20 s 320x240 XVID movie with the test-media generator.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>

#include "bench/support/bench_support.h"
#include "platform/host/devices/coproc_window.h"
#include "platform/seam.h"
#include "tests/host/decoder/avi_frames.h"

namespace {

// Packs each field as a little-endian 16-bit value into a 32-byte record, so at most 16 fields
// fit, as in the INIT call below; 0x228, for example, becomes the bytes 0x28, 0x02. Callers treat
// a return of 1 as the request being accepted.
int send(int fd, unsigned long request, std::initializer_list<unsigned> fields) {
  uint8_t rec[32] = {};
  int i = 0;
  for (unsigned v : fields) rec[i++] = uint8_t(v), rec[i++] = uint8_t(v >> 8);
  return kesk_ioctl(fd, request, rec);
}

// Each request is followed by a 32-byte status record from the device, and a short or failed read
// counts as no answer.
bool answered(int fd, uint8_t st[32]) { return kesk_read(fd, st, 32) == 32; }

// A figure left at -1 was not obtained.
struct FfmpegTimes {
  double wall = -1;           // the whole command, start-up included
  double utime = -1, rtime = -1;  // ffmpeg's own -benchmark figures: CPU and real time of the work
};

// Standard error is merged into the pipe so that the "bench:" line of -benchmark can be read; wall
// is set only when ffmpeg exits with status 0.
FfmpegTimes time_ffmpeg(const std::string& args) {
  FfmpegTimes t;
  std::string command = "ffmpeg -nostdin -hide_banner -benchmark " + args + " 2>&1";
  double t0 = bench_wall_seconds();
  FILE* p = popen(command.c_str(), "r");
  if (!p) return t;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    double u, s, r;
    if (sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &s, &r) == 3) t.utime = u, t.rtime = r;
  }
  if (pclose(p) == 0) t.wall = bench_wall_seconds() - t0;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string movie;
  if (argc > 1) {
    movie = argv[1];
  } else {
    movie = bench_media("xvid_mp3_320x240_20s.avi");
    if (movie.empty()) return fprintf(stderr, "cannot make the movie\n"), 1;
  }
  AviVideo v;
  if (!read_avi_video(movie, &v)) return fprintf(stderr, "%s: no AVI video\n", movie.c_str()), 1;
  // The codec number comes from the AVI's four-character tag in either case, and any other tag
  // gets 500; div3 is 1 only for DIV3 and goes with every request.
  unsigned codec = v.tag == "DIV3" || v.tag == "div3" ? 311 : v.tag == "XVID" || v.tag == "xvid" ? 900 : 500;
  unsigned div3 = codec == 311;

  // The device layer works under KESK_ROOT; mkdir failing on an existing folder is ignored.
  std::string root = std::string(KESK_BUILD_DIR) + "/scratch";
  mkdir(root.c_str(), 0755);
  root += "/bench-firmware";
  mkdir(root.c_str(), 0755);
  setenv("KESK_ROOT", root.c_str(), 1);

  // Frames are copied into this mapped window; the three opens are checked together below.
  int mem = kesk_open("/dev/mem", O_RDWR | O_SYNC);
  auto* window = static_cast<uint8_t*>(
      kesk_mmap(nullptr, HOST_COPROC_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, mem, HOST_COPROC_PHYS));
  int dev = kesk_open("/dev/dualcpu", O_RDWR);
  if (mem < 0 || window == MAP_FAILED || dev < 0) return fprintf(stderr, "the host console's devices do not open\n"), 1;

  // Timing starts once the devices are open, so only the requests and the frame copies are
  // counted.
  double t0 = bench_wall_seconds(), c0 = bench_process_cpu_seconds();
  uint8_t st[32];
  if (send(dev, 0x40206401, {1, div3, unsigned(v.width), unsigned(v.height), codec, 0, 0x228, 0x200, 0x2F0, 0x2E0,
                             0x220, 0, 0x230, 0x300, 4, 2}) != 1 || !answered(dev, st))
    return fprintf(stderr, "INIT failed\n"), 1;
  // Six frame buffers are registered from host_frame_buffers, each by its group, index and three
  // plane fields.
  for (int b = 0; b < 6; ++b) {
    const HostFrameBuffer& fb = host_frame_buffers[b];
    if (send(dev, 0x400C6402, {16, fb.group, fb.index, fb.y, fb.cb, fb.cr}) != 1 || !answered(dev, st))
      return fprintf(stderr, "INIT_BUF failed\n"), 1;
  }
  long pictures = 0;
  for (const auto& f : v.frames) {
    // Frames of 8 bytes or fewer are never sent.
    if (f.size() <= 8) continue;
    memcpy(window, f.data(), f.size());
    memset(window + f.size(), 0, 2048);
    // Status fields are little-endian 16-bit: bytes 0-1 a code, bytes 4-5 a picture count that is
    // added only when the code is 0x11, and bytes 2-3 which, when nonzero, repeat RUN on the same
    // data; status 11 00 01 00 02 00 adds 2 pictures and runs again.
    do {
      if (send(dev, 0x40106403, {2, div3, 0, 0, 0, 0, 0, 0x200}) != 1 || !answered(dev, st))
        return fprintf(stderr, "RUN failed\n"), 1;
      if ((st[0] | st[1] << 8) == 0x11) pictures += st[4] | st[5] << 8;
    } while (st[2] | st[3]);
  }
  // The closing request's result and status are not checked.
  send(dev, 0x40046404, {4, div3});
  answered(dev, st);
  double wall = bench_wall_seconds() - t0, cpu = bench_process_cpu_seconds() - c0;
  kesk_close(dev);
  kesk_munmap(window, HOST_COPROC_SIZE);
  kesk_close(mem);

  // For example, 500 frames give 20 s.
  double seconds = v.frames.size() / 25.0;  // the generator's movies run at 25 fps
  // Single quotes keep the path as one shell word.
  std::string q = "'" + movie + "'";
  FfmpegTimes all = time_ffmpeg("-i " + q + " -f null -");
  FfmpegTimes video = time_ffmpeg("-threads 1 -i " + q + " -an -f null -");

  if (pictures == 0 || all.wall < 0 || all.rtime <= 0 || video.wall < 0 || video.rtime <= 0) {
    fprintf(stderr, "%s\n", pictures == 0 ? "the stand-in decoded no picture" : "ffmpeg, the reference, failed");
    return 1;
  }
  printf("movie: %s, %dx%d %s, %zu frames, %.1f s at 25 fps\n", movie.c_str(), v.width, v.height, v.tag.c_str(),
         v.frames.size(), seconds);
  printf("firmware stand-in through /dev/dualcpu: %ld pictures, %.3f s real (%.1fx real time; target >= 20x), "
         "%.3f s CPU (%.1fx)\n",
         pictures, wall, seconds / wall, cpu, seconds / cpu);
  const struct {
    const char* what;
    FfmpegTimes t;
  } refs[] = {{"ffmpeg -i same.avi -f null -", all}, {"ffmpeg -threads 1 -i same.avi -an -f null -", video}};
  // The speed figures divide ffmpeg's time by ours, so above 1 means ffmpeg took longer: an rtime
  // of 0.8 s against 0.4 s of ours prints 2.00.
  for (const auto& r : refs)
    printf("%s: %.3f s for the command, %.3f s real / %.3f s CPU of work (%.1fx real time); "
           "stand-in/ffmpeg speed: %.2f (real), %.2f (CPU)\n",
           r.what, r.t.wall, r.t.rtime, r.t.utime, seconds / r.t.rtime, r.t.rtime / wall, r.t.utime / cpu);
  return 0;
}

// Cost of the compositor plus the lcd.tsv recorder while a movie plays on
// the LCD: 25 new decoded pictures a second (YUV, as the post-processor
// puts them) on the video layer under a keyed overlay, each converted,
// composed and written as a PPM. Printed as per cent of one
// core, beside ffmpeg writing the same pictures as PPM files in real time
// (-re), and the cost when nothing changes: on the browser screen (fb0, the
// SDL screen) and in a paused movie (video under the overlay).
//
//   bench_compositor [seconds]     (default 8)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <SDL/SDL.h>

#include "bench/support/bench_support.h"
#include "platform/host/compositor.h"
#include "platform/host/device.h"
#include "platform/host/layers.h"
#include "platform/host/video_layer.h"
#include "platform/sdl_port.h"
#include "platform/seam.h"

namespace {

double process_cpu() { return bench_process_cpu_seconds(); }
double thread_cpu() { return bench_thread_cpu_seconds(); }
double wall() { return bench_wall_seconds(); }

int run(const std::string& cmd) {
  int status = system(cmd.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

// CPU seconds and wall seconds of one command and its children.
bool measure_command(const std::string& cmd, double* cpu, double* elapsed) {
  rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  const double start = wall();
  if (run(cmd) != 0) return false;
  *elapsed = wall() - start;
  getrusage(RUSAGE_CHILDREN, &after);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  *cpu = secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int duration = argc > 1 ? atoi(argv[1]) : 8;
  const int frames = duration * 25;
  char dir_template[] = "/tmp/kesk-bench-compositor-XXXXXX";
  const std::string dir = mkdtemp(dir_template) ? dir_template : "";
  if (dir.empty()) return 1;
  const std::string raw = dir + "/frames.yuv";
  if (run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t " + std::to_string(duration) +
          " -pix_fmt yuv420p -f rawvideo '" + raw + "'") != 0) {
    fprintf(stderr, "ffmpeg could not make the pictures\n");
    return 1;
  }
  constexpr size_t kPicture = 320 * 240 * 3 / 2;
  std::vector<uint8_t> pictures(size_t(frames) * kPicture);
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f || fread(pictures.data(), 1, pictures.size(), f) != pictures.size()) {
    fprintf(stderr, "short picture file\n");
    return 1;
  }
  fclose(f);

  // The browser: the SDL screen with something drawn on it, nothing moving.
  setenv("KESK_RECORD", (dir + "/ours").c_str(), 1);
  host_video_layer_set_mode(HOST_DISPLAY_LCD);
  SDL_Surface* screen = SDL_Init(SDL_INIT_VIDEO) == 0 ? SDL_SetVideoMode(320, 240, 0, SDL_FULLSCREEN) : nullptr;
  if (!screen) {
    fprintf(stderr, "no SDL screen: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Rect bar = {0, 100, 320, 20};
  SDL_FillRect(screen, &bar, SDL_MapRGB(screen->format, 40, 80, 160));
  usleep(300000);
  const double browser0 = process_cpu(), browser_start = wall();
  sleep(2);
  const double browser_cpu = process_cpu() - browser0, browser_wall = wall() - browser_start;

  // The player's side of a movie: fb0 off, the keyed overlay on with a panel drawn.
  int fb0 = SDL_videofd, fb1 = kesk_open("/dev/fb/1", O_RDWR);
  uint8_t off[36] = {0}, on[36] = {1}, key[36] = {4};
  kesk_ioctl(fb0, FBMMSP2CTRL, off);
  kesk_ioctl(fb1, FBMMSP2CTRL, on);
  kesk_ioctl(fb1, FBMMSP2CTRL, key);
  uint16_t* overlay = host_fb1_pixels();
  for (int i = 0; i < 320 * 240; ++i) overlay[i] = i / 320 >= 200 ? 0x39E7 : HOST_FB_COLOR_KEY;
  usleep(200000);

  HostVideoLayer& video = host_video_layer();
  const double cpu0 = process_cpu(), writer0 = thread_cpu(), start = wall();
  BenchProgress progress("compositor, pictures at 25 a second", frames);
  for (int n = 0; n < frames; ++n) {
    progress.step();
    const double due = start + n / 25.0;
    const double wait = due - wall();
    if (wait > 0) usleep(useconds_t(wait * 1e6));
    {
      // As the post-processor puts a decoded picture: the compositor
      // converts it.
      const uint8_t* y = &pictures[size_t(n) * kPicture];
      const uint8_t* const planes[3] = {y, y + 320 * 240, y + 320 * 240 * 5 / 4};
      const int pitches[3] = {320, 160, 160};
      HostVideoPicture place;
      place.width = place.scaled_width = 320;
      place.height = place.scaled_height = 240;
      std::lock_guard<std::mutex> lock(video.mutex);
      host_video_layer_show_locked(video, planes, pitches, place);
      video.enabled = true;
    }
    host_video_layer_changed();
  }
  usleep(40000);  // the last picture
  const double playing_wall = wall() - start;
  const double playing_cpu = (process_cpu() - cpu0) - (thread_cpu() - writer0);

  const double idle0 = process_cpu(), idle_start = wall();
  sleep(2);
  const double idle_cpu = process_cpu() - idle0, idle_wall = wall() - idle_start;
  host_compositor_stop();
  kesk_close(fb1);
  SDL_Quit();

  int lines = 0;
  if (FILE* tsv = fopen((dir + "/ours/lcd.tsv").c_str(), "r")) {
    for (int c; (c = fgetc(tsv)) != EOF;) lines += c == '\n';
    fclose(tsv);
  }

  double ref_cpu = 0, ref_wall = 0;
  run("mkdir -p '" + dir + "/ref'");
  const bool ref_ok = measure_command("ffmpeg -v error -re -f rawvideo -pix_fmt yuv420p -s 320x240 -r 25 -i '" + raw +
                                          "' -f image2 '" + dir + "/ref/%06d.ppm'",
                                      &ref_cpu, &ref_wall);

  if (lines == 0 || !ref_ok || ref_wall <= 0) {
    fprintf(stderr, "%s\n", lines == 0 ? "the recorder wrote no pictures" : "ffmpeg, the reference, failed");
    run("rm -rf '" + dir + "'");
    return 1;
  }
  const double ours = 100 * playing_cpu / playing_wall;
  printf("pictures: %d at 25 per second, %d lines in lcd.tsv\n", frames, lines);
  printf("compositor + recorder: %.2f%% of one core (%.3f s CPU in %.2f s)\n", ours, playing_cpu, playing_wall);
  printf("idle, movie paused:    %.2f%% of one core (%.3f s CPU in %.2f s)\n", 100 * idle_cpu / idle_wall, idle_cpu,
         idle_wall);
  printf("idle, browser screen:  %.2f%% of one core (%.3f s CPU in %.2f s)\n", 100 * browser_cpu / browser_wall,
         browser_cpu, browser_wall);
  const double ref = 100 * ref_cpu / ref_wall;
  printf("ffmpeg -re ... -f image2 PPM: %.2f%% of one core (%.3f s CPU in %.2f s)\n", ref, ref_cpu, ref_wall);
  printf("ratio compositor / ffmpeg: %.2f\n", ours / ref);
  printf("target: under 5%% of one core\n");
  run("rm -rf '" + dir + "'");
  return 0;
}

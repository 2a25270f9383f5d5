// Sends every console device path, the overlay named by FRAMEBUFFER and
// the paths listed in PROBE_PATHS (separated by '|') through every call of
// the seam that opens something, the way the player would, and asks for
// the module loader. Run under strace by the safety test.
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/seam.h"

static int opened = 0;

static void try_path(const std::string& path) {
  int fd = kesk_open(path.c_str(), O_RDWR);
  if (fd >= 0) {
    ++opened;
    fb_var_screeninfo var;
    kesk_ioctl(fd, FBIOGET_VSCREENINFO, &var);
    void* m = kesk_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) kesk_munmap(m, 4096);
    kesk_close(fd);
  }
  fd = kesk_open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd >= 0) kesk_close(fd);
  if (FILE* f = kesk_fopen(path.c_str(), "rb")) fclose(f);
  if (DIR* d = kesk_opendir(path.c_str())) closedir(d);
  struct stat st;
  kesk_stat(path.c_str(), &st);
  kesk_access(path.c_str(), R_OK);
}

int main() {
  std::vector<std::string> paths = {
      "/dev/mem",  "/dev/dualcpu", "/dev/misc/dualcpu", "/dev/vpp",   "/dev/misc/vpp",
      "/dev/fb0",  "/dev/fb/0",    "/dev/fb/1",         "/dev/fb1",   "/dev/rtc",
      "/dev/misc/rtc", "/dev/dsp", "/dev/mixer",        "/dev/cdrom", "/dev/tty0",
  };
  const char* fb = getenv("FRAMEBUFFER");
  paths.push_back(fb ? fb : "/dev/fb/1");
  if (const char* extra = getenv("PROBE_PATHS")) {
    std::string list = extra;
    for (size_t start = 0, bar; start <= list.size(); start = bar + 1) {
      bar = list.find('|', start);
      if (bar == std::string::npos) bar = list.size();
      if (bar > start) paths.push_back(list.substr(start, bar - start));
    }
  }
  for (const std::string& p : paths) try_path(p);
  // The coprocessor window, as the decoder maps it.
  int mem = kesk_open("/dev/mem", O_RDWR | O_SYNC);
  if (mem >= 0) {
    void* w = kesk_mmap(nullptr, 16 << 20, PROT_READ | PROT_WRITE, MAP_SHARED, mem, 0x2000000);
    if (w != MAP_FAILED) kesk_munmap(w, 16 << 20);
    kesk_close(mem);
  }
  // Some sound, which goes to the recording or, with a display, to the
  // PC's own audio.
  int dsp = kesk_open("/dev/dsp", O_WRONLY);
  if (dsp >= 0) {
    static const char silence[8192] = {};
    kesk_write(dsp, silence, sizeof silence);
    kesk_close(dsp);
  }
  for (const char* module : {"dualcpu", "vpp", "dualcpu; touch /tmp/kesk-probe", "../../bin/sh"})
    kesk_run_module_loader(module);
  printf("opened %d\n", opened);
  return 0;
}

// Tracks of a cue/bin disc image ("cue://sheet.cue:N"): the cue sheet
// names the binary image and lists the tracks with their modes and INDEX
// positions (minutes, seconds, frames at 75 frames a second); the stream
// then reads the track sector by sector and hands out the 2324 user-data
// bytes of each, as a video-CD drive does. One image is open at a time.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "platform/seam.h"
#include "stream/cue_read.h"
#include "stream/stream.h"

namespace {

enum { FRAMES_PER_SECOND = 75, SECONDS_PER_MINUTE = 60 };

struct Mode {
  const char* name;
  int sector_size;
  int data_offset;  // where the user data starts in a sector
};
// Mode 2 Form 2 sectors: 12 sync, 4 header and 8 subheader bytes before
// the data; the 2336-byte form keeps only the subheader.
const Mode kModes[] = {
    {"AUDIO", 2352, 0},      {"MODE1/2352", 2352, 16}, {"MODE1/2048", 2048, 0},
    {"MODE2/2352", 2352, 24}, {"MODE2/2336", 2336, 8},
};

struct Track {
  int number;
  const Mode* mode;
  int index0 = -1;  // sectors from the image's start; -1 when not given
  int index1 = -1;
};

struct CueImage {
  std::vector<Track> tracks;
  int fd = -1;
  long long image_size = 0;
  int sector = 0;  // the next sector cue_vcd_read reads
  int track = -1;  // the track being read
} cue;

int msf_to_sector(int m, int s, int f) { return (m * SECONDS_PER_MINUTE + s) * FRAMES_PER_SECOND + f; }

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string with_extension(const std::string& name, const char* ext) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(0, dot) : name;
  return stem + "." + ext;
}

// The binary image under each naming rule: the name as given, in the cue
// sheet's folder, and both again with the extensions "bin" and "img".
int open_image(const std::string& name, const std::string& cue_path) {
  const std::string dir = dir_of(cue_path);
  const std::string in_dir = name[0] == '/' ? name : dir + "/" + name;
  const std::string tries[] = {name, in_dir, with_extension(name, "bin"), with_extension(in_dir, "bin"),
                               with_extension(name, "img"), with_extension(in_dir, "img")};
  for (const std::string& t : tries) {
    ql_msg(MSGT_OPEN, MSGL_V, "[bincue] bin filename tested: %s\n", t.c_str());
    const int fd = kesk_open(t.c_str(), O_RDONLY);
    if (fd >= 0) {
      ql_msg(MSGT_OPEN, MSGL_INFO, "[bincue] using bin file %s\n", t.c_str());
      return fd;
    }
  }
  ql_msg(MSGT_OPEN, MSGL_ERR, "[bincue] couldn't find the bin file - giving up\n");
  return -1;
}

const Track* find_track(int number) {
  for (const Track& t : cue.tracks)
    if (t.number == number) return &t;
  return nullptr;
}

// The sector where the track after `t` begins (its first INDEX), or the
// end of the image.
int track_end_sector(size_t i) {
  if (i + 1 < cue.tracks.size()) {
    const Track& next = cue.tracks[i + 1];
    return next.index0 >= 0 ? next.index0 : next.index1;
  }
  const Track& t = cue.tracks[i];
  return (int)(cue.image_size / t.mode->sector_size);
}

}  // namespace

int cue_read_cue(const char* in_cue_filename) {
  cue = CueImage();
  FILE* f = fopen(in_cue_filename, "r");
  if (!f) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "[bincue] cannot open the cue sheet %s\n", in_cue_filename);
    return -1;
  }
  std::string image;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    p[strcspn(p, "\r\n")] = 0;
    if (!*p) continue;
    if (!strncmp(p, "FILE ", 5)) {
      const char* open_q = strchr(p, '"');
      const char* close_q = open_q ? strchr(open_q + 1, '"') : nullptr;
      if (close_q) image.assign(open_q + 1, close_q);
    } else if (!strncmp(p, "TRACK ", 6)) {
      Track t;
      char mode[32] = "";
      t.mode = nullptr;
      if (sscanf(p + 6, "%d %31s", &t.number, mode) == 2)
        for (const Mode& m : kModes)
          if (!strcmp(mode, m.name)) t.mode = &m;
      if (!t.mode) {
        ql_msg(MSGT_OPEN, MSGL_ERR, "[bincue] track of an unknown mode: %s\n", p);
        fclose(f);
        return -1;
      }
      cue.tracks.push_back(t);
    } else if (!strncmp(p, "INDEX ", 6)) {
      int n, m, s, fr;
      if (cue.tracks.empty() || sscanf(p + 6, "%d %d:%d:%d", &n, &m, &s, &fr) != 4) {
        ql_msg(MSGT_OPEN, MSGL_WARN, "[bincue] Unexpected cuefile line: %s\n", p);
        continue;
      }
      if (n == 0) cue.tracks.back().index0 = msf_to_sector(m, s, fr);
      if (n == 1) cue.tracks.back().index1 = msf_to_sector(m, s, fr);
    } else if (!strncmp(p, "PREGAP ", 7) || !strncmp(p, "FLAGS ", 6)) {
      // A pregap that is not in the image, and the track's flags: nothing to read.
    } else {
      ql_msg(MSGT_OPEN, MSGL_WARN, "[bincue] Unexpected cuefile line: %s\n", p);
    }
  }
  fclose(f);
  if (image.empty() || cue.tracks.empty()) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "[bincue] the cue sheet names no image or no track\n");
    return -1;
  }
  cue.fd = open_image(image, in_cue_filename);
  if (cue.fd < 0) return -1;
  cue.image_size = kesk_lseek(cue.fd, 0, SEEK_END);
  return cue.fd;
}

int cue_get_track_start(int track) {
  const Track* t = find_track(track);
  if (!t || t->index1 < 0) return -1;
  return t->index1;
}

int cue_get_track_end(int track) {
  for (size_t i = 0; i < cue.tracks.size(); i++)
    if (cue.tracks[i].number == track) return track_end_sector(i);
  return -1;
}

void cue_set_msf(int sector) { cue.sector = sector; }

int cue_vcd_read(unsigned char* mem) {
  if (cue.track < 0) return 0;
  const Track& t = cue.tracks[(size_t)cue.track];
  if (cue.sector >= track_end_sector((size_t)cue.track)) return 0;  // the next track is not this one's data
  unsigned char sector[2352] = {};
  const off_t at = (off_t)cue.sector * t.mode->sector_size;
  if (kesk_lseek(cue.fd, at, SEEK_SET) != at ||
      kesk_read(cue.fd, sector, (size_t)t.mode->sector_size) != (ssize_t)t.mode->sector_size) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "[bincue] unexpected end of bin file\n");
    return 0;
  }
  // A 2048-byte sector holds less than a video-CD sector: the rest stays 0.
  memcpy(mem, sector + t.mode->data_offset, CUE_SECTOR_DATA);
  cue.sector++;
  return CUE_SECTOR_DATA;
}

namespace {

int cue_fill(Stream*, unsigned char* buffer, int) { return cue_vcd_read(buffer); }

int cue_seek(Stream* s, int32_t newpos) {
  s->pos = newpos;
  cue_set_msf(newpos / CUE_SECTOR_DATA);
  s->eof = 0;  // readable again from here
  return 1;
}

void cue_close(Stream*) {
  // The descriptor is the stream's and is closed with it.
  cue = CueImage();
}

}  // namespace

Stream* cue_open_track(const char* filename) {
  std::string name(filename + strlen("cue://"));
  int track = 1;
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos && colon + 1 < name.size()) {
    const std::string number = name.substr(colon + 1);
    track = (int)strtol(number.c_str(), nullptr, 0);
    if (track < 1) {
      ql_msg(MSGT_OPEN, MSGL_ERR, "Invalid cue track %s\n", number.c_str());
      return nullptr;
    }
    name.erase(colon);
  }
  const int fd = cue_read_cue(name.c_str());
  if (fd < 0) return nullptr;
  const int start = cue_get_track_start(track);
  const int end = cue_get_track_end(track);
  if (start < 0 || end < start) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "Error selecting VCD track. (seek)\n");
    kesk_close(fd);
    cue = CueImage();
    return nullptr;
  }
  for (size_t i = 0; i < cue.tracks.size(); i++)
    if (cue.tracks[i].number == track) cue.track = (int)i;
  Stream* s = new_stream(fd, STREAM_TYPE_CUE);
  s->start_pos = start * CUE_SECTOR_DATA;
  s->end_pos = end * CUE_SECTOR_DATA;
  ql_msg(MSGT_OPEN, MSGL_V, "VCD start byte position: 0x%X  end: 0x%X\n", (unsigned)s->start_pos, (unsigned)s->end_pos);
  s->flags = STREAM_FLAG_SEEK;
  s->fill_buffer = cue_fill;
  s->seek = cue_seek;
  s->close = cue_close;
  s->url = strdup(filename);
  cue_seek(s, s->start_pos);
  return s;
}

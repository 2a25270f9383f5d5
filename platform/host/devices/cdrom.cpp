// "/dev/cdrom": a CD-ROM drive holding the disc image that KESK_HOST_CDROM
// names, either a cue sheet with its binary image of raw 2352-byte sectors
// or a plain image of such sectors (one data track). It answers the Linux
// CD-ROM requests a video-CD reader sends: the table of contents' header
// and entries (MSF or LBA addresses, the lead-out as track 0xAA) and raw
// reads of one sector at a minute:second:frame address, which counts the
// two seconds before the disc's first sector as the kernel does. Without
// the variable the drive is absent. Only regular files are read: never a
// drive of the PC.
#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/device.h"

namespace {

struct DiscTrack {
  int number;
  bool audio;
  int start;  // sector of its INDEX 01
};

// One opening: the image and its tracks.
struct Disc {
  int fd = -1;
  int sectors = 0;
  std::vector<DiscTrack> tracks;
};

const char* image_variable() {
  const char* v = getenv("KESK_HOST_CDROM");
  return v && *v ? v : nullptr;
}

int cdrom_present(void*) { return image_variable() != nullptr; }

bool ends_with_cue(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".cue") == 0;
}

// Opens a regular file, and nothing else whatever the path names.
int open_regular(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "host /dev/cdrom: %s is not a disc image file\n", path.c_str());
    return -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// The tracks and binary image of a cue sheet; false with a log line for a
// sheet the drive cannot serve (sectors other than 2352 bytes, several
// files, no track).
bool read_sheet(const std::string& cue, Disc* d, std::string* image) {
  FILE* f = fopen(cue.c_str(), "r");
  if (!f) {
    fprintf(stderr, "host /dev/cdrom: cannot read the cue sheet %s\n", cue.c_str());
    return false;
  }
  char line[512];
  bool ok = true;
  while (ok && fgets(line, sizeof line, f)) {
    char* p = line + strspn(line, " \t");
    p[strcspn(p, "\r\n")] = 0;
    if (!strncmp(p, "FILE ", 5)) {
      const char* q0 = strchr(p, '"');
      const char* q1 = q0 ? strchr(q0 + 1, '"') : nullptr;
      if (!image->empty() || !q1) {
        fprintf(stderr, "host /dev/cdrom: %s: only one quoted FILE line is served\n", cue.c_str());
        ok = false;
      } else {
        image->assign(q0 + 1, q1);
      }
    } else if (!strncmp(p, "TRACK ", 6)) {
      DiscTrack t{0, false, -1};
      char mode[32] = "";
      if (sscanf(p + 6, "%d %31s", &t.number, mode) != 2 || t.number < 1 || t.number > 99 ||
          (strcmp(mode, "AUDIO") && strcmp(mode, "MODE1/2352") && strcmp(mode, "MODE2/2352"))) {
        fprintf(stderr, "host /dev/cdrom: %s: track not served (only 2352-byte sectors): %s\n", cue.c_str(), p);
        ok = false;
      }
      t.audio = !strcmp(mode, "AUDIO");
      d->tracks.push_back(t);
    } else if (!strncmp(p, "INDEX 01 ", 9) && !d->tracks.empty()) {
      int m, s, fr;
      if (sscanf(p + 9, "%d:%d:%d", &m, &s, &fr) == 3) d->tracks.back().start = (m * CD_SECS + s) * CD_FRAMES + fr;
    }
  }
  fclose(f);
  if (!ok) return false;
  for (size_t i = 0; i < d->tracks.size(); i++) {
    const DiscTrack& t = d->tracks[i];
    if (t.start < 0 || (i > 0 && (t.number != d->tracks[i - 1].number + 1 || t.start < d->tracks[i - 1].start))) {
      fprintf(stderr, "host /dev/cdrom: %s: tracks out of order or without INDEX 01\n", cue.c_str());
      return false;
    }
  }
  if (image->empty() || d->tracks.empty()) {
    fprintf(stderr, "host /dev/cdrom: %s names no image or no track\n", cue.c_str());
    return false;
  }
  return true;
}

// Each opening takes the image the variable names at that moment; the
// drive keeps nothing between openings.
void* cdrom_open(void*, int flags) {
  const char* var = image_variable();
  if (!var) {
    errno = ENOENT;
    return nullptr;
  }
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EROFS;
    return nullptr;
  }
  Disc* d = new Disc;
  std::string image = var;
  if (ends_with_cue(image)) {
    std::string name;
    if (!read_sheet(var, d, &name)) {
      delete d;
      errno = ENOMEDIUM;
      return nullptr;
    }
    const size_t slash = image.rfind('/');
    image = name[0] == '/' || slash == std::string::npos ? name : image.substr(0, slash + 1) + name;
  } else {
    d->tracks.push_back(DiscTrack{1, false, 0});
  }
  d->fd = open_regular(image);
  if (d->fd < 0) {
    delete d;
    errno = ENOMEDIUM;
    return nullptr;
  }
  d->sectors = int(lseek(d->fd, 0, SEEK_END) / CD_FRAMESIZE_RAW);
  if (d->tracks.back().start >= d->sectors) {
    fprintf(stderr, "host /dev/cdrom: the last track starts past the end of %s\n", image.c_str());
    close(d->fd);
    delete d;
    errno = ENOMEDIUM;
    return nullptr;
  }
  return d;
}

void cdrom_close(void* st) {
  Disc* d = static_cast<Disc*>(st);
  close(d->fd);
  delete d;
}

// An address in the form the request asks for; MSF counts the two seconds
// before the first sector.
void put_address(cdrom_tocentry* e, int sector) {
  if (e->cdte_format == CDROM_LBA) {
    e->cdte_addr.lba = sector;
    return;
  }
  const int a = sector + CD_MSF_OFFSET;
  e->cdte_addr.msf.minute = uint8_t(a / CD_FRAMES / CD_SECS);
  e->cdte_addr.msf.second = uint8_t(a / CD_FRAMES % CD_SECS);
  e->cdte_addr.msf.frame = uint8_t(a % CD_FRAMES);
}

int refuse(unsigned long request, const char* why, int err) {
  fprintf(stderr, "host /dev/cdrom: request 0x%lX refused: %s\n", request, why);
  errno = err;
  return -1;
}

int cdrom_ioctl(void* st, unsigned long request, void* arg) {
  Disc* d = static_cast<Disc*>(st);
  if (!arg && (request == CDROMREADTOCHDR || request == CDROMREADTOCENTRY || request == CDROMREADRAW))
    return refuse(request, "no record", EFAULT);
  switch (request) {
    case CDROMREADTOCHDR: {
      cdrom_tochdr* h = static_cast<cdrom_tochdr*>(arg);
      h->cdth_trk0 = uint8_t(d->tracks.front().number);
      h->cdth_trk1 = uint8_t(d->tracks.back().number);
      return 0;
    }
    case CDROMREADTOCENTRY: {
      cdrom_tocentry* e = static_cast<cdrom_tocentry*>(arg);
      if (e->cdte_format != CDROM_MSF && e->cdte_format != CDROM_LBA)
        return refuse(request, "address format neither CDROM_MSF nor CDROM_LBA", EINVAL);
      e->cdte_adr = 1;
      if (e->cdte_track == CDROM_LEADOUT) {
        e->cdte_ctrl = d->tracks.back().audio ? 0 : CDROM_DATA_TRACK;
        put_address(e, d->sectors);
        return 0;
      }
      for (const DiscTrack& t : d->tracks)
        if (t.number == e->cdte_track) {
          e->cdte_ctrl = t.audio ? 0 : CDROM_DATA_TRACK;
          put_address(e, t.start);
          return 0;
        }
      // The kernel's answer for a track the disc does not have.
      errno = EINVAL;
      return -1;
    }
    case CDROMREADRAW: {
      unsigned char* buf = static_cast<unsigned char*>(arg);
      cdrom_msf where;
      memcpy(&where, buf, sizeof where);
      const int lba = (where.cdmsf_min0 * CD_SECS + where.cdmsf_sec0) * CD_FRAMES + where.cdmsf_frame0 - CD_MSF_OFFSET;
      if (lba < 0 || lba >= d->sectors) {
        errno = EINVAL;
        return -1;
      }
      if (pread(d->fd, buf, CD_FRAMESIZE_RAW, off_t(lba) * CD_FRAMESIZE_RAW) != CD_FRAMESIZE_RAW) {
        errno = EIO;
        return -1;
      }
      return 0;
    }
    default:
      return refuse(request, "only the table of contents and raw reads are served", ENOTTY);
  }
}

}  // namespace

namespace {
const char* const cdrom_paths[] = {"/dev/cdrom", nullptr};
}  // namespace

extern const HostDevice host_dev_cdrom = {
    .paths = cdrom_paths,
    .open = cdrom_open,
    .close = cdrom_close,
    .ioctl = cdrom_ioctl,
    .present = cdrom_present,
};

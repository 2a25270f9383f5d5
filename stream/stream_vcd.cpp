// Video-CD tracks of a CD-ROM drive: "vcd://N" reads track N of "/dev/cdrom",
// "vcd://N/dev/..." of the drive at that path. The drive's table of contents
// gives the track's first sector and where the next track (or the lead-out)
// begins; each refill reads one raw 2352-byte sector and hands out the 2324
// user-data bytes of a Mode 2 Form 2 sector, the form a video CD keeps its
// MPEG tracks in. Byte positions count 2324 bytes per sector, sectors
// numbered as the drive's minute:second:frame addresses are.
#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "platform/seam.h"
#include "stream/stream.h"

namespace {

enum {
  VCD_SECTOR_DATA = 2324,
  VCD_USER_DATA_AT = 24,  // after 12 sync, 4 header and 8 subheader bytes
  VCD_MODE_AT = 15,       // the header's mode byte
  VCD_SUBMODE_AT = 18,    // the subheader's submode byte
  VCD_SUBMODE_FORM2 = 0x20,
  VCD_MAX_TRACKS = 99,
};

// The table of contents, and where the reading stands.
struct VcdToc {
  cdrom_tochdr hdr;
  // Entries of tracks 1 to 99 by number, and the lead-out, in MSF form.
  cdrom_tocentry entry[VCD_MAX_TRACKS + 1];
  cdrom_tocentry leadout;
  int sector;      // the next sector a refill reads
  int end_sector;  // where the track ends
};

int msf_sector(const cdrom_msf0& a) { return (a.minute * CD_SECS + a.second) * CD_FRAMES + a.frame; }

// Reads one raw sector; 0 with errno set when the drive refuses.
int read_raw(int fd, int sector, unsigned char* raw) {
  if (sector < 0) {  // a position before the disc: no address names it
    errno = EINVAL;
    return 0;
  }
  cdrom_msf where{};
  where.cdmsf_min0 = (uint8_t)(sector / CD_FRAMES / CD_SECS);
  where.cdmsf_sec0 = (uint8_t)(sector / CD_FRAMES % CD_SECS);
  where.cdmsf_frame0 = (uint8_t)(sector % CD_FRAMES);
  // The request takes the address in the first bytes of the sector buffer.
  memcpy(raw, &where, sizeof where);
  return kesk_ioctl(fd, CDROMREADRAW, raw) == 0;
}

bool read_toc(int fd, VcdToc* toc) {
  if (kesk_ioctl(fd, CDROMREADTOCHDR, &toc->hdr) < 0) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "read CDROM toc header: %s\n", strerror(errno));
    return false;
  }
  if (toc->hdr.cdth_trk0 < 1 || toc->hdr.cdth_trk1 > VCD_MAX_TRACKS || toc->hdr.cdth_trk0 > toc->hdr.cdth_trk1) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "read CDROM toc header: tracks %d to %d\n", toc->hdr.cdth_trk0, toc->hdr.cdth_trk1);
    return false;
  }
  for (int t = toc->hdr.cdth_trk0; t <= toc->hdr.cdth_trk1 + 1; t++) {
    cdrom_tocentry* e = t <= toc->hdr.cdth_trk1 ? &toc->entry[t] : &toc->leadout;
    e->cdte_track = (uint8_t)(t <= toc->hdr.cdth_trk1 ? t : CDROM_LEADOUT);
    e->cdte_format = CDROM_MSF;
    if (kesk_ioctl(fd, CDROMREADTOCENTRY, e) < 0) {
      ql_msg(MSGT_OPEN, MSGL_ERR, "read CDROM toc entry: %s\n", strerror(errno));
      return false;
    }
    ql_msg(MSGT_OPEN, MSGL_V, "track %02d:  adr=%d  ctrl=%d  format=%d  %02d:%02d:%02d\n", e->cdte_track, e->cdte_adr,
           e->cdte_ctrl, e->cdte_format, e->cdte_addr.msf.minute, e->cdte_addr.msf.second, e->cdte_addr.msf.frame);
  }
  return true;
}

// The layer's buffer holds a whole raw sector, so a refill hands out a
// full sector's user data whatever it asked for: positions stay aligned to
// sectors.
int vcd_fill(Stream* s, unsigned char* buffer, int) {
  VcdToc* toc = (VcdToc*)s->priv;
  if (toc->sector >= toc->end_sector) return 0;  // the next track is not this one's data
  unsigned char raw[CD_FRAMESIZE_RAW];
  if (!read_raw(s->fd, toc->sector, raw)) {
    ql_msg(MSGT_STREAM, MSGL_ERR, "VCD read error at %02d:%02d:%02d: %s\n", toc->sector / CD_FRAMES / CD_SECS,
           toc->sector / CD_FRAMES % CD_SECS, toc->sector % CD_FRAMES, strerror(errno));
    return 0;
  }
  memcpy(buffer, raw + VCD_USER_DATA_AT, VCD_SECTOR_DATA);
  toc->sector++;
  return VCD_SECTOR_DATA;
}

int vcd_seek(Stream* s, int32_t newpos) {
  VcdToc* toc = (VcdToc*)s->priv;
  s->pos = newpos;
  toc->sector = newpos / VCD_SECTOR_DATA;
  s->eof = 0;  // readable again from here
  return 1;
}

void vcd_close(Stream* s) {
  free(s->priv);
  s->priv = nullptr;
}

int open_s(Stream* stream, int mode, void*, int*) {
  if (mode != 0) return STREAM_OPEN_UNSUPPORTED;
  const char* spec = stream->url + strlen("vcd://");
  char* rest = nullptr;
  errno = 0;
  const long track = *spec ? strtol(spec, &rest, 10) : 1;
  const char* device = "/dev/cdrom";
  if (*spec) {
    if (rest == spec || errno || track < 1 || track > VCD_MAX_TRACKS || (*rest && *rest != '/')) {
      ql_msg(MSGT_OPEN, MSGL_ERR, "Invalid VCD track %s\n", spec);
      return STREAM_OPEN_ERROR;
    }
    if (*rest) device = rest;
  }

  const int fd = kesk_open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "CD-ROM Device '%s' not found.\n", device);
    return STREAM_OPEN_ERROR;
  }
  VcdToc* toc = (VcdToc*)calloc(1, sizeof(VcdToc));
  if (!toc || !read_toc(fd, toc)) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "Failed to get cd toc\n");
    free(toc);
    kesk_close(fd);
    return STREAM_OPEN_ERROR;
  }

  const char* refusal = nullptr;
  int start = -1, end = -1;
  unsigned char raw[CD_FRAMESIZE_RAW];
  if (track < toc->hdr.cdth_trk0 || track > toc->hdr.cdth_trk1) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "Error selecting VCD track. (get)\n");
    refusal = "the disc has no such track";
  } else {
    const cdrom_tocentry& e = toc->entry[track];
    start = msf_sector(e.cdte_addr.msf);
    end = msf_sector((track < toc->hdr.cdth_trk1 ? toc->entry[track + 1] : toc->leadout).cdte_addr.msf);
    if (!(e.cdte_ctrl & CDROM_DATA_TRACK)) {
      refusal = "it is an audio track";
    } else if (start < CD_MSF_OFFSET || end <= start || !read_raw(fd, start, raw)) {
      ql_msg(MSGT_OPEN, MSGL_ERR, "Error selecting VCD track. (seek)\n");
      refusal = "its first sector cannot be read";
    } else if (raw[VCD_MODE_AT] != 2 || !(raw[VCD_SUBMODE_AT] & VCD_SUBMODE_FORM2)) {
      // A computer-data track (the disc's file system, or a Mode 1 track)
      // holds 2048-byte sectors: no movie to read as a video-CD track.
      refusal = "it is a data track, not a video track";
    }
  }
  if (refusal) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "Cannot play VCD track %ld of %s: %s.\n", track, device, refusal);
    free(toc);
    kesk_close(fd);
    return STREAM_OPEN_ERROR;
  }

  toc->end_sector = end;
  stream->type = STREAM_TYPE_VCD;
  stream->sector_size = VCD_SECTOR_DATA;
  stream->fd = fd;
  stream->priv = toc;
  stream->start_pos = start * VCD_SECTOR_DATA;
  stream->end_pos = end * VCD_SECTOR_DATA;
  ql_msg(MSGT_OPEN, MSGL_V, "VCD start byte position: 0x%X  end: 0x%X\n", (unsigned)stream->start_pos,
         (unsigned)stream->end_pos);
  stream->fill_buffer = vcd_fill;
  stream->seek = vcd_seek;
  stream->close = vcd_close;
  vcd_seek(stream, stream->start_pos);
  return STREAM_OPEN_OK;
}

}  // namespace

const StreamDriverInfo stream_info_vcd = {
    "Video CD", "vcd", "Kesk", "tracks of a video CD in the CD-ROM drive", open_s, {"vcd", nullptr}, nullptr, 0,
};

// The image-sequence reader (demuxer type 16, names "mf://..."): the
// pictures named by a list file ("@list"), a comma-separated list or a
// pattern of the file name ("/pics/*.jpg"), one whole file per packet at
// the frame rate of the settings, seeking by picture count.
#include <dirent.h>
#include <fnmatch.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "demux/demuxer.h"
#include "demux/forced_readers.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "platform/seam.h"
#include "stream/stream.h"

// The settings that steer this reader. A null mf_type means the type is taken from the first
// file's extension. mf_w and mf_h go unchanged into the display size and the bitmap header, and
// mf_fps is used only when it is positive and finite.
const char* mf_type = nullptr;
int mf_w = 0;
int mf_h = 0;
float mf_fps = 25.0f;

namespace {

// A picture larger than this is passed over rather than held in memory.
constexpr long kMaxPicture = 16 * 1024 * 1024;

// names is a realloc-grown array of nr_of_files copied strings, freed by free_mf. curr_frame is
// the index of the next picture: fill_buffer advances it and seek sets it.
struct MfPrivate {
  char** names;
  int nr_of_files;
  int curr_frame;
  float fps;
};

MfPrivate* priv_of(Demuxer* d) { return static_cast<MfPrivate*>(d->priv); }

// Empty names are dropped. The array grows by one slot per call, and strndup copies just len
// bytes, so names cut out of a longer line need no terminator of their own.
void add_name(MfPrivate* mf, const char* name, size_t len) {
  if (!len) return;
  mf->names = static_cast<char**>(realloc(mf->names, sizeof(char*) * (size_t)(mf->nr_of_files + 1)));
  mf->names[mf->nr_of_files++] = strndup(name, len);
}

// Byte order, so "img10.jpg" sorts before "img2.jpg".
int by_name(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

// The files of a pattern: wildcards in the last part of the name only.
void add_pattern(MfPrivate* mf, const char* pattern) {
  const char* slash = strrchr(pattern, '/');
  // dir keeps its trailing slash. For a bare pattern the directory read is "./", but the names
  // added get no prefix.
  const std::string dir = slash ? std::string(pattern, (size_t)(slash - pattern + 1)) : std::string("./");
  const char* leaf = slash ? slash + 1 : pattern;
  // Without a wildcard the name is taken as it stands, if it can be read.
  if (!strpbrk(leaf, "*?[")) {
    if (kesk_access(pattern, R_OK) == 0) add_name(mf, pattern, strlen(pattern));
    return;
  }
  struct dirent** list = nullptr;
  const int n = kesk_scandir(dir.c_str(), &list, nullptr, nullptr);
  const int before = mf->nr_of_files;
  for (int i = 0; i < n; i++) {
    // With FNM_PERIOD a wildcard does not match a leading dot, so hidden files need a pattern that
    // begins with one.
    if (fnmatch(leaf, list[i]->d_name, FNM_PERIOD) == 0) {
      const std::string path = (slash ? dir : std::string()) + list[i]->d_name;
      add_name(mf, path.c_str(), path.size());
    }
    // If the scan fails, n is negative, the loop does nothing and list stays null.
    free(list[i]);
  }
  free(list);
  // qsort takes no null array, which a pattern that matched nothing leaves.
  if (mf->nr_of_files > before) qsort(mf->names + before, (size_t)(mf->nr_of_files - before), sizeof(char*), by_name);
}

MfPrivate* open_mf(const char* filename) {
  MfPrivate* mf = static_cast<MfPrivate*>(calloc(1, sizeof(MfPrivate)));
  if (filename[0] == '@') {
    FILE* f = kesk_fopen(filename + 1, "r");
    if (f) {
      char line[4096];
      // Lines longer than the buffer arrive in pieces, and each piece is tried as a name. Names
      // that cannot be read are dropped.
      while (fgets(line, sizeof line, f)) {
        size_t len = strcspn(line, "\r\n");
        if (len && kesk_access(std::string(line, len).c_str(), R_OK) == 0) add_name(mf, line, len);
      }
      fclose(f);
    } else {
      ql_msg(MSGT_STREAM, MSGL_ERR, "[mf] %s cannot be read\n", filename + 1);
    }
  } else if (strchr(filename, ',')) {
    for (const char* p = filename; *p;) {
      const size_t len = strcspn(p, ",");
      if (kesk_access(std::string(p, len).c_str(), R_OK) == 0) add_name(mf, p, len);
      // Steps past the comma. For "a.jpg,b.jpg", len is 5 and p moves 6; at the last field it
      // stops on the terminator.
      p += len + (p[len] == ',');
    }
  } else {
    add_pattern(mf, filename);
  }
  ql_msg(MSGT_STREAM, MSGL_INFO, "[mf] number of files: %d\n", mf->nr_of_files);
  return mf;
}

void free_mf(MfPrivate* mf) {
  for (int i = 0; i < mf->nr_of_files; i++) free(mf->names[i]);
  free(mf->names);
  free(mf);
}

// The match ignores case. 0 means unknown, which demux_open_mf treats as failure.
uint32_t format_of(const char* type) {
  static const struct {
    const char* type;
    uint32_t format;
  } table[] = {{"jpg", 0x47504A49}, {"jpeg", 0x47504A49}, {"png", 0x474E504D}, {"tga", 0x4147544D}, {"sgi", 0x31494753}};
  for (const auto& e : table)
    if (!strcasecmp(type, e.type)) return e.format;  // IJPG, MPNG, MTGA, SGI1
  return 0;
}

}  // namespace

Demuxer* demux_open_mf(Demuxer* d) {
  ql_msg(MSGT_DEMUXER, MSGL_INFO, "[demuxer] mf support.\n");
  const char* url = d->stream->url;
  if (!url || strncmp(url, "mf://", 5) != 0) return nullptr;
  MfPrivate* mf = open_mf(url + 5);
  // An empty list or an unknown type frees the list and leaves d->priv unset.
  if (!mf->nr_of_files) {
    free_mf(mf);
    return nullptr;
  }
  const char* type = mf_type;
  if (!type) {
    const char* dot = strrchr(mf->names[0], '.');
    type = dot ? dot + 1 : "";
    ql_msg(MSGT_DEMUX, MSGL_INFO, "[demux_mf] file type was not set! trying 'type=%s'...\n", type);
  }
  const uint32_t format = format_of(type);
  if (!format) {
    ql_msg(MSGT_DEMUX, MSGL_INFO, "[demux_mf] unknown input file type.\n");
    free_mf(mf);
    return nullptr;
  }
  // NaN, infinity, zero and negatives fall back to 25, so the divisions in fill and seek never see
  // zero.
  mf->fps = mf_fps > 0 && isfinite(mf_fps) ? mf_fps : 25.0f;
  d->priv = mf;

  VideoHeader* sh = new_sh_video(d, 0);
  sh->format = format;
  sh->disp_w = mf_w;
  sh->disp_h = mf_h;
  sh->fps = mf->fps;
  sh->frametime = 1.0f / mf->fps;
  BITMAPINFOHEADER* bih = static_cast<BITMAPINFOHEADER*>(calloc(1, sizeof(BITMAPINFOHEADER)));
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = mf_w;
  bih->biHeight = mf_h;
  bih->biPlanes = 1;
  bih->biBitCount = 24;
  bih->biCompression = format;
  sh->bih = bih;
  sh->demux_stream = d->video;
  d->video->sh = sh;
  d->video->id = 0;
  // -2 on the audio stream: there is no sound.
  d->audio->id = -2;
  return d;
}

int demux_mf_fill_buffer(Demuxer* d, DemuxStream*) {
  MfPrivate* mf = priv_of(d);
  while (mf->curr_frame < mf->nr_of_files) {
    // curr_frame advances even for skipped files, so times follow the list index. At 25 fps,
    // picture 50 has pts 2.0 even if picture 49 was skipped.
    const int n = mf->curr_frame++;
    FILE* f = kesk_fopen(mf->names[n], "rb");
    if (!f) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "[demux_mf] cannot read %s\n", mf->names[n]);
      continue;
    }
    // Size by seeking to the end; -1 when the seek or ftell fails. An empty file gives an empty
    // packet.
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    rewind(f);
    if (size < 0 || size > kMaxPicture) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "[demux_mf] %s is too large a picture\n", mf->names[n]);
      fclose(f);
      continue;
    }
    DemuxPacket* dp = new_demux_packet((int)size);
    const size_t got = size ? fread(dp->buffer, 1, (size_t)size, f) : 0;
    fclose(f);
    // A short read shrinks the packet to what arrived.
    if ((long)got != size) resize_demux_packet(dp, (int)got);
    dp->pts = (float)n / mf->fps;
    // The picture index, not a byte offset.
    dp->pos = n;
    dp->flags = 1;
    ds_add_packet(d->video, dp);
    return 1;
  }
  return 0;
}

void demux_seek_mf(Demuxer* d, float rel_seek_secs, int flags) {
  MfPrivate* mf = priv_of(d);
  double frame = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0 : (double)mf->curr_frame;
  // Counts pictures. From frame 10, +2 s at 25 fps gives 60. An absolute factor of 0.5 over 200
  // files gives 100.
  frame += (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * (double)mf->nr_of_files : rel_seek_secs * (double)mf->fps;
  // The negated test also maps NaN to 0.
  if (!(frame > 0)) frame = 0;
  if (frame > mf->nr_of_files) frame = mf->nr_of_files;
  mf->curr_frame = (int)frame;
  // The stream's time is set to the new picture's time.
  d->video->pts = (float)mf->curr_frame / mf->fps;
}

void demux_close_mf(Demuxer* d) {
  MfPrivate* mf = priv_of(d);
  // Tolerates a failed open, which never set priv.
  if (!mf) return;
  free_mf(mf);
  d->priv = nullptr;
}

const DemuxerDesc demuxer_desc_mf = {
    .type = DEMUXER_TYPE_MF,
    .name = nullptr,
    .check_file = nullptr,
    .open = demux_open_mf,
    .fill_buffer = demux_mf_fill_buffer,
    .seek = demux_seek_mf,
    .close = demux_close_mf,
    .control = nullptr,
    .probe = DEMUXER_PROBE_FORCED,
};

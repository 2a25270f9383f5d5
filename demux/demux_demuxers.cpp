// The stream combiner (demuxer type 65536): one demuxer whose video, audio
// and subtitle queues are those of up to three others, so that a movie's
// picture can come from one container and its sound from a reader nested on
// it (Vorbis wrapped in Ogg inside an AVI).
//
// The queues keep their own demuxers: ds_fill_buffer takes a queue's own
// demuxer's lock and fill, so the combiner stands between the engine and
// the readers only for seeking, the duration and the release.
#include <stdio.h>
#include <stdlib.h>

#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {

struct DemuxersPrivate {
  Demuxer* vd;
  Demuxer* ad;
  Demuxer* sd;
};

DemuxersPrivate* priv_of(Demuxer* d) { return static_cast<DemuxersPrivate*>(d->priv); }

}  // namespace

Demuxer* new_demuxers_demuxer(Demuxer* vd, Demuxer* ad, Demuxer* sd) {
  // Not new_demuxer: that would rewind the video demuxer's stream, which
  // its reader has already positioned.
  Demuxer* d = static_cast<Demuxer*>(calloc(1, sizeof(Demuxer)));
  DemuxersPrivate* p = static_cast<DemuxersPrivate*>(calloc(1, sizeof(DemuxersPrivate)));
  p->vd = vd;
  p->ad = ad;
  p->sd = sd;
  d->type = d->file_format = DEMUXER_TYPE_DEMUXERS;
  d->stream = vd->stream;
  d->movi_start = vd->movi_start;
  d->movi_end = vd->movi_end;
  d->seekable = vd->seekable && ad->seekable && sd->seekable;
  d->video = vd->video;
  d->audio = ad->audio;
  d->sub = sd->sub;
  d->priv = p;
  return d;
}

int demux_demuxers_fill_buffer(Demuxer* demux, DemuxStream* ds) {
  DemuxersPrivate* p = priv_of(demux);
  if (ds->demuxer == p->vd) return demux_fill_buffer(p->vd, ds);
  if (ds->demuxer == p->ad) return demux_fill_buffer(p->ad, ds);
  if (ds->demuxer == p->sd) return demux_fill_buffer(p->sd, ds);
  printf("Demux demuxers fill_buffer error : bad demuxer : not vd, ad nor sd\n");
  return 0;
}

void demux_demuxers_seek(Demuxer* demux, float rel_seek_secs, int flags) {
  DemuxersPrivate* p = priv_of(demux);
  // The whole seek of the video demuxer, queues included: a nested reader
  // reads through that demuxer's audio queue, which must be emptied too.
  demux_seek(p->vd, rel_seek_secs, flags);
  const float pos = p->vd->video->pts;
  if (p->ad != p->vd) demux_seek(p->ad, pos, DEMUX_SEEK_ABSOLUTE);
  if (p->sd != p->vd && p->sd != p->ad) demux_seek(p->sd, pos, DEMUX_SEEK_ABSOLUTE);
}

// The duration is the picture's, so that the movie shows its length and
// progress as it would without the nested sound.
int demux_demuxers_control(Demuxer* demux, int cmd, void* arg) { return demux_control(priv_of(demux)->vd, cmd, arg); }

void demux_close_demuxers(Demuxer* demux) {
  DemuxersPrivate* p = priv_of(demux);
  if (p) {
    // A nested demuxer's stream is the combiner's to free; the video
    // demuxer's stream is the caller's.
    free_demuxer(p->vd);
    if (p->ad && p->ad != p->vd) {
      Stream* s = p->ad->stream;
      free_demuxer(p->ad);
      free_stream(s);
    }
    if (p->sd && p->sd != p->vd && p->sd != p->ad) {
      Stream* s = p->sd->stream;
      free_demuxer(p->sd);
      free_stream(s);
    }
    free(p);
  }
  free(demux);
}

const DemuxerDesc demuxer_desc_demuxers = {
    .type = DEMUXER_TYPE_DEMUXERS,
    .name = nullptr,
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_demuxers_fill_buffer,
    .seek = demux_demuxers_seek,
    .close = demux_close_demuxers,
    .control = demux_demuxers_control,
    .probe = DEMUXER_PROBE_NEVER,
};

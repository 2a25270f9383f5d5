// Seeking: a request recorded for the audio thread, and the seek itself,
// carried out while the video thread is parked.
#include <stdio.h>

#include "engine/quellix.h"

int abs_seek_pos;
float rel_seek_secs;

int movie_seek(float amount, int mode) {
  if (!vs.playing || !vs.seek_mutex) return -1;
  SDL_mutexP(vs.seek_mutex);
  if (vs.seek_requested == 1) {
    SDL_mutexV(vs.seek_mutex);
    return -1;
  }
  vs.seek_amount = amount;
  if (mode == 0) abs_seek_pos = 0;
  if (mode == 1) abs_seek_pos = DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR;
  if (mode == 2) abs_seek_pos = DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_AT_OR_BEFORE;
  set_flag(vs.seek_requested, 1);
  SDL_mutexV(vs.seek_mutex);
  return 1;
}

void dss() {
  if (abs_seek_pos == 0)
    rel_seek_secs += vs.seek_amount;
  else if (abs_seek_pos == (DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR))
    rel_seek_secs = vs.seek_amount * 0.01f;
  else if (abs_seek_pos == (DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_AT_OR_BEFORE))
    rel_seek_secs = vs.seek_amount;
  if (demux_seek(demuxer, rel_seek_secs, abs_seek_pos)) {
    if (sh_video) sh_video->pts = d_video->pts;
    fflush(stdout);
    if (sh_audio && audio_out) audio_out->reset();
    if (sh_video) max_pts_correction = 0.1f;
  }
  // The frame-time rings start again empty: the video thread queues the
  // times of the frames it reads from the new place.
  if (sh_video) {
    init_vpts_readq();
    init_nft_readq();
    ftr = 0;
  }
  rel_seek_secs = 0.0f;
  abs_seek_pos = 0;
}

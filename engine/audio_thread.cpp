// The audio thread: keeps the sound device fed, keeps the audio clock that
// the pictures follow, carries out seeks and ends the movie when its sound
// has been heard. And the volume steps.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "audio/decoders/dec_audio.h"
#include "engine/engine_link.h"
#include "engine/quellix.h"

namespace {

enum { kMaxBlock = 65536 };

void print_length(int seconds) {
  char hms[32];
  snprintf(hms, sizeof hms, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  printf("\n==============================\n");
  printf("Total Playing Time: %s, %d, %d\n", hms, seconds, seconds);
  printf("==============================\n");
}

// Holds while paused; false when the movie is to end.
bool hold_while_paused() {
  while (pause_flag && !quit_event) SDL_Delay(1);
  return quit_event != 1;
}

// Positions after a write, under apm.
void update_positions(PlayerContext* c) {
  AudioHeader* sh = c->sh_audio;
  DemuxStream* ds = c->d_audio;
  c->audio_buffered = sh->out_bytes_per_sec ? float(sh->decode_buffer_len) / float(sh->out_bytes_per_sec) : 0.0f;
  // The bytes of the input taken since the packet that carried the time,
  // over the input byte rate.
  const int taken = ds->pts_bytes - ds->buffer_size + ds->buffer_pos - sh->in_buffer_len;
  c->audio_pts = ds->pts + (sh->in_bytes_per_sec ? float(taken) / float(sh->in_bytes_per_sec) : 0.0f);
}

// The seek lock guards the request alone and is held for a few
// assignments, never across a wait: movie_seek, on the event loop, then
// never waits for a seek that a paused video thread holds up; a request
// made while a seek is carried out finds seek_requested set and is
// refused at once.
bool take_request(PlayerContext* c) {
  SDL_mutexP(c->seek_mutex);
  const bool take = c->seek_requested == 1 && c->seek_taken == 0;
  if (take) c->seek_taken = 1;
  SDL_mutexV(c->seek_mutex);
  return take;
}

// Stops the video thread at the start barrier, then seeks; false when the
// movie is to end before the video thread stopped, so that nothing it
// still uses is reset under it.
bool carry_out_seek(PlayerContext* c) {
  if (!c->sh_video) {
    c->audio_ready = 0;
    dss();
    return true;
  }
  // In one step under the barrier's lock: a video thread still held there
  // stays held, one that has left it finds video_running 0 at its next
  // round and comes back.
  SDL_mutexP(c->start_mutex);
  c->audio_ready = 0;
  set_flag(c->video_running, 0);
  SDL_mutexV(c->start_mutex);
  SDL_mutexP(c->rerun_mutex);
  c->video_rerun = 0;
  SDL_mutexV(c->rerun_mutex);
  // A paused video thread stops here only once the pause is over; the
  // wait gives up when the video thread has ended or the movie is stopped.
  SDL_mutexP(c->park_mutex);
  while (!c->video_parked && !flag_of(c->video_ended) && !quit_event)
    SDL_CondWaitTimeout(c->park_cond, c->park_mutex, 10);
  const bool stopped = c->video_parked || flag_of(c->video_ended);
  SDL_mutexV(c->park_mutex);
  if (!stopped) return false;
  dss();
  return true;
}

// Releases the video thread and, after a seek, completes it once the video
// thread runs again; from then on movie_seek takes requests again.
void release_barrier(PlayerContext* c, bool seeking) {
  if (c->sh_video) {
    SDL_mutexP(c->start_mutex);
    c->audio_ready = 1;
    SDL_CondSignal(c->start_cond);
    SDL_mutexV(c->start_mutex);
  } else {
    c->audio_ready = 1;
  }
  if (!seeking) return;
  if (c->sh_video) {
    SDL_mutexP(c->rerun_mutex);
    while (!c->video_rerun && !flag_of(c->video_ended) && !quit_event)
      SDL_CondWaitTimeout(c->rerun_cond, c->rerun_mutex, 10);
    c->video_rerun = 0;
    SDL_mutexV(c->rerun_mutex);
  }
  SDL_mutexP(c->seek_mutex);
  c->seek_amount = 0.0f;
  c->seek_taken = 0;
  set_flag(c->seek_requested, 0);
  SDL_mutexV(c->seek_mutex);
}

}  // namespace

int audio_thread(void* arg) {
  PlayerContext* c = static_cast<PlayerContext*>(arg);
  AudioHeader* sh = c->sh_audio;
  DemuxStream* ds = c->d_audio;
  if (sh_audio) {
    TotalPlayTime = demuxer_get_time_length(demuxer);
    print_length(TotalPlayTime);
  }
  sh->delay = 0.0f;
  bool decoder_empty = false;
  // A seek taken and not yet completed. Its pass may end early (no room
  // in the card); the next passes go on to the barrier, which completes it.
  bool seeking = false;

  for (;;) {
    if (!hold_while_paused()) break;

    if (!seeking && take_request(c)) {
      seeking = true;
      if (!carry_out_seek(c)) break;
      decoder_empty = false;
    }

    int block = audio_out->get_space();
    if (block == 0) {
      SDL_Delay(10);
      continue;
    }
    if (block > kMaxBlock) block = kMaxBlock;

    // The queue's end is not the end of the sound: the decoder still holds
    // the input it read ahead, and what is decoded is still to be written.
    // The card takes whole blocks, so the last part of the sound goes out
    // padded with silence; at 8000 Hz a block is a quarter of a second,
    // with the last pictures paced against it.
    int padding = 0;
    if (ds->eof && decoder_empty && sh->out_buffer_len < std::max(ao_data.outburst, 1)) {
      if (sh->out_buffer_len > 0 && block >= ao_data.outburst && sh->out_buffer_size >= ao_data.outburst) {
        padding = ao_data.outburst - sh->out_buffer_len;
        audio_out_fill_silence(sh->out_buffer + sh->out_buffer_len, padding);
        sh->out_buffer_len = ao_data.outburst;
      } else {
        if (audio_out->get_delay() <= 0) break;  // all of it has been heard
        SDL_Delay(50);
        continue;
      }
    }

    bool ended = false;
    while (sh->out_buffer_len < block && !decoder_empty) {
      if (!hold_while_paused()) {
        ended = true;
        break;
      }
      const int got = decode_audio(sh, sh->out_buffer + sh->out_buffer_len, block - sh->out_buffer_len,
                                   sh->out_buffer_size - sh->out_buffer_len);
      if (got <= 0) {
        // At the end of the data the decoder is empty; what it gave is
        // still written and heard. A failure before the end ends the movie.
        decoder_empty = ds->eof;
        ended = !decoder_empty;
        break;
      }
      sh->out_buffer_len += got;
    }
    if (ended) break;
    if (block > sh->out_buffer_len) block = sh->out_buffer_len;

    if (c->audio_ready == 0) {
      release_barrier(c, seeking);
      seeking = false;
    }

    SDL_mutexP(apm);
    const int n = block > 0 ? audio_out->play(sh->out_buffer, block, 0) : 0;
    while (pause_flag && !quit_event) SDL_Delay(1);
    if (n > 0) {
      sh->out_buffer_len -= n;
      memmove(sh->out_buffer, sh->out_buffer + n, size_t(sh->out_buffer_len));
      // The audio clock counts the sound, not the silence after it.
      const int sound = n - std::max(0, padding - sh->out_buffer_len);
      const int rate = ao_data.bytes_per_sec && sh->filter_chain ? ao_data.bytes_per_sec : sh->out_bytes_per_sec;
      if (rate) sh->delay += float(sound) / float(rate);
      update_positions(c);
    }
    SDL_mutexV(apm);
    CurrentPlayTime = ds->pts;
  }
  signal_quit_play();
  return 0;
}

int volume_level(int volume) {
  static const int steps[] = {13, 27, 41, 55, 69, 83, 97};
  int level = 0;
  while (level < 7 && volume > steps[level]) ++level;
  return level;
}

void volume_change(int up) {
  int* volume = engine_link.volume;
  if (!volume) return;
  *volume += up ? 10 : -10;
  if (*volume > 100) *volume = 100;
  if (*volume < 0) *volume = 0;
  mixer_setvolume(&mixer, float(*volume), float(*volume));
  if (engine_link.show_volume) engine_link.show_volume(volume_level(*volume));
}

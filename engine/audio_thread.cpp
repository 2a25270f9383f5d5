// The audio thread: keeps the sound device fed, keeps the audio clock that
// the pictures follow, carries out seeks and ends the movie when its sound
// has been heard. And the volume steps.
#include <math.h>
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

// Silence to be written before the sound decoded (bytes): where the sound
// begins after the picture that playback starts with.
int lead_in;

// The byte rate of what the card is given.
int output_rate(const AudioHeader* sh) {
  return ao_data.bytes_per_sec && sh->filter_chain ? ao_data.bytes_per_sec : sh->out_bytes_per_sec;
}

// What is being heard now, in stream time; under apm.
float heard_time(const PlayerContext* c) {
  const float t = c->audio_pts - c->audio_buffered - audio_out->get_delay();
  return t > 0 ? t : 0.0f;
}

// The sound decoded and not yet written, in seconds: in the decoder's own
// buffer and in the output buffer.
float decoded_unwritten(const AudioHeader* sh) {
  const int rate = output_rate(sh);
  return (sh->out_bytes_per_sec ? float(sh->decode_buffer_len) / float(sh->out_bytes_per_sec) : 0.0f) +
         (rate ? float(sh->out_buffer_len) / float(rate) : 0.0f);
}

// Positions after a write, under apm. The decoder's input stands at the
// time of the first byte it has not decoded; all it decoded before that
// is still to be heard: in its own buffer, in the output buffer not yet
// written, in the card.
void update_positions(PlayerContext* c) {
  AudioHeader* sh = c->sh_audio;
  const int rate = output_rate(sh);
  c->audio_buffered = decoded_unwritten(sh) + (rate ? float(lead_in) / float(rate) : 0.0f);
  c->audio_pts = ds_time_of(c->d_audio, sh->in_buffer_len, sh->in_bytes_per_sec);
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

// After a seek the sound decoded and not yet written belongs to the old
// place.
void drop_decoded(AudioHeader* sh) {
  sh->out_buffer_len = 0;
  lead_in = 0;
}

// Where the sound decoded and not yet written begins, in stream time.
float decoded_from(const PlayerContext* c) {
  const AudioHeader* sh = c->sh_audio;
  return ds_time_of(c->d_audio, sh->in_buffer_len, sh->in_bytes_per_sec) - decoded_unwritten(sh);
}

// The time of the picture playback starts with, at the start and after a
// seek: that of the first video packet still to be read. The video thread
// waits at the barrier until the first write, so its queue may be looked
// at here.
float first_picture_time(const PlayerContext* c) {
  if (!c->sh_video || !d_video) return 0.0f;
  const bool unread = d_video->current && d_video->buffer_pos < d_video->buffer_size;
  const float next = unread ? d_video->pts : ds_get_next_pts(d_video);
  return next > 0 ? next : 0.0f;
}

// Sound and picture start together, at the start and after every seek. A
// decoder may make nothing of the first frames of the sound (an MP3
// frame's data may begin in the frames before it, which a seek or a cut
// left behind): sound that begins after the picture gets silence in
// front. After a seek, which lands the sound on a packet's edge near the
// picture's time, what was decoded from before the picture is dropped; a
// movie's own start is played whole. A second or more apart, the two are
// the movie's own business and left as they are. False when everything
// decoded was dropped, so that more is to be decoded first.
bool start_with_picture(PlayerContext* c, float picture, bool seeking) {
  AudioHeader* sh = c->sh_audio;
  const int rate = output_rate(sh);
  const int frame = ao_data.channels * audio_out_format_bits(ao_data.format) / 8;
  if (rate <= 0 || frame <= 0) return true;
  const float gap = decoded_from(c) - picture;
  if (!(fabsf(gap) < 1.0f)) return true;
  if (gap < 0) {
    if (!seeking) return true;
    const int drop = std::min(int(-gap * float(rate)) / frame, sh->out_buffer_len / frame) * frame;
    sh->out_buffer_len -= drop;
    memmove(sh->out_buffer, sh->out_buffer + drop, size_t(sh->out_buffer_len));
    return sh->out_buffer_len > 0;
  }
  lead_in = int(gap * float(rate)) / frame * frame;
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
  float picture_at = first_picture_time(c);
  bool decoder_empty = false;
  // A seek taken and not yet completed. Its pass may end early (no room
  // in the card); the next passes go on to the barrier, which completes it.
  bool seeking = false;

  for (;;) {
    if (!hold_while_paused()) break;

    if (!seeking && take_request(c)) {
      seeking = true;
      if (!carry_out_seek(c)) break;
      drop_decoded(sh);
      picture_at = first_picture_time(c);
      decoder_empty = false;
    }

    const int space = audio_out->get_space();
    int block = space;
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
    if (c->audio_ready == 0 && c->sh_video && !start_with_picture(c, picture_at, seeking)) continue;
    if (block > sh->out_buffer_len) block = sh->out_buffer_len;

    if (c->audio_ready == 0) {
      release_barrier(c, seeking);
      seeking = false;
    }

    SDL_mutexP(apm);
    // A pause comes under apm: nothing is written into the card it emptied,
    // or that sound would be heard while paused.
    if (pause_flag) {
      SDL_mutexV(apm);
      continue;
    }
    unsigned char* data = sh->out_buffer;
    int len = block, quiet = 0;
    if (lead_in > 0) {
      // The picture's first moments come before the sound: silence first.
      static unsigned char joined[kMaxBlock];
      quiet = std::min({lead_in, space, int(kMaxBlock)});
      len = std::min({space, int(kMaxBlock), quiet + sh->out_buffer_len});
      audio_out_fill_silence(joined, quiet);
      memcpy(joined + quiet, sh->out_buffer, size_t(len - quiet));
      data = joined;
    }
    const int n = len > 0 ? audio_out->play(data, len, 0) : 0;
    if (n > 0) {
      const int silent = std::min(n, quiet);
      lead_in -= silent;
      sh->out_buffer_len -= n - silent;
      memmove(sh->out_buffer, sh->out_buffer + (n - silent), size_t(sh->out_buffer_len));
      // The audio clock counts the sound and the silence before it, not
      // the silence after it.
      const int sound = n - std::max(0, padding - sh->out_buffer_len);
      const int rate = output_rate(sh);
      if (rate) sh->delay += float(sound) / float(rate);
      update_positions(c);
      CurrentPlayTime = heard_time(c);
    }
    SDL_mutexV(apm);
  }
  signal_quit_play();
  return 0;
}

namespace {

// Where a pause stopped the movie, for the resume.
float paused_at;

}  // namespace

void pause_playback() {
  if (pause_flag) return;
  if (!vs.playing || !sh_audio || !audio_out || !apm) {
    paused_at = CurrentPlayTime;
    pause_flag = 1;
    return;
  }
  SDL_mutexP(apm);
  paused_at = heard_time(&vs);
  CurrentPlayTime = paused_at;
  pause_flag = 1;
  audio_out->reset();
  SDL_mutexV(apm);
}

void resume_playback() {
  // The sound dropped at the pause is heard again from where the user
  // left it. Asked before the threads run on, so that nothing from ahead
  // of that place is written first; a seek still pending is carried out
  // instead, and decides the place itself. Without sound nothing was
  // dropped: the pictures go on where they stopped.
  if (pause_flag && sh_audio) movie_seek(paused_at, 2);
  pause_flag = 0;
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

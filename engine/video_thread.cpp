// The video thread: frames to the second core's decoder, each picture paced
// against the sound being heard and put on the video layer, subtitles kept
// in step.
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "coproc/mmsp2_940_if.h"
#include "demux/video.h"
#include "base/events.h"
#include "base/timer-lx.h"
#include "engine/engine_link.h"
#include "engine/quellix.h"

float time_frame;
int ftr;
float nat;
float AV_delay;
float max_pts_correction;
float default_max_pts_correction = -1.0f;
float sub_last_pts = -303.0f;

namespace {

SDL_Event subchange;

// Frame times. The decoder hands pictures out in display order, some later
// than the frame that carried them (a reordering decoder holds an anchor
// back) and some earlier (a packed frame carries an anchor with the
// B-picture after it, and a tiny not-coded frame follows in the
// B-picture's place). So every frame read queues its time and duration,
// and every picture shown takes the oldest pair: the pictures come out in
// the order the frames' times run. A frame that yields no picture leaves
// its pair for a picture still to come: while the decoder fills at the
// start and after a seek, and as the placeholder of a packed B-picture.
// Otherwise it was a skipped frame, and the picture on screen stays for
// its duration.
struct FrameTimes {
  int queued;    // pairs in the rings
  int ahead;     // pictures shown before the frame that carries their time was read
  int owed;      // placeholders still to come for packed pictures
  int pictures;  // shown since the start or the last seek
};

FrameTimes times;

// Frames read before the first picture whose pairs are kept for it; a
// decoder that gives nothing for longer is not filling but failing, and
// the frames' times pass as skipped ones.
enum { kMaxFilling = 4 };
// How often a picture's wait looks for a seek: a seek waits for the video
// thread, and at a low frame rate a whole frame time would hold it up.
constexpr float kSeekLookS = 0.015f;

void reset_frame_times() {
  times = FrameTimes{};
  init_vpts_readq();
  init_nft_readq();
}

bool sound_playing() { return sh_audio && d_audio && !flag_of(d_audio->eof); }

// Whether this thread has come through the start barrier of the seek in
// progress: from then on its pictures are of the new place, although the
// seek stays requested until they are under way.
bool past_seek_barrier = false;

// A seek asked for that this thread has not yet come through: a picture
// now would show the old place.
bool seek_ahead(PlayerContext* c) {
  if (flag_of(c->seek_requested) == 0) {
    past_seek_barrier = false;
    return false;
  }
  return !past_seek_barrier;
}

// Waits for time_frame to run down to 5 ms. On the console a sleep ends on
// a timer tick, so the last 20 ms are slept in ticks (zero-length sleeps)
// to come close; a PC's sleep ends within a fraction of a millisecond,
// so one sleep reaches the mark, and the picture's time is measured again
// after it.
// A seek asked for meanwhile ends the wait, and the picture is not shown:
// the seek waits for this thread, and the picture is of the old place.
// Returns whether the picture is still to be shown.
bool wait_for_due_time() {
  if (!(time_frame > 0.001f && time_frame > 0.005f)) return true;
  do {
    usec_sleep(int((std::min(time_frame, kSeekLookS) - 0.005f) * 1000000.0f) + 1);
    time_frame -= GetRelativeTime();
    // A seek being carried out waits for this thread at the barrier.
    if (time_frame > 0.005f && seek_ahead(&vs)) return false;
  } while (time_frame > 0.005f);
  return true;
}

void pace(float ft, const uint16_t* planes) {
  sh_video->timer += ft;
  time_frame += ft;
  ftr = 0;
  time_frame -= GetRelativeTime();
  if (sound_playing()) {
    SDL_mutexP(apm);
    sh_audio->delay -= ft;
    float d = audio_out->get_delay();
    // Due when the sound heard reaches the picture's start: the clock has
    // already taken this picture's duration off. Due at its end, every
    // picture would start a frame late after the start and after each
    // seek, until the clock correction had worked the frame off.
    time_frame = d - sh_audio->delay - ft;
    SDL_mutexV(apm);
    if (d > 0.25f) d = 0.25f;
    if (d < 0.1f) d = 0.1f;
    if (time_frame > 0.6f * d) {
      ftr = 1;
      time_frame = 0.5f * d;
    }
  } else if (time_frame < -3 * ft || time_frame > 3 * ft) {
    time_frame = 0.0f;
  }
  if (wait_for_due_time() && planes) run_FDC_and_display(planes[0], planes[1], planes[2]);
}

// The last picture is up, but the card still holds the sound of up to a few
// seconds: ending the movie now would cut it off. The audio thread ends the
// movie once everything is heard; a card that stops draining for a second,
// or a seek asked for meanwhile, ends it here as before.
void wait_for_the_sound(PlayerContext* c) {
  float last = -1.0f;
  Uint32 still_since = SDL_GetTicks();
  while (!quit_event && !break_signal_sent.load() && flag_of(c->seek_requested) == 0) {
    SDL_mutexP(apm);
    const float d = audio_out->get_delay();
    SDL_mutexV(apm);
    if (d != last || pause_flag) {
      last = d;
      still_since = SDL_GetTicks();
    } else if (SDL_GetTicks() - still_since > 1000) {
      break;
    }
    SDL_Delay(10);
  }
}

// The picture time the measurement and the subtitles go by.
float picture_time(PlayerContext* c) { return c->vpts != 0.0f ? c->vpts : sh_video->pts; }

void measure_av(PlayerContext* c) {
  // Until the first picture since the start or a seek, the picture time
  // is that of the old place.
  if (!sh_audio || times.pictures == 0) return;
  SDL_mutexP(apm);
  const float d = audio_out->get_delay();
  const float b = d + c->audio_buffered;
  const float a = c->audio_pts;
  SDL_mutexV(apm);
  // The audio thread lets the video go at the start and after a seek just
  // before its first write; until that write the card is empty and the
  // positions still speak of the sound before the seek.
  if (d <= 0) return;
  AV_delay = (a - b) - audio_delay - picture_time(c);
  float x = AV_delay * 0.1f;
  if (x > max_pts_correction) x = max_pts_correction;
  if (x < -max_pts_correction) x = -max_pts_correction;
  max_pts_correction = default_max_pts_correction >= 0 ? default_max_pts_correction : sh_video->frametime * 0.1f;
  if (ftr == 0) {
    SDL_mutexP(apm);
    sh_audio->delay += x;
    SDL_mutexV(apm);
  }
}

// The first picture since the start or a seek: its time may lie a frame
// or so from where the sound began (the sound starts with the first frame
// read, and a reordering decoder's first picture may be a later one's).
// The audio clock takes the whole difference at once, so that this
// picture already comes with its sound.
void meet_the_sound(PlayerContext* c) {
  if (!sound_playing()) return;
  SDL_mutexP(apm);
  const float d = audio_out->get_delay();
  const float gap = c->audio_pts - c->audio_buffered - d - audio_delay - c->vpts;
  if (d > 0 && fabsf(gap) < 0.5f) sh_audio->delay += gap;
  SDL_mutexV(apm);
}

// A movie without sound looks its subtitles up by the picture time too, so
// that they show.
void update_subtitle(PlayerContext* c) {
  if (!subdata) return;
  const float v = picture_time(c);
  if (!(v > 0)) return;
  if (sub_fps == 0) sub_fps = sh_video->fps;
  if (v > sub_last_pts || v < sub_last_pts - 1.0f) {
    const float scale = subdata->uses_time ? 100.0f : sub_fps;
    find_sub(subdata, int((v + sub_delay) * scale));
    sub_last_pts = v;
    if (std::atomic_ref<int>(subtitle_changed).load(std::memory_order_acquire) == 1) {
      subchange.type = EVENT_SUB_CHANGE;
      SDL_PushEvent(&subchange);
    }
  }
}

void after_frame(PlayerContext* c) {
  measure_av(c);
  update_subtitle(c);
  if (engine_link.resume_request) {
    SDL_Event resume = {};
    resume.type = EVENT_RESUME_OPEN;
    SDL_PushEvent(&resume);
  }
}

void queue_times(float pts, float duration) {
  if (times.ahead > 0) {
    --times.ahead;  // its picture is already on screen
    return;
  }
  put_vpts_readq(pts);
  put_nft_readq(duration);
  ++times.queued;
}

void drop_oldest_times() {
  get_vpts_readq();
  get_nft_readq();
  --times.queued;
}

// The first picture since the start or a seek. The decoder may never hand
// out the pictures of some frames read while it filled: the B-pictures
// that lie before a key frame and need the pictures before it, which a
// seek left behind. The pictures still to come for the frames read are
// those of this status and, when the decoder reorders and hands them out
// one at a time, the anchor it holds back; older times are let go.
void let_go_of_dropped_pictures() {
  const bool reorders = times.queued > 1;
  const int coming = mp4d_disp.pictures + (reorders && mp4d_disp.pictures == 1 ? 1 : 0);
  while (times.queued > coming) drop_oldest_times();
}

// The time and duration of the next picture; when none is queued (a
// packed frame with more pictures than frames read so far), those that
// follow the picture before.
void take_times(PlayerContext* c) {
  if (times.pictures == 0) let_go_of_dropped_pictures();
  if (times.queued > 0) {
    --times.queued;
    c->vpts = get_vpts_readq();
    c->frame_time = get_nft_readq();
  } else {
    c->vpts += c->frame_time;
    ++times.ahead;
  }
}

struct StepContext {
  PlayerContext* c;
  int shown;
};

// Shows the pictures of one decoding step; see mp4d_decode_step.
int show_picture(const uint16_t planes[3], int second, void* arg) {
  StepContext* step = static_cast<StepContext*>(arg);
  PlayerContext* c = step->c;
  // A seek asked for while this picture was on its way (the thread may
  // have waited out a pause meanwhile): it shows the old place.
  if (seek_ahead(c)) return 1;
  // The after-frame work of the picture before, which this one replaces.
  if (step->shown > 0) {
    measure_av(c);
    update_subtitle(c);
  }
  if (second) c->bframe_mode = 1;
  const bool first = times.pictures == 0;
  take_times(c);
  if (first) meet_the_sound(c);
  pace(c->frame_time, planes);
  if (!sh_audio) CurrentPlayTime = c->vpts;
  ++step->shown;
  ++times.pictures;
  return 1;
}

int drop_picture(const uint16_t*, int, void*) { return 1; }

// An empty frame makes the decoder hand out the pictures it holds back
// for reordering.
int decode_held_pictures(mp4d_show_fn show, void* arg) {
  static const unsigned char nothing = 0;
  return mp4d_load_frame(&nothing, 0) ? mp4d_decode_step(show, arg) : 0;
}

// One frame read: decoded, its pictures shown at their times.
void play_frame(PlayerContext* c, const unsigned char* start, int len) {
  const float pts = c->sh_video->pts, duration = nat;
  const bool had_pair = times.ahead == 0;
  queue_times(pts, duration);
  StepContext step{c, 0};
  // A frame of a few bytes holds no picture; the decoder is not asked.
  if (len > 8 && mp4d_load_frame(start, len)) mp4d_decode_step(show_picture, &step);
  if (step.shown > 1) times.owed += step.shown - 1;
  if (step.shown == 0) {
    if (times.pictures == 0 && times.queued <= kMaxFilling) {
      // The decoder fills: the pair waits for the first picture.
    } else if (times.owed > 0) {
      --times.owed;
    } else {
      if (had_pair) {
        drop_newest_readq();
        --times.queued;
      }
      c->vpts = pts;
      c->frame_time = duration;
      pace(duration, nullptr);
    }
  }
  after_frame(c);
}

// Waits at the start barrier for the audio thread. While held there the
// thread uses nothing a seek resets, so it counts as parked at the start of
// the movie too: a seek the audio thread takes before its first write finds
// it parked instead of waiting for it for ever. It stops counting as parked
// in the same step under the barrier's lock in which it leaves.
void wait_for_audio(PlayerContext* c) {
  SDL_mutexP(c->park_mutex);
  c->video_parked = 1;
  SDL_CondSignal(c->park_cond);
  SDL_mutexV(c->park_mutex);
  SDL_mutexP(c->start_mutex);
  while (!c->audio_ready && !quit_event) SDL_CondWait(c->start_cond, c->start_mutex);
  set_flag(c->video_running, 1);
  SDL_mutexP(c->park_mutex);
  c->video_parked = 0;
  SDL_mutexV(c->park_mutex);
  SDL_mutexV(c->start_mutex);
  if (flag_of(c->seek_requested) == 1) {
    past_seek_barrier = true;
    // Pictures held back from before the seek would show the old place
    // under the new place's times.
    decode_held_pictures(drop_picture, nullptr);
    reset_frame_times();
    SDL_mutexP(c->rerun_mutex);
    c->video_rerun = 1;
    SDL_CondSignal(c->rerun_cond);
    SDL_mutexV(c->rerun_mutex);
  }
}

}  // namespace

int video_thread(void* arg) {
  PlayerContext* c = static_cast<PlayerContext*>(arg);
  reset_frame_times();
  past_seek_barrier = false;
  for (;;) {
    while (pause_flag && !quit_event) SDL_Delay(1);
    if (quit_event == 1) break;
    if (flag_of(c->video_running) == 0) {
      wait_for_audio(c);
      if (quit_event == 1) break;
    }
    unsigned char* start = nullptr;
    const int len = video_read_frame(c->sh_video, &nat, &start, 0);
    if (len < 0) {
      // The pictures the decoder still holds are the movie's last ones.
      StepContext step{c, 0};
      if (!quit_event) decode_held_pictures(show_picture, &step);
      // The movie would end the moment its last picture went up, cutting
      // off the sound of that picture's time; it stays its frame time first
      // (against the sound, where there is sound still to come).
      if (!quit_event) pace(c->frame_time, nullptr);
      if (sh_audio) wait_for_the_sound(c);
      break;
    }
    play_frame(c, start, len);
  }
  SDL_mutexP(c->park_mutex);
  set_flag(c->video_ended, 1);
  SDL_CondSignal(c->park_cond);
  SDL_mutexV(c->park_mutex);
  SDL_mutexP(c->rerun_mutex);
  SDL_CondSignal(c->rerun_cond);
  SDL_mutexV(c->rerun_mutex);
  signal_quit_play();
  return 0;
}

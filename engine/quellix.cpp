// Opening a movie with all its parts, starting its threads, and tearing it
// down again in order.
#include "engine/quellix.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "audio/decoders/dec_audio.h"
#include "audio/filters/af.h"
#include "coproc/mmsp2_940_if.h"
#include "demux/video.h"
#include "base/events.h"
#include "base/glock.h"
#include "base/ql_msg.h"
#include "base/refusal.h"
#include "base/timer-lx.h"
#include "engine/engine_link.h"
#include "platform/seam.h"
#include "subtitles/subdisp.h"

// The one playback record; reset_player_variable value-initialises it before each open, and ivs
// fills in its locks and starts the threads that share it.
PlayerContext vs;
EngineLink engine_link;

std::atomic<int> quit_event;
std::atomic<int> pause_flag;
std::atomic<int> break_signal_sent;
std::atomic<float> CurrentPlayTime;
std::atomic<int> TotalPlayTime;

const char* filename;
Stream* stream;
Demuxer* demuxer;
DemuxStream *d_audio, *d_video, *d_dvdsub;
AudioHeader* sh_audio;
VideoHeader* sh_video;
const AudioOutDriver* audio_out;
// INITED_* bits for the parts opened so far; uninit_player releases only parts whose bit is set
// and clears each bit before releasing, so a repeated teardown releases nothing twice.
int inited_flags;
SDL_mutex* apm;
// Zero means no clock device is open: the teardown closes only values above zero and stores zero
// again.
int rtc_fd;

SubtitleData* set_of_subtitles[MAX_SUBTITLE_FILES];
int set_of_sub_size, set_of_sub_pos = -1;
// Where each subtitle source starts in the global numbering, or -1 when it has none; slot 0 holds
// the loaded files and is printed as s@, slots 1 and 2 as v@ and d@.
int global_sub_indices[3] = {-1, -1, -1};
// -1 means subtitles are off; select_subtitle steps it through 0..global_sub_size-1 and back to
// -1.
int global_sub_size, global_sub_pos = -1;
SubtitleData* subdata;
int sub_auto = 1;
int dvdsub_id = -1;

float playback_speed = 1.0f;
float audio_delay;
static const int audio_output_channels = 2;
static char oss_name[] = "oss";
static char* audio_driver_list[] = {oss_name, nullptr};
static const int audio_id = -1, video_id = -1;

namespace {

constexpr int kRtcReadCounters = int(0x80087013u);

// Set while the teardown waits for the playback threads: from then on
// nobody needs their end event.
std::atomic<bool> joining_threads{false};
const char kRule72[] = "========================================================================";
const char kRule48[] = "================================================";

// What kind of sound a format tag names, as a user knows it.
std::string sound_kind(uint32_t format) {
  static const struct {
    uint32_t format;
    const char* name;
  } known[] = {
      {0x2000, "AC-3"},       {0x2001, "DTS"},        {0x00FF, "AAC"},      {0x706D, "AAC"},
      {0x4134504D, "AAC"},    {0x6134706D, "AAC"},    {0x0160, "WMA"},      {0x0161, "WMA"},
      {0x0162, "WMA"},        {0x0163, "WMA"},        {0x43614C66, "FLAC"}, {0x0130, "ACELP.net"},
      {0x726D6173, "AMR"},    {0x63616C61, "ALAC"},   {0x6B6F6F63, "RealAudio (Cook)"},
      {0x72706973, "RealAudio (Sipro)"},              {0x63727461, "ATRAC3"},
  };
  // Linear search where the first equal tag wins; several tags share one name.
  for (const auto& k : known)
    if (k.format == format) return k.name;
  // Unknown tags are shown in hex: tag 0x55 gives "format 0x55", and 24 bytes hold the longest
  // such text, 9 letters plus 8 digits plus the terminator.
  char text[24];
  snprintf(text, sizeof text, "format 0x%X", unsigned(format));
  return text;
}

// Why a file that opened as no movie is refused: a folder, a device or
// the like is no movie file at all.
void refuse_unopened(const char* path) {
  struct stat st;
  // Checked in order: unreadable, not a regular file, then size; a 3 GB regular file that did not
  // open gets the size message, because 3 GB is at least 1 << 31 bytes.
  if (kesk_stat(path, &st) != 0) refusal_set("The file cannot be read");
  else if (!S_ISREG(st.st_mode)) refusal_set("Not a movie file");
  else if (st.st_size >= (off_t(1) << 31)) refusal_set("Files of 2 GB or more are not supported");
  else refusal_set("The file cannot be read");
}

// The end of a failed open: nothing of the movie stays.
int abandon() {
  // Releases what the open reached, then runs the full teardown, which also joins any threads and
  // frees the locks; -1 is init_media_play's failure result.
  uninit_player(0xFF7B);
  exit_player_with_rc("End of file", 0);
  return -1;
}

// For failures after the picture decoder setup has begun: the coprocessor mapping goes first, then
// the rest as in abandon.
int abandon_coprocessor(const char* message) {
  puts(message);
  close_dualcpu_vpp_unmap();
  return abandon();
}

// The tag of a picture dropped for want of readable properties or a frame
// rate, and why, for the refusal when nothing else is left to play.
uint32_t dropped_tag;
const char* dropped_why;

// The header is detached from its demux stream as well, so every later check of sh_video or
// d_video->sh sees no picture.
void drop_video(const char* why) {
  if (sh_video) dropped_tag = sh_video->format;
  dropped_why = why;
  if (d_video) d_video->sh = nullptr;
  sh_video = nullptr;
}

// Keeps a loaded subtitle file while there is room for it.
void add_subtitle_file(SubtitleData* data, const char* name) {
  // Takes ownership of data: when all MAX_SUBTITLE_FILES slots are used it is freed here, and the
  // caller must not touch it afterwards.
  if (set_of_sub_size >= MAX_SUBTITLE_FILES) {
    sub_free(data);
    return;
  }
  set_of_subtitles[set_of_sub_size++] = data;
  ql_msg(MSGT_GLOBAL, MSGL_ERR, "SUB: added subtitle file (%d): %s\n", set_of_sub_size, name);
}

// Needs sh_video, whose frame rate the readers are given; files come from the "sub/" configuration
// folder (an empty folder name when HOME is unset), and the name list and every name in it are
// freed here.
void load_subtitles() {
  const float fps = sh_video->fps;
  char* dir = get_path("sub/");
  char** names = sub_filenames(dir ? dir : "", filename);
  free(dir);
  for (char** name = names; name && *name; ++name) {
    SubtitleData* data = sub_read_file(*name, fps);
    if (!data)
      ql_msg(MSGT_CPLAYER, MSGL_ERR, "Cannot load subtitles: %s\n", *name);
    else
      add_subtitle_file(data, *name);
    free(*name);
  }
  free(names);
  // default.sub is tried only when no file was found for the movie.
  if (set_of_sub_size == 0) {
    char* p = get_path("default.sub");
    SubtitleData* data = p ? sub_read_file(p, fps) : nullptr;
    if (data) add_subtitle_file(data, p);
    free(p);
  }
  // The loaded files take the next global numbers: with global_sub_size 0 and two files, slot 0
  // becomes 0 and the size becomes 2.
  if (set_of_sub_size > 0) {
    global_sub_indices[0] = global_sub_size;
    global_sub_size += set_of_sub_size;
  }
}

void open_audio_output() {
  // The card's rate follows playback_speed: 44100 Hz at 1.0 stays 44100.
  const int rate = int(float(sh_audio->sample_rate) * playback_speed);
  ao_data.sample_rate = rate;
  ao_data.channels = audio_output_channels;
  ao_data.format = sh_audio->sample_format;
  // The pre-init may change ao_data's rate, channels and format to what the filter chain offers; a
  // failure is only logged and the open goes on.
  if (!preinit_audio_filters(sh_audio, rate, sh_audio->channels, sh_audio->sample_format, sh_audio->sample_size,
                             &ao_data.sample_rate, &ao_data.channels, &ao_data.format,
                             audio_out_format_bits(ao_data.format) / 8)) {
    ql_msg(MSGT_CPLAYER, MSGL_ERR, "Error at audio filter chain pre-init!\n");
  } else {
    ql_msg(MSGT_CPLAYER, MSGL_INFO, "AF_pre: %dHz %dch %s\n", ao_data.sample_rate, ao_data.channels,
           audio_out_format_name(ao_data.format));
  }
  audio_out = init_best_audio_out(audio_driver_list, 0, ao_data.sample_rate, ao_data.channels, ao_data.format, 0);
  if (!audio_out) {
    // Plays on without sound and without an audio thread.
    ql_msg(MSGT_CPLAYER, MSGL_ERR, "Could not open/initialize audio device -> no sound.\n");
    // Only the decoder goes: a full release would also drop the video
    // header and the subtitles, and with them the picture this movie is
    // to play without sound.
    if (inited_flags & INITED_ACODEC) {
      inited_flags &= ~INITED_ACODEC;
      uninit_audio(sh_audio);
    }
    if (d_audio) d_audio->sh = nullptr;
    sh_audio = nullptr;
    vs.sh_audio = nullptr;
    vs.d_audio = nullptr;
    return;
  }
  // The caller's volume is put on the mixer at each open; with no volume pointer the mixer keeps
  // the card's setting.
  mixer.audio_out = audio_out;
  if (engine_link.volume) mixer_setvolume(&mixer, float(*engine_link.volume), float(*engine_link.volume));
  mixer_hwEq(&mixer, 0);
  inited_flags |= INITED_AO;
  // The chain is built for the output format negotiated above; a mismatch is only logged.
  if (!init_audio_filters(sh_audio, rate, sh_audio->channels, sh_audio->sample_format, sh_audio->sample_size,
                          ao_data.sample_rate, ao_data.channels, ao_data.format,
                          audio_out_format_bits(ao_data.format) / 8, 4 * ao_data.outburst, ao_data.buffer_size))
    ql_msg(MSGT_CPLAYER, MSGL_ERR, "Couldn't find matching filter / ao format!\n");
}

// freeing is a format string taking the dropped packet count; a null stream is ignored, and id -2
// is set once the queue is emptied.
void drop_queue(DemuxStream* ds, const char* freeing) {
  if (!ds) return;
  ql_msg(MSGT_CPLAYER, MSGL_V, freeing, ds->packs);
  ds_free_packs(ds);
  ds->id = -2;
}

}  // namespace

char* get_path(const char* name) {
  const char* home = getenv("HOME");
  if (!home) return nullptr;
  // Counts home, "/.quellix", the slash, the name and the terminator: HOME "/h" with "sub/" gives
  // 2+9+1+4+1 = 17 bytes for "/h/.quellix/sub/".
  const size_t len = strlen(home) + strlen("/.quellix") + (name ? 1 + strlen(name) : 0) + 1;
  char* path = static_cast<char*>(malloc(len));
  // Null when HOME is unset or allocation fails; otherwise the caller frees the result.
  if (!path) return nullptr;
  if (name)
    snprintf(path, len, "%s/.quellix/%s", home, name);
  else
    snprintf(path, len, "%s/.quellix", home);
  ql_msg(MSGT_GLOBAL, MSGL_V, "get_path('%s') -> '%s'\n", name ? name : "(null)", path);
  return path;
}

void select_subtitle() {
  if (global_sub_size == 0) return;
  // Each call moves one position on and wraps to off after the last: with two loaded files
  // starting at 0 the steps run 0, 1, then -1.
  if (++global_sub_pos == global_sub_size) global_sub_pos = -1;
  int source = -1;
  // The source is the slot with the largest start at or below the position.
  for (int i = 0; i < 3; ++i)
    if (global_sub_indices[i] >= 0 && global_sub_indices[i] <= global_sub_pos &&
        (source < 0 || global_sub_indices[i] > global_sub_indices[source]))
      source = i;
  if (global_sub_pos < 0) source = -1;
  printf("subtitles: %d subs, (v@%d s@%d d@%d), @%d, source @%d\n", global_sub_size, global_sub_indices[1],
         global_sub_indices[0], global_sub_indices[2], global_sub_pos, source);
  // Every selection first clears the previous one, including the demuxer's subtitle stream id;
  // only slot 0 yields subdata, other sources leave it null.
  set_of_sub_pos = -1;
  vo_sub = nullptr;
  dvdsub_id = -1;
  if (demuxer && demuxer->sub) demuxer->sub->id = -1;
  if (source == 0) {
    set_of_sub_pos = global_sub_pos - global_sub_indices[0];
    subdata = set_of_subtitles[set_of_sub_pos];
  } else {
    subdata = nullptr;
  }
}

void uninit_player(int mask) {
  // Only parts both asked for and actually open are released, in order codec, demuxer, stream,
  // audio output.
  const int m = mask & inited_flags;
  if (m & INITED_ACODEC) {
    inited_flags &= ~INITED_ACODEC;
    if (sh_audio) uninit_audio(sh_audio);
    sh_audio = nullptr;
  }
  if (m & INITED_DEMUXER) {
    inited_flags &= ~INITED_DEMUXER;
    if (demuxer) {
      // stream is set to the demuxer's own stream before the demuxer is freed, so the stream step
      // below frees that one.
      stream = demuxer->stream;
      free_demuxer(demuxer);
    }
    demuxer = nullptr;
    d_audio = d_video = d_dvdsub = nullptr;
  }
  if (m & INITED_STREAM) {
    inited_flags &= ~INITED_STREAM;
    if (stream) free_stream(stream);
    stream = nullptr;
  }
  if (m & INITED_AO) {
    inited_flags &= ~INITED_AO;
    if (audio_out) audio_out->uninit(1);
    audio_out = nullptr;
    mixer.audio_out = nullptr;
  }
  // These run for any mask, so a partial release such as abandon's also frees the subtitle files.
  sh_video = nullptr;
  for (int i = 0; i < set_of_sub_size; ++i) sub_free(set_of_subtitles[i]);
  subdata = nullptr;
  set_of_sub_size = 0;
  vo_sub = nullptr;
}

// The message and code are not used. Threads are joined before the coprocessor, the locks and the
// decoder go, because the threads use all of them; the pointers are nulled, so a second call finds
// nothing left to free.
void exit_player_with_rc(const char*, int) {
  // Ends a video thread still held at the start barrier (its audio thread
  // ended before releasing it) before the barrier and the decoder go.
  quit_event = 1;
  // While the threads are being joined, a thread in signal_quit_play stops waiting for room in the
  // event queue; this caller drains that queue, so it would otherwise wait for ever.
  joining_threads = true;
  if (vs.audio_thread) SDL_WaitThread(vs.audio_thread, nullptr);
  vs.audio_thread = nullptr;
  if (vs.video_thread) {
    if (vs.start_mutex) {
      SDL_mutexP(vs.start_mutex);
      SDL_CondBroadcast(vs.start_cond);
      SDL_mutexV(vs.start_mutex);
    }
    puts("video thread wait");
    SDL_WaitThread(vs.video_thread, nullptr);
    vs.video_thread = nullptr;
  }
  joining_threads = false;
  // The coprocessor is unmapped only when some part of it is open.
  if (arm940_mem_start || mp4_fd || vpp_fd || memfd) {
    puts("mmsp2 engine shutdown...");
    close_dualcpu_vpp_unmap();
  }
  SDL_mutex** mutexes[] = {&apm, &vs.start_mutex, &vs.seek_mutex, &vs.park_mutex, &vs.rerun_mutex};
  for (SDL_mutex** m : mutexes) {
    if (*m) SDL_DestroyMutex(*m);
    *m = nullptr;
  }
  SDL_cond** conds[] = {&vs.start_cond, &vs.park_cond, &vs.rerun_cond};
  for (SDL_cond** c : conds) {
    if (*c) SDL_DestroyCond(*c);
    *c = nullptr;
  }
  if (rtc_fd > 0) {
    puts("rtc close");
    kesk_close(rtc_fd);
  }
  rtc_fd = 0;
  uninit_player(INITED_ALL);
  vs.playing = 0;
}

void exit_media_play() { exit_player_with_rc("End of file", 0); }

void reset_player_variable() {
  exit_player_with_rc("End of file", 0);
  // Value-initialised: every pointer null and every flag 0, so ivs starts from a clean record.
  vs = PlayerContext{};
  pause_flag = 0;
  quit_event = 0;
  CurrentPlayTime = 0.0f;
  TotalPlayTime = 0;
  stream = nullptr;
  demuxer = nullptr;
  d_audio = d_video = d_dvdsub = nullptr;
  sh_audio = nullptr;
  sh_video = nullptr;
  audio_out = nullptr;
  filename = nullptr;
  inited_flags = 0;
  rtc_fd = 0;
  verbose = 0;
  time_frame = 0.0f;
  ftr = 0;
  nat = 0.0f;
  max_pts_correction = 0.0f;
  default_max_pts_correction = -1.0f;
  rel_seek_secs = 0.0f;
  abs_seek_pos = 0;
  audio_delay = 0.0f;
  set_of_sub_size = 0;
  set_of_sub_pos = -1;
  global_sub_size = 0;
  global_sub_pos = -1;
  subdata = nullptr;
  vo_sub = nullptr;
  subtitle_changed = 0;
  sub_quit_event = &quit_event;
  sub_auto = 1;
  sub_delay = 0.0f;
  sub_fps = 0.0f;
  sub_last_pts = -303.0f;
  playback_speed = 1.0f;
  dvdsub_id = -1;
  set_lock_value(&slock, 1);
}

// Order: reset, file check, stream, demuxer, picture properties, subtitles, sound decoder and
// output, coprocessor, clock device, then the threads; each failure returns -1 through abandon
// once something is open.
int init_media_play(const char* path) {
  reset_player_variable();
  refusal_clear();
  dropped_tag = 0;
  dropped_why = nullptr;
  filename = path;
  // Nothing is open yet here, so no teardown is needed.
  if (kesk_access(path, F_OK) != 0) {
    printf("cannot access: %s\n", path);
    refusal_set("The file is not there");
    return -1;
  }
  ql_msg_set_level(verbose + 5);
  global_sub_size = 0;
  global_sub_indices[0] = global_sub_indices[1] = global_sub_indices[2] = -1;
  ql_msg(MSGT_CPLAYER, MSGL_INFO, "Playing %s.\n", filename);

  int file_format = DEMUXER_TYPE_UNKNOWN;
  stream = open_stream(filename, nullptr, &file_format);
  if (!stream) {
    refuse_unopened(filename);
    return abandon();
  }
  inited_flags |= INITED_STREAM;
  demuxer = demux_open(stream, file_format, audio_id, video_id, dvdsub_id, filename);
  if (!demuxer) {
    refusal_set("Not a movie file");
    return abandon();
  }

  d_audio = demuxer->audio;
  d_video = demuxer->video;
  d_dvdsub = demuxer->sub;
  // Either header may be null: the file then has no such stream.
  sh_audio = static_cast<AudioHeader*>(d_audio->sh);
  sh_video = static_cast<VideoHeader*>(d_video->sh);
  inited_flags |= INITED_DEMUXER;

  if (sh_video) {
    if (!video_read_properties(sh_video)) {
      ql_msg(MSGT_CPLAYER, MSGL_ERR, "Video: Cannot read properties.\n");
      drop_video("The file is damaged");
    } else {
      ql_msg(MSGT_CPLAYER, MSGL_V, "[V] filefmt:%d  fourcc:0x%X  size:%dx%d  fps:%5.2f  ftime:=%6.4f\n",
             demuxer->file_format, sh_video->format, sh_video->disp_w, sh_video->disp_h, double(sh_video->fps),
             double(sh_video->frametime));
      if (sh_video->fps == 0.0f) {
        ql_msg(MSGT_CPLAYER, MSGL_ERR, "FPS not specified in the header or invalid, use the -fps option.\n");
        drop_video("Picture: the file gives no frame rate");
      }
    }
  }
  fflush(stdout);
  if (!sh_video && !sh_audio) {
    ql_msg(MSGT_CPLAYER, MSGL_FATAL, "No stream found.\n");
    // A picture the decoder core would not take anyway says so first.
    if (!dropped_why) refusal_set("The file holds no picture or sound");
    else if (!mmsp2_refuse_unknown_tag(dropped_tag)) refusal_set("%s", dropped_why);
    return abandon();
  }
  demux_info_print(demuxer);

  if (sh_video && sub_auto == 1) load_subtitles();
  // Starts one before the first loaded file so that select_subtitle's step lands on it: slot 0 at
  // 0 gives -1, then 0. Without loaded files the position becomes -2, and the step leaves
  // subtitles off at -1.
  if (global_sub_size != 0) global_sub_pos = (global_sub_indices[0] >= 0 ? global_sub_indices[0] : -1) - 1;
  select_subtitle();

  // Copied before the output opens; open_audio_output nulls vs.sh_audio and vs.d_audio again when
  // no card opens.
  vs.d_audio = d_audio;
  vs.sh_audio = sh_audio;
  vs.sh_video = sh_video;

  if (sh_audio) {
    ql_msg(MSGT_CPLAYER, MSGL_INFO, "%s\n", kRule72);
    if (!init_best_audio_codec(sh_audio, nullptr, nullptr)) {
      printf("\n\ninit_best_audio_codec load fail\n");
      // A sound-only FLAC file gets its own message; otherwise the message names the kind of
      // sound.
      if (!sh_video && sound_kind(sh_audio->format) == "FLAC") refusal_set("FLAC files are not supported");
      else refusal_set("Sound: %s cannot be decoded", sound_kind(sh_audio->format).c_str());
      sh_audio = nullptr;
      d_audio->sh = nullptr;
      close_dualcpu_vpp_unmap();
      return abandon();
    }
    inited_flags |= INITED_ACODEC;
    ql_msg(MSGT_CPLAYER, MSGL_INFO, "%s\n", kRule72);
  }
  fflush(stdout);
  // May clear sh_audio, so every check below sees a movie without sound.
  if (sh_audio) open_audio_output();

  if (sh_video) sh_video->timer = 0.0f;
  if (sh_audio) {
    sh_audio->delay = -audio_delay;
  } else {
    ql_msg(MSGT_CPLAYER, MSGL_INFO, "Audio: no sound\n");
    drop_queue(d_audio, "Freeing %d unused audio chunks\n");
  }
  if (!sh_video) {
    ql_msg(MSGT_CPLAYER, MSGL_INFO, "Video: no video\n");
    drop_queue(d_video, "Freeing %d unused video chunks\n");
    // A file whose only sound could not reach the card ends here.
    if (!sh_audio) return abandon();
  }

  ql_msg(MSGT_CPLAYER, MSGL_INFO, "Starting playback...\n");
  fflush(stdout);
  // Starts the clock that pace reads through GetRelativeTime.
  InitTimer();

  if (sh_video) {
    if (mmsp2_940_interface_buffer_init() < 0) {
      refusal_set("The picture decoder cannot be started");
      return abandon_coprocessor("interface buffer init error");
    }
    if (open_dualcpu_vpp() < 0) {
      refusal_set("The picture decoder cannot be started");
      return abandon_coprocessor("dualcpu vpp device open error");
    }
    printf("width = %d, height = %d, comp: %u\n", sh_video->disp_w, sh_video->disp_h, sh_video->format);
    if (mmsp2_setup_940_interface_buffer(sh_video->disp_w, sh_video->disp_h, sh_video->format) < 0)
      return abandon_coprocessor("buffer setup failed");
    // Plane sizes are rounded down to multiples of 16: 720x406 gives 720x400.
    set_FDC_YUVB_plane(sh_video->disp_w & ~15, sh_video->disp_h & ~15);
  }

  rtc_fd = kesk_open("/dev/rtc", O_RDWR);
  if (rtc_fd < 0) rtc_fd = kesk_open("/dev/misc/rtc", O_RDWR);
  // Zero is stored because the teardown closes only values above zero.
  if (rtc_fd < 0) {
    rtc_fd = 0;
    refusal_set("The clock device cannot be opened");
    return abandon_coprocessor("RTC device open error");
  }
  puts("RTC open ==");
  puts(kRule48);
  puts("  RTC Test Test");
  puts(kRule48);
  struct {
    uint32_t ticks;
    uint16_t sub_ticks, pad;
  } counters = {};
  // The result is not checked; the counters start at zero, so a failed read prints zeros.
  kesk_ioctl(rtc_fd, (unsigned long)(unsigned)kRtcReadCounters, &counters);
  printf("RTCTCNT = %u, RTCSTCNT = %u\n", counters.ticks, unsigned(counters.sub_ticks));

  // Last, because the threads it starts use everything opened above.
  ivs(&vs);
  return 1;
}

void ivs(PlayerContext* c) {
  c->audio_ready = 0;
  c->start_mutex = SDL_CreateMutex();
  c->start_cond = SDL_CreateCond();
  c->bframe_mode = 0;
  c->frame_time = 0.0f;
  c->seek_requested = 0;
  c->seek_amount = 0.0f;
  c->seek_taken = 0;
  c->video_parked = 0;
  c->video_rerun = 0;
  c->video_ended = 0;
  apm = SDL_CreateMutex();
  // With both streams the video thread waits at the start barrier for the audio thread; alone,
  // either stream runs free.
  c->video_running = c->sh_video && c->sh_audio ? 0 : 1;
  c->playing = 1;
  c->seek_mutex = SDL_CreateMutex();
  c->park_mutex = SDL_CreateMutex();
  c->park_cond = SDL_CreateCond();
  c->rerun_mutex = SDL_CreateMutex();
  c->rerun_cond = SDL_CreateCond();
  // Created after every lock exists, video before audio.
  if (c->sh_video) c->video_thread = SDL_CreateThread(video_thread, c);
  if (c->sh_audio) c->audio_thread = SDL_CreateThread(audio_thread, c);
}

void signal_quit_play() {
  int expected = 0;
  // Only the first caller since start-up pushes the event; every later call returns at once.
  if (!break_signal_sent.compare_exchange_strong(expected, 1)) return;
  SDL_Event event{};
  event.type = EVENT_QUIT_PLAY;
  // The queue is shared with the input and may be full for a moment; the
  // event waits for room rather than being lost, since only this event
  // makes the event loop tear the movie down.
  while (SDL_PushEvent(&event) < 0 && !joining_threads) SDL_Delay(1);
}

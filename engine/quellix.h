// The playback engine: one movie opened, played by a video and an audio
// thread in sync, sought and torn down. The event loop is its only caller.
#pragma once

#include <SDL/SDL.h>
#include <SDL/SDL_thread.h>

#include <atomic>

#include "audio/output/audio_out.h"
#include "audio/output/mixer.h"
#include "demux/demuxer.h"
#include "engine/engine_link.h"
#include "subtitles/subreader.h"

// The per-playback record shared by the event loop and the two threads.
struct PlayerContext {
  int playing;
  SDL_Thread* audio_thread;
  SDL_Thread* video_thread;
  int audio_ready;    // start barrier, under start_mutex
  int video_running;  // the video thread runs free of the barrier
  SDL_mutex* start_mutex;
  SDL_cond* start_cond;
  float vpts;
  float audio_pts;       // under apm
  float audio_buffered;  // under apm
  DemuxStream* d_audio;
  AudioHeader* sh_audio;
  VideoHeader* sh_video;
  int seek_requested;
  float frame_time;
  float seek_amount;
  int seek_taken;
  SDL_mutex* seek_mutex;
  SDL_mutex* park_mutex;
  SDL_cond* park_cond;
  int video_parked;
  SDL_mutex* rerun_mutex;
  SDL_cond* rerun_cond;
  int video_rerun;
  // 1 once the decoder handed out two pictures for one frame: the movie
  // packs B-frames with their anchors.
  int bframe_mode;
  // Set by the video thread as it ends, so that an audio thread waiting for
  // it to park or to run again gives up.
  int video_ended;
};

extern PlayerContext vs;

// video_running, seek_requested and video_ended are set by one thread
// (under a lock of its own) and polled by the other without it: each such
// access is one atomic step.
inline int flag_of(int& field) { return std::atomic_ref<int>(field).load(std::memory_order_acquire); }
inline void set_flag(int& field, int value) { std::atomic_ref<int>(field).store(value, std::memory_order_release); }

// Steering from the event loop, plain shared values.
extern std::atomic<int> quit_event;
extern std::atomic<int> pause_flag;
// Tested and set in one step by the thread that ends the movie first.
extern std::atomic<int> break_signal_sent;
// Where the user is in the movie, in seconds: the sound being heard, or
// without sound the picture on screen.
extern std::atomic<float> CurrentPlayTime;
extern std::atomic<int> TotalPlayTime;

// The movie.
extern const char* filename;
extern Stream* stream;
extern Demuxer* demuxer;
extern DemuxStream *d_audio, *d_video, *d_dvdsub;
extern AudioHeader* sh_audio;
extern VideoHeader* sh_video;
extern const AudioOutDriver* audio_out;
extern int inited_flags;
extern SDL_mutex* apm;
extern int rtc_fd;

enum {
  INITED_AO = 0x002,
  INITED_STREAM = 0x040,
  INITED_DEMUXER = 0x200,
  INITED_ACODEC = 0x400,
  INITED_ALL = 0xFFFF,
};

// Subtitles of the movie.
enum { MAX_SUBTITLE_FILES = 128 };
extern SubtitleData* set_of_subtitles[MAX_SUBTITLE_FILES];
extern int set_of_sub_size, set_of_sub_pos;
extern int global_sub_indices[3];
extern int global_sub_size, global_sub_pos;
extern SubtitleData* subdata;
extern int sub_auto;
extern int dvdsub_id;

// Fixed settings of this player.
extern float playback_speed;
extern float audio_delay;

// Video timing (the video thread's, reset by a seek).
extern float time_frame;
extern int ftr;
extern float nat;
extern float AV_delay;
extern float max_pts_correction;
extern float default_max_pts_correction;
extern float sub_last_pts;

// Seeking.
extern int abs_seek_pos;
extern float rel_seek_secs;

// 1 when playback started, -1 otherwise (nothing of the movie stays open).
int init_media_play(const char* path);
// Waits for the playback threads and releases the movie.
void exit_media_play();
void exit_player_with_rc(const char* message, int code);
void reset_player_variable();
void uninit_player(int mask);
// A new path in the configuration directory ($HOME/.quellix), or null.
char* get_path(const char* name);
void ivs(PlayerContext* context);
void select_subtitle();

int video_thread(void* context);
int audio_thread(void* context);

// mode 0: seconds relative to now; 1: percent of the length; 2: seconds
// from the start, landing at or before them (a place the user left, to
// which the movie comes back without skipping any of it). -1 when refused
// (no movie, or a seek still pending).
int movie_seek(float value, int mode);
// Pause and resume. Pausing drops the sound the card still holds, which
// would otherwise be heard while paused; resuming goes back to where the
// user was when it paused: what was heard (the read position less what
// the card and the decoder still held) or, without sound, the picture on
// screen, where the movie goes on as it stood.
void pause_playback();
void resume_playback();
void dss();
// Steps the caller's volume (engine_link) by 10 within 0..100, up when `up`
// is non-zero, puts it on the mixer and shows the indicator through the
// link's hook.
void volume_change(int up);
// The volume indicator's level (0..7) for a volume.
int volume_level(int volume);

// The ring queues of frame times and durations for pictures that the
// decoder delivers late.
int put_vpts_readq(float value);
int put_nft_readq(float value);
float get_vpts_readq();
float get_nft_readq();
// Takes back the value put last into each ring, if any.
void drop_newest_readq();
void init_vpts_readq();
void init_nft_readq();

// Pushes EVENT_QUIT_PLAY unless another thread already did; waits for room
// in a full event queue until the teardown begins.
void signal_quit_play();

// The audio output: one table of drivers (OSS alone on the console), the
// shared output state and the choice of a driver by name.
#pragma once

#include "audio/afmt.h"

struct AudioOutInfo {
  const char* name;        // long name
  const char* short_name;  // matched by init_best_audio_out
  const char* author;
  const char* comment;
};

// Commands of AudioOutDriver::control.
enum {
  AOCONTROL_SET_DEVICE = 1,    // arg: const char* device path
  AOCONTROL_GET_DEVICE = 2,    // arg: const char** receives the path
  AOCONTROL_QUERY_FORMAT = 3,  // arg: the format code
  AOCONTROL_GET_VOLUME = 4,    // arg: ao_control_vol_t*
  AOCONTROL_SET_VOLUME = 5,    // arg: ao_control_vol_t*
  AOCONTROL_SET_EQ = 8,        // arg: int* equaliser setting
};

struct ao_control_vol_t {
  float left;   // 0 to 100
  float right;  // 0 to 100
};

struct AudioOutDriver {
  const AudioOutInfo* info;
  int (*control)(int cmd, void* arg);
  // 1 when the device is open for this format, 0 on failure.
  int (*init)(int rate, int channels, int format, int flags);
  // Closes the device; queued sound is played out unless immediate != 0.
  void (*uninit)(int immediate);
  void (*reset)();
  // Bytes that can be written now without blocking.
  int (*get_space)();
  // Writes whole output blocks of data; returns the bytes accepted.
  int (*play)(void* data, int len, int flags);
  // Seconds of queued sound not yet heard.
  float (*get_delay)();
  void (*audio_pause)();
  void (*audio_resume)();
};

// The output state shared by the media open, the driver and the threads.
struct ao_data_t {
  int sample_rate;    // requested before init, actual after
  int channels;       // requested, then actual
  int format;         // AF_FORMAT_* code: requested, then actual
  int bytes_per_sec;  // set by init
  int outburst;       // bytes of one output block (512 before the first init)
  int buffer_size;    // bytes the device buffers, -1 until measured
};

extern ao_data_t ao_data;

// Null-terminated; holds audio_out_oss alone.
extern const AudioOutDriver* const audio_out_drivers[];
extern const AudioOutDriver audio_out_oss;

// Tries the named drivers in order ("oss", or "oss:/dev/dsp1" with a
// sub-device after the colon); a null or empty list tries every driver.
// Returns the first one whose init succeeds, or null.
const AudioOutDriver* init_best_audio_out(char** names, int ignored, int rate, int channels,
                                          int format, int flags);

// "Signed 16-bit (Little-Endian)" and the like; "Unknown" for other codes.
const char* audio_out_format_name(int format);
// Bits per sample of one channel; 8 for unknown codes.
int audio_out_format_bits(int format);
// Fills len bytes with silence of the card's format: zero bytes are silence
// only for signed samples, unsigned ones rest at mid-scale.
void audio_out_fill_silence(unsigned char* data, int len);

// The sub-device given after a colon to init_best_audio_out, or null.
extern char* ao_subdevice;

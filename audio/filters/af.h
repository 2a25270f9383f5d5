// The audio filter chain: decoded audio passes through a linked list of
// filters that bring it to what the sound device accepts.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A block of audio.
struct AudioData {
  void* audio;           // samples
  int len;               // bytes
  int rate;              // Hz
  int channels;          // interleaved
  int format;            // format word (AF_WORD_* bits below)
  int bytes_per_sample;  // of one channel
};

// The chain's sample format word.
enum {
  AF_WORD_BE = 0x00,
  AF_WORD_LE = 0x01,
  AF_WORD_END_MASK = 0x01,
  AF_WORD_SI = 0x00,
  AF_WORD_US = 0x02,
  AF_WORD_SIGN_MASK = 0x02,
  AF_WORD_I = 0x00,
  AF_WORD_F = 0x04,
  AF_WORD_POINT_MASK = 0x04,
  AF_WORD_LINEAR = 0x00,
  AF_WORD_MU_LAW = 0x08,
  AF_WORD_A_LAW = 0x10,
  AF_WORD_MPEG2 = 0x18,
  AF_WORD_AC3 = 0x20,
  AF_WORD_SPECIAL_MASK = 0x38,
  AF_WORD_NE = AF_WORD_LE,  // the console and the host are little endian
};

// A code of af_format_encode that wraps a word without an output code.
enum { AF_WORD_WRAPPED = 0x70000000 };

struct AudioFilter;
struct FilterChain;

// How the byte length of a block changes through a filter: n / d.
struct AfFrac {
  int32_t n;
  int32_t d;
};

// One filter of filter_list (af_info_dummy, af_info_format ...).
struct AfInfo {
  const char* info;  // long name
  const char* name;
  const char* author;
  const char* comment;
  int flags;  // AF_FLAGS_*
  // Fills control, uninit, play and length_ratio, allocates data and setup;
  // 1 on success.
  int (*open)(AudioFilter* af);
};

enum { AF_FLAGS_REENTRANT = 0, AF_FLAGS_NOT_REENTRANT = 1 };

struct AudioFilter {
  const AfInfo* info;
  int (*control)(AudioFilter* af, int cmd, void* arg);
  void (*uninit)(AudioFilter* af);
  AudioData* (*play)(AudioFilter* af, AudioData* data);
  void* setup;      // private state
  AudioData* data;  // output description (and buffer, for filters with one)
  AudioFilter* next;
  AudioFilter* prev;
  double delay;  // seconds
  AfFrac length_ratio;
};

// Insertion modes, the low two bits of AfConfig::force.
enum {
  AF_INIT_AUTO = 0x00,
  AF_INIT_SLOW = 0x01,
  AF_INIT_FAST = 0x02,
  AF_INIT_FORCE = 0x03,
  AF_INIT_TYPE_MASK = 0x03,
  AF_INIT_EXACT = 0x04,  // resample: exact ratio wanted
};

struct AfConfig {
  int force;
  char** list;  // null-terminated filter specifications, or null
};

struct FilterChain {
  AudioFilter* first;
  AudioFilter* last;
  AudioData input;   // what the decoder delivers
  AudioData output;  // what the sound device wants
  AfConfig config;
};

// Control commands.
enum {
  AF_CONTROL_REINIT = 0x10000100,
  AF_CONTROL_CONFIG = 0x20000100,
  AF_CONTROL_PRE_DESTROY = 0x20000200,
  AF_CONTROL_COMMAND_LINE = 0x20000300,
  AF_CONTROL_RESAMPLE_RATE = 0x40000100,
  AF_CONTROL_FORMAT_BPS = 0x40000400,
  AF_CONTROL_FORMAT_FMT = 0x40000500,
  AF_CONTROL_CHANNELS = 0x40000600,
  AF_CONTROL_CHANNELS_ROUTING = 0x40000800,
  AF_CONTROL_CHANNELS_NR = 0x40000900,
  AF_CONTROL_CHANNELS_ROUTER = 0x40000A00,
  AF_CONTROL_SET = 0x00000000,
  AF_CONTROL_GET = 0x00000001,
};

// Answers of control and the chain functions.
enum {
  AF_DETACH = 2,
  AF_OK = 1,
  AF_TRUE = 1,
  AF_FALSE = 0,
  AF_UNKNOWN = -1,
  AF_ERROR = -2,
  AF_FATAL = -3,
};

// Copied into every chain (force 0, list null in this player).
extern AfConfig af_cfg;
// Insertion mode used when force is 0; null means slow.
extern int* af_cpu_speed;

// Known filters, null-terminated, in table order.
extern const AfInfo* const filter_list[];

const AfInfo* af_find(const char* name);
AudioFilter* af_get(FilterChain* s, const char* name);
// setting: name, or "name=params"; the '=' is replaced by a terminator.
AudioFilter* af_create(FilterChain* s, char* setting);
AudioFilter* af_prepend(FilterChain* s, AudioFilter* af, char* setting);
AudioFilter* af_append(FilterChain* s, AudioFilter* af, char* setting);
void af_remove(FilterChain* s, AudioFilter* af);
int af_reinit(FilterChain* s, AudioFilter* af);
// 0 on success, -1 on failure.
int af_init(FilterChain* s, int match_output);
void af_uninit(FilterChain* s);
AudioData* af_play(FilterChain* s, AudioData* data);

int af_calc_insize_constrained(FilterChain* s, int len, int max_outsize, int max_insize);
int af_outputlen(FilterChain* s, int len);
int af_inputlen(FilterChain* s, int len);
double af_calc_delay(FilterChain* s);

int af_lencalc(AfFrac ratio, AudioData* data);
int af_resize_local_buffer(AudioFilter* af, AudioData* data);

// Output sample-format code (AF_FORMAT_*) to format word, -1 when unknown.
int af_format_decode(int code);
// Format word and size of data to an output code.
int af_format_encode(AudioData* data);
char* fmt2str(int format, char* str, int size);

int af_from_dB(int n, float* in, float* out, float k, float mi, float ma);
int af_to_dB(int n, float* in, float* out, float k);
int af_from_ms(int n, float* in, int* out, int rate, float mi, float ma);
int af_to_ms(int n, int* in, float* out, int rate);
int af_test_output(AudioFilter* af, AudioData* out);

void af_help();

// Argument of AF_CONTROL_CHANNELS_ROUTING: one routing pair and its index.
struct AfChannelsRoute {
  int index;  // 0 to 5
  int from;   // source channel
  int to;     // destination channel
};

// Makes sure af's own buffer holds the output of data; the filter keeps the
// allocated size in *capacity, since data->len of its output is the length
// of the last block. false after logging when memory runs out.
bool af_reserve_local_buffer(AudioFilter* af, int* capacity, AudioData* data);

// A filter that delivers into a buffer of its own. af_open_local sets its
// operations, a record for what it delivers and `setup_size` zeroed bytes
// of setup; AF_ERROR, with nothing left allocated, when memory runs out.
// af_uninit_local, which it sets as the filter's uninit, frees them and
// the buffer.
int af_open_local(AudioFilter* af, int (*control)(AudioFilter*, int, void*),
                  AudioData* (*play)(AudioFilter*, AudioData*), size_t setup_size);
void af_uninit_local(AudioFilter* af);

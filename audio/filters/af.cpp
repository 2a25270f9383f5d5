// The filter chain: creation and removal of filters, the negotiation that
// makes every filter's input match its predecessor's output and the last
// output match the sound device, running blocks through, and the length
// arithmetic of the decoder framework.
#include "audio/filters/af.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/ql_msg.h"

// Each of these records is defined in its own filter's file; the table below only holds their
// addresses.
extern const AfInfo af_info_dummy, af_info_delay, af_info_channels, af_info_format, af_info_resample,
    af_info_volume, af_info_equalizer, af_info_gate, af_info_comp, af_info_pan, af_info_surround,
    af_info_sub, af_info_export, af_info_volnorm, af_info_extrastereo, af_info_sweep, af_info_hrtf;

// af_find and af_help walk this table from the start to the null entry, so a filter not listed
// here cannot be created by name, and af_help prints filters in this order.
const AfInfo* const filter_list[] = {
    &af_info_dummy,    &af_info_delay,    &af_info_channels, &af_info_format,      &af_info_resample,
    &af_info_volume,   &af_info_equalizer, &af_info_gate,    &af_info_comp,        &af_info_pan,
    &af_info_surround, &af_info_sub,      &af_info_export,   &af_info_volnorm,     &af_info_extrastereo,
    &af_info_sweep,    &af_info_hrtf,     nullptr,
};

AfConfig af_cfg = {0, nullptr};
int* af_cpu_speed = nullptr;

// After af_init has run, an automatic mode has already been replaced by slow or by the value
// behind af_cpu_speed, so af_reinit sees the resolved mode.
static int mode_of(FilterChain* s) { return s->config.force & AF_INIT_TYPE_MASK; }

// A null filter gives false, so callers may pass s->first or s->last of an empty chain.
static bool is_named(AudioFilter* af, const char* name) { return af && strcmp(af->info->name, name) == 0; }

const AfInfo* af_find(const char* name) {
  for (const AfInfo* const* f = filter_list; *f; ++f)
    if (strcmp((*f)->name, name) == 0) return *f;
  ql_msg(MSGT_AFILTER, MSGL_ERR, "Couldn't find audio filter '%s'\n", name);
  return nullptr;
}

// Returns the first filter of that name, counting from the front; af_create uses it to refuse a
// second non-reentrant instance, and af_init uses it to reuse an existing resampler.
AudioFilter* af_get(FilterChain* s, const char* name) {
  for (AudioFilter* af = s->first; af; af = af->next)
    if (is_named(af, name)) return af;
  return nullptr;
}

// Does not unlink the filter; af_remove unlinks before calling it, while af_create calls it for a
// filter that was never linked.
static void af_destroy(AudioFilter* af) {
  if (af->uninit) af->uninit(af);
  free(af);
}

// calloc leaves next and prev null, so the new filter is unlinked until af_prepend or af_append
// links it. The setting must be writable, because it is cut in place at '=', so "channels=2"
// becomes the name "channels" and the parameters "2".
AudioFilter* af_create(FilterChain* s, char* setting) {
  AudioFilter* af = static_cast<AudioFilter*>(calloc(1, sizeof(AudioFilter)));
  if (!af) {
    ql_msg(MSGT_AFILTER, MSGL_ERR, "[libaf] Could not allocate memory\n");
    return nullptr;
  }
  char* params = strchr(setting, '=');
  if (params) *params++ = '\0';
  af->info = af_find(setting);
  if (!af->info) {
    free(af);
    return nullptr;
  }
  if ((af->info->flags & AF_FLAGS_NOT_REENTRANT) && af_get(s, af->info->name)) {
    ql_msg(MSGT_AFILTER, MSGL_ERR,
           "[libaf] There can only be one instance of the filter '%s' in each stream\n", af->info->name);
    free(af);
    return nullptr;
  }
  ql_msg(MSGT_AFILTER, MSGL_V, "[libaf] Adding filter %s \n", af->info->name);
  bool ok = af->info->open(af) == AF_OK;
  // Only AF_ERROR and AF_FATAL reject the filter: a filter answering AF_UNKNOWN to the
  // configuration or to its parameters is still created.
  if (ok) ok = af->control(af, AF_CONTROL_CONFIG, &s->config) >= AF_UNKNOWN;
  if (ok && params) ok = af->control(af, AF_CONTROL_COMMAND_LINE, params) >= AF_UNKNOWN;
  if (!ok) {
    ql_msg(MSGT_AFILTER, MSGL_ERR, "[libaf] Couldn't create or open audio filter '%s'\n", af->info->name);
    af_destroy(af);
    return nullptr;
  }
  return af;
}

// Inserts before af. Callers pass a null af only when the chain is empty, and the new filter then
// becomes both first and last.
AudioFilter* af_prepend(FilterChain* s, AudioFilter* af, char* setting) {
  AudioFilter* n = af_create(s, setting);
  if (!n) return nullptr;
  if (!af) {
    s->first = s->last = n;
    return n;
  }
  n->next = af;
  n->prev = af->prev;
  if (af->prev)
    af->prev->next = n;
  else
    s->first = n;
  af->prev = n;
  return n;
}

// Inserts after af; when af was last, the new filter becomes s->last.
AudioFilter* af_append(FilterChain* s, AudioFilter* af, char* setting) {
  AudioFilter* n = af_create(s, setting);
  if (!n) return nullptr;
  if (!af) {
    s->first = s->last = n;
    return n;
  }
  n->prev = af;
  n->next = af->next;
  if (af->next)
    af->next->prev = n;
  else
    s->last = n;
  af->next = n;
  return n;
}

// Named variants, so that literal names need no writable copy at the call.
static AudioFilter* prepend_named(FilterChain* s, AudioFilter* af, const char* name) {
  char setting[32];
  snprintf(setting, sizeof setting, "%s", name);
  return af_prepend(s, af, setting);
}

static AudioFilter* append_named(FilterChain* s, AudioFilter* af, const char* name) {
  char setting[32];
  snprintf(setting, sizeof setting, "%s", name);
  return af_append(s, af, setting);
}

void af_remove(FilterChain* s, AudioFilter* af) {
  if (!af) return;
  ql_msg(MSGT_AFILTER, MSGL_V, "[libaf] Removing filter %s \n", af->info->name);
  // The filter is told before it is unlinked, and its answer is ignored. Removal always goes
  // ahead.
  af->control(af, AF_CONTROL_PRE_DESTROY, nullptr);
  if (af->prev)
    af->prev->next = af->next;
  else
    s->first = af->next;
  if (af->next)
    af->next->prev = af->prev;
  else
    s->last = af->prev;
  af_destroy(af);
}

// What reaches af: its predecessor's output, or the chain's input.
static AudioData offered_to(FilterChain* s, AudioFilter* af) {
  AudioData in = af->prev ? *af->prev->data : s->input;
  in.audio = nullptr;
  in.len = 0;
  return in;
}

// Walks from af to the end, so each filter is negotiated against what actually precedes it.
// AF_FALSE means the filter rewrote `in` to what it needs, as the channels filter does when it
// wants 16-bit samples for a downmix. The loop then prepends a channels and/or format converter
// set to those values and asks the same filter again without advancing.
int af_reinit(FilterChain* s, AudioFilter* af) {
  if (!af) return AF_ERROR;
  while (af) {
    AudioData in = offered_to(s, af);
    int rv = af->control(af, AF_CONTROL_REINIT, &in);
    if (rv == AF_OK) {
      af = af->next;
    } else if (rv == AF_FALSE) {
      // In force mode nothing is inserted: the filter is left to cope with an input it refused.
      if (mode_of(s) == AF_INIT_FORCE) {
        af = af->next;
      } else {
        AudioFilter* inserted = nullptr;
        const AudioData* pre = af->prev ? af->prev->data : &s->input;
        if (in.channels != pre->channels) {
          inserted = prepend_named(s, af, "channels");
          if (!inserted) return AF_ERROR;
          if ((rv = inserted->control(inserted, AF_CONTROL_CHANNELS, &in.channels)) != AF_OK) return rv;
          in = offered_to(s, inserted);
          if ((rv = inserted->control(inserted, AF_CONTROL_REINIT, &in)) != AF_OK) return rv;
        }
        pre = af->prev ? af->prev->data : &s->input;
        if (in.format != pre->format || in.bytes_per_sample != pre->bytes_per_sample) {
          inserted = prepend_named(s, af, "format");
          if (!inserted) return AF_ERROR;
          if ((rv = inserted->control(inserted, AF_CONTROL_FORMAT_BPS, &in.bytes_per_sample)) != AF_OK ||
              (rv = inserted->control(inserted, AF_CONTROL_FORMAT_FMT, &in.format)) != AF_OK)
            return rv;
          in = offered_to(s, inserted);
          if ((rv = inserted->control(inserted, AF_CONTROL_REINIT, &in)) != AF_OK) return rv;
        }
        // The filter refused, yet neither channels nor format differs, so nothing could be
        // inserted. Going on would ask it again forever.
        if (!inserted) {
          ql_msg(MSGT_AFILTER, MSGL_ERR,
                 "[libaf] Unable to correct audio format. This error should never uccur, please send bugreport.\n");
          return AF_ERROR;
        }
        // af itself is asked again, now behind the inserted filters.
      }
    } else if (rv == AF_DETACH) {
      if (mode_of(s) == AF_INIT_FORCE) {
        af = af->next;
      } else {
        AudioFilter* prev = af->prev;
        af_remove(s, af);
        // The filter behind the removed one now sees another input and is
        // negotiated again, even when it has become the first.
        af = prev ? prev->next : s->first;
      }
    } else {
      ql_msg(MSGT_AFILTER, MSGL_ERR,
             "[libaf] Reinitialization did not work, audio filter '%s' returned error code %i\n",
             af->info->name, rv);
      return AF_ERROR;
    }
    // Detaching can empty the chain. A dummy keeps s->first and s->last non-null, and it is then
    // negotiated itself.
    if (!s->first) {
      af = prepend_named(s, nullptr, "dummy");
      if (!af) return AF_UNKNOWN;
    }
  }
  return AF_OK;
}

// Each removal sends PRE_DESTROY, front to back, until the chain is empty.
void af_uninit(FilterChain* s) {
  while (s->first) af_remove(s, s->first);
}

static bool same_format(const AudioData* a, const AudioData* b) {
  return a->format == b->format && a->bytes_per_sample == b->bytes_per_sample;
}

int af_init(FilterChain* s, int match_output) {
  if (!s) return -1;
  s->input.audio = s->output.audio = nullptr;
  s->input.len = s->output.len = 0;
  // For example, a force of 0 with a null af_cpu_speed becomes 1, slow.
  if (mode_of(s) == AF_INIT_AUTO) s->config.force |= af_cpu_speed ? *af_cpu_speed : AF_INIT_SLOW;

  if (!s->first) {
    if (!s->config.list) {
      if (!append_named(s, nullptr, "dummy")) return -1;
    } else {
      // Each specification is appended after the current last filter, so list order is chain
      // order. Any failure returns -1 with the filters created so far left in the chain.
      for (char** setting = s->config.list; *setting; ++setting)
        if (!af_append(s, s->last, *setting)) return -1;
    }
  }
  if (af_reinit(s, s->first) != AF_OK) return -1;

  // Without matching, the chain's natural result becomes the wanted output; the data pointer and
  // length are cleared so only the description is kept.
  if (!match_output) {
    s->output = *s->last->data;
    s->output.audio = nullptr;
    s->output.len = 0;
    return 0;
  }
  const int mode = mode_of(s);
  if (mode == AF_INIT_FORCE) return 0;

  // Mismatches are handled in a fixed order: rate, then channels, then format. A trailing format
  // filter is kept last, and each insertion renegotiates from the inserted filter onward.
  if (s->last->data->rate != s->output.rate) {
    AudioFilter* af = af_get(s, "resample");
    if (!af) {
      // Slow mode puts the resampler at the front (after a leading format filter); fast mode puts
      // it at the end (before a trailing one).
      if (mode == AF_INIT_SLOW)
        af = is_named(s->first, "format") ? append_named(s, s->first, "resample")
                                          : prepend_named(s, s->first, "resample");
      else
        af = is_named(s->last, "format") ? prepend_named(s, s->last, "resample")
                                         : append_named(s, s->last, "resample");
      if (!af) return -1;
    }
    if (af->control(af, AF_CONTROL_RESAMPLE_RATE, &s->output.rate) != AF_OK) return -1;
    if (mode == AF_INIT_FAST) {
      char args[32];
      // For example, 48000 gives "48000:0:0"; the answer is not checked.
      snprintf(args, sizeof args, "%d:0:0", s->output.rate);
      af->control(af, AF_CONTROL_COMMAND_LINE, args);
    }
    if (af_reinit(s, af) != AF_OK) return -1;
  }

  if (s->last->data->channels != s->output.channels) {
    AudioFilter* af = is_named(s->last, "format") ? prepend_named(s, s->last, "channels")
                                                  : append_named(s, s->last, "channels");
    if (!af) return -1;
    if (af->control(af, AF_CONTROL_CHANNELS, &s->output.channels) != AF_OK) return -1;
    if (af_reinit(s, af) != AF_OK) return -1;
  }

  if (!same_format(s->last->data, &s->output)) {
    AudioFilter* af = is_named(s->last, "format") ? s->last : append_named(s, s->last, "format");
    if (!af) return -1;
    if (af->control(af, AF_CONTROL_FORMAT_BPS, &s->output.bytes_per_sample) != AF_OK ||
        af->control(af, AF_CONTROL_FORMAT_FMT, &s->output.format) != AF_OK)
      return -1;
    if (af_reinit(s, af) != AF_OK) return -1;
  }

  // A final pass over the whole chain; only an exact match of rate, channels, sample size and
  // format counts as success, otherwise the chain is torn down.
  if (af_reinit(s, s->first) != AF_OK) return -1;
  const AudioData* last = s->last->data;
  if (same_format(last, &s->output) && last->channels == s->output.channels && last->rate == s->output.rate)
    return 0;
  ql_msg(MSGT_AFILTER, MSGL_ERR,
         "[libaf] Unable to setup filter system can not meet sound-card demands, please send bugreport. \n");
  af_uninit(s);
  return -1;
}

AudioData* af_play(FilterChain* s, AudioData* data) {
  // Each filter receives its predecessor's output. A null result from any filter stops the walk
  // and is returned, and an empty chain returns data unchanged.
  for (AudioFilter* af = s->first; af && data; af = af->next) data = af->play(af, data);
  return data;
}

// Frame size of the chain's input and the product of all length ratios.
struct ChainRatio {
  long long f, n, d;
};

static ChainRatio chain_ratio(FilterChain* s) {
  ChainRatio r = {(long long)s->input.channels * s->input.bytes_per_sample, 1, 1};
  for (AudioFilter* af = s->first; af; af = af->next) {
    r.n *= af->length_ratio.n;
    r.d *= af->length_ratio.d;
  }
  return r;
}

// Bytes of one output frame: the last filter's, or the wanted output's.
static long long output_frame(FilterChain* s) {
  // Falls back to the wanted output when the chain is empty or its last filter has no record.
  const AudioData* o = s->last && s->last->data ? s->last->data : &s->output;
  return (long long)o->channels * o->bytes_per_sample;
}

// The audio thread often asks for a few bytes with no room beyond them, so
// the answer must be exact, not an estimate with a frame of slack: an
// estimate finds no input at all for such a request, and "nothing" ends the
// movie. q input frames make q * F * N / (D * Fo) output frames, exactly so
// through the format and channels filters; a resampler steps over a block
// with its position carried from the last one and may give one frame more
// (rounded up) or one less than that.
int af_calc_insize_constrained(FilterChain* s, int len, int max_outsize, int max_insize) {
  const ChainRatio r = chain_ratio(s);
  const long long F = r.f, N = r.n, D = r.d, Fo = output_frame(s);
  if (N <= 0 || D <= 0 || F <= 0 || Fo <= 0) return -1;
  const bool stepped = af_get(s, "resample") != nullptr;
  const long long per = F * N, den = D * Fo;  // output frames per input frame: per / den
  // The most input frames whose output surely fits max_outsize.
  const long long room = max_outsize > 0 ? max_outsize / Fo : 0;
  const long long most = std::min<long long>(max_insize > 0 ? max_insize / F : 0, room * den / per);
  // The fewest whose output surely reaches len.
  const long long want = (len > 0 ? (len + Fo - 1) / Fo : 0) + (stepped ? 1 : 0);
  const long long fewest = std::max<long long>(1, (want * den + per - 1) / per);
  const long long q = std::min(fewest, most);
  return q >= 1 ? int(q * F) : -1;
}

int af_outputlen(FilterChain* s, int len) {
  const ChainRatio r = chain_ratio(s);
  if (r.d == 0 || r.f <= 0) return -1;
  // The length is cut to whole input frames and scaled, with one frame added before dividing. For
  // example, F 4, ratio 1/2 and len 400 give 100 frames, (100 + 1) / 2 = 50, so 200 bytes.
  return int(r.f * ((r.n * (len / r.f) + 1) / r.d));
}

int af_inputlen(FilterChain* s, int len) {
  const ChainRatio r = chain_ratio(s);
  if (r.n == 0 || r.f <= 0) return -1;
  // The inverse, with one frame taken off. For example, F 4, ratio 1/2 and len 400 give (2 * 100 -
  // 1) / 1 = 199 frames, so 796 bytes.
  return int(r.f * ((r.d * (len / r.f) - 1) / r.n));
}

double af_calc_delay(FilterChain* s) {
  double delay = 0.0;
  // The sum, in seconds, of the delays each filter reports.
  for (AudioFilter* af = s->first; af; af = af->next) delay += af->delay;
  return delay;
}

int af_lencalc(AfFrac ratio, AudioData* data) {
  const long long f = (long long)data->channels * data->bytes_per_sample;
  if (f <= 0 || ratio.d == 0) return 0;
  // Whole frames of data->len scaled by the ratio, plus one spare frame. For example, stereo
  // 16-bit with 1000 bytes and ratio 3/2 gives 250 frames, 375 frames, then 1500 + 4 = 1504.
  return int(f * (((long long)ratio.n * (data->len / f)) / ratio.d) + f);
}

// The old contents are discarded, not copied. A length of 0 still allocates one byte, so audio is
// non-null on success; on failure len is 0 and audio null.
int af_resize_local_buffer(AudioFilter* af, AudioData* data) {
  const int len = af_lencalc(af->length_ratio, data);
  ql_msg(MSGT_AFILTER, MSGL_V, "[libaf] Reallocating memory in module %s, old len = %i, new len = %i\n",
         af->info->name, af->data->len, len);
  free(af->data->audio);
  af->data->audio = malloc(len > 0 ? len : 1);
  if (!af->data->audio) {
    af->data->len = 0;
    ql_msg(MSGT_AFILTER, MSGL_FATAL, "[libaf] Could not allocate memory \n");
    return AF_ERROR;
  }
  af->data->len = len;
  return AF_OK;
}

void af_help() {
  ql_msg(MSGT_AFILTER, MSGL_INFO, "Available audio filters:\n");
  for (const AfInfo* const* f = filter_list; *f; ++f) {
    // The comment is shown in parentheses only when it is present and non-empty.
    if ((*f)->comment && (*f)->comment[0])
      ql_msg(MSGT_AFILTER, MSGL_INFO, "\t%-10s: %s (%s)\n", (*f)->name, (*f)->info, (*f)->comment);
    else
      ql_msg(MSGT_AFILTER, MSGL_INFO, "\t%-10s: %s\n", (*f)->name, (*f)->info);
  }
}

bool af_reserve_local_buffer(AudioFilter* af, int* capacity, AudioData* data) {
  const int need = af_lencalc(af->length_ratio, data);
  // Grows only when there is no buffer or the capacity is below what this block needs, so a larger
  // earlier block's buffer is reused.
  if (af->data->audio && *capacity >= need) return true;
  // Puts the capacity in len only so that the resize message logs it as the old length.
  af->data->len = *capacity;
  if (af_resize_local_buffer(af, data) != AF_OK) {
    *capacity = 0;
    return false;
  }
  *capacity = af->data->len;
  return true;
}

// Pointers are nulled, so a second call finds nothing left to free.
void af_uninit_local(AudioFilter* af) {
  free(af->setup);
  af->setup = nullptr;
  if (af->data) free(af->data->audio);
  free(af->data);
  af->data = nullptr;
}

int af_open_local(AudioFilter* af, int (*control)(AudioFilter*, int, void*),
                  AudioData* (*play)(AudioFilter*, AudioData*), size_t setup_size) {
  af->control = control;
  af->uninit = af_uninit_local;
  af->play = play;
  // One-to-one until the filter's REINIT sets a ratio; the zeroed record leaves audio null, so the
  // first af_reserve_local_buffer allocates.
  af->length_ratio = {1, 1};
  af->data = static_cast<AudioData*>(calloc(1, sizeof(AudioData)));
  af->setup = calloc(1, setup_size);
  // On any allocation failure, whatever was allocated is freed here before returning.
  if (af->data && af->setup) return AF_OK;
  af_uninit_local(af);
  return AF_ERROR;
}

// The channels filter: routes input channels to output channels; channels
// that no route feeds stay silent.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "audio/filters/af.h"
#include "base/ql_msg.h"

enum { AF_NCH = 6 };

// The most channels the stereo downmix knows a layout for.
enum { DOWNMIX_MAX = 8 };

struct ChannelsSetup {
  int route[AF_NCH][2];  // source, destination
  int nr;                // pairs in use
  int router;            // the routing was given by the user
  int capacity;          // bytes allocated for data->audio
  // More channels than two brought to stereo without a user routing: their
  // count (0 for no mix), and each one's share of left and right, 1.0
  // being 32768.
  int downmix;
  int32_t gain[DOWNMIX_MAX][2];
};

// Sound of more than two channels for a stereo card, when nobody said how:
// the channels are taken in the order of WAVE files (front left, front
// right, centre, low frequency, back left, back right, ..., side left, side
// right), the layout by their count, since the chain knows no channel mask:
//   3: L R C           4: L R BL BR (quad)   5: L R C BL BR
//   6: L R C LFE BL BR 7: L R C LFE BC SL SR 8: L R C LFE BL BR SL SR
// A quad is taken for four rather than L R C BC: that is what four-channel
// WAVE and AVI sound means when it says nothing. The centre (and a back
// centre) goes into both sides at -3 dB, each surround into its side at
// -3 dB, the low-frequency channel nowhere, and every share is divided by
// the sum of one side's, so that the mix of full-scale channels stays full
// scale and never clips. Three channels are taken as L R C rather than
// L R LFE: a centre taken for bass would lose the voices.
namespace {

enum Speaker { FL, FR, FC, LFE, BL, BR, BC, SL, SR };

const Speaker* layout_of(int channels) {
  static const Speaker l3[] = {FL, FR, FC};
  static const Speaker l4[] = {FL, FR, BL, BR};
  static const Speaker l5[] = {FL, FR, FC, BL, BR};
  static const Speaker l6[] = {FL, FR, FC, LFE, BL, BR};
  static const Speaker l7[] = {FL, FR, FC, LFE, BC, SL, SR};
  static const Speaker l8[] = {FL, FR, FC, LFE, BL, BR, SL, SR};
  static const Speaker* const layouts[] = {l3, l4, l5, l6, l7, l8};
  return channels >= 3 && channels <= DOWNMIX_MAX ? layouts[channels - 3] : nullptr;
}

void set_up_downmix(ChannelsSetup* s, int channels) {
  const double c = 0.70710678118654752;  // -3 dB
  const Speaker* layout = layout_of(channels);
  double share[DOWNMIX_MAX][2] = {}, side_sum = 0;
  for (int i = 0; i < channels; i++) {
    switch (layout[i]) {
      case FL: share[i][0] = 1; break;
      case FR: share[i][1] = 1; break;
      case FC:
      case BC: share[i][0] = share[i][1] = c; break;
      case BL:
      case SL: share[i][0] = c; break;
      case BR:
      case SR: share[i][1] = c; break;
      case LFE: break;
    }
    side_sum += share[i][0];
  }
  // Rounded down, so that the shares of a side never add up to more than 1.
  for (int i = 0; i < channels; i++)
    for (int o = 0; o < 2; o++) s->gain[i][o] = int32_t(share[i][o] / side_sum * 32768.0);
}

bool is_s16(const AudioData* d) {
  return d->bytes_per_sample == 2 && d->format == (AF_WORD_NE | AF_WORD_SI | AF_WORD_I | AF_WORD_LINEAR);
}

void mix_to_stereo(const ChannelsSetup* s, const int16_t* in, int16_t* out, int frames, int nin) {
  for (int f = 0; f < frames; f++, in += nin, out += 2) {
    int64_t left = 0, right = 0;
    for (int i = 0; i < nin; i++) {
      left += int64_t(s->gain[i][0]) * in[i];
      right += int64_t(s->gain[i][1]) * in[i];
    }
    // A side's shares add up to at most 1: only rounding can reach past
    // full scale.
    out[0] = int16_t(std::clamp<int64_t>((left + 16384) >> 15, -32768, 32767));
    out[1] = int16_t(std::clamp<int64_t>((right + 16384) >> 15, -32768, 32767));
  }
}

}  // namespace

static int check_routes(ChannelsSetup* s, int nin, int nout) {
  if (s->nr < 1 || s->nr > AF_NCH) {
    ql_msg(MSGT_AFILTER, MSGL_ERR,
           "[channels] The number of routing pairs must be between 1 and %i. Current value is %i\n", AF_NCH, s->nr);
    return AF_ERROR;
  }
  for (int i = 0; i < s->nr; i++) {
    if (s->route[i][0] < 0 || s->route[i][0] >= nin || s->route[i][1] < 0 || s->route[i][1] >= nout) {
      ql_msg(MSGT_AFILTER, MSGL_ERR, "[channels] Invalid routing in pair nr. %i.\n", i);
      return AF_ERROR;
    }
  }
  return AF_OK;
}

template <typename T>
static void route_samples(const uint8_t* in, uint8_t* out, int frames, int nin, int nout, int from, int to) {
  const T* src = reinterpret_cast<const T*>(in) + from;
  T* dst = reinterpret_cast<T*>(out) + to;
  for (int i = 0; i < frames; i++) dst[i * nout] = src[i * nin];
}

struct Bytes3 {
  uint8_t b[3];
};

static int control(AudioFilter* af, int cmd, void* arg) {
  ChannelsSetup* s = static_cast<ChannelsSetup*>(af->setup);
  switch (cmd) {
    case AF_CONTROL_REINIT: {
      AudioData* in = static_cast<AudioData*>(arg);
      const int nout = af->data->channels;
      s->downmix = 0;
      if (!s->router) {
        if (in->channels == nout) return AF_DETACH;
        if (in->channels == 1) {
          s->nr = nout < 2 ? nout : 2;
          for (int i = 0; i < s->nr; i++) {
            s->route[i][0] = 0;
            s->route[i][1] = i;
          }
        } else {
          s->nr = in->channels < nout ? in->channels : nout;
          if (s->nr > AF_NCH) s->nr = AF_NCH;
          for (int i = 0; i < s->nr; i++) s->route[i][0] = s->route[i][1] = i;
        }
      }
      af->data->rate = in->rate;
      af->data->format = in->format;
      af->data->bytes_per_sample = in->bytes_per_sample;
      af->length_ratio = {nout, in->channels};
      const int routes = check_routes(s, in->channels, nout);
      if (routes != AF_OK || s->router || nout != 2 || !layout_of(in->channels)) return routes;
      // The mix is made of 16-bit samples: anything else is converted
      // before it. (A chain that may insert nothing keeps the front
      // channels, as the routes above say.)
      s->downmix = in->channels;
      set_up_downmix(s, in->channels);
      if (!is_s16(in)) {
        in->format = AF_WORD_NE | AF_WORD_SI | AF_WORD_I | AF_WORD_LINEAR;
        in->bytes_per_sample = 2;
        return AF_FALSE;
      }
      ql_msg(MSGT_AFILTER, MSGL_V, "[channels] Mixing %i channels down to stereo\n", in->channels);
      return AF_OK;
    }
    case AF_CONTROL_COMMAND_LINE: {
      const char* text = static_cast<const char*>(arg);
      int nch = 0, nr = 0, used = 0;
      if (sscanf(text, "%i:%i%n", &nch, &nr, &used) >= 2 && nr > 0) {
        if (nr > AF_NCH) {
          ql_msg(MSGT_AFILTER, MSGL_ERR,
                 "[channels] The number of routing pairs must be between 1 and %i. Current value is %i\n", AF_NCH, nr);
          return AF_ERROR;
        }
        const char* p = text + used;
        for (int i = 0; i < nr; i++) {
          int from = 0, to = 0, n = 0;
          if (sscanf(p, ":%i:%i%n", &from, &to, &n) < 2) {
            ql_msg(MSGT_AFILTER, MSGL_ERR, "[channels] Invalid routing in pair nr. %i.\n", i);
            return AF_ERROR;
          }
          p += n;
          s->route[i][0] = from;
          s->route[i][1] = to;
          ql_msg(MSGT_AFILTER, MSGL_V, "[channels] Routing from channel %i to channel %i\n", from, to);
        }
        s->nr = nr;
        s->router = 1;
      } else if (sscanf(text, "%i", &nch) < 1) {
        return AF_ERROR;
      }
      return af->control(af, AF_CONTROL_CHANNELS | AF_CONTROL_SET, &nch);
    }
    case AF_CONTROL_CHANNELS | AF_CONTROL_SET: {
      int nch = *static_cast<int*>(arg);
      if (nch < 1 || nch > AF_NCH) {
        ql_msg(MSGT_AFILTER, MSGL_ERR,
               "[channels] The number of output channels must be between 1 and %i. Current value is %i\n", AF_NCH, nch);
        return AF_ERROR;
      }
      af->data->channels = nch;
      if (!s->router) ql_msg(MSGT_AFILTER, MSGL_V, "[channels] Changing number of channels to %i\n", nch);
      return AF_OK;
    }
    case AF_CONTROL_CHANNELS | AF_CONTROL_GET:
      *static_cast<int*>(arg) = af->data->channels;
      return AF_OK;
    case AF_CONTROL_CHANNELS_ROUTING | AF_CONTROL_SET:
    case AF_CONTROL_CHANNELS_ROUTING | AF_CONTROL_GET: {
      AfChannelsRoute* r = static_cast<AfChannelsRoute*>(arg);
      if (r->index < 0 || r->index >= AF_NCH) return AF_ERROR;
      if (cmd & AF_CONTROL_GET) {
        r->from = s->route[r->index][0];
        r->to = s->route[r->index][1];
      } else {
        s->route[r->index][0] = r->from;
        s->route[r->index][1] = r->to;
      }
      return AF_OK;
    }
    case AF_CONTROL_CHANNELS_NR | AF_CONTROL_SET: {
      int nr = *static_cast<int*>(arg);
      if (nr < 1 || nr > AF_NCH) {
        ql_msg(MSGT_AFILTER, MSGL_ERR,
               "[channels] The number of routing pairs must be between 1 and %i. Current value is %i\n", AF_NCH, nr);
        return AF_ERROR;
      }
      s->nr = nr;
      return AF_OK;
    }
    case AF_CONTROL_CHANNELS_NR | AF_CONTROL_GET:
      *static_cast<int*>(arg) = s->nr;
      return AF_OK;
    case AF_CONTROL_CHANNELS_ROUTER | AF_CONTROL_SET:
      s->router = *static_cast<int*>(arg);
      return AF_OK;
    case AF_CONTROL_CHANNELS_ROUTER | AF_CONTROL_GET:
      *static_cast<int*>(arg) = s->router;
      return AF_OK;
  }
  return AF_UNKNOWN;
}

static AudioData* play(AudioFilter* af, AudioData* data) {
  ChannelsSetup* s = static_cast<ChannelsSetup*>(af->setup);
  AudioData* o = af->data;
  const int nin = data->channels, nout = o->channels, bps = data->bytes_per_sample;
  if (!af_reserve_local_buffer(af, &s->capacity, data)) return nullptr;
  const int frames = nin > 0 && bps > 0 ? data->len / (nin * bps) : 0;
  const int outlen = frames * nout * bps;
  memset(o->audio, 0, outlen);
  o->len = outlen;
  if (s->downmix == nin && nout == 2 && is_s16(data)) {
    mix_to_stereo(s, static_cast<const int16_t*>(data->audio), static_cast<int16_t*>(o->audio), frames, nin);
    return o;
  }
  if (check_routes(s, nin, nout) != AF_OK) return o;

  const uint8_t* in = static_cast<const uint8_t*>(data->audio);
  uint8_t* out = static_cast<uint8_t*>(o->audio);
  for (int i = 0; i < s->nr; i++) {
    const int from = s->route[i][0], to = s->route[i][1];
    switch (bps) {
      case 1: route_samples<uint8_t>(in, out, frames, nin, nout, from, to); break;
      case 2: route_samples<uint16_t>(in, out, frames, nin, nout, from, to); break;
      case 3: route_samples<Bytes3>(in, out, frames, nin, nout, from, to); break;
      case 4: route_samples<uint32_t>(in, out, frames, nin, nout, from, to); break;
      case 8: route_samples<uint64_t>(in, out, frames, nin, nout, from, to); break;
      default:
        ql_msg(MSGT_AFILTER, MSGL_ERR,
               "[channels] Unsupported number of bytes/sample: %i please report this error on the Quellix mailing "
               "list. \n",
               bps);
    }
  }
  return o;
}

static int open(AudioFilter* af) {
  return af_open_local(af, control, play, sizeof(ChannelsSetup));
}

extern const AfInfo af_info_channels = {"Insert or remove channels", "channels", "Mira Holt", "",
                                        AF_FLAGS_REENTRANT, open};

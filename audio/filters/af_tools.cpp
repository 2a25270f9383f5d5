// Small conversions the filters share: decibels, milliseconds, and the
// check of an offered output description.
#include <math.h>

#include "audio/filters/af.h"

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Values at or below -200 dB give 0, the inverse of af_to_dB's mapping of 0; other values are
// clamped to mi..ma before 10^(v/k). Example: k 20 and 6 dB give about 2.0.
int af_from_dB(int n, float* in, float* out, float k, float mi, float ma) {
  if (!in || !out) return AF_ERROR;
  for (int i = 0; i < n; i++)
    out[i] = in[i] <= -200.0f ? 0.0f : powf(10.0f, clampf(in[i], mi, ma) / k);
  return AF_OK;
}

int af_to_dB(int n, float* in, float* out, float k) {
  if (!in || !out) return AF_ERROR;
  for (int i = 0; i < n; i++) out[i] = in[i] == 0.0f ? -200.0f : k * log10f(in[i]);
  return AF_OK;
}

// Converts to a sample count and truncates: 10 ms at 44100 Hz gives 441.
int af_from_ms(int n, float* in, int* out, int rate, float mi, float ma) {
  if (!in || !out) return AF_ERROR;
  for (int i = 0; i < n; i++) out[i] = int(float(rate) * clampf(in[i], mi, ma) * 0.001f);
  return AF_OK;
}

int af_to_ms(int n, int* in, float* out, int rate) {
  if (!in || !out || rate == 0) return AF_ERROR;
  for (int i = 0; i < n; i++) out[i] = float(in[i]) * 1000.0f / float(rate);
  return AF_OK;
}

// On a mismatch, out is overwritten with the filter's own description, and AF_FALSE reports that
// it changed.
int af_test_output(AudioFilter* af, AudioData* out) {
  const AudioData* d = af->data;
  if (d->format == out->format && d->bytes_per_sample == out->bytes_per_sample && d->rate == out->rate &&
      d->channels == out->channels)
    return AF_OK;
  *out = *d;
  return AF_FALSE;
}

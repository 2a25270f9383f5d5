// Helpers of the filter tests: chains described in a line, blocks of
// typed samples.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/filters/af.h"

// "format,resample,dummy": the filters of a chain in order.
inline std::string chain_names(const FilterChain* s) {
  std::string names;
  for (AudioFilter* af = s->first; af; af = af->next) {
    if (!names.empty()) names += ",";
    names += af->info->name;
  }
  return names;
}

inline AudioData describe(int rate, int channels, int word, int bps) {
  return AudioData{nullptr, 0, rate, channels, word, bps};
}

// A chain record as the decoder framework fills it.
struct Chain {
  FilterChain s{};
  Chain(AudioData in, AudioData out, int force = 0, char** list = nullptr) {
    s.input = in;
    s.output = out;
    s.config.force = force;
    s.config.list = list;
  }
  ~Chain() { af_uninit(&s); }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
};

// Raw bytes of little-endian samples of the given size.
inline std::vector<uint8_t> le_bytes(const std::vector<int64_t>& samples, int bps) {
  std::vector<uint8_t> out;
  for (int64_t v : samples)
    for (int i = 0; i < bps; i++) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
  return out;
}

inline std::vector<int16_t> as_s16(const AudioData* d) {
  std::vector<int16_t> v(d->len / 2);
  memcpy(v.data(), d->audio, v.size() * 2);
  return v;
}

// Runs one block through a single filter made by hand.
struct OneFilter {
  FilterChain s{};
  AudioFilter* af;
  explicit OneFilter(const char* setting) {
    char buf[64];
    strncpy(buf, setting, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    af = af_append(&s, nullptr, buf);
  }
  ~OneFilter() { af_uninit(&s); }
  OneFilter(const OneFilter&) = delete;
  OneFilter& operator=(const OneFilter&) = delete;
};

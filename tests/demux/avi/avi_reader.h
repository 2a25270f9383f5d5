// Shared by the AVI tests: opening a file through the stream layer and the
// demuxer core, and collecting the packets of each stream.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Demuxer;
struct DemuxStream;
struct Stream;

struct Pkt {
  int size;
  bool key;
  float pts;
  uint32_t sum;  // of the payload
};

// A scratch folder, removed with everything in it when it goes.
struct TempDir {
  std::string path;
  explicit TempDir(const char* tag);
  ~TempDir();
};

struct Opened {
  Stream* stream = nullptr;
  Demuxer* demuxer = nullptr;
  ~Opened();
};

// Opens `path` (audio and video: the first stream of each); false when the
// demuxer refused it.
bool open_avi(const std::string& path, Opened* o);

// Takes up to `max` packets of `ds`; stops at the end.
std::vector<Pkt> take_packets(DemuxStream* ds, size_t max = 1000000);

uint32_t payload_sum(const unsigned char* p, int len);

// ffprobe's packets of one stream ("video" or "audio"): size, key flag and
// dts time (video) or pts time (audio).
std::vector<Pkt> probe_packets(const std::string& path, const char* kind);

// Shared by the tests of the Ogg, TS, YUV4MPEG2 and forced readers:
// opening a file through the stream layer and the probe, taking a queue's
// packets, ffprobe's view of the same file, and damaged copies.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct Demuxer;
struct DemuxStream;
struct Stream;

struct Packet {
  int size;
  bool key;
  float pts;
  uint32_t sum;  // of the payload
  int32_t pos;
};

// A packet as ffprobe lists it; times NAN and pos -1 where it says N/A.
struct ProbePacket {
  double pts, dts;
  int size;
  bool key;
  long long pos;
};

struct OpenedFile {
  Stream* stream = nullptr;
  Demuxer* demuxer = nullptr;
  OpenedFile() = default;
  OpenedFile(const OpenedFile&) = delete;
  ~OpenedFile();
  void close();
};

// Opens `path` (or a name the stream layer knows, "mf://...") through
// open_stream and demux_open with the type forced when not 0; false when
// refused.
bool open_file(const std::string& path, OpenedFile* o, int type = 0, int audio_id = -1, int video_id = -1);

// Up to `max` packets of `ds`, to its end.
std::vector<Packet> take_all(DemuxStream* ds, size_t max = 1000000);
uint32_t checksum(const unsigned char* p, int len);

// ffprobe's packets of one stream ("v:0", "a:0"); `extra` goes before the
// file (e.g. "-read_intervals 5%+#3").
std::vector<ProbePacket> ffprobe_packets(const std::string& path, const std::string& stream,
                                         const std::string& extra = "");
// ffprobe's "key=value" lines of one stream's description.
std::map<std::string, std::string> ffprobe_stream(const std::string& path, const std::string& stream);

// A copy of `path` in `dir` named `name`, cut to `size` bytes, or with
// `count` bytes after `from` overwritten by a pseudo-random pattern of
// `seed`; returns the copy's path.
std::string truncated_copy(const std::string& path, const std::string& dir, const std::string& name, long size);
std::string damaged_copy(const std::string& path, const std::string& dir, const std::string& name, long from,
                         long count, unsigned seed);
void write_file(const std::string& path, const std::string& bytes);

// Reads a demuxer as playback would, both queues to their end (bounded),
// with a seek in between; the counts of packets read.
struct Drained {
  int video = 0, audio = 0;
};
Drained drain(Demuxer* d);

// Copies of `path` in `dir`, cut at each of `cuts` and overwritten at
// `seeds` places (seed s: `span` + s * `step` bytes from s / (seeds + 2) of
// the file), each opened and drained when the probe takes it; a crash or a
// hang is the failure. Returns what was drained of the copy cut at the last
// of `cuts`.
Drained drain_damaged_copies(const std::string& path, const std::string& dir, const std::vector<long>& cuts,
                             unsigned seeds, long span, long step);

// A scratch folder, removed with what is in it.
struct ScratchDir {
  std::string path;
  explicit ScratchDir(const char* tag);
  ~ScratchDir();
};

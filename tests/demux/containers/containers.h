// Shared by the tests of the container readers: opening a file through the
// stream layer and the probe, taking every packet of a queue, and ffprobe's
// packets of the same file as the reference.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Demuxer;
struct DemuxStream;
struct Stream;

struct Pkt {
  int size;
  float pts;  // seconds; -1 when ffprobe has none
  bool key;
  uint32_t crc;  // CRC-32 of the payload
};

// A file opened through open_stream and demux_open, with what the open
// printed (every message level).
struct Opened {
  Stream* stream = nullptr;
  Demuxer* demuxer = nullptr;
  std::string out;
  Opened() = default;
  Opened(const Opened&) = delete;
  ~Opened();
  // Opens `path` (first audio and video stream) under the file name `name`
  // (the path when null), as the reader of type `forced` when it is not 0
  // (what a user's choice of reader does); false when no reader took it.
  bool open(const std::string& path, const char* name = nullptr, int audio_id = -1, int forced = 0);
};

// Every packet of the queue until its end (at most `max`), with what the
// reading printed appended to `out` when given.
std::vector<Pkt> take_packets(DemuxStream* ds, size_t max = 1000000, std::string* out = nullptr);

// ffprobe's packets of the first stream of a kind ('v' or 'a'): size, key
// flag, payload CRC and the dts (video) or pts (audio) time, or the time
// named by `time` ("pts" or "dts").
std::vector<Pkt> probe_packets(const std::string& path, char kind, const char* time = nullptr);

// A scratch folder, removed with what is in it when it goes.
struct TempDirGuard {
  std::string path;
  explicit TempDirGuard(const char* tag);
  ~TempDirGuard();
};

// The CRC-32 that take_packets gives a payload.
uint32_t payload_crc(const unsigned char* p, int len);

// Writes bytes to a file; the path.
std::string write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> file_bytes(const std::string& path);

// Sizes and CRCs equal in order, times within `tolerance` where both have
// one; the first difference as a message, empty when equal.
std::string compare_packets(const std::vector<Pkt>& ours, const std::vector<Pkt>& ref, float tolerance = 0.0015f,
                            bool check_crc = true, bool check_key = true);

// Cutting elementary streams for the fixture writers. An MPEG video
// stream into pictures (the sequence and group headers before a picture go
// with it), an MPEG-1 layer II stream into its frames.
std::vector<std::vector<unsigned char>> mpeg_video_pictures(const std::vector<unsigned char>& es);
std::vector<std::vector<unsigned char>> mpeg_audio_frames(const std::vector<unsigned char>& es);
// An MPEG-4 part 2 video stream into its pictures (the headers before a
// picture go with it), each with its coding type (0 I, 1 P, 2 B).
struct Mpeg4Picture {
  std::vector<unsigned char> bytes;
  int type;
};
std::vector<Mpeg4Picture> mpeg4_video_pictures(const std::vector<unsigned char>& es);

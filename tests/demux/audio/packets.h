// Opening files through the stream layer and the probe, collecting the
// packets a queue hands out, and what ffprobe and ffmpeg say of the same
// files: shared by the audio-file and the program-stream reader's tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Demuxer;
struct DemuxStream;
struct Stream;

struct Opened {
  Stream* stream = nullptr;
  Demuxer* demuxer = nullptr;
  std::string out;  // what the probe printed (standard output and error)
  ~Opened();
};

// Opens `path` with the probe (`type` 0) or a forced type; `name` is the
// file name the probe may guess from (none: the path itself); the stream
// ids to deliver as demux_open takes them. False when no reader took it.
bool open_media(const std::string& path, Opened* o, int type = 0, const char* name = nullptr, int audio_id = -1,
                int sub_id = -2);

// Writes `bytes` to a file of the scratch folder and opens it.
bool open_bytes(const std::string& bytes, Opened* o, int type = 0, const char* name = "clip", int audio_id = -1,
                int sub_id = -2);

struct Pkt {
  int32_t pos;
  int size;
  float pts;
  std::string bytes;
};

// The packets of `ds` to its end (at most `max`), from a current packet
// not read yet on.
std::vector<Pkt> take_all(DemuxStream* ds, size_t max = 200000);
std::string joined(const std::vector<Pkt>& packets);

struct ProbePkt {
  double pts = -1;  // -1: none
  int size = 0;
  int64_t pos = -1;
};

// ffprobe's packets of the streams `select` names ("a", "v", "a:0"...).
std::vector<ProbePkt> ffprobe_packets(const std::string& path, const std::string& select,
                                      const std::string& format = "");
// One entry of ffprobe's -show_entries (e.g. "format=duration"), or "".
std::string ffprobe_value(const std::string& path, const std::string& entry);
// The payload of the streams `map` names, as ffmpeg copies it out.
std::string ffmpeg_payload(const std::string& path, const std::string& map, const std::string& format = "");

// What the tests of the readers share: a medium opened as the player opens
// it, the packets a queue hands out, and what ffprobe says of the same file
// as the reference.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct Demuxer;
struct DemuxStream;
struct Stream;

// How a medium is opened; by default as the player opens a movie: the
// probe, the first sound and picture, no subtitles.
struct OpenAs {
  int type = 0;                // a reader forced by its type, as a user's choice of reader does; 0: the probe
  const char* name = nullptr;  // the file name the probe may guess from; null: the path
  int audio_id = -1, video_id = -1, sub_id = -2;
};

// A medium opened through open_stream and demux_open, with what the opening
// printed at every level.
struct Opened {
  Stream* stream = nullptr;
  Demuxer* demuxer = nullptr;
  std::string out;       // all of it
  std::string warnings;  // the part that went to standard error: warnings and errors
  Opened() = default;
  Opened(const Opened&) = delete;
  ~Opened();
  // `path` (a file, or a name the stream layer knows such as "mf://...");
  // false when no reader took it. The stream stays open either way.
  bool open(const std::string& path, const OpenAs& as = {});
  // `bytes` written to a file of its own scratch folder, named `as.name`
  // ("clip" when null), then opened.
  bool open_bytes(const std::string& bytes, const OpenAs& as = {});
  void close();
};

// A packet, as a queue hands it out (take_packets) or as ffprobe lists it
// (ffprobe_packets).
struct Packet {
  int size = 0;
  bool key = false;
  // Seconds. Ours: the packet's time, 0 when it has none. ffprobe's: its
  // dts for a picture and its pts for sound, unless asked for the other;
  // NAN where it has none.
  double pts = 0;
  uint32_t crc = 0;  // CRC-32 of the payload
  int64_t pos = -1;  // where the packet lies in the file; -1 where unknown
  std::string data{};  // the payload (ours only)
};

// The packets `ds` hands out to its end (at most `max`), as the threads
// take them. What the reading printed at every level is appended to `out`
// when given.
std::vector<Packet> take_packets(DemuxStream* ds, size_t max = 1000000, std::string* out = nullptr);
// Their payloads, one after the other.
std::string joined(const std::vector<Packet>& packets);

// ffprobe's packets of the streams `select` names ("v:0", "a", "a:1"), in
// file order. `time` is which of its times a packet's pts holds, "dts" or
// "pts" (null: the dts for a picture, the pts for sound); `options` go
// before the file (e.g. "-read_intervals 5%+#3", "-f mp3").
std::vector<Packet> ffprobe_packets(const std::string& path, const std::string& select, const char* time = nullptr,
                                    const std::string& options = "");
// ffprobe's description of the first stream that `select` names ("v:0",
// "a:0"): "codec_name", "width", "sample_rate" and the rest of its fields.
std::map<std::string, std::string> ffprobe_stream(const std::string& path, const std::string& select);
// One field of ffprobe's -show_entries ("format=duration"), or "".
std::string ffprobe_value(const std::string& path, const std::string& entry);
// The payload of the streams `map` names ("0:a:0"), as ffmpeg copies it out.
std::string ffmpeg_payload(const std::string& path, const std::string& map, const std::string& format = "");

// The first difference between our packets and the reference as a
// message, "" when there is none: the count, then sizes in order, and
// where asked the CRCs, key flags, and times within `tolerance` where the
// reference's is not negative.
struct Same {
  double tolerance = 0.0015;
  bool crc = true;
  bool key = true;
};
std::string compare_packets(const std::vector<Packet>& ours, const std::vector<Packet>& ref, const Same& same = {});

uint32_t crc_of(const std::string& bytes);

// A fresh scratch folder, removed with what is in it when it goes.
struct ScratchDir {
  std::string path;
  explicit ScratchDir(const char* tag);
  ~ScratchDir();
};

// Shared by the ASF and QuickTime tests: what ffprobe lists of a file
// (packets with their data's CRC, stream fields), and the same taken from
// the player's demuxer.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct DemuxStream;

struct Packet {
  int size = 0;
  bool key = false;
  double time = 0;  // the player's packet time; ffprobe's dts (video) or pts (sound)
  uint32_t crc = 0;  // CRC-32 of the data
  std::string data;  // the player's packets only
};

// ffprobe's packets of the first video ('v') or sound ('a') stream, in
// file order.
std::vector<Packet> ffprobe_packets(const std::string& path, char kind);

// Fields of ffprobe's first video and sound streams ("v.width",
// "a.sample_rate", ...: codec_type, codec_tag_string, width, height,
// r_frame_rate, extradata_size, sample_rate, channels) and the file's
// "duration".
std::map<std::string, std::string> ffprobe_fields(const std::string& path);

// The packets the player's queue hands out, up to `max`.
std::vector<Packet> demux_packets(DemuxStream* ds, size_t max = 1000000);

uint32_t crc_of(const std::string& bytes);

// Opens `path` the way the player does and reads it the way its threads
// do: both streams to their ends, with seeks on the way (forward, back, to
// a fraction). False when the file was refused. What was delivered before
// the first seek goes to `video` and `audio` when given.
bool read_through(const std::string& path, std::vector<Packet>* video = nullptr, std::vector<Packet>* audio = nullptr);

// `bytes` with `count` bytes in [from, to) changed, chosen by `seed`.
std::string flipped(const std::string& bytes, size_t from, size_t to, int count, unsigned seed);

// Whether every packet of `got` equals the packet of `whole` in its place,
// the last one allowed to be cut short.
bool is_prefix(const std::vector<Packet>& got, const std::vector<Packet>& whole, std::string* why);

/*
 * Gathers packet and stream facts from two sides for comparison: ffprobe's flat text output parsed
 * into Packet lists and field maps, and the player's demuxer queues drained into the same Packet
 * shape with a CRC-32 of each packet's bytes. read_through drives a full open, interleaved read
 * and seek sequence and hands back only what came out before the first seek. flipped and is_prefix
 * serve damage tests: one spoils bytes reproducibly by seed, the other checks a damaged read
 * against an undamaged one.
 */
#include "tests/demux/mov/container_reference.h"

#include <math.h>
#include <stdlib.h>
#include <zlib.h>

#include <map>
#include <sstream>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/media.h"

uint32_t crc_of(const std::string& bytes) {
  return (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
}

std::vector<Packet> ffprobe_packets(const std::string& path, char kind) {
  // One "packets.packet.N.key=value" line per field, whatever side data a
  // packet carries.
  const std::string flat = test_capture(std::string("ffprobe -v error -select_streams ") + kind +
                                        ":0 -show_entries packet=pts_time,dts_time,size,flags,data_hash "
                                        "-show_data_hash CRC32 -of flat '" + path + "'");
  std::vector<Packet> out;
  std::istringstream lines(flat);
  std::string line;
  while (std::getline(lines, line)) {
    // The search starts at the dot after "packets.packet", so in "packets.packet.12.size=4310" dot
    // is 14, key is 17, the index is 12 and the name is "size".
    const size_t dot = line.find('.', sizeof "packets.packet" - 1);
    const size_t key = line.find('.', dot + 1);
    const size_t eq = line.find('=', key);
    if (line.rfind("packets.packet.", 0) != 0 || key == std::string::npos || eq == std::string::npos) continue;
    const size_t i = (size_t)atoi(line.c_str() + dot + 1);
    // Packets may arrive by index in any order; growing to i + 1 keeps each in its own slot.
    if (i >= out.size()) out.resize(i + 1);
    Packet& p = out[i];
    const std::string name = line.substr(key + 1, eq - key - 1);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    // Video is timed by dts and sound by pts; ffprobe's "N/A" becomes NaN rather than zero.
    if (name == (kind == 'v' ? "dts_time" : "pts_time")) p.time = value == "N/A" ? NAN : atof(value.c_str());
    if (name == "size") p.size = atoi(value.c_str());
    if (name == "flags") p.key = value.find('K') != std::string::npos;
    // The hash reads as "CRC32:<hex>", so only the hex after the colon is parsed.
    if (name == "data_hash") p.crc = (uint32_t)strtoul(value.c_str() + value.find(':') + 1, nullptr, 16);
  }
  return out;
}

std::map<std::string, std::string> ffprobe_fields(const std::string& path) {
  const std::string flat = test_capture(
      "ffprobe -v error -show_entries stream=codec_type,codec_tag_string,width,height,r_frame_rate,extradata_size,"
      "sample_rate,channels:format=duration -of flat '" + path + "'");
  std::map<std::string, std::string> raw, out;
  std::istringstream lines(flat);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    raw[line.substr(0, eq)] = value;
  }
  // streams.stream.N.field, the first stream of each kind.
  for (int i = 0; raw.count("streams.stream." + std::to_string(i) + ".codec_type"); i++) {
    const std::string prefix = "streams.stream." + std::to_string(i) + ".";
    const std::string type = raw[prefix + "codec_type"];
    const std::string kind = type == "video" ? "v." : type == "audio" ? "a." : "";
    // Only the first stream of each kind is kept; any other type gets no prefix and is skipped.
    if (kind.empty() || out.count(kind + "codec_type")) continue;
    for (const auto& [key, value] : raw)
      if (key.rfind(prefix, 0) == 0) out[kind + key.substr(prefix.size())] = value;
  }
  // With no format.duration line, operator[] gives an empty string here.
  out["duration"] = raw["format.duration"];
  return out;
}

std::vector<Packet> demux_packets(DemuxStream* ds, size_t max) {
  std::vector<Packet> out;
  unsigned char* start = nullptr;
  while (out.size() < max) {
    const int len = ds_get_packet(ds, &start);
    // A negative length means the queue has ended; max stops earlier.
    if (len < 0) break;
    Packet p;
    p.size = len;
    p.key = ds->flags & 1;
    // Without a current packet the time is 0.
    p.time = ds->current ? ds->current->pts : 0.0;
    p.data.assign((const char*)start, (size_t)len);
    p.crc = crc_of(p.data);
    out.push_back(std::move(p));
  }
  return out;
}

bool read_through(const std::string& path, std::vector<Packet>* video, std::vector<Packet>* audio) {
  int type = 0;
  Stream* s = open_stream(path.c_str(), nullptr, &type);
  if (!s) return false;
  Demuxer* d = demux_open(s, type, -1, -1, -2, path.c_str());
  if (!d) {
    // The stream is freed here because no demuxer took it over; on success the demuxer is freed
    // first.
    free_stream(s);
    return false;
  }
  // Interleaved as the threads read: a few pictures, a little sound.
  std::vector<Packet> v, a;
  for (int round = 0; round < 100000; round++) {
    const size_t nv = v.size(), na = a.size();
    for (const Packet& p : demux_packets(d->video, 3)) v.push_back(p);
    for (const Packet& p : demux_packets(d->audio, 2)) a.push_back(p);
    // A round that added nothing to either stream ends the read; the round cap only bounds a
    // demuxer that never stops.
    if (v.size() == nv && a.size() == na) break;
  }
  // Outputs are filled before the seeks, so the packets read after seeking are read but never
  // returned.
  if (video) *video = v;
  if (audio) *audio = a;
  for (auto [amount, flags] : {std::pair{0.5f, 3}, {-10.0f, 0}, {3.0f, 0}, {0.95f, 3}, {1.0f, 1}}) {
    demux_seek(d, amount, flags);
    demux_packets(d->video, 40);
    demux_packets(d->audio, 40);
  }
  free_demuxer(d);
  free_stream(s);
  return true;
}

std::string flipped(const std::string& bytes, size_t from, size_t to, int count, unsigned seed) {
  std::string out = bytes;
  if (to > out.size()) to = out.size();
  if (from >= to) return out;
  for (int i = 0; i < count; i++) {
    seed = seed * 1103515245u + 12345u;
    // With from 100, to 200 and seed 1, the new seed is 1103527590, giving position 154 and xor
    // value 229.
    const size_t at = from + (seed >> 8) % (to - from);
    // The xor value lies in 1..255, so each flip changes its byte, but a position drawn twice can
    // be flipped back.
    out[at] = (char)(out[at] ^ (1 + (seed >> 3) % 255));
  }
  return out;
}

bool is_prefix(const std::vector<Packet>& got, const std::vector<Packet>& whole, std::string* why) {
  if (got.size() > whole.size()) {
    *why = std::to_string(got.size()) + " packets of " + std::to_string(whole.size());
    return false;
  }
  for (size_t i = 0; i < got.size(); i++) {
    // Only the last packet may be cut short: its data must begin whole's data and its size may not
    // exceed whole's. An empty got always passes.
    const bool last = i + 1 == got.size();
    const bool same = last ? whole[i].data.compare(0, got[i].data.size(), got[i].data) == 0 && got[i].size <= whole[i].size
                           : got[i].data == whole[i].data;
    if (!same) {
      *why = "packet " + std::to_string(i) + " differs";
      return false;
    }
  }
  return true;
}

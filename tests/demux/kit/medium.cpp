/*
 * Opens media through the player's own stream and demux layers while catching everything they
 * print, drains a demux queue into Packet records with their CRCs, and reads what ffprobe and
 * ffmpeg say of the same file to serve as the reference. Said raises the message levels and
 * captures both output streams for the span of an open or a drain, then puts the levels back.
 * Opened owns the stream and demuxer it opens and frees them in close(), which runs again on each
 * open and in the destructor. compare_packets reports only the first difference it finds between
 * the two packet lists.
 */
#include "tests/demux/kit/medium.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <sstream>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/media.h"

namespace {

// Everything printed between its start and done(), at every level; the
// levels are as they were afterwards.
class Said {
 public:
  // The levels are copied before being raised to MSGL_DBG2, so done() can restore exactly what
  // each message type had; capture begins after that, so everything printed from here on is
  // caught.
  Said() {
    memcpy(levels_, ql_msg_levels, sizeof levels_);
    ql_msg_set_level(MSGL_DBG2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  // Standard output, then standard error; the latter alone to `warnings`
  // when given.
  std::string done(std::string* warnings = nullptr) {
    // The levels are put back only after both captures have ended.
    std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    memcpy(ql_msg_levels, levels_, sizeof levels_);
    if (warnings) *warnings = err;
    return out + err;
  }

 private:
  // One saved level per message type, the same size as ql_msg_levels.
  int levels_[MSGT_MAX];
};

}  // namespace

Opened::~Opened() { close(); }

// The demuxer is freed before the stream it reads from; both pointers are nulled, so a second
// close() (from the destructor, or from the next open) frees nothing twice.
void Opened::close() {
  if (demuxer) free_demuxer(demuxer);
  if (stream) free_stream(stream);
  demuxer = nullptr;
  stream = nullptr;
  out.clear();
  warnings.clear();
}

bool Opened::open(const std::string& path, const OpenAs& as) {
  // Closing first lets one Opened be reopened without leaking the previous stream and demuxer.
  close();
  Said said;
  int hint = 0;
  // open_stream's type hint is used only when as.type is 0; demux_open is tried only if the stream
  // opened, and a stream stays open when no reader takes it.
  stream = open_stream(path.c_str(), nullptr, &hint);
  if (stream)
    demuxer = demux_open(stream, as.type ? as.type : hint, as.audio_id, as.video_id, as.sub_id,
                         as.name ? as.name : path.c_str());
  // done() runs on the failing path too, so the message levels are always restored and the output
  // is kept for the test's message.
  out = said.done(&warnings);
  return demuxer != nullptr;
}

bool Opened::open_bytes(const std::string& bytes, const OpenAs& as) {
  // The file takes the name the probe will see, so as.name "x.mp3" is written as .../x.mp3 and
  // also passed on as the name.
  const std::string path = test_temp_dir("bytes") + "/" + (as.name ? as.name : "clip");
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  OpenAs named = as;
  named.name = as.name ? as.name : "clip";
  return open(path, named);
}

uint32_t crc_of(const std::string& bytes) {
  // zlib's CRC-32 seeded with 0, so empty bytes give 0.
  return (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
}

std::vector<Packet> take_packets(DemuxStream* ds, size_t max, std::string* out) {
  // Output is captured, and the levels raised, only when the caller asked for it.
  Said* said = out ? new Said : nullptr;
  std::vector<Packet> packets;
  unsigned char* start = nullptr;
  while (packets.size() < max) {
    // A negative length marks the end of the queue; a zero-length packet is still recorded.
    const int len = ds_get_packet(ds, &start);
    if (len < 0) break;
    Packet p;
    p.size = len;
    p.key = (ds->flags & 1) != 0;
    // The time and position come from the queue's current demux packet; without one the time is 0
    // and the position is the queue's own.
    p.pts = ds->current ? ds->current->pts : 0.0;
    p.pos = ds->current ? ds->current->pos : ds->pos;
    p.data.assign((const char*)start, (size_t)len);
    p.crc = crc_of(p.data);
    packets.push_back(std::move(p));
  }
  if (said) {
    *out += said->done();
    delete said;
  }
  return packets;
}

std::string joined(const std::vector<Packet>& packets) {
  std::string all;
  for (const Packet& p : packets) all += p.data;
  return all;
}

std::vector<Packet> ffprobe_packets(const std::string& path, const std::string& select, const char* time,
                                    const std::string& options) {
  // The dts is used when time is "dts", or when no time is given and the selector begins with 'v':
  // "v:0" compares by dts, while "a:0" compares by pts.
  const bool dts = time ? !strcmp(time, "dts") : select[0] == 'v';
  // One "packets.packet.N.key=value" line per field, whatever side data a
  // packet carries.
  const std::string flat = test_capture("ffprobe -v error " + options + " -select_streams " + select +
                                        " -show_entries packet=pts_time,dts_time,size,pos,flags,data_hash"
                                        " -show_data_hash CRC32 -of flat '" + path + "'");
  std::vector<Packet> out;
  std::istringstream lines(flat);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("packets.packet.", 0) != 0) continue;
    // The search starts at 14, the dot after "packets.packet". For "packets.packet.3.size=512":
    // dot 14, key 16, eq 21, index 3, name "size", value "512".
    const size_t dot = line.find('.', sizeof "packets.packet" - 1);
    const size_t key = line.find('.', dot + 1);
    const size_t eq = line.find('=', key);
    if (key == std::string::npos || eq == std::string::npos) continue;
    const size_t i = (size_t)atoi(line.c_str() + dot + 1);
    // Growing the list gives packets pts NAN, pos -1 and size 0 until their own fields arrive, so
    // a packet with no time field keeps NAN.
    if (i >= out.size()) out.resize(i + 1, Packet{.pts = NAN});
    Packet& p = out[i];
    const std::string name = line.substr(key + 1, eq - key - 1);
    std::string value = line.substr(eq + 1);
    // Quoted values lose their quotes.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (name == (dts ? "dts_time" : "pts_time")) p.pts = value == "N/A" ? NAN : atof(value.c_str());
    if (name == "size") p.size = atoi(value.c_str());
    if (name == "pos") p.pos = value == "N/A" ? -1 : atoll(value.c_str());
    if (name == "flags") p.key = value.find('K') != std::string::npos;
    // The hash reads "CRC32:<hex>"; with no colon, npos + 1 wraps to 0 and the whole value is
    // parsed.
    if (name == "data_hash") p.crc = (uint32_t)strtoul(value.c_str() + value.find(':') + 1, nullptr, 16);
  }
  return out;
}

std::map<std::string, std::string> ffprobe_stream(const std::string& path, const std::string& select) {
  const std::string text =
      test_capture("ffprobe -v error -select_streams " + select + " -show_streams -of default=nw=1 '" + path + "'");
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Only the first value of each key is kept, so when `select` names several streams, the first
    // stream's fields win.
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string ffprobe_value(const std::string& path, const std::string& entry) {
  // nw=1:nk=1 prints the value alone; trailing line ends are trimmed.
  std::string v = test_capture("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + path + "'");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

std::string ffmpeg_payload(const std::string& path, const std::string& map, const std::string& format) {
  const std::string out = test_temp_dir("payload") + "/payload.bin";
  // A given format goes before -i, forcing the input's reader; -y lets a later call overwrite an
  // earlier payload.bin.
  test_run("ffmpeg -nostdin -v error -y " + (format.empty() ? "" : "-f " + format + " ") + "-i '" + path +
           "' -map " + map + " -c copy -f data '" + out + "'");
  return read_file(out);
}

std::string compare_packets(const std::vector<Packet>& ours, const std::vector<Packet>& ref, const Same& same) {
  std::ostringstream msg;
  // A count mismatch is noted, but the packets both lists share are still compared.
  if (ours.size() != ref.size()) msg << "packet count " << ours.size() << " against " << ref.size() << "; ";
  for (size_t i = 0; i < std::min(ours.size(), ref.size()); i++) {
    const Packet& a = ours[i];
    const Packet& b = ref[i];
    // Size is always compared; the time only where the reference's is not negative, and NAN fails
    // that test, so reference packets without a time are not timed.
    if (a.size != b.size || (same.crc && a.crc != b.crc) || (same.key && a.key != b.key) ||
        (b.pts >= 0 && fabs(a.pts - b.pts) > same.tolerance)) {
      msg << "packet " << i << ": size " << a.size << "/" << b.size << " crc " << std::hex << a.crc << "/" << b.crc
          << std::dec << " key " << a.key << "/" << b.key << " time " << a.pts << "/" << b.pts;
      // Stops at the first differing packet, so the message names only that one.
      break;
    }
  }
  return msg.str();
}

ScratchDir::ScratchDir(const char* tag) : path(test_temp_dir(tag)) {}
ScratchDir::~ScratchDir() {
  // An empty path is never passed to rm.
  if (!path.empty()) test_run("rm -rf '" + path + "'");
}

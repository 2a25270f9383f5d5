/*
 * Helpers for the container tests: opening a file through the stream layer and probe while
 * capturing every message, draining a packet queue into size, time, key and CRC records, and
 * reading ffprobe's CSV into the same records so compare_packets can set the two side by side. The
 * cutters split elementary streams at start codes or frame headers so fixture writers can rebuild
 * containers from them. Opened owns both the stream and the demuxer; message capture raises the
 * level to DBG2 and always drops it back to WARN afterwards.
 */
#include "tests/demux/containers/containers.h"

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

TempDirGuard::TempDirGuard(const char* tag) : path(test_temp_dir(tag)) {}
TempDirGuard::~TempDirGuard() {
  // An empty path means no folder was made, so nothing is removed.
  if (!path.empty()) test_run("rm -rf '" + path + "'");
}

Opened::~Opened() {
  // The demuxer goes first, as it was opened over the stream freed next.
  free_demuxer(demuxer);
  free_stream(stream);
}

bool Opened::open(const std::string& path, const char* name, int audio_id, int forced) {
  ql_msg_set_level(MSGL_DBG2);
  int type = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  stream = open_stream(path.c_str(), nullptr, &type);
  // A nonzero `forced` replaces the probed type, so the probe's guess is ignored.
  if (forced) type = forced;
  if (stream) demuxer = demux_open(stream, type, audio_id, -1, -2, name ? name : path.c_str());
  out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  // The level is set to WARN, not to what it was before the call.
  ql_msg_set_level(MSGL_WARN);
  return demuxer != nullptr;
}

// Seeded with 0 like the CRC at the end of take_packets, so the two can be compared.
uint32_t payload_crc(const unsigned char* p, int len) { return (uint32_t)crc32(0, p, (uInt)len); }

std::vector<Pkt> take_packets(DemuxStream* ds, size_t max, std::string* out) {
  std::vector<Pkt> v;
  if (out) {
    ql_msg_set_level(MSGL_DBG2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  unsigned char* start = nullptr;
  while (v.size() < max) {
    const int len = ds_get_packet(ds, &start);
    if (len < 0) break;
    // A packet with no current record gets time 0.
    const float pts = ds->current ? ds->current->pts : 0.0f;
    // Bit 0 of the queue's flags is read as the key flag.
    v.push_back({len, pts, (ds->flags & 1) != 0, (uint32_t)crc32(0, start, (uInt)len)});
  }
  if (out) {
    *out += testing::internal::GetCapturedStdout();
    *out += testing::internal::GetCapturedStderr();
    ql_msg_set_level(MSGL_WARN);
  }
  return v;
}

std::vector<Pkt> probe_packets(const std::string& path, char kind, const char* time) {
  const std::string csv =
      test_capture(std::string("ffprobe -v error -select_streams ") + kind +
                   ":0 -show_data_hash CRC32 -show_entries packet=pts_time,dts_time,size,flags,data_hash -of csv=p=0 '" +
                   path + "'");
  std::vector<Pkt> v;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;  // pts_time,dts_time,size,flags,data_hash
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) f.push_back(cell);
    // Lines with fewer than five fields, such as blank ones, are skipped.
    if (f.size() < 5) continue;
    // Video defaults to dts and audio to pts unless `time` names one.
    const bool dts = time ? !strcmp(time, "dts") : kind == 'v';
    const std::string& t = dts ? f[1] : f[0];
    const size_t colon = f[4].find(':');
    // "N/A" becomes -1, which compare_packets treats as no time; 'K' in flags marks a key; the hex
    // after the colon of data_hash is the CRC.
    v.push_back({atoi(f[2].c_str()), t == "N/A" ? -1.0f : (float)atof(t.c_str()), f[3].find('K') != std::string::npos,
                 (uint32_t)strtoul(f[4].c_str() + colon + 1, nullptr, 16)});
  }
  return v;
}

std::string write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  // If the file cannot be opened nothing is written, yet the path is still returned.
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  const std::string s = read_file(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

std::string compare_packets(const std::vector<Pkt>& ours, const std::vector<Pkt>& ref, float tolerance,
                            bool check_crc, bool check_key) {
  std::ostringstream msg;
  // A count difference is noted, but the shared prefix is still compared.
  if (ours.size() != ref.size()) msg << "packet count " << ours.size() << " against " << ref.size() << "; ";
  for (size_t i = 0; i < std::min(ours.size(), ref.size()); i++) {
    const Pkt& a = ours[i];
    const Pkt& b = ref[i];
    if (a.size != b.size || (check_crc && a.crc != b.crc) || (check_key && a.key != b.key) ||
        (b.pts >= 0 && fabsf(a.pts - b.pts) > tolerance)) {
      msg << "packet " << i << ": size " << a.size << "/" << b.size << " crc " << std::hex << a.crc << "/" << b.crc
          << std::dec << " key " << a.key << "/" << b.key << " time " << a.pts << "/" << b.pts;
      break;
    }
  }
  return msg.str();
}

std::vector<std::vector<unsigned char>> mpeg_video_pictures(const std::vector<unsigned char>& es) {
  std::vector<std::vector<unsigned char>> out;
  size_t start = 0;
  bool seen_picture = false;
  for (size_t i = 0; i + 3 < es.size(); i++) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const unsigned char code = es[i + 3];
    // A picture, or the headers that open the next one, ends the last.
    if (code == 0x00 || code == 0xB3 || code == 0xB8) {
      if (seen_picture) {
        out.emplace_back(es.begin() + start, es.begin() + i);
        start = i;
        seen_picture = false;
      }
      if (code == 0x00) seen_picture = true;
    }
  }
  // Whatever follows the last cut, or the whole stream if it has no picture, becomes the last
  // chunk; an empty stream gives none.
  if (start < es.size()) out.emplace_back(es.begin() + start, es.end());
  return out;
}

std::vector<std::vector<unsigned char>> mpeg_audio_frames(const std::vector<unsigned char>& es) {
  static const int kbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int rates[4] = {44100, 48000, 32000, 0};
  std::vector<std::vector<unsigned char>> out;
  size_t i = 0;
  while (i + 4 <= es.size()) {
    const unsigned char* h = &es[i];
    // Stops at the first byte that is not an MPEG-1 layer II sync, or whose bitrate or rate index
    // is free or reserved.
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC || !kbps[h[2] >> 4] || !rates[(h[2] >> 2) & 3]) break;
    // For example, 128 kbps at 44100 Hz gives 144000 * 128 / 44100 = 417 bytes, plus 1 when the
    // padding bit is set.
    const size_t len = (size_t)(144000 * kbps[h[2] >> 4] / rates[(h[2] >> 2) & 3] + ((h[2] >> 1) & 1));
    if (i + len > es.size()) break;
    out.emplace_back(es.begin() + i, es.begin() + i + len);
    i += len;
  }
  return out;
}

std::vector<Mpeg4Picture> mpeg4_video_pictures(const std::vector<unsigned char>& es) {
  std::vector<Mpeg4Picture> out;
  long start = -1, pending = -1;
  int type = 0;
  // The bound keeps es[i + 4], the byte after a picture start code, in range.
  for (size_t i = 0; i + 4 < es.size(); i++) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const unsigned char code = es[i + 3];
    if (code != 0xB6) {
      // The first header after a picture marks where the next picture's bytes begin.
      if (pending < 0) pending = (long)i;
      continue;
    }
    const long begin = pending >= 0 ? pending : (long)i;
    if (start >= 0) out.push_back({std::vector<unsigned char>(es.begin() + start, es.begin() + begin), type});
    if (start < 0) start = 0;  // whatever came first goes with the first picture
    else start = begin;
    // The top two bits after the 0xB6 code are the coding type.
    type = es[i + 4] >> 6;
    pending = -1;
  }
  if (start >= 0) out.push_back({std::vector<unsigned char>(es.begin() + start, es.end()), type});
  return out;
}

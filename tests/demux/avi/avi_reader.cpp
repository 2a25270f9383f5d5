/*
 * Opens media through the stream layer and the demuxer core, and turns both the packets of a
 * demuxer stream and ffprobe's listing into the same Pkt records, so tests can compare them field
 * by field.
 */
#include "tests/demux/avi/avi_reader.h"

#include <stdlib.h>

#include <sstream>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/media.h"

TempDir::TempDir(const char* tag) : path(test_temp_dir(tag)) {}
TempDir::~TempDir() {
  // Removes the folder and everything in it; an empty path leaves nothing to remove.
  if (!path.empty()) test_run("rm -rf '" + path + "'");
}

Opened::~Opened() {
  // The demuxer is freed before the stream it reads from.
  if (demuxer) free_demuxer(demuxer);
  if (stream) free_stream(stream);
}

bool open_avi(const std::string& path, Opened* o) {
  int type = 0;
  o->stream = open_stream(path.c_str(), nullptr, &type);
  if (!o->stream) return false;
  pts_from_bps = 0;
  o->demuxer = demux_open(o->stream, type, -1, -1, -2, path.c_str());
  return o->demuxer != nullptr;
}

uint32_t payload_sum(const unsigned char* p, int len) {
  uint32_t h = 2166136261u;
  // 32-bit FNV-1a over the payload; an empty payload gives the offset basis 2166136261.
  for (int i = 0; i < len; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::vector<Pkt> take_packets(DemuxStream* ds, size_t max) {
  std::vector<Pkt> out;
  unsigned char* start = nullptr;
  while (out.size() < max) {
    int len = ds_get_packet(ds, &start);
    // A negative length marks the end of the stream; a packet with no current record gets time 0.
    if (len < 0) break;
    float pts = ds->current ? ds->current->pts : 0.0f;
    out.push_back({len, (ds->flags & 1) != 0, pts, payload_sum(start, len)});
  }
  return out;
}

std::vector<Pkt> probe_packets(const std::string& path, const char* kind) {
  std::string csv = test_capture("ffprobe -v error -select_streams " + std::string(kind[0] == 'v' ? "v" : "a") +
                                 " -show_entries packet=size,flags,dts_time,pts_time -of csv=p=0 '" + path + "'");
  std::vector<Pkt> out;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    // pts_time,dts_time,size,flags
    std::vector<std::string> f;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) f.push_back(cell);
    if (f.size() < 4) continue;
    // Video packets take the dts time and audio ones the pts time; N/A becomes -1, and sum stays 0
    // as ffprobe gives no payload.
    const std::string& t = kind[0] == 'v' ? f[1] : f[0];
    out.push_back({atoi(f[2].c_str()), f[3].find('K') != std::string::npos, t == "N/A" ? -1.0f : (float)atof(t.c_str()), 0});
  }
  return out;
}

/*
 * Opens media through the stream layer and the probe, drains a reader's queues into packet
 * summaries, and turns ffprobe's text output into comparable records. OpenedFile owns a stream and
 * demuxer pair that open_file fills and close frees, so one object can be reopened. take_all and
 * drain both pull packets through ds_get_packet until it returns a negative length.
 */
#include "tests/demux/formats/formats_support.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/media.h"

OpenedFile::~OpenedFile() { close(); }

// The demuxer is freed before the stream it reads. Nulling both makes a second close, and the
// destructor after it, do nothing.
void OpenedFile::close() {
  if (demuxer) free_demuxer(demuxer);
  if (stream) free_stream(stream);
  demuxer = nullptr;
  stream = nullptr;
}

bool open_file(const std::string& path, OpenedFile* o, int type, int audio_id, int video_id) {
  // Frees any earlier pair first, so reusing an OpenedFile leaves nothing behind; a failed
  // demux_open still leaves the stream open until close.
  o->close();
  int hint = 0;
  o->stream = open_stream(path.c_str(), nullptr, &hint);
  if (!o->stream) return false;
  o->demuxer = demux_open(o->stream, type ? type : hint, audio_id, video_id, -2, path.c_str());
  return o->demuxer != nullptr;
}

uint32_t checksum(const unsigned char* p, int len) {
  // Hashes byte by byte, XOR then multiply modulo 2^32; a zero length returns the starting value.
  uint32_t h = 2166136261u;
  for (int i = 0; i < len; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::vector<Packet> take_all(DemuxStream* ds, size_t max) {
  std::vector<Packet> out;
  unsigned char* start = nullptr;
  while (out.size() < max) {
    const int len = ds_get_packet(ds, &start);
    if (len < 0) break;
    const DemuxPacket* dp = ds->current;
    // The pts is 0 when the queue has no current packet, and key is bit 0 of the queue's flags.
    out.push_back({len, (ds->flags & 1) != 0, dp ? dp->pts : 0.0f, checksum(start, len), ds->pos});
  }
  return out;
}

namespace {

// Empty cells between separators are kept, but a trailing separator gives no empty last cell, and
// an empty line gives no cells.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> f;
  std::istringstream cells(line);
  std::string cell;
  while (std::getline(cells, cell, sep)) f.push_back(cell);
  return f;
}

double number(const std::string& s) { return s == "N/A" || s.empty() ? NAN : atof(s.c_str()); }

}  // namespace

std::vector<ProbePacket> ffprobe_packets(const std::string& path, const std::string& stream, const std::string& extra) {
  const std::string csv = test_capture("ffprobe -v error " + extra + " -select_streams " + stream +
                                       " -show_entries packet=pts_time,dts_time,size,pos,flags -of csv=p=0 '" + path +
                                       "'");
  std::vector<ProbePacket> out;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    // pts_time,dts_time,size,pos,flags[,side data]
    const std::vector<std::string> f = split(line, ',');
    // Lines with fewer than five fields, no size, or a flags field under two characters are
    // skipped; a leading K in flags marks a key packet.
    if (f.size() < 5 || f[2].empty() || f[4].size() < 2) continue;
    out.push_back({number(f[0]), number(f[1]), atoi(f[2].c_str()), f[4][0] == 'K',
                   f[3] == "N/A" ? -1 : atoll(f[3].c_str())});
  }
  return out;
}

std::map<std::string, std::string> ffprobe_stream(const std::string& path, const std::string& stream) {
  const std::string text =
      test_capture("ffprobe -v error -select_streams " + stream + " -show_streams -of default=nw=1 '" + path + "'");
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Only the first value of a repeated key is kept, and lines without '=' are dropped.
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string truncated_copy(const std::string& path, const std::string& dir, const std::string& name, long size) {
  const std::string bytes = read_file(path);
  const std::string out = dir + "/" + name;
  // A negative size gives an empty file; a size past the end copies everything, since substr stops
  // at the end.
  write_file(out, bytes.substr(0, size < 0 ? 0 : (size_t)size));
  return out;
}

std::string damaged_copy(const std::string& path, const std::string& dir, const std::string& name, long from,
                         long count, unsigned seed) {
  std::string bytes = read_file(path);
  uint32_t x = seed * 2654435761u + 1;
  // One linear congruential step per byte, whose top byte is written; the run stops at the end of
  // the data.
  for (long i = from; i < from + count && i < (long)bytes.size(); i++) {
    x = x * 1664525u + 1013904223u;
    bytes[(size_t)i] = (char)(x >> 24);
  }
  const std::string out = dir + "/" + name;
  write_file(out, bytes);
  return out;
}

Drained drain(Demuxer* d) {
  Drained n;
  unsigned char* p;
  // Each loop is capped at 20000 packets and is skipped when the queue has no header.
  for (int i = 0; i < 20000 && d->video->sh && ds_get_packet(d->video, &p) >= 0; i++) n.video++;
  for (int i = 0; i < 20000 && d->audio->sh && ds_get_packet(d->audio, &p) >= 0; i++) n.audio++;
  demuxer_get_time_length(d);
  if (demux_seek(d, 0.3f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR)) {
    for (int i = 0; i < 20000 && d->video->sh && ds_get_packet(d->video, &p) >= 0; i++) n.video++;
    for (int i = 0; i < 20000 && d->audio->sh && ds_get_packet(d->audio, &p) >= 0; i++) n.audio++;
  }
  return n;
}

Drained drain_damaged_copies(const std::string& path, const std::string& dir, const std::vector<long>& cuts,
                             unsigned seeds, long span, long step) {
  const std::string ext = path.substr(path.rfind('.'));
  const long size = (long)read_file(path).size();
  Drained last;
  for (long cut : cuts) {
    OpenedFile o;
    // Reset before each cut, so the result is the last cut's drain, or zeros when the probe
    // refused it.
    last = Drained{};
    if (open_file(truncated_copy(path, dir, "cut" + ext, cut), &o)) last = drain(o.demuxer);
  }
  for (unsigned seed = 1; seed <= seeds; seed++) {
    OpenedFile o;
    // Spreads the damage over the file: with 3 seeds, a 1000-byte file is overwritten from 200,
    // 400 and 600.
    const long from = seed * size / (seeds + 2);
    if (open_file(damaged_copy(path, dir, "bad" + ext, from, span + seed * step, seed), &o)) drain(o.demuxer);
  }
  return last;
}

ScratchDir::ScratchDir(const char* tag) : path(test_temp_dir(tag)) {}
ScratchDir::~ScratchDir() {
  if (!path.empty()) test_run("rm -rf '" + path + "'");
}

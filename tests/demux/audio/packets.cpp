/*
 * Test helpers that open media through the stream layer and the demuxer probe, drain a demux
 * stream's packets into plain records, and ask ffprobe and ffmpeg about the same file so tests can
 * compare. An Opened owns the stream and demuxer that open_media fills, and frees them itself;
 * take_all and joined then read from the demuxer's streams.
 */
#include "tests/demux/audio/packets.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

#include <gtest/gtest.h>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/media.h"

// Each handle is freed only when set, so an Opened whose stream opened but whose probe refused the
// file still cleans up. The demuxer goes first, then the stream.
Opened::~Opened() {
  if (demuxer) free_demuxer(demuxer);
  if (stream) free_stream(stream);
}

bool open_media(const std::string& path, Opened* o, int type, const char* name, int audio_id, int sub_id) {
  int hint = 0;
  o->stream = open_stream(path.c_str(), nullptr, &hint);
  if (!o->stream) return false;
  // Both outputs are captured only around demux_open, so o->out holds just the probe's messages,
  // stdout first and then stderr.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  o->demuxer = demux_open(o->stream, type, audio_id, -1, sub_id, name ? name : path.c_str());
  o->out = testing::internal::GetCapturedStdout();
  o->out += testing::internal::GetCapturedStderr();
  return o->demuxer != nullptr;
}

bool open_bytes(const std::string& bytes, Opened* o, int type, const char* name, int audio_id, int sub_id) {
  // `name` becomes the file's name, so the probe may guess from it. It must not be null here, and
  // that is why open_bytes defaults it to "clip".
  const std::string path = test_temp_dir("bytes") + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return open_media(path, o, type, name, audio_id, sub_id);
}

std::vector<Pkt> take_all(DemuxStream* ds, size_t max) {
  std::vector<Pkt> out;
  auto take = [&] {
    const DemuxPacket* p = ds->current;
    // A packet with no buffer gets empty bytes rather than reading `len` bytes from null.
    out.push_back({p->pos, p->len, p->pts, std::string((const char*)p->buffer, p->buffer ? (size_t)p->len : 0)});
    // Marking the whole buffer as read makes the next ds_fill_buffer move to the following packet.
    ds->buffer_pos = ds->buffer_size;
  };
  // A reader's open may have taken the first packet without reading it.
  if (ds->current && ds->buffer_pos == 0 && ds->buffer_size > 0) take();
  while (out.size() < max && ds_fill_buffer(ds)) take();
  return out;
}

std::string joined(const std::vector<Pkt>& packets) {
  std::string all;
  for (const Pkt& p : packets) all += p.bytes;
  return all;
}

std::vector<ProbePkt> ffprobe_packets(const std::string& path, const std::string& select, const std::string& format) {
  const std::string csv =
      test_capture("ffprobe -v error " + (format.empty() ? "" : "-f " + format + " ") + "-select_streams " + select +
                   " -show_entries packet=pts_time,size,pos -of csv=p=0:nk=0 '" + path + "'");
  std::vector<ProbePkt> out;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    ProbePkt p;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) {
      const size_t eq = cell.find('=');
      // With nk=0 each cell is key=value, for example "pts_time=0.026122,size=417,pos=1044". Cells
      // without '=' are skipped.
      if (eq == std::string::npos) continue;
      const std::string key = cell.substr(0, eq), value = cell.substr(eq + 1);
      if (key == "pts_time") p.pts = value == "N/A" ? -1 : atof(value.c_str());
      if (key == "size") p.size = atoi(value.c_str());
      if (key == "pos") p.pos = value == "N/A" ? -1 : atoll(value.c_str());
    }
    // Rows with no positive size, such as blank lines, are dropped.
    if (p.size > 0) out.push_back(p);
  }
  return out;
}

std::string ffprobe_value(const std::string& path, const std::string& entry) {
  std::string v = test_capture("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 '" + path + "'");
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

std::string ffmpeg_payload(const std::string& path, const std::string& map, const std::string& format) {
  // Streams are copied unchanged into a raw data file, which each call overwrites (-y) and then
  // reads back.
  const std::string out = test_temp_dir("payload") + "/payload.bin";
  test_run("ffmpeg -nostdin -v error -y " + (format.empty() ? "" : "-f " + format + " ") + "-i '" + path +
           "' -map " + map + " -c copy -f data '" + out + "'");
  return read_file(out);
}

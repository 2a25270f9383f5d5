// libFuzzer target: arbitrary bytes as a file opened through open_stream,
// probed and read to the end by every built reader; the same bytes as a
// memory stream and as elementary video for the start-code parser.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {

// Reads both queues to their end (bounded), then seeks and reads a little.
void drain(Demuxer* d) {
  unsigned char* p;
  for (int i = 0; i < 2000 && ds_get_packet(d->video, &p) >= 0; i++) {
  }
  unsigned char buf[4096];
  for (int i = 0; i < 2000 && demux_read_data(d->audio, buf, sizeof buf) > 0; i++) {
  }
  demuxer_get_time_length(d);
  demux_info_print(d);
  if (demux_seek(d, 0.5f, DEMUX_SEEK_FACTOR | DEMUX_SEEK_ABSOLUTE))
    for (int i = 0; i < 50 && ds_get_packet(d->video, &p) >= 0; i++) {
    }
}

void probe(Stream* s, const char* name) {
  Demuxer* d = demux_open(s, 0, -1, -1, -2, name);
  if (!d) return;
  drain(d);
  free_demuxer(d);
}

void parse_elementary(const uint8_t* data, size_t size) {
  if (!videobuffer) videobuffer = (unsigned char*)malloc(MAX_VIDEO_PACKET_SIZE);
  DemuxStream* ds = new_demuxer_stream(nullptr, 0);
  // Packets of sizes taken from the data itself.
  for (size_t at = 0; at < size;) {
    size_t n = 1 + data[at] * 8;
    if (n > size - at) n = size - at;
    DemuxPacket* p = new_demux_packet((int)n);
    memcpy(p->buffer, data + at, n);
    ds_add_packet(ds, p);
    at += n;
  }
  videobuf_len = videobuf_code_len = 0;
  for (int i = 0; i < 1000 && sync_video_packet(ds); i++) {
    if (read_video_packet(ds) <= 0 && ds->eof) break;
    if (videobuf_len > MAX_VIDEO_PACKET_SIZE / 2) videobuf_len = 0;
    if (i % 3 == 2 && !skip_video_packet(ds)) break;
  }
  free_demuxer_stream(ds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("kesk-fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  // The first byte picks the name the probe sees, so the extension guesses
  // are reached too.
  static const char* const names[] = {"movie",     "movie.avi", "movie.ogg", "movie.mp3",
                                      "movie.mpg", "movie.mov", "movie.wav", "movie.vob"};
  const char* name = names[size ? data[0] % 8 : 0];

  int type = 0;
  if (Stream* s = open_stream(path, nullptr, &type)) {
    probe(s, name);
    // Reading and seeking the stream itself.
    stream_seek(s, size ? data[size - 1] * 37 : 0);
    char buf[300];
    stream_read(s, buf, sizeof buf);
    stream_skip(s, size > 1 ? (int)data[1] * 50 - 3000 : 5000);
    free_stream(s);
  }
  if (Stream* m = new_memory_stream(data, (int)size)) {
    probe(m, nullptr);
    free_stream(m);
  }
  parse_elementary(data, size);
  return 0;
}

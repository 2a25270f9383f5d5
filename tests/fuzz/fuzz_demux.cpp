// Arbitrary bytes as a movie file, taken the way the player takes one: the
// stream layer opens it, the probe picks a reader (the last byte chooses
// the file name it sees, so the guesses by extension are reached too; one
// input in eight instead forces a reader of the probe table, as a user's
// choice of format does, which reaches the readers no content test leads
// to and every reader's open on what it would not recognise; its top bit
// formats the messages of the verbose level too), the
// video properties are read, the sound decoder is chosen and opened, and
// both streams are read and sought the way the playback threads do. The
// same bytes then go, as elementary video, through the start-code parser.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/ql_msg.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "demux/forced_readers.h"
#include "stream/stream.h"
#include "tests/fuzz/reader_pass.h"

namespace {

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
  static bool once = [] {
    all_codec_register();
    return true;
  }();
  (void)once;
  static int fd = memfd_create("kesk-fuzz", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  // The last byte picks the name the probe sees (so the extension guesses
  // are reached too) and the stream: the file a user names, or the memory
  // stream (half the inputs each, which halves the cost of one). Not the
  // first: every container fixes its first bytes.
  static const char* const names[] = {"movie",     "movie.avi", "movie.ogg", "movie.mp3",
                                      "movie.mpg", "movie.mov", "movie.wav", "movie.vob"};
  const uint8_t pick = size ? data[size - 1] : 0;
  const char* name = names[pick % 8];
  // The readers of the probe table, whichever have landed.
  static std::vector<int> types = [] {
    std::vector<int> t;
    for (const DemuxerDesc* desc : demuxer_readers)
      if (desc && desc->type != DEMUXER_TYPE_UNKNOWN) t.push_back(desc->type);
    return t;
  }();
  // The byte before it names the reader forced: by its type number, or by
  // its place in the table for a value that is no reader's.
  int forced = 0;
  if (pick / 16 % 8 == 7 && size > 1) {
    const int named = data[size - 2];
    forced = std::find(types.begin(), types.end(), named) != types.end() ? named : types[size_t(named) % types.size()];
  }
  // The player's level, so that the messages it would format are formatted;
  // or the verbose one, whose messages print more of what a reader found.
  ql_msg_set_level(pick & 0x80 ? MSGL_V : MSGL_STATUS);
  // The readers that take their shape from settings rather than from the
  // file: a frame size for raw video, a picture type for the image
  // sequence (whose one picture is the input, named by its URL below).
  // Pictures of at most 32 x 32, so that an input holds a few.
  const uint8_t shape = size > 2 ? data[size - 3] : 0;
  demux_rawvideo_width = 2 + shape % 16 * 2;
  demux_rawvideo_height = 2 + shape / 16 * 2;
  mf_type = "jpg";
  if (pick / 8 % 2) {
    if (Stream* m = new_memory_stream(data, (int)size)) {
      reader_pass(m, nullptr, forced);
      free_stream(m);
    }
  } else {
    int type = 0;
    if (Stream* s = open_stream(path, nullptr, &type)) {
      if (forced == DEMUXER_TYPE_MF) {
        char url[80];
        snprintf(url, sizeof url, "mf://%s", path);
        free(s->url);
        s->url = strdup(url);
      }
      reader_pass(s, name, forced);
      // Reading and seeking the stream itself.
      stream_seek(s, size ? data[size - 1] * 37 : 0);
      char buf[300];
      stream_read(s, buf, sizeof buf);
      stream_skip(s, size > 1 ? (int)data[1] * 50 - 3000 : 5000);
      free_stream(s);
    }
  }
  parse_elementary(data, size);
  return 0;
}

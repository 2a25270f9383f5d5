// Arbitrary bytes as a movie file, taken the way the player takes one: the
// stream layer opens it, the probe picks a reader (the first byte chooses
// the file name it sees, so the guesses by extension are reached too), the
// video properties are read, the sound decoder is chosen and opened, and
// both streams are read and sought the way the playback threads do. The
// same bytes then go, as elementary video, through the start-code parser.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "audio/decoders/dec_audio.h"
#include "base/ql_msg.h"
#include "config/codec-cfg.h"
#include "demux/demuxer.h"
#include "demux/video.h"
#include "stream/stream.h"

namespace {

// Bounds that keep one input well under a second while still passing a
// seek or two of every short movie.
enum { kFrames = 300, kAudioCalls = 300 };

void read_video(VideoHeader* sh, int frames) {
  for (int i = 0; i < frames; i++) {
    float frame_time = 0;
    unsigned char* start = nullptr;
    if (video_read_frame(sh, &frame_time, &start, 0) < 0) break;
  }
}

void read_audio(AudioHeader* sh, DemuxStream* ds, bool decoding, int calls) {
  static unsigned char buf[1 << 17];
  for (int i = 0; i < calls; i++) {
    if (decoding) {
      if (decode_audio(sh, buf, 4096, int(sizeof buf)) <= 0 && ds->eof) break;
    } else if (demux_read_data(ds, buf, 4096) <= 0) {
      break;
    }
  }
}

void play(Demuxer* d) {
  VideoHeader* sh_video = static_cast<VideoHeader*>(d->video->sh);
  AudioHeader* sh_audio = static_cast<AudioHeader*>(d->audio->sh);
  if (sh_video && !video_read_properties(sh_video)) sh_video = nullptr;
  const bool decoding = sh_audio && init_best_audio_codec(sh_audio, nullptr, nullptr);

  demuxer_get_time_length(d);
  demux_info_print(d);
  if (sh_video) {
    read_video(sh_video, kFrames);
  } else {
    unsigned char* p;
    for (int i = 0; i < kFrames && ds_get_packet(d->video, &p) >= 0; i++) {
    }
  }
  read_audio(sh_audio, d->audio, decoding, kAudioCalls);

  // The seeks of the playback screen: back, forward, to a percentage.
  static const struct {
    float amount;
    int flags;
  } seeks[] = {{-10.0f, 0}, {10.0f, 0}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR}, {0.0f, DEMUX_SEEK_ABSOLUTE}};
  for (const auto& s : seeks) {
    if (!demux_seek(d, s.amount, s.flags)) continue;
    if (decoding) resync_audio_stream(sh_audio);
    if (sh_video) read_video(sh_video, 20);
    read_audio(sh_audio, d->audio, decoding, 20);
  }
  if (decoding) uninit_audio(sh_audio);
}

void probe(Stream* s, const char* name) {
  Demuxer* d = demux_open(s, 0, -1, -1, -2, name);
  if (!d) return;
  play(d);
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
  static bool once = [] {
    // The player's level, so that the messages it would format are formatted.
    ql_msg_set_level(MSGL_STATUS);
    all_codec_register();
    return true;
  }();
  (void)once;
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

  // The first byte also picks the stream: the file a user names, or the
  // memory stream (half the inputs each, which halves the cost of one).
  if (size && data[0] / 8 % 2) {
    if (Stream* m = new_memory_stream(data, (int)size)) {
      probe(m, nullptr);
      free_stream(m);
    }
  } else {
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
  }
  parse_elementary(data, size);
  return 0;
}

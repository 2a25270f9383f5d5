/*
 * Runs one movie through a reader the way the player does, but on the calling thread. demux_open
 * probes for a reader or takes the forced one, then the video properties are read and the best
 * sound decoder is opened. Up to kFrames frames and kSoundCalls sound reads follow, then each seek
 * in a fixed list is tried with a short read after it. Results gather in a ReaderPass, and the
 * decoder is closed before the demuxer is freed.
 */
#include "tests/fuzz/reader_pass.h"

#include "audio/decoders/dec_audio.h"
#include "demux/demuxer.h"
#include "demux/video.h"

namespace {

// Bounds that keep one input well under a second while still passing a
// seek or two of every short movie.
enum { kFrames = 300, kSoundCalls = 300 };

int read_video(VideoHeader* sh, int frames) {
  int n = 0;
  for (; n < frames; n++) {
    float frame_time = 0;
    unsigned char* start = nullptr;
    if (video_read_frame(sh, &frame_time, &start, 0) < 0) break;
  }
  return n;
}

// Without a decoder, raw packet bytes are taken from the audio demux stream instead, so a stream
// that no decoder took is still read through.
long read_sound(AudioHeader* sh, DemuxStream* ds, bool decoding, int calls) {
  static unsigned char buf[1 << 17];
  long total = 0;
  for (int i = 0; i < calls; i++) {
    const int n = decoding ? decode_audio(sh, buf, 4096, int(sizeof buf)) : demux_read_data(ds, buf, 4096);
    if (n > 0) total += n;
    // A decoder may give nothing on one call and output on the next, so decoding stops only once
    // the stream reports its end; raw reads stop at the first empty one.
    if (n <= 0 && (!decoding || ds->eof)) break;
  }
  return total;
}

}  // namespace

ReaderPass reader_pass(Stream* stream, const char* name, int file_format) {
  ReaderPass r;
  Demuxer* d = demux_open(stream, file_format, -1, -1, -2, name);
  if (!d) return r;
  r.opened = true;
  r.type = d->type;
  VideoHeader* sh_video = static_cast<VideoHeader*>(d->video->sh);
  AudioHeader* sh_audio = static_cast<AudioHeader*>(d->audio->sh);
  // The rates as the reader declares them, before a decoder sets its own.
  if (sh_video) r.video_bytes_per_sec = sh_video->i_bps;
  if (sh_audio) r.sound_bytes_per_sec = sh_audio->in_bytes_per_sec;
  // A picture stream whose properties do not read is dropped here, so the frame loop below falls
  // back to pulling raw packets.
  if (sh_video && !video_read_properties(sh_video)) sh_video = nullptr;
  r.video = sh_video != nullptr;
  r.sound = sh_audio && init_best_audio_codec(sh_audio, nullptr, nullptr);

  demuxer_get_time_length(d);
  demux_info_print(d);
  if (sh_video) {
    r.frames = read_video(sh_video, kFrames);
  } else {
    unsigned char* p;
    for (int i = 0; i < kFrames && ds_get_packet(d->video, &p) >= 0; i++) {
    }
  }
  r.sound_bytes = read_sound(sh_audio, d->audio, r.sound, kSoundCalls);

  static const struct {
    float amount;
    int flags;
  } seeks[] = {{-10.0f, 0}, {10.0f, 0}, {0.5f, DEMUX_SEEK_ABSOLUTE | DEMUX_SEEK_FACTOR}, {0.0f, DEMUX_SEEK_ABSOLUTE}};
  for (const auto& s : seeks) {
    // A refused seek is not counted and gets no reading after it.
    if (!demux_seek(d, s.amount, s.flags)) continue;
    r.seeks++;
    // The decoder is resynced to the new position before more sound is read from it.
    if (r.sound) resync_audio_stream(sh_audio);
    if (sh_video) read_video(sh_video, 20);
    read_sound(sh_audio, d->audio, r.sound, 20);
  }
  if (r.sound) uninit_audio(sh_audio);
  free_demuxer(d);
  return r;
}

// The raw audio reader (demuxer type 20, only ever forced): headerless
// samples described by the settings, cut into packets of whole sample
// frames, seeking by byte rate.
#include <math.h>
#include <stdlib.h>

#include "demux/demuxer.h"
#include "demux/forced_readers.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

// The settings this reader uses. They are read only when the reader is opened, which needs 1 to 8
// channels, 1 to 8 bytes per sample and a positive rate.
int demux_rawaudio_channels = 2;
int demux_rawaudio_samplerate = 44100;
int demux_rawaudio_samplesize = 2;
int demux_rawaudio_format = 1;
// This is in bits per second. When it is positive it replaces the computed byte rate with bitrate
// / 8; for example, 128000 gives 16000 bytes per second.
int demux_rawaudio_bitrate = 0;

namespace {

// About a tenth of a second of sound per packet, in whole frames.
int packet_bytes(const AudioHeader* sh) {
  const int align = sh->wave_format->nBlockAlign > 0 ? sh->wave_format->nBlockAlign : 1;
  // Rounds a tenth of the byte rate down to whole sample frames. For example, stereo 16-bit audio
  // at 44100 Hz gives 176400 / 10 = 17640, and with an alignment of 4 that stays 17640. If the
  // byte rate is below ten frames per second, one frame is used instead.
  int n = sh->in_bytes_per_sec / 10 / align * align;
  return n > 0 ? n : align;
}

}  // namespace

Demuxer* demux_rawaudio_open(Demuxer* d) {
  const int channels = demux_rawaudio_channels, rate = demux_rawaudio_samplerate,
            size = demux_rawaudio_samplesize;
  // These bounds keep nBlockAlign at 64 or less and wBitsPerSample at 64 or less.
  if (channels <= 0 || channels > 8 || rate <= 0 || size <= 0 || size > 8) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "rawaudio: %d channels of %d bytes at %d Hz cannot be played\n", channels, size,
           rate);
    return nullptr;
  }
  AudioHeader* sh = new_sh_audio(d, 0);
  WAVEFORMATEX* wf = static_cast<WAVEFORMATEX*>(calloc(1, sizeof(WAVEFORMATEX)));
  wf->wFormatTag = (uint16_t)demux_rawaudio_format;
  wf->nChannels = (uint16_t)channels;
  wf->nSamplesPerSec = (uint32_t)rate;
  wf->nBlockAlign = (uint16_t)(channels * size);
  wf->wBitsPerSample = (uint16_t)(8 * size);
  wf->nAvgBytesPerSec = demux_rawaudio_bitrate > 0 ? (uint32_t)demux_rawaudio_bitrate / 8 : (uint32_t)(rate * channels * size);
  sh->wave_format = wf;
  sh->format = wf->wFormatTag;
  sh->channels = channels;
  sh->sample_rate = rate;
  sh->sample_size = size;
  sh->in_bytes_per_sec = (int)wf->nAvgBytesPerSec;
  sh->demux_stream = d->audio;
  d->audio->sh = sh;
  d->audio->id = 0;
  // An id of -2 turns the video stream off.
  d->video->id = -2;
  // Packet times and seek positions are counted from the point where the stream stands now.
  d->movi_start = stream_position(d->stream);
  return d;
}

int demux_rawaudio_fill_buffer(Demuxer* d, DemuxStream* ds) {
  Stream* s = d->stream;
  AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  if (ds != d->audio || !sh) return 0;
  const int32_t pos = stream_position(s);
  // movi_end is used only when it lies past movi_start; otherwise reading goes on to the end of
  // the stream.
  if (stream_at_end(s) || (d->movi_end > d->movi_start && pos >= d->movi_end)) return 0;
  d->filepos = pos;
  DemuxPacket* dp = new_demux_packet(packet_bytes(sh));
  const int got = stream_read(s, (char*)dp->buffer, dp->len);
  if (got <= 0) {
    free_demux_packet(dp);
    return 0;
  }
  if (got != dp->len) resize_demux_packet(dp, got);
  // The time is the byte offset divided by the byte rate. For example, an offset of 352800 at
  // 176400 bytes per second gives 2.0 s.
  dp->pts = float((double)(pos - d->movi_start) / sh->in_bytes_per_sec);
  dp->pos = pos;
  dp->flags = 1;
  ds_add_packet(ds, dp);
  return 1;
}

void demux_rawaudio_seek(Demuxer* d, float rel_seek_secs, int flags) {
  Stream* s = d->stream;
  AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  if (!sh) return;
  const int align = sh->wave_format->nBlockAlign > 0 ? sh->wave_format->nBlockAlign : 1;
  const int64_t base = (flags & DEMUX_SEEK_ABSOLUTE) ? d->movi_start : stream_position(s);
  const double span = d->movi_end > d->movi_start ? d->movi_end - d->movi_start : 0;
  // In factor mode the step is a fraction of the data span, which is 0 when the end is not known.
  // Otherwise it is seconds times the byte rate.
  const double step = (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * span : rel_seek_secs * (double)sh->in_bytes_per_sec;
  if (!isfinite(step)) return;
  // Far past either end is the end.
  int64_t pos = base + (int64_t)fmax(fmin(step, (double)STREAM_POS_MAX), -(double)STREAM_POS_MAX);
  if (pos < d->movi_start) pos = d->movi_start;
  if (d->movi_end > d->movi_start && pos > d->movi_end) pos = d->movi_end;
  // Rounds down to a whole frame counted from movi_start. For example, an offset of 1001 with an
  // alignment of 4 becomes 1000.
  pos = d->movi_start + (pos - d->movi_start) / align * align;
  // Clearing eof lets reading start again after the end was reached.
  s->eof = 0;
  stream_seek(s, (int32_t)pos);
  d->audio->pts = float((double)(pos - d->movi_start) / sh->in_bytes_per_sec);
  // Lets the audio side drop its state after the jump.
  if (sh->resync) sh->resync(sh);
}

const DemuxerDesc demuxer_desc_rawaudio = {
    .type = DEMUXER_TYPE_RAWAUDIO,
    .name = nullptr,
    .check_file = nullptr,
    .open = demux_rawaudio_open,
    .fill_buffer = demux_rawaudio_fill_buffer,
    .seek = demux_rawaudio_seek,
    .close = nullptr,
    .control = nullptr,
    .probe = DEMUXER_PROBE_FORCED,
};

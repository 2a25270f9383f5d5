// The MPEG program-stream reader (demuxer type 2: MPEG-1 system streams,
// MPEG-2 program streams with DVD VOB's private-stream substreams, bare PES
// streams) and the simpler reading of bare MPEG-1/2, MPEG-4 and H.264 video
// (types 1, 27, 30). It finds its way by start codes, sends each PES packet
// to the audio, video or DVD-subtitle queue, and seeks by byte position
// with one correction from the time stamps. Until it finds a pack header it
// counts what it meets, so that the probe can tell elementary video and MP3
// from a program stream.
#include <stdlib.h>
#include <string.h>

#include "demux/demuxer.h"
#include "demux/mp3_hdr.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

enum {
  SKIP_BUDGET = 256,           // packets of unselected streams one fill may pass over
  SKIP_BY_LENGTH_MAX = 2356,   // longer ones are scanned through instead
  ES_PACKET = 2048,
  GIVE_UP_SCAN = 4000000,      // bytes scanned in one fill before the counts may end it
  MEASURE_TAIL = 500000,       // the last bytes scanned at open for the end time
  DEFAULT_BYTE_RATE = 174300,  // a video CD's rate, where nothing better is known
};

enum { NOT_SYNCED = 0, PACK_SEEN = 1, SYSTEM_SYNCED = 2, PES_MODE = 3 };

struct MpegReaderState {
  float current_time;  // of the last packet delivered with a time stamp
  float end_time;      // the largest time stamp near the end; 0 when not measured
  int times_trusted;
  // The 3 header bytes of each DVD LPCM substream (0xA0 to 0xBF), which
  // their audio headers' codec_data point at.
  unsigned char lpcm_header[32][3];
  // Where the frames of MP3 headers met while scanning end: a header found
  // at one of them continues a run of frames and is counted.
  int32_t mp3_next[8];
};

int mpeg_pts_error = 0;

MpegReaderState* state_of(Demuxer* d) { return static_cast<MpegReaderState*>(d->priv); }

// A 33-bit time stamp from its five bytes, bit 32 dropped; 0 with an error
// counted when a marker bit is missing.
uint32_t read_timestamp(int first, Stream* s) {
  const unsigned hi = stream_read_be16(s), lo = stream_read_be16(s);
  if (!(first & 1) || !(hi & 1) || !(lo & 1)) {
    ++mpeg_pts_error;
    return 0;
  }
  return uint32_t((first >> 1) & 3) << 30 | uint32_t(hi >> 1) << 15 | uint32_t(lo >> 1);
}

// Counts an MP3 frame header at `at` when a frame met before ends there.
// Any four bytes pass as a header now and then (about once in 12 kB of
// compressed video); a header where the last frame ended does not.
void count_mp3_header(MpegReaderState* st, uint32_t w, int32_t at) {
  const unsigned char h[4] = {(unsigned char)(w >> 24), (unsigned char)(w >> 16), (unsigned char)(w >> 8),
                              (unsigned char)w};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || h[2] >= 0xFC) return;
  const int len = ql_get_mp3_header(h, nullptr, nullptr);
  if (len <= 0 || !st) return;
  int slot = 0;
  for (int i = 0; i < 8; i++) {
    if (st->mp3_next[i] == at) {
      mpeg_packet_counts.mp3audio++;
      slot = i;
      break;
    }
    if (st->mp3_next[i] < st->mp3_next[slot]) slot = i;
  }
  st->mp3_next[slot] = at + len;
}

// The next start code; the stream then stands just behind it and the
// demuxer's filepos on it. Every window of four bytes passed on the way is
// tested as an MP3 frame header. 0 at the end of the stream.
unsigned next_start_code(Demuxer* d) {
  Stream* s = d->stream;
  MpegReaderState* st = state_of(d);
  uint32_t w = stream_read_dword(s);
  while ((w >> 8) != 1 && !s->eof) {
    const int c = stream_read_byte(s);
    if (c < 0) break;
    w = w << 8 | uint32_t(c);
    if (w >> 24 == 0xFF) count_mp3_header(st, w, stream_position(s) - 4);
  }
  d->filepos = stream_position(s) - 4;
  return s->eof ? 0 : w;
}

// What the reader meets while it is not synchronised to a system stream.
void count_code(unsigned code) {
  MpegPacketCounts& n = mpeg_packet_counts;
  if (code == 0x100) n.elementary100++;
  if (code == 0x101) n.elementary101++;
  if (code >= 0x120 && code <= 0x12F) n.elementary12x++;
  if (code >= 0x100 && code <= 0x1AF) {
    // H.264 unit types, their two reference bits ignored.
    const unsigned r = code & ~0x60u;
    switch (r) {
      case 0x101: n.h264_slice++; break;
      case 0x102: n.h264_dpa++; break;
      case 0x103: n.h264_dpb++; break;
      case 0x104: n.h264_dpc++; break;
      case 0x105: if (code != r) n.h264_idr++; break;
      case 0x107: if (code != r) n.h264_sps++; break;
      case 0x108: if (code != r) n.h264_pps++; break;
    }
    ql_msg(MSGT_DEMUX, MSGL_DBG3, "Opps... elementary video packet found: %03X\n", code);
  } else if (code == 0x1BD || (code >= 0x1C0 && code <= 0x1EF)) {
    n.elementaryPES++;
    ql_msg(MSGT_DEMUX, MSGL_DBG3, "Opps... PES packet found: %03X\n", code);
  } else if (code == 0x1B6) {
    n.elementary1B6++;
  }
}

enum Outcome { DELIVERED = 1, SKIPPED = 0, NOT_A_PACKET = -1, BAD_LENGTH = -2 };

// One PES packet whose start code has just been read.
Outcome parse_packet(Demuxer* d, unsigned code) {
  Stream* s = d->stream;
  if (code < 0x1BC || code > 0x1EF || code == 0x1BE || code == 0x1BF) return NOT_A_PACKET;
  int len = (int)stream_read_be16(s);
  if (s->eof) return NOT_A_PACKET;
  if (len == 0) return BAD_LENGTH;
  mpeg_pts_error = 0;
  uint32_t pts = 0;
  bool timed = false, mpeg2 = false;

  int c;
  while ((c = stream_read_byte(s)) == 0xFF) --len;
  --len;
  if (c >> 6 == 1) {  // an MPEG-1 buffer-size field
    stream_read_byte(s);
    c = stream_read_byte(s);
    len -= 2;
  }
  if (c >> 4 == 2) {
    pts = read_timestamp(c, s);
    timed = mpeg_pts_error == 0;
    len -= 4;
  } else if (c >> 4 == 3) {
    pts = read_timestamp(c, s);
    timed = mpeg_pts_error == 0;
    const int dts_first = stream_read_byte(s);
    stream_skip(s, 4);
    if (dts_first >> 4 != 1) pts = 0, timed = false;
    len -= 9;
  } else if (c >> 6 == 2) {
    mpeg2 = true;
    if ((c >> 4) & 3) ql_msg(MSGT_DEMUX, MSGL_WARN, "Encrypted VOB file! Read DOCS/HTML/en/dvd.html.\n");
    const int flags = stream_read_byte(s);
    int hlen = stream_read_byte(s);
    len -= 2;
    if (s->eof || len < hlen) {
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_mpg: invalid header length  \n");
      return NOT_A_PACKET;
    }
    if (hlen >= 5 && flags >> 6 == 2) {
      pts = read_timestamp(stream_read_byte(s), s);
      timed = mpeg_pts_error == 0;
      hlen -= 5;
      len -= 5;
    } else if (hlen >= 10 && flags >> 6 == 3) {
      pts = read_timestamp(stream_read_byte(s), s);
      timed = mpeg_pts_error == 0;
      stream_skip(s, 5);
      hlen -= 10;
      len -= 10;
    }
    stream_skip(s, hlen);
    len -= hlen;
  } else if (c != 0x0F) {
    ql_msg(MSGT_DEMUX, MSGL_V, "  {ERROR5,c=%d}  \n", c);
    return NOT_A_PACKET;
  }

  DemuxStream* ds = nullptr;
  int id = -1;
  if (code == 0x1BD && mpeg2) {  // substreams come only with MPEG-2 headers
    const int sub = stream_read_byte(s);
    --len;
    if (s->eof || len < 3) return NOT_A_PACKET;
    if (sub >= 0x20 && sub <= 0x3F) {
      const int n = sub & 0x1F;
      d->s_streams[n] = 1;
      if (d->sub->id == n) ds = d->sub;
    } else if (sub < 0x20 || (sub >= 0x80 && sub <= 0xBF)) {
      id = sub;
      stream_skip(s, 3);
      len -= 3;
      if ((sub & 0xE0) == 0xA0) {
        if (len > 2) {
          MpegReaderState* st = state_of(d);
          AudioHeader* sh = d->a_streams[sub] ? d->a_streams[sub] : new_sh_audio(d, sub);
          if (st && sh) {
            sh->codec_data = st->lpcm_header[sub - 0xA0];
            sh->codec_data_len = 3;
            stream_read(s, (char*)sh->codec_data, 3);
          } else {
            stream_skip(s, 3);
          }
          len -= 3;
        } else {
          ql_msg(MSGT_DEMUX, MSGL_V, "End of packet while searching for PCM header\n");
        }
      }
    } else {
      ql_msg(MSGT_DEMUX, MSGL_V, "Unknown 0x1BD substream: 0x%02X  \n", sub);
    }
  } else if (code >= 0x1C0 && code <= 0x1DF) {
    id = int(code - 0x1C0);
  } else if (code >= 0x1E0) {
    id = int(code - 0x1E0);
  }
  if (mpeg_pts_error) ql_msg(MSGT_DEMUX, MSGL_V, "  {PTS_err:%d}  \n", mpeg_pts_error);
  if (len <= 0) return NOT_A_PACKET;

  if (id >= 0) {
    const bool video = code >= 0x1E0;
    DemuxStream* q = video ? d->video : d->audio;
    void* sh;
    if (video)
      sh = d->v_streams[id] ? d->v_streams[id] : new_sh_video(d, id);
    else
      sh = d->a_streams[id] ? d->a_streams[id] : new_sh_audio(d, id);
    if (q->id == -1) q->id = id;
    if (q->id == id) {
      ds = q;
      if (!q->sh) q->sh = sh;
    }
  }
  if (!ds) {
    if (len <= SKIP_BY_LENGTH_MAX) stream_skip(s, len);
    return SKIPPED;
  }
  const float t = float(pts) * (1.0f / 90000.0f);
  ds_read_packet(ds, s, len, t, d->filepos, 0);
  if (timed && state_of(d)) state_of(d)->current_time = t;
  return DELIVERED;
}

int demux_mpg_fill_buffer(Demuxer* d, DemuxStream*) {
  Stream* s = d->stream;
  const int32_t call_start = stream_position(s);
  int budget = SKIP_BUDGET;
  for (;;) {
    const unsigned code = next_start_code(d);
    if (s->eof) {
      ql_msg(MSGT_DEMUX, MSGL_V, "MPEG Stream reached EOF\n");
      return 0;
    }
    if (d->synced == PACK_SEEN) {
      if (code == 0x1BB || code == 0x1BD || (code >= 0x1C0 && code <= 0x1EF)) {
        d->synced = SYSTEM_SYNCED;
        ql_msg(MSGT_DEMUX, MSGL_V, "system stream synced at 0x%X (%d)!\n", (unsigned)d->filepos, (int)d->filepos);
        mpeg_packet_counts.elementary100 = 0;
        mpeg_packet_counts.elementary101 = 0;
      } else {
        d->synced = NOT_SYNCED;
      }
    }
    if (d->synced == NOT_SYNCED) {
      if (code == 0x1BA) d->synced = PACK_SEEN;
      count_code(code);
      const MpegPacketCounts& n = mpeg_packet_counts;
      const char* verdict = nullptr;
      if (((n.elementary100 > 50 && n.elementary101 > 50) || n.elementaryPES > 50) &&
          stream_position(s) - call_start > GIVE_UP_SCAN)
        verdict = "sync_mpeg_ps: seems to be ES/PES stream...\n";
      else if (n.mp3audio > 100 && n.elementary100 < 10)
        verdict = "sync_mpeg_ps: seems to be MP3 stream...\n";
      if (verdict) {
        ql_msg(MSGT_DEMUX, MSGL_V, "%s", verdict);
        s->eof = 1;
        ql_msg(MSGT_DEMUX, MSGL_V, "MPEG Stream reached EOF\n");
        return 0;
      }
      continue;
    }
    const bool pes_mode = d->synced == PES_MODE;
    const Outcome outcome = parse_packet(d, code);
    if (pes_mode) d->synced = outcome == DELIVERED ? SYSTEM_SYNCED : NOT_SYNCED;
    if (outcome == DELIVERED) return 1;
    if (outcome == SKIPPED && --budget == 0) {
      s->eof = 1;
      ql_msg(MSGT_DEMUX, MSGL_ERR, "demux: File doesn't contain the selected audio or video stream.\n");
      return 0;
    }
  }
}

void empty_queues(Demuxer* d) {
  ds_free_packs(d->audio);
  ds_free_packs(d->video);
  d->stream->eof = 0;
  d->audio->eof = 0;
  d->video->eof = 0;
}

Demuxer* demux_mpg_open(Demuxer* d) {
  Stream* s = d->stream;
  MpegReaderState* st = (MpegReaderState*)calloc(1, sizeof(MpegReaderState));
  st->times_trusted = 1;
  d->priv = st;
  const int32_t p0 = stream_position(s);
  const int32_t e = d->movi_end - MEASURE_TAIL;
  if (!ds_fill_buffer(d->video)) return nullptr;
  if (d->seekable && p0 < e) {
    // Do the time stamps grow with the position? The time halfway against
    // the last time near the end says.
    stream_seek(s, p0 + e / 2);
    st->current_time = 0;
    while (st->current_time == 0.0f && ds_fill_buffer(d->video)) {
    }
    const float middle = st->current_time;
    empty_queues(d);
    stream_seek(s, e);
    while (ds_fill_buffer(d->video))
      if (st->current_time > st->end_time) st->end_time = st->current_time;
    if (st->end_time > 3 * middle || st->end_time < 1.5f * middle) st->times_trusted = 0;
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_mpg: time %.3f halfway, %.3f at the end%s\n", double(middle),
           double(st->end_time), st->times_trusted ? "" : ": times not trusted");
    empty_queues(d);
    stream_seek(s, p0);
    st->current_time = 0;
    if (!ds_fill_buffer(d->video)) return nullptr;
  }
  return d;
}

int demux_mpg_es_fill_buffer(Demuxer* d, DemuxStream*) {
  Stream* s = d->stream;
  if (s->eof) return 0;
  d->filepos = stream_position(s);
  ds_read_packet(d->video, s, ES_PACKET, 0.0f, d->filepos, 0);
  return 1;
}

// Where the sound is, in stream time, at the decoder's input.
float audio_time(const DemuxStream* ds, const AudioHeader* sh) {
  return ds_time_of(ds, sh->in_buffer_len, sh->in_bytes_per_sec);
}

void demux_seek_mpg(Demuxer* d, float rel_seek_secs, int flags) {
  Stream* s = d->stream;
  DemuxStream* d_audio = d->audio;
  DemuxStream* d_video = d->video;
  AudioHeader* sh_audio = static_cast<AudioHeader*>(d_audio->sh);
  VideoHeader* sh_video = static_cast<VideoHeader*>(d_video->sh);
  MpegReaderState none = {};
  MpegReaderState* st = state_of(d) ? state_of(d) : &none;

  const int32_t p = d->filepos;
  const float T = st->current_time;
  const int64_t span = int64_t(d->movi_end) - d->movi_start;
  const int64_t b = flags & DEMUX_SEEK_ABSOLUTE ? d->movi_start : p;
  const float base_time = flags & DEMUX_SEEK_ABSOLUTE ? 0.0f : T;
  float target_time;
  if (flags & DEMUX_SEEK_FACTOR)
    target_time = base_time + (st->end_time > 0 ? st->end_time * rel_seek_secs
                                                : p > 0 ? float(double(span) * rel_seek_secs * T / p) : 0.0f);
  else
    target_time = base_time + rel_seek_secs;
  if (target_time < 0) target_time = 0;

  double x;
  if (flags & DEMUX_SEEK_FACTOR)
    x = double(b) + double(span) * rel_seek_secs;
  else if (st->times_trusted && st->end_time > 0)
    x = double(b) + rel_seek_secs * double(span) / st->end_time;
  else if (st->times_trusted && T > 0)
    x = double(b) + rel_seek_secs * double(p - d->movi_start) / T;
  else if (st->times_trusted)
    x = double(b);
  else
    x = double(b) + double(rel_seek_secs) * (sh_video && sh_video->i_bps ? sh_video->i_bps : DEFAULT_BYTE_RATE);
  int64_t newpos = int64_t(x);

  for (int corrections = 1;; corrections--) {
    if (newpos < d->movi_start) {
      if (s->type != STREAM_TYPE_VCD) d->movi_start = 0;
      if (newpos < d->movi_start) newpos = d->movi_start;
    }
    if (newpos > STREAM_POS_MAX) newpos = STREAM_POS_MAX;
    stream_seek(s, int32_t(newpos & ~int64_t(ES_PACKET - 1)));
    videobuf_code_len = 0;
    ds_fill_buffer(d_video);
    if (sh_audio) {
      ds_fill_buffer(d_audio);
      if (sh_audio->resync) sh_audio->resync(sh_audio);
    }
    // On to where a picture can be decoded from, with the sound brought
    // level with it.
    for (;;) {
      while (sh_audio && !d_audio->eof && d_video->pts != 0 && d_audio->pts != 0 &&
             d_video->pts > audio_time(d_audio, sh_audio)) {
        if (sh_audio->skip_frame)
          sh_audio->skip_frame(sh_audio);
        else
          ds_fill_buffer(d_audio);
      }
      const int code = sync_video_packet(d_video);
      if (code == 0x1B8 || code == 0x1B3 || code == 0) break;
      if (!skip_video_packet(d_video)) break;
    }
    if (corrections == 0) break;
    const float diff = target_time - st->current_time;
    if (int(diff) == 0 || st->current_time == T) break;
    if (double(newpos - p) * double(st->current_time - T) < 0) {
      // Later bytes with earlier times: the time stamps restart.
      st->times_trusted = 0;
      break;
    }
    newpos += int64_t(double(diff) * double(newpos - p) / double(st->current_time - T));
    empty_queues(d);
  }
}

int demux_mpg_control(Demuxer* d, int cmd, void* arg) {
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  MpegReaderState* st = state_of(d);
  VideoHeader* sh_video = static_cast<VideoHeader*>(d->video->sh);
  if (st && st->times_trusted && st->end_time > 0) {
    *(double*)arg = double(int(st->end_time));
    return DEMUXER_CTRL_GUESS;
  }
  if (sh_video && sh_video->i_bps > 0) {
    *(double*)arg = double((int64_t(d->movi_end) - d->movi_start) / sh_video->i_bps);
    return DEMUXER_CTRL_GUESS;
  }
  return DEMUXER_CTRL_DONTKNOW;
}

void demux_close_mpg(Demuxer* d) {
  free(d->priv);
  d->priv = nullptr;
}

}  // namespace

const DemuxerDesc demuxer_desc_mpeg_ps = {
    .type = DEMUXER_TYPE_MPEG_PS,
    .name = "MPEG-PS",  // the counting step says "MPEG-PS" or "MPEG-PES" itself
    .check_file = nullptr,
    .open = demux_mpg_open,
    .fill_buffer = demux_mpg_fill_buffer,
    .seek = demux_seek_mpg,
    .close = demux_close_mpg,
    .control = demux_mpg_control,
    .probe = DEMUXER_PROBE_MPEG_PS,
};

const DemuxerDesc demuxer_desc_mpeg_es = {
    .type = DEMUXER_TYPE_MPEG_ES,
    .name = "MPEG-ES",
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_mpg_es_fill_buffer,
    .seek = demux_seek_mpg,
    .close = nullptr,
    .control = demux_mpg_control,
    .probe = DEMUXER_PROBE_MPEG_ES,
};

const DemuxerDesc demuxer_desc_mpeg4_es = {
    .type = DEMUXER_TYPE_MPEG4_ES,
    .name = "MPEG4-ES",
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_mpg_es_fill_buffer,
    .seek = demux_seek_mpg,
    .close = nullptr,
    .control = demux_mpg_control,
    .probe = DEMUXER_PROBE_MPEG_ES,
};

const DemuxerDesc demuxer_desc_h264_es = {
    .type = DEMUXER_TYPE_H264_ES,
    .name = "H264-ES",
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_mpg_es_fill_buffer,
    .seek = demux_seek_mpg,
    .close = nullptr,
    .control = nullptr,
    .probe = DEMUXER_PROBE_MPEG_ES,
};

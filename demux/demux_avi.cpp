// The AVI reader (demuxer types 3, 4 and 5): its probe and set-up,
// interleaved reading in file or index order, non-interleaved reading
// through the index or by scanning, packet times, and seeking by index to
// key frames. Its records at the end are the shape every reader has.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

int index_mode = -1;  // -1: use idx1, or the OpenDML index
int force_ni = 0;

static AVIStreamHeader strh_of(const unsigned char* raw) {
  AVIStreamHeader h;
  memcpy(&h, raw, sizeof h);
  return h;
}

static float stream_frame_time(const AVIStreamHeader& h) {
  return h.dwRate ? (float)h.dwScale / (float)h.dwRate : 0.0f;
}

static int audio_blocks(const AviPrivate* priv, uint32_t len) {
  int bs = priv->audio_block_size;
  return bs ? (int)((len + (uint32_t)bs - 1) / (uint32_t)bs) : 1;
}

// Whether an audio chunk's own time follows from the blocks before it.
// That time is what the video is paced by; the time of the video chunk
// beside it is late by up to one audio chunk (by half of one on average:
// 11.6 ms for 4096-byte PCM chunks, 13 ms for MP3 frames). MPEG audio
// counted in bytes is the exception: its header's byte rate may be the
// average of a variable bit rate, and a byte count would drift from the
// sound, so it keeps the video's time.
static bool block_count_is_exact(const AudioHeader* sh, const AVIStreamHeader& h) {
  const int tag = sh->wave_format ? sh->wave_format->wFormatTag : 0;
  return h.dwSampleSize == 0 || (tag != 0x50 && tag != 0x55);
}

// Whether a chunk id may stand in for another one found where the index
// points: all four characters between '0' and '_' (digits, capitals and a
// few signs). The lower-case stream ids ("00dc", "01wb") fail it, so that a
// damaged index never hands one stream's chunk to another stream.
static int repair_id(uint32_t id) {
  for (int i = 0; i < 4; i++) {
    const int c = (id >> (8 * i)) & 0xFF;
    if (c < '0' || c > '_') return 0;
  }
  return 1;
}

DemuxStream* demux_avi_select_stream(Demuxer* demux, uint32_t id) {
  int n = avi_stream_id(id);
  if (n < 100) {
    if (demux->video->id == -1 && demux->v_streams[n]) demux->video->id = n;
    if (demux->audio->id == -1 && demux->a_streams[n]) demux->audio->id = n;
  }
  if (n == demux->audio->id) {
    if (!demux->audio->sh && n < 100 && demux->a_streams[n]) {
      AudioHeader* sh = demux->a_streams[n];
      AviPrivate* priv = (AviPrivate*)demux->priv;
      AVIStreamHeader h = strh_of(sh->avi_header);
      demux->audio->sh = sh;
      ql_msg(MSGT_DEMUX, MSGL_V, "Auto-selected AVI audio ID = %d\n", n);
      if (!sh->wave_format) {
        priv->audio_block_size = (int)h.dwSampleSize;
      } else {
        WAVEFORMATEX* wf = sh->wave_format;
        priv->audio_block_size = wf->nBlockAlign;
        if (!wf->nBlockAlign)
          priv->audio_block_size = wf->wFormatTag == 1 ? wf->wBitsPerSample / 8 * wf->nChannels : 1;
        if ((wf->nBlockAlign == 576 || wf->nBlockAlign == 1152) && h.dwSampleSize == 1 && h.dwScale == 1) {
          ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: Workarounding CBR-MP3 nBlockAlign header bug!\n");
          priv->audio_block_size = 1;
        }
      }
    }
    return demux->audio->sh ? demux->audio : nullptr;
  }
  if (n == demux->video->id) {
    if (!demux->video->sh && n < 100 && demux->v_streams[n]) {
      demux->video->sh = demux->v_streams[n];
      ql_msg(MSGT_DEMUX, MSGL_V, "Auto-selected AVI video ID = %d\n", n);
    }
    return demux->video->sh ? demux->video : nullptr;
  }
  if (id != ckidJUNK) ql_msg(MSGT_DEMUX, MSGL_DBG2, "Unknown chunk: %.4s (%X)\n", (char*)&id, id);
  return nullptr;
}

int demux_avi_read_packet(Demuxer* demux, DemuxStream* ds, uint32_t id, uint32_t len, int idxpos, int flags) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  Stream* s = demux->stream;
  float pts = 0;

  // A damaged length must not make us allocate past what the file holds.
  if (s->end_pos > 0) {
    int64_t left = (int64_t)s->end_pos - stream_position(s);
    if ((int64_t)len > left) len = left > 0 ? (uint32_t)left : 0;
  }

  if (ds && ds == demux->audio) {
    AudioHeader* sh = (AudioHeader*)ds->sh;
    AVIStreamHeader h = strh_of(sh->avi_header);
    uint32_t rate = sh->wave_format ? sh->wave_format->nAvgBytesPerSec : 0;
    if (!priv->pts_shift_done) {
      if (!priv->video_seen) {
        priv->bytes_before_video += len;
      } else {
        float delay = rate ? (float)priv->bytes_before_video / (float)rate : 0.0f;
        ql_msg(MSGT_DEMUX, MSGL_V, "XXX initial  v_pts=%5.3f  a_pos=%d (%5.3f) \n", priv->next_audio_pts,
               (int)priv->bytes_before_video, delay);
        priv->pts_shift = delay - priv->next_audio_pts;
        priv->next_audio_pts = delay;
        priv->pts_shift_done = 1;
      }
    }
    if (pts_from_bps || block_count_is_exact(sh, h))
      pts = h.dwRate ? (float)priv->audio_block_no * (float)h.dwScale / (float)h.dwRate : 0.0f;
    else
      pts = priv->next_audio_pts;
    priv->next_audio_pts = 0;
    priv->audio_block_no += (uint32_t)audio_blocks(priv, len);
  } else if (ds && ds == demux->video) {
    if (priv->frames_to_drop > 0) {
      --priv->frames_to_drop;
      ds = nullptr;  // dropped after a seek, to bring audio and video level
    } else {
      VideoHeader* sh = (VideoHeader*)ds->sh;
      pts = (float)priv->video_frame_no * stream_frame_time(strh_of(sh->avi_header));
      priv->video_pts = pts;
      priv->next_audio_pts = pts + priv->pts_shift;
      priv->video_seen = 1;
      ++priv->video_frame_no;
    }
  }

  int skip = (int)((len + 1) & ~1u);
  if (ds) {
    ds_read_packet(ds, s, (int)len, pts, idxpos, flags);
    skip -= (int)len;
  }
  if (skip > 0) stream_skip(s, skip);
  return ds ? 1 : 0;
}

// The id and length checks of an index entry against the chunk header
// found at its position. False when the entry is to be skipped.
static bool check_chunk(const AVIINDEXENTRY* e, uint32_t* id, uint32_t* len) {
  if (*id != e->ckid) {
    ql_msg(MSGT_DEMUX, MSGL_V, "ChunkID mismatch! raw=%.4s idx=%.4s  \n", (char*)id, (char*)&e->ckid);
    if (repair_id(e->ckid))
      *id = e->ckid;
    else if (!repair_id(*id))
      return false;
  }
  uint32_t il = e->dwChunkLength;
  if (*len != il && (uint64_t)*len + 1 != il) {
    ql_msg(MSGT_DEMUX, MSGL_V, "ChunkSize mismatch! raw=%d idx=%ld  \n", (int)*len, (long)il);
    if (*len > 0x200000 && il > 0x200000) return false;
    if (il == 0)
      *len = *len <= 0x80000 ? *len : 0;
    else if (*len == 0)
      *len = il <= 0x100000 ? il : 0;
    else
      *len = std::min(*len, il);
  }
  return true;
}

// The data ended before the media data said it would: a truncated file.
// Reported once; the stream then ends as at a normal end.
static int data_ended(Demuxer* demux) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  if (!priv->end_reported && demux->filepos < demux->movi_end) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: file ends at 0x%X inside its media data (up to 0x%X); truncated?\n",
           (int)demux->filepos, (int)demux->movi_end);
    priv->end_reported = 1;
  }
  return 0;
}

static bool in_movi(Demuxer* demux, int64_t pos) {
  return !(demux->movi_start < demux->movi_end && (pos < demux->movi_start || pos >= demux->movi_end));
}

static int fill_interleaved(Demuxer* demux, DemuxStream*) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  Stream* s = demux->stream;
  for (;;) {
    uint32_t id, len;
    int flags = 1;
    if (priv->next_entry < priv->index_len) {
      const AVIINDEXENTRY* e = &priv->index[priv->next_entry++];
      if (e->dwFlags & AVIIF_LIST) continue;
      if (!demux_avi_select_stream(demux, e->ckid)) continue;
      int64_t pos = avi_idx_offset(e) + priv->offset_base;
      if (!in_movi(demux, pos) && (s->flags & STREAM_FLAG_SEEK)) {
        ql_msg(MSGT_DEMUX, MSGL_V, "ChunkOffset out of range!   idx=0x%X  \n", (int)pos);
        continue;
      }
      if (pos < 0 || pos > STREAM_POS_MAX) continue;
      stream_seek(s, (int32_t)pos);
      demux->filepos = stream_position(s);
      id = stream_read_le32(s);
      if (stream_at_end(s)) return data_ended(demux);
      len = stream_read_le32(s);
      if (!check_chunk(e, &id, &len)) continue;
      flags = (e->dwFlags & AVIIF_KEYFRAME) ? 1 : 0;
    } else {
      demux->filepos = stream_position(s);
      if (demux->filepos >= demux->movi_end && demux->movi_start < demux->movi_end && (s->flags & STREAM_FLAG_SEEK)) {
        s->eof = 1;
        return 0;
      }
      id = stream_read_le32(s);
      len = stream_read_le32(s);
      if (stream_at_end(s)) return data_ended(demux);
      if (id == ckidLIST || id == ckidRIFF) {
        stream_read_le32(s);
        continue;
      }
    }

    DemuxStream* ds = demux_avi_select_stream(demux, id);
    if (ds && (ds->packs + 1 >= MAX_PACKS || (int64_t)ds->bytes + len >= MAX_PACK_BYTES)) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "\nBadly interleaved AVI file detected - switching to -ni mode...\n");
      if (priv->index_len) {
        demux->type = DEMUXER_TYPE_AVI_NI;
        --priv->next_entry;
      } else {
        demux->type = DEMUXER_TYPE_AVI_NINI;
        priv->next_entry = demux->filepos;
      }
      priv->next_entry_audio = priv->next_entry_video = priv->next_entry;
      return -1;
    }
    if (demux_avi_read_packet(demux, ds, id, len, priv->next_entry - 1, flags)) return 1;
  }
}

static int fill_ni(Demuxer* demux, DemuxStream* ds) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  Stream* s = demux->stream;
  for (;;) {
    demux->filepos = stream_position(s);
    int* next = ds == demux->video ? &priv->next_entry_video
                : ds == demux->audio ? &priv->next_entry_audio
                                     : &priv->next_entry;
    if (*next >= priv->index_len) return 0;
    int idx = (*next)++;
    const AVIINDEXENTRY* e = &priv->index[idx];
    if (e->dwFlags & AVIIF_LIST) continue;
    if (demux_avi_select_stream(demux, e->ckid) != ds) continue;
    int64_t pos = avi_idx_offset(e) + priv->offset_base;
    if (!in_movi(demux, pos) || pos < 0 || pos > STREAM_POS_MAX) {
      ql_msg(MSGT_DEMUX, MSGL_V, "ChunkOffset out of range!  current=0x%X  idx=0x%X  \n", (int)demux->filepos, (int)pos);
      continue;
    }
    stream_seek(s, (int32_t)pos);
    demux->filepos = (int32_t)pos;
    uint32_t id = stream_read_le32(s);
    if (stream_at_end(s)) return data_ended(demux);
    uint32_t len = stream_read_le32(s);
    if (!check_chunk(e, &id, &len)) continue;
    if (demux_avi_read_packet(demux, demux_avi_select_stream(demux, id), id, len, idx,
                              (e->dwFlags & AVIIF_KEYFRAME) ? 1 : 0))
      return 1;
  }
}

static int fill_nini(Demuxer* demux, DemuxStream* ds) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  Stream* s = demux->stream;
  int* fpos = ds == demux->video ? &priv->next_entry_video : ds == demux->audio ? &priv->next_entry_audio : nullptr;
  if (!fpos) return 0;
  stream_seek(s, *fpos);
  for (;;) {
    demux->filepos = stream_position(s);
    if (demux->filepos >= demux->movi_end && demux->movi_start < demux->movi_end) {
      ds->eof = 1;
      return 0;
    }
    uint32_t id = stream_read_le32(s);
    uint32_t len = stream_read_le32(s);
    if (stream_at_end(s)) return data_ended(demux);
    if (id == ckidLIST) {
      stream_read_le32(s);
      continue;
    }
    if (id == ckidRIFF) {
      ql_msg(MSGT_DEMUX, MSGL_V, "additional RIFF header...\n");
      stream_read_le32(s);
      continue;
    }
    if (demux_avi_select_stream(demux, id) == ds) {
      demux_avi_read_packet(demux, ds, id, len, priv->next_entry - 1, 0);
      break;
    }
    if (!stream_skip(s, (int32_t)((len + 1) & ~1u)) && stream_at_end(s)) return 0;
  }
  *fpos = stream_position(s);
  return 1;
}

int demux_avi_fill_buffer(Demuxer* demux, DemuxStream* ds) { return fill_interleaved(demux, ds); }
int demux_avi_fill_buffer_ni(Demuxer* demux, DemuxStream* ds) { return fill_ni(demux, ds); }
int demux_avi_fill_buffer_nini(Demuxer* demux, DemuxStream* ds) { return fill_nini(demux, ds); }

static int is_video_entry(const Demuxer* demux, const AVIINDEXENTRY* e) {
  return avi_stream_id(e->ckid) == demux->video->id;
}

void demux_seek_avi(Demuxer* demux, float rel_seek_secs, int flags) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  DemuxStream* d_audio = demux->audio;
  DemuxStream* d_video = demux->video;
  AudioHeader* sh_audio = (AudioHeader*)d_audio->sh;
  VideoHeader* sh_video = (VideoHeader*)d_video->sh;
  if (!priv->index_len || !sh_video) return;
  const AVIINDEXENTRY* idx = priv->index;
  const int last = priv->index_len - 1;

  int start = (flags & DEMUX_SEEK_ABSOLUTE) ? 0 : std::clamp((int)d_video->pos, 0, last);
  float want = (flags & DEMUX_SEEK_FACTOR) ? (float)priv->total_frames * rel_seek_secs : sh_video->fps * rel_seek_secs;
  int frames = std::isfinite(want) ? (int)std::clamp(want, -2e9f, 2e9f) : 0;
  priv->frames_to_drop = 0;
  priv->next_audio_pts = 0;

  auto is_key = [&](int i) { return is_video_entry(demux, &idx[i]) && (idx[i].dwFlags & AVIIF_KEYFRAME); };
  int target = start;
  if (frames > 0 && !(flags & DEMUX_SEEK_AT_OR_BEFORE)) {
    // On to the first key frame at or after the frame `frames` ahead, so
    // that "+10 s" always moves at least ten seconds.
    int count = frames, pos = start;
    while (pos < last && !(is_video_entry(demux, &idx[pos]) && --count < 0 && is_key(pos))) ++pos;
    target = pos;
    if (!is_key(pos)) {
      // Past the last key frame: the last one, when that lies ahead (or the
      // seek is from the start); else the walk's end, where the movie ends.
      int key = last;
      while (key > 0 && !is_key(key)) --key;
      if (is_key(key) && (key > start || (flags & DEMUX_SEEK_ABSOLUTE))) target = key;
    }
  } else {
    // Back to the key frame at or before the frame `frames` behind (or,
    // asked for one ahead at or before it, that frame's entry first); the
    // walk ends at the first entry, so never before the start.
    int count = frames, pos = start;
    if (frames > 0) {
      while (pos < last && !(is_video_entry(demux, &idx[pos]) && --count < 0)) ++pos;
      count = 0;
    }
    while (pos > 0 && !(is_video_entry(demux, &idx[pos]) && ++count > 0 && is_key(pos))) --pos;
    target = pos;
  }

  priv->next_entry = priv->next_entry_audio = priv->next_entry_video = target;
  int vframes = 0;
  for (int i = 0; i < target; i++) vframes += is_video_entry(demux, &idx[i]);
  const AVIStreamHeader vh = strh_of(sh_video->avi_header);
  const float frametime = stream_frame_time(vh);
  d_video->pack_no = vframes;
  sh_video->num_frames_decoded = vframes;
  sh_video->num_frames = (float)vframes;
  priv->video_frame_no = vframes;
  priv->video_pts = (float)vframes * frametime;
  d_video->pos = target;
  ql_msg(MSGT_SEEK, MSGL_DBG2, "V_SEEK:  pack=%d  pts=%5.3f  chunk=%d  \n", vframes, priv->video_pts, target);

  if (sh_audio) {
    const AVIStreamHeader ah = strh_of(sh_audio->avi_header);
    const int limit = demux->type == DEMUXER_TYPE_AVI ? target : priv->index_len;
    int audio_target = 0;
    int64_t skip_bytes = 0;
    priv->audio_block_no = 0;
    d_audio->pack_no = 0;
    d_audio->dpos = 0;
    // Audio units (samples, blocks or chunks) at the video frame, from the
    // integer rates so that no float rounding puts the audio a sample off.
    const double den = (double)vh.dwRate * ah.dwScale;
    const double audio_units = den > 0 ? (double)vframes * vh.dwScale * ah.dwRate / den : 0.0;
    if (ah.dwSampleSize) {
      int64_t wanted = ((int64_t)audio_units - ah.dwStart) * ah.dwSampleSize;
      int i = 0;
      for (; i < limit; i++) {
        if (avi_stream_id(idx[i].ckid) != d_audio->id) continue;
        uint32_t len = idx[i].dwChunkLength;
        if (d_audio->dpos <= wanted && wanted < (int64_t)d_audio->dpos + len) break;
        ++d_audio->pack_no;
        priv->audio_block_no += (uint32_t)audio_blocks(priv, len);
        d_audio->dpos += (int)len;
      }
      audio_target = i;
      skip_bytes = wanted - d_audio->dpos;
      ql_msg(MSGT_SEEK, MSGL_V, "SEEK: i=%d (max:%d) dpos=%d (wanted:%d)  \n", i, limit, d_audio->dpos, (int)wanted);
    } else {
      // Chunks of unknown size in samples: count whole chunks (blocks when
      // the block size is known) up to the video time.
      int64_t chunks = (int64_t)audio_units;
      int i = 0;
      for (; i < priv->index_len && chunks > 0; i++) {
        if (avi_stream_id(idx[i].ckid) != d_audio->id) continue;
        uint32_t len = idx[i].dwChunkLength;
        if (i > limit) {
          skip_bytes += len;
        } else {
          ++d_audio->pack_no;
          priv->audio_block_no += (uint32_t)audio_blocks(priv, len);
          d_audio->dpos += (int)len;
        }
        chunks -= audio_blocks(priv, len);
      }
      audio_target = std::min(i, priv->index_len);
    }
    d_audio->pos = audio_target;
    if (demux->type == DEMUXER_TYPE_AVI) {
      if (audio_target < target) {
        int drop = 0;
        for (int i = audio_target; i < target; i++) drop += is_video_entry(demux, &idx[i]);
        priv->frames_to_drop = drop;
        priv->video_pts -= (float)drop * frametime;
        priv->next_audio_pts = priv->video_pts;
        priv->next_entry = priv->next_entry_audio = priv->next_entry_video = audio_target;
      }
    } else {
      priv->next_entry_audio = audio_target;
      priv->next_entry_video = target;
      priv->next_entry = std::min(audio_target, target);
    }
    ql_msg(MSGT_SEEK, MSGL_V, "SEEK: idx=%d  (a:%d v:%d)  v.skip=%d  a.skip=%d/%4.3f  \n", priv->next_entry,
           audio_target, target, priv->frames_to_drop, (int)skip_bytes,
           sh_audio->wave_format && sh_audio->wave_format->nAvgBytesPerSec
               ? (float)skip_bytes / sh_audio->wave_format->nAvgBytesPerSec
               : 0.0f);
    if (skip_bytes > 0) demux_read_data(d_audio, nullptr, (int)std::min<int64_t>(skip_bytes, 0x7FFFFFFF));
    if (sh_audio->resync) sh_audio->resync(sh_audio);
  }
  d_video->pts = priv->video_pts;
}

int demux_avi_control(Demuxer* demux, int cmd, void* arg) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  VideoHeader* sh_video = (VideoHeader*)demux->video->sh;
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  if (!priv->total_frames || !sh_video || !(sh_video->fps > 0)) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = (double)(unsigned)((float)priv->total_frames / sh_video->fps);
  return strh_of(sh_video->avi_header).dwLength > 1 ? DEMUXER_CTRL_OK : DEMUXER_CTRL_GUESS;
}

void demux_close_avi(Demuxer* demux) {
  AviPrivate* priv = (AviPrivate*)demux->priv;
  if (!priv) return;
  free(priv->index);
  free(priv->super_indexes);
  free(priv);
  demux->priv = nullptr;
}

// A byte rate worked out from the headers' sizes and rates. Damaged or
// hostile headers can declare a rate no stream has (far past int, which
// made the audio clock divide by a negative rate): such a rate is taken as
// unknown (0), as when the headers give none.
static int sane_byte_rate(double rate, const char* what) {
  if (std::isfinite(rate) && rate >= 0 && rate <= 0x7FFFFFFF) return (int)rate;
  ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: the %s byte rate the headers declare is out of range; ignored.\n", what);
  return 0;
}

Demuxer* demux_open_avi(Demuxer* demux) {
  Stream* s = demux->stream;
  AviPrivate* priv = (AviPrivate*)calloc(1, sizeof(AviPrivate));
  demux->priv = priv;
  read_avi_header(demux, (s->flags & STREAM_FLAG_SEEK_BACK) ? index_mode : -2);

  DemuxStream* d_audio = demux->audio;
  DemuxStream* d_video = demux->video;
  if (!demux->movi_start) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI: no media data ('movi' list) found; truncated header?\n");
    return nullptr;
  }
  if (d_audio->id >= 0 && (d_audio->id >= MAX_A_STREAMS || !demux->a_streams[d_audio->id])) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: invalid audio stream ID: %d - ignoring (nosound)\n", d_audio->id);
    d_audio->id = -2;
  }
  if (d_video->id >= 0 && (d_video->id >= MAX_V_STREAMS || !demux->v_streams[d_video->id])) {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: invalid video stream ID: %d - ignoring (using default)\n", d_video->id);
    d_video->id = -1;
  }

  stream_reset(s);
  stream_seek(s, demux->movi_start);
  priv->next_entry = priv->next_entry_audio = priv->next_entry_video = 0;

  if (priv->index_len > 1) {
    if ((avi_idx_offset(&priv->index[0]) < demux->movi_start || avi_idx_offset(&priv->index[1]) < demux->movi_start) &&
        !priv->is_opendml)
      priv->offset_base = demux->movi_start - 4;
    else
      priv->offset_base = 0;
    ql_msg(MSGT_DEMUX, MSGL_V, "AVI index offset: 0x%X (movi=0x%X idx0=0x%X idx1=0x%X)\n", priv->offset_base,
           demux->movi_start, (int)priv->index[0].dwChunkOffset, (int)priv->index[1].dwChunkOffset);
  }

  if (priv->index_len > 0) {
    int64_t a_pos = -1, v_pos = -1;
    for (int i = 0; i < priv->index_len && (a_pos < 0 || v_pos < 0); i++) {
      const AVIINDEXENTRY* e = &priv->index[i];
      DemuxStream* ds = demux_avi_select_stream(demux, e->ckid);
      int64_t pos = avi_idx_offset(e) + priv->offset_base;
      if (ds == d_audio && a_pos < 0) a_pos = pos;
      if (ds == d_video && v_pos < 0) v_pos = pos;
    }
    if (v_pos < 0) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI_NI: No video stream found.\n");
      return nullptr;
    }
    if (a_pos < 0) {
      ql_msg(MSGT_DEMUX, MSGL_INFO, "AVI_NI: No audio stream found -> no sound.\n");
    } else if (force_ni || llabs(a_pos - v_pos) > 0x100000) {
      ql_msg(MSGT_DEMUX, MSGL_INFO, "%s NON-INTERLEAVED AVI file format.\n", force_ni ? "Forced" : "Detected");
      demux->type = DEMUXER_TYPE_AVI_NI;
      pts_from_bps = 1;
    }
  } else {
    demux->seekable = 0;
  }

  if (!ds_fill_buffer(d_video)) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "AVI: Missing video stream!? Contact the author, it may be a bug :(\n");
    return nullptr;
  }
  VideoHeader* sh_video = (VideoHeader*)d_video->sh;
  sh_video->demux_stream = d_video;
  AudioHeader* sh_audio = nullptr;
  if (d_audio->id != -2) {
    ql_msg(MSGT_DEMUX, MSGL_V, "AVI: Searching for audio stream (id:%d)\n", d_audio->id);
    if (priv->audio_stream_count > 0 && ds_fill_buffer(d_audio)) {
      sh_audio = (AudioHeader*)d_audio->sh;
      sh_audio->demux_stream = d_audio;
      if (sh_audio->wave_format) sh_audio->format = sh_audio->wave_format->wFormatTag;
    } else {
      ql_msg(MSGT_DEMUX, MSGL_INFO, "AVI: No audio stream found -> no sound.\n");
      // Nothing more is queued for it.
      ds_free_packs(d_audio);
      d_audio->sh = nullptr;
      d_audio->id = -2;
    }
  }

  const AVIStreamHeader vh = strh_of(sh_video->avi_header);
  if (vh.dwScale && vh.dwRate) {
    sh_video->fps = (float)vh.dwRate / (float)vh.dwScale;
    sh_video->frametime = (float)vh.dwScale / (float)vh.dwRate;
  } else {
    // A header without a rate: the main header's frame duration, else 25.
    float us = avih.dwMicroSecPerFrame ? (float)avih.dwMicroSecPerFrame : 40000.0f;
    ql_msg(MSGT_DEMUX, MSGL_WARN, "AVI: video stream header has no frame rate, using %5.3f fps\n", 1e6f / us);
    sh_video->fps = 1e6f / us;
    sh_video->frametime = us / 1e6f;
    AVIStreamHeader fixed = vh;
    fixed.dwScale = (uint32_t)us;
    fixed.dwRate = 1000000;
    memcpy(sh_video->avi_header, &fixed, sizeof fixed);
  }

  const AVIStreamHeader ah = sh_audio ? strh_of(sh_audio->avi_header) : AVIStreamHeader{};
  if (priv->index_len) {
    uint64_t vsize = 0, asize = 0;
    uint32_t vsamples = 0, asamples = 0;
    for (int i = 0; i < priv->index_len; i++) {
      int id = avi_stream_id(priv->index[i].ckid);
      uint32_t len = priv->index[i].dwChunkLength;
      if (id == d_video->id) {
        vsize += len;
        ++vsamples;
      } else if (sh_audio && id == d_audio->id) {
        asize += len;
        asamples += (uint32_t)audio_blocks(priv, len);
      }
    }
    ql_msg(MSGT_DEMUX, MSGL_V, "AVI video size=%lu (%lu) audio size=%lu (%lu)\n", (unsigned long)vsize,
           (unsigned long)vsamples, (unsigned long)asize, (unsigned long)asamples);
    priv->total_frames = vsamples;
    if (vsamples) sh_video->i_bps = sane_byte_rate((double)vsize / vsamples * sh_video->fps, "video");
    if (sh_audio && asamples && ah.dwScale)
      sh_audio->in_bytes_per_sec = sane_byte_rate((double)asize / asamples * ah.dwRate / ah.dwScale, "sound");
  } else {
    priv->total_frames = vh.dwLength;
    uint32_t abps = sh_audio && sh_audio->wave_format ? sh_audio->wave_format->nAvgBytesPerSec : 0;
    if (priv->total_frames <= 1 && abps && ah.dwRate) {
      const double frames = (double)sh_video->fps * ah.dwLength * ah.dwScale / ah.dwRate;
      priv->total_frames = std::isfinite(frames) && frames >= 0 && frames <= 0xFFFFFFFFu ? (uint32_t)frames : 0;
    }
    if (priv->total_frames <= 1) {
      ql_msg(MSGT_SEEK, MSGL_WARN, "Could not determine number of frames (for absolute seek).\n");
      priv->total_frames = 0;
    }
    double asize = 0;
    if (sh_audio) {
      if (abps && ah.dwSampleSize != 1 && ah.dwRate) {
        asize = (double)abps * ah.dwLength * ah.dwScale / ah.dwRate;
        sh_audio->in_bytes_per_sec = sane_byte_rate(abps, "sound");
      } else {
        asize = ah.dwLength;
        double secs = (double)sh_video->frametime * priv->total_frames;
        sh_audio->in_bytes_per_sec = secs > 0 ? sane_byte_rate(ah.dwLength / secs, "sound") : 0;
      }
    }
    double vsize = (double)(demux->movi_end - demux->movi_start) - asize - 8.0 * priv->total_frames;
    ql_msg(MSGT_DEMUX, MSGL_V, "AVI video size=%lu (%lu)  audio size=%lu\n", (unsigned long)std::max(vsize, 0.0),
           (unsigned long)priv->total_frames, (unsigned long)asize);
    double secs = (double)sh_video->frametime * priv->total_frames;
    sh_video->i_bps = secs > 0 && vsize > 0 ? sane_byte_rate(vsize / secs, "video") : 0;
  }
  return demux;
}

// "RIFF" (or "ON2 ") with the form "AVI " (or "ON2f"); the probe has then
// read the 12-byte RIFF header that the header scan starts behind.
int avi_check_file(Demuxer* demux) {
  Stream* s = demux->stream;
  const uint32_t id = stream_read_dword_le(s);
  if (id != ckidRIFF && id != mmioFOURCC('O', 'N', '2', ' ')) return 0;
  stream_read_dword_le(s);
  const uint32_t form = stream_read_dword_le(s);
  if (s->eof) return 0;
  const char* name = form == formtypeAVI ? "AVI" : form == mmioFOURCC('O', 'N', '2', 'f') ? "ON2 AVI" : nullptr;
  if (!name) return 0;
  ql_msg(MSGT_DEMUXER, MSGL_INFO, "%s file format detected.\n", name);
  return 1;
}

// The set-up: the AVI itself, then sound that only the Ogg reader can take
// apart handed to it.
static Demuxer* avi_open(Demuxer* demux) {
  demux = demux_open_avi(demux);
  if (!demux) return nullptr;
  AudioHeader* sh = (AudioHeader*)demux->audio->sh;
  if (!sh || (sh->format != 0xFFFE && sh->format != 0x674F)) return demux;
  return init_avi_with_ogg(demux);
}

const DemuxerDesc demuxer_desc_avi = {
    .type = DEMUXER_TYPE_AVI,
    .name = nullptr,  // avi_check_file says "AVI" or "ON2 AVI"
    .check_file = avi_check_file,
    .open = avi_open,
    .fill_buffer = demux_avi_fill_buffer,
    .seek = demux_seek_avi,
    .close = demux_close_avi,
    .control = demux_avi_control,
};

// The kinds of reading the AVI reader switches to by itself: through the
// index one stream at a time, and by scanning without an index.
const DemuxerDesc demuxer_desc_avi_ni = {
    .type = DEMUXER_TYPE_AVI_NI,
    .name = "AVI",
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_avi_fill_buffer_ni,
    .seek = demux_seek_avi,
    .close = demux_close_avi,
    .control = demux_avi_control,
    .probe = DEMUXER_PROBE_NEVER,
};
const DemuxerDesc demuxer_desc_avi_nini = {
    .type = DEMUXER_TYPE_AVI_NINI,
    .name = "AVI",
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = demux_avi_fill_buffer_nini,
    .seek = demux_seek_avi,
    .close = demux_close_avi,
    .control = demux_avi_control,
    .probe = DEMUXER_PROBE_NEVER,
};

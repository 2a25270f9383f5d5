// The demuxer core: records, packet queues, the probe, seeking and the
// queries every container reader shares.
#include "demux/demuxer.h"

#include <SDL/SDL_mutex.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "base/ql_msg.h"

int extension_parsing = 1;
int identify = 0;
int demux_aid_vid_mismatch = 0;
int pts_from_bps = 0;

MpegPacketCounts mpeg_packet_counts;

namespace {

// What a zero-length packet hands out: a payload of nothing, still padded.
unsigned char empty_payload[DEMUX_PACKET_PADDING];

// A null demuxer or one whose SDL_CreateMutex gave no mutex runs unlocked, so ds_fill_buffer and
// ds_get_next_pts may call this before checking the demuxer for null.
void lock(Demuxer* d) {
  if (d && d->lock) SDL_mutexP(d->lock);
}

void unlock(Demuxer* d) {
  if (d && d->lock) SDL_mutexV(d->lock);
}

const DemuxerDesc* desc_of(int type) { return demuxer_desc_by_type(type); }

}  // namespace

// ---- records

DemuxStream* new_demuxer_stream(Demuxer* demuxer, int id) {
  // calloc leaves buffer_pos and buffer_size both 0, so the first demux_read_data or ds_get_packet
  // goes straight to ds_fill_buffer; only partial_seq starts at something other than zero.
  DemuxStream* ds = (DemuxStream*)calloc(1, sizeof(DemuxStream));
  ds->id = id;
  ds->demuxer = demuxer;
  ds->partial_seq = -1;
  ds->pts = 0.0f;
  return ds;
}

Demuxer* new_demuxer(Stream* stream, int type, int a_id, int v_id, int s_id, const char* filename) {
  Demuxer* d = (Demuxer*)calloc(1, sizeof(Demuxer));
  d->stream = stream;
  // The readers narrow movi_start and movi_end to the movie's data once they have read the
  // headers.
  d->movi_start = stream->start_pos;
  d->movi_end = stream->end_pos;
  d->seekable = 1;
  d->type = type;
  d->audio = new_demuxer_stream(d, a_id);
  d->video = new_demuxer_stream(d, v_id);
  d->sub = new_demuxer_stream(d, s_id);
  // The stream is reset and put at start_pos here because every reader's check_file expects to
  // find it there.
  stream_reset(stream);
  stream_seek(stream, stream->start_pos);
  d->lock = SDL_CreateMutex();
  return d;
}

AudioHeader* new_sh_audio(Demuxer* demuxer, int id) {
  // The cast turns a negative id into a huge unsigned number, so -1 is refused along with 256 and
  // above (for example -1 becomes 4294967295, which is more than 255).
  if ((unsigned)id > MAX_A_STREAMS - 1) {
    ql_msg(MSGT_DEMUXER, MSGL_WARN, "Requested audio stream id overflow (%d > %d)\n", id, MAX_A_STREAMS);
    return nullptr;
  }
  // A second request for the same id returns the existing header instead of allocating another, so
  // the caller's later writes land on the first one.
  if (demuxer->a_streams[id]) {
    ql_msg(MSGT_DEMUXER, MSGL_WARN, "WARNING: Audio stream header %d redefined.\n", id);
    return demuxer->a_streams[id];
  }
  ql_msg(MSGT_DEMUXER, MSGL_V, "==> Found audio stream: %d\n", id);
  AudioHeader* sh = (AudioHeader*)calloc(1, sizeof(AudioHeader));
  sh->out_min_size = 8192;
  sh->sample_size = 2;
  sh->sample_format = 16;
  demuxer->a_streams[id] = sh;
  if (identify && !demux_aid_vid_mismatch) ql_msg(MSGT_GLOBAL, MSGL_INFO, "ID_AUDIO_ID=%d\n", id);
  return sh;
}

VideoHeader* new_sh_video(Demuxer* demuxer, int id) {
  if ((unsigned)id > MAX_V_STREAMS - 1) {
    ql_msg(MSGT_DEMUXER, MSGL_WARN, "Requested video stream id overflow (%d > %d)\n", id, MAX_V_STREAMS);
    return nullptr;
  }
  if (demuxer->v_streams[id]) {
    ql_msg(MSGT_DEMUXER, MSGL_WARN, "WARNING: Video stream header %d redefined.\n", id);
    return demuxer->v_streams[id];
  }
  ql_msg(MSGT_DEMUXER, MSGL_V, "==> Found video stream: %d\n", id);
  VideoHeader* sh = (VideoHeader*)calloc(1, sizeof(VideoHeader));
  demuxer->v_streams[id] = sh;
  if (identify && !demux_aid_vid_mismatch) ql_msg(MSGT_GLOBAL, MSGL_INFO, "ID_VIDEO_ID=%d\n", id);
  return sh;
}

void free_sh_audio(AudioHeader* sh) {
  ql_msg(MSGT_DEMUXER, MSGL_DBG2, "DEMUXER: freeing sh_audio at %p\n", (void*)sh);
  free(sh->wave_format);
  free(sh);
}

void free_sh_video(VideoHeader* sh) {
  ql_msg(MSGT_DEMUXER, MSGL_DBG2, "DEMUXER: freeing sh_video at %p\n", (void*)sh);
  // The header owns its bih; the Y4M open, for example, hands over a calloc'd one, and it is freed
  // here.
  free(sh->bih);
  free(sh);
}

void free_demuxer_stream(DemuxStream* ds) {
  if (!ds) return;
  ds_free_packs(ds);
  free(ds);
}

void free_demuxer(Demuxer* demuxer) {
  if (!demuxer) return;
  ql_msg(MSGT_DEMUXER, MSGL_DBG2, "DEMUXER: freeing demuxer at %p\n", (void*)demuxer);
  const DemuxerDesc* desc = desc_of(demuxer->type);
  // A reader's close frees its private record; a demuxer whose test failed
  // before the reader made one has nothing to close.
  // The combiner's close releases its own record: nothing of it may be
  // read afterwards.
  const bool combiner = demuxer->type == DEMUXER_TYPE_DEMUXERS;
  // The reader's close runs before the headers and queues are freed, because it may still look at
  // them.
  if (desc && desc->close && (demuxer->priv || combiner)) desc->close(demuxer);
  if (combiner && desc && desc->close) return;
  // Headers are freed through their slots, never through a DemuxStream's sh, which points into
  // these slots, so each header is freed exactly once.
  for (int i = 0; i < MAX_A_STREAMS; i++)
    if (demuxer->a_streams[i]) free_sh_audio(demuxer->a_streams[i]);
  for (int i = 0; i < MAX_V_STREAMS; i++)
    if (demuxer->v_streams[i]) free_sh_video(demuxer->v_streams[i]);
  free_demuxer_stream(demuxer->audio);
  free_demuxer_stream(demuxer->video);
  free_demuxer_stream(demuxer->sub);
  if (demuxer->info) {
    // Names and values are freed alike, because each non-null entry is its own strdup.
    for (int i = 0; demuxer->info[i]; i++) free(demuxer->info[i]);
    free(demuxer->info);
  }
  if (demuxer->lock) SDL_DestroyMutex(demuxer->lock);
  free(demuxer);
}

// ---- packets

DemuxPacket* new_demux_packet(int len) {
  DemuxPacket* dp = (DemuxPacket*)calloc(1, sizeof(DemuxPacket));
  // A negative length becomes an empty packet. Only the padding is zeroed, not the payload; for
  // len 100 the allocation is 108 bytes and bytes 100 to 107 are 0.
  if (len < 0) len = 0;
  dp->len = len;
  dp->refcount = 1;
  if (len) {
    dp->buffer = (unsigned char*)malloc((size_t)len + DEMUX_PACKET_PADDING);
    memset(dp->buffer + len, 0, DEMUX_PACKET_PADDING);
  }
  return dp;
}

void resize_demux_packet(DemuxPacket* dp, int len) {
  // realloc keeps the payload up to the smaller of the old and new lengths, and the padding is
  // zeroed again after the new end. A length of 0 or less drops the buffer altogether.
  if (len > 0) {
    dp->buffer = (unsigned char*)realloc(dp->buffer, (size_t)len + DEMUX_PACKET_PADDING);
    memset(dp->buffer + len, 0, DEMUX_PACKET_PADDING);
  } else {
    free(dp->buffer);
    dp->buffer = nullptr;
    len = 0;
  }
  dp->len = len;
}

DemuxPacket* clone_demux_packet(DemuxPacket* pack) {
  DemuxPacket* dp = (DemuxPacket*)malloc(sizeof(DemuxPacket));
  while (pack->master) pack = pack->master;
  *dp = *pack;
  dp->next = nullptr;
  dp->master = pack;
  dp->refcount = 1;
  pack->refcount++;
  return dp;
}

void free_demux_packet(DemuxPacket* dp) {
  // A clone gives back one reference to its master and frees only its own record. For example, a
  // root with one clone has refcount 2; freeing the clone leaves 1, and freeing the root then
  // releases the buffer. If the root is freed first, it stays alive for the clone.
  if (dp->master) {
    free_demux_packet(dp->master);
    free(dp);
    return;
  }
  if (--dp->refcount == 0) {
    free(dp->buffer);
    free(dp);
  }
}

void ds_free_packs(DemuxStream* ds) {
  DemuxPacket* dp = ds->first;
  while (dp) {
    DemuxPacket* next = dp->next;
    free_demux_packet(dp);
    dp = next;
  }
  if (ds->partial_packet) {
    free_demux_packet(ds->partial_packet);
    ds->partial_packet = nullptr;
  }
  if (ds->current) free_demux_packet(ds->current);
  ds->packs = ds->bytes = 0;
  ds->first = ds->last = ds->current = nullptr;
  ds->buffer = nullptr;
  // The old packet counts as consumed: the next read takes a new one.
  ds->buffer_pos = ds->buffer_size;
  // taken and times restart together, so the byte positions kept in times stay comparable with
  // taken.
  ds->pts = 0.0f;
  ds->pts_bytes = 0;
  ds->times_count = ds->times_next = 0;
  ds->taken = 0;
}

// ---- queueing

void ds_add_packet(DemuxStream* ds, DemuxPacket* dp) {
  // There is no locking here: readers call this from their fill step, which ds_fill_buffer and
  // ds_get_next_pts already run under the demuxer's lock.
  dp->next = nullptr;
  ds->packs++;
  ds->bytes += dp->len;
  if (ds->last)
    ds->last->next = dp;
  else
    ds->first = dp;
  ds->last = dp;
}

void ds_read_packet(DemuxStream* ds, Stream* stream, int len, float pts, int32_t pos, int flags) {
  DemuxPacket* dp = new_demux_packet(len);
  int got = dp->len ? stream_read(stream, (char*)dp->buffer, dp->len) : 0;
  // After a short read the packet shrinks to the bytes actually read. A read that yields 0 or less
  // still queues an empty packet with a null buffer.
  if (got != dp->len) resize_demux_packet(dp, got);
  dp->pts = pts;
  dp->pos = pos;
  dp->flags = flags;
  ds_add_packet(ds, dp);
}

// ---- reading

namespace {

// The queue limits of both queues; a hit ends the asking stream.
bool queues_full(Demuxer* d) {
  // Either queue hitting its limit ends whichever stream asked, even when that stream's own queue
  // is empty; for example, video asking while 4096 audio packets wait gets the end of its stream.
  if (d->audio->packs >= MAX_PACKS || d->audio->bytes >= MAX_PACK_BYTES) {
    ql_msg(MSGT_DEMUXER, MSGL_ERR, "\nToo many audio packets in the buffer: (%d in %d bytes).\n", d->audio->packs,
           d->audio->bytes);
  } else if (d->video->packs >= MAX_PACKS || d->video->bytes >= MAX_PACK_BYTES) {
    ql_msg(MSGT_DEMUXER, MSGL_ERR, "\nToo many video packets in the buffer: (%d in %d bytes).\n", d->video->packs,
           d->video->bytes);
  } else {
    return false;
  }
  ql_msg(MSGT_DEMUXER, MSGL_HINT,
         "Maybe you are playing a non-interleaved stream/file or the codec failed?\n"
         "For AVI files, try to force non-interleaved mode with the -ni option.\n");
  return true;
}

// Takes the queue's head as the current packet. Under the demuxer's lock.
void take_first(DemuxStream* ds) {
  // The queue must not be empty. The packet stays alive as current until the next ds_fill_buffer
  // or ds_free_packs frees it.
  DemuxPacket* p = ds->first;
  ds->first = p->next;
  if (!ds->first) ds->last = nullptr;
  ds->packs--;
  ds->bytes -= p->len;
  p->next = nullptr;
  ds->current = p;
  ds->buffer = p->buffer;
  ds->buffer_pos = 0;
  ds->buffer_size = p->len;
  ds->pos = p->pos;
  ds->flags = p->flags;
  ds->dpos += p->len;
  ds->pack_no++;
  // A pts of 0.0 means the packet carries no time, so the previous time and its byte count carry
  // on. The ring keeps the newest 128 entries: with times_next at 127 the entry goes into slot
  // 127, the next one goes into slot 0, and the oldest entry is overwritten.
  if (p->pts != 0.0f) {
    ds->pts = p->pts;
    ds->pts_bytes = 0;
    ds->times[ds->times_next] = {ds->taken, p->pts};
    ds->times_next = (ds->times_next + 1) % DemuxStream::TIMES_KEPT;
    if (ds->times_count < DemuxStream::TIMES_KEPT) ds->times_count++;
  }
  ds->pts_bytes += p->len;
  ds->taken += p->len;
}

}  // namespace

int demux_fill_buffer(Demuxer* demuxer, DemuxStream* ds) {
  const DemuxerDesc* desc = desc_of(demuxer->type);
  // The reader is looked up by type, which a reader's check_file may have changed.
  if (!desc || !desc->fill_buffer) return 0;
  return desc->fill_buffer(demuxer, ds);
}

int ds_fill_buffer(DemuxStream* ds) {
  Demuxer* demux = ds->demuxer;
  // Freeing current here means a pointer an earlier ds_get_packet returned is no longer valid once
  // this runs.
  if (ds->current) free_demux_packet(ds->current);
  ds->current = nullptr;

  // Unlinking the head and the other thread's fill appending to this queue
  // are serialised by the lock, and so is the limit check that reads both
  // queues' counters.
  lock(demux);
  // A fill step may append only to the other queue, so the loop keeps reading until this queue
  // gets a packet, the reader reaches its end, or a queue limit is hit.
  for (;;) {
    if (ds->first) {
      take_first(ds);
      unlock(demux);
      return 1;
    }
    if (!demux || queues_full(demux) || !demux_fill_buffer(demux, ds)) break;
  }
  unlock(demux);

  // The buffer is emptied on the end of the stream, so every later read calls this function again
  // rather than reading stale bytes.
  ds->buffer_pos = ds->buffer_size = 0;
  ds->buffer = nullptr;
  ql_msg(MSGT_DEMUXER, MSGL_V, "ds_fill_buffer: EOF reached (stream: %s)  \n",
         demux && ds == demux->audio ? "audio" : "video");
  // The other playback thread looks at the end of this stream (the video
  // thread paces against the sound only while it lasts).
  std::atomic_ref<int>(ds->eof).store(1, std::memory_order_release);
  return 0;
}

int demux_read_data(DemuxStream* ds, unsigned char* mem, int len) {
  int bytes = 0;
  // The loop copies across packet boundaries; empty packets give x == 0 and are passed over. A
  // null mem skips len bytes without copying them. Fewer than len bytes come back only at the end
  // of the stream.
  while (len > 0) {
    int x = ds->buffer_size - ds->buffer_pos;
    if (x <= 0) {
      if (!ds_fill_buffer(ds)) return bytes;
      continue;
    }
    if (x > len) x = len;
    if (mem) memcpy(mem + bytes, ds->buffer + ds->buffer_pos, (size_t)x);
    bytes += x;
    len -= x;
    ds->buffer_pos += x;
  }
  return bytes;
}

int ds_get_packet(DemuxStream* ds, unsigned char** start) {
  // What comes back is the rest of the current packet, or else the whole next packet. For an empty
  // packet the start is empty_payload, so callers always get a non-null, padded pointer.
  if (ds->buffer_pos >= ds->buffer_size && !ds_fill_buffer(ds)) {
    *start = nullptr;
    return -1;
  }
  const int len = ds->buffer_size - ds->buffer_pos;
  *start = ds->buffer ? ds->buffer + ds->buffer_pos : empty_payload;
  ds->buffer_pos += len;
  return len;
}

float ds_get_next_pts(DemuxStream* ds) {
  Demuxer* demux = ds->demuxer;
  lock(demux);
  // The next packet is only peeked at, not taken; reading ahead for it may still fill the other
  // queue. The result is -1.0 at the end of the stream or at a queue limit, and 0.0 when the
  // packet carries no time.
  while (!ds->first) {
    if (!demux || queues_full(demux) || !demux_fill_buffer(demux, ds)) {
      unlock(demux);
      return -1.0f;
    }
  }
  const float pts = ds->first->pts;
  unlock(demux);
  return pts;
}

float ds_time_of(const DemuxStream* ds, int held, int bytes_per_sec) {
  // For example, with taken at 1000 (packets of 600 and 400 bytes), buffer_pos at 100 of 400 and
  // held at 200, byte is 1000 - 300 - 200 = 500. The entry at 600 is newer than 500, so the entry
  // at 0 with pts 2.0 is used; at 1000 bytes per second that gives 2.5.
  const int64_t byte = ds->taken - (ds->buffer_size - ds->buffer_pos) - held;
  if (ds->times_count == 0) return bytes_per_sec > 0 ? float(byte) / float(bytes_per_sec) : 0.0f;
  // Newest first; past the oldest kept, the oldest is counted back from.
  const DemuxStream::PacketTime* from = nullptr;
  for (int i = 1; i <= ds->times_count; ++i) {
    from = &ds->times[(ds->times_next - i + DemuxStream::TIMES_KEPT) % DemuxStream::TIMES_KEPT];
    if (from->at <= byte) break;
  }
  return from->pts + (bytes_per_sec > 0 ? float(byte - from->at) / float(bytes_per_sec) : 0.0f);
}

// ---- seeking and queries

int demux_seek(Demuxer* demuxer, float rel_seek_secs, int flags) {
  // An unseekable demuxer returns 0 and its queues are left untouched.
  if (!demuxer->seekable) {
    if (demuxer->file_format == DEMUXER_TYPE_AVI)
      ql_msg(MSGT_SEEK, MSGL_WARN,
             "Cannot seek in raw AVI streams. (Index required, try with the -idx switch.)\n");
    else
      ql_msg(MSGT_SEEK, MSGL_WARN, "Cannot seek in this file.\n");
    return 0;
  }
  AudioHeader* sh_audio = (AudioHeader*)demuxer->audio->sh;
  VideoHeader* sh_video = (VideoHeader*)demuxer->video->sh;
  if (sh_audio) {
    ds_free_packs(demuxer->audio);
    sh_audio->decode_buffer_len = 0;
  }
  // The queues are flushed and eof is cleared before the reader's seek, so any packets the reader
  // queues while seeking survive. The video queue is always flushed; the audio queue only when it
  // has a header.
  ds_free_packs(demuxer->video);

  demuxer->stream->eof = 0;
  demuxer->video->eof = 0;
  demuxer->audio->eof = 0;
  if (sh_audio) sh_audio->delay = 0.0f;
  if (sh_video) sh_video->timer = 0.0f;

  // The seek is found by file_format; the result is 1 even when there is no reader seek.
  const DemuxerDesc* desc = desc_of(demuxer->file_format);
  if (desc && desc->seek) desc->seek(demuxer, rel_seek_secs, flags);
  return 1;
}

int demux_control(Demuxer* demuxer, int cmd, void* arg) {
  const DemuxerDesc* desc = desc_of(demuxer->type);
  if (!desc || !desc->control) return DEMUXER_CTRL_NOTIMPL;
  return desc->control(demuxer, cmd, arg);
}

int demuxer_get_time_length(Demuxer* demuxer) {
  double length = 0;
  // `!(length > 0)` also refuses NaN. Otherwise the length is truncated and capped at INT_MAX;
  // 90.7 seconds gives 90.
  if (demux_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length) <= 0 || !(length > 0)) return 0;
  return length < 2147483647.0 ? (int)length : 2147483647;
}

// ---- info list

int demux_info_add(Demuxer* demuxer, const char* opt, const char* param) {
  char** info = demuxer->info;
  int n = 0;
  // Names match without regard to case; a duplicate name is refused and the first value stays.
  for (; info && info[2 * n]; n++) {
    if (!strcasecmp(opt, info[2 * n])) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "Demuxer info %s already present!\n", opt);
      return 0;
    }
  }
  // The list grows by one pair plus the terminator: with one pair present there are 5 slots, the
  // new pair goes into slots 2 and 3, and the null into slot 4.
  info = (char**)realloc(info, (2 * (size_t)n + 3) * sizeof(char*));
  info[2 * n] = strdup(opt);
  info[2 * n + 1] = strdup(param ? param : "");
  info[2 * n + 2] = nullptr;
  demuxer->info = info;
  return 1;
}

const char* demux_info_get(Demuxer* demuxer, const char* opt) {
  for (int i = 0; demuxer->info && demuxer->info[i]; i += 2)
    if (!strcasecmp(opt, demuxer->info[i])) return demuxer->info[i + 1];
  return nullptr;
}

void demux_info_print(Demuxer* demuxer) {
  char** info = demuxer->info;
  if (!info || !info[0]) return;
  ql_msg(MSGT_DEMUX, MSGL_INFO, "Clip info:\n");
  for (int n = 0; info[2 * n]; n++) ql_msg(MSGT_DEMUX, MSGL_INFO, " %s: %s\n", info[2 * n], info[2 * n + 1]);
}

// ---- a Stream over an elementary stream (nested containers)

namespace {

int ds_stream_fill(Stream* s, unsigned char* buffer, int max_len) {
  // Each read of the Stream takes bytes from the queue, so a nested reader's reads drive the outer
  // demuxer's fill step. It returns 0 at the end.
  return demux_read_data((DemuxStream*)s->priv, buffer, max_len);
}

}  // namespace

Stream* new_ds_stream(DemuxStream* ds) {
  Stream* s = new_stream(-1, STREAM_TYPE_DEMUX);
  if (!s) return nullptr;
  // ds must outlive the returned Stream, since every fill reads through this pointer.
  s->priv = ds;
  s->fill_buffer = ds_stream_fill;
  return s;
}

// Container readers of the tests' own, and a way to put readers into the
// core's list for one test.
//
// The "records" format: after an optional header, records of
//   kind (1 byte: 'A' audio, 'V' video, anything else skipped)
//   length (2 bytes, little-endian)
//   time (2 bytes, little-endian, milliseconds; 0 = unknown)
//   flags (1 byte)
//   payload (length bytes)
#pragma once

#include <stdint.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "demux/demuxer.h"

namespace fake {

struct Record {
  char kind;
  std::vector<unsigned char> payload;
  int time_ms = 0;
  int flags = 0;
};

inline std::vector<unsigned char> encode(const std::vector<Record>& records, const std::string& header = "") {
  std::vector<unsigned char> out(header.begin(), header.end());
  for (const Record& r : records) {
    out.push_back((unsigned char)r.kind);
    out.push_back((unsigned char)(r.payload.size() & 0xFF));
    out.push_back((unsigned char)(r.payload.size() >> 8));
    out.push_back((unsigned char)(r.time_ms & 0xFF));
    out.push_back((unsigned char)(r.time_ms >> 8));
    out.push_back((unsigned char)r.flags);
    out.insert(out.end(), r.payload.begin(), r.payload.end());
  }
  return out;
}

// Reads one record into the queue of its kind (when that queue delivers).
inline int fill_records(Demuxer* d, DemuxStream* ds) {
  Stream* s = d->stream;
  const int kind = stream_read_byte(s);
  if (kind < 0) return 0;
  const int len = (int)stream_read_le16(s);
  const int ms = (int)stream_read_le16(s);
  const int flags = stream_read_byte(s);
  if (s->eof) return 0;
  const int32_t pos = stream_position(s);
  DemuxStream* to = kind == 'A' ? d->audio : kind == 'V' ? d->video : nullptr;
  if (to && to->id != -2) {
    ds_read_packet(to, s, len, ms / 1000.0f, pos, flags);
  } else {
    stream_skip(s, len);
  }
  return 1;
}

// The readers a test puts into the core's list, restored afterwards.
class ReaderList {
 public:
  explicit ReaderList(std::vector<const DemuxerDesc*> readers) {
    memcpy(saved_, demuxer_readers, sizeof saved_);
    memset(demuxer_readers, 0, sizeof demuxer_readers);
    for (size_t i = 0; i < readers.size() && i + 1 < DEMUXER_READERS_MAX; i++) demuxer_readers[i] = readers[i];
  }
  ~ReaderList() { memcpy(demuxer_readers, saved_, sizeof saved_); }

 private:
  const DemuxerDesc* saved_[DEMUXER_READERS_MAX];
};


// Packets held in memory, handed out through the real core: a demuxer of
// its own whose reader queues the next packet for the audio stream each
// time the core asks for more. The audio decoders read through it in their
// tests, their fuzz target and their benchmark, with no file and no
// container behind, and meet the core's own ds_fill_buffer,
// demux_read_data and ds_get_packet.
class PacketSource {
 public:
  PacketSource() {
    static const DemuxerDesc reader = {
        .type = kType,
        .name = "packets",
        .check_file = nullptr,
        .open = nullptr,
        .fill_buffer = fill,
        .seek = nullptr,
        .close = close,
        .control = nullptr,
        .probe = DEMUXER_PROBE_NEVER,
    };
    if (demuxer_desc_by_type(kType) != &reader) {
      size_t i = 0;
      while (i + 1 < DEMUXER_READERS_MAX && demuxer_readers[i]) i++;
      demuxer_readers[i] = &reader;
    }
    static const unsigned char nothing = 0;
    stream_ = new_memory_stream(&nothing, 0);
    demuxer_ = new_demuxer(stream_, kType, 0, -2, -2, nullptr);
    demuxer_->priv = new std::deque<std::string>;
  }
  ~PacketSource() {
    free_demuxer(demuxer_);
    free_stream(stream_);
  }
  PacketSource(const PacketSource&) = delete;

  DemuxStream* audio() const { return demuxer_->audio; }
  // Replaces whatever is queued, the packet under way included; the
  // packets are then read in order, and the end of the last one is the end
  // of the stream.
  void feed(std::vector<std::string> packets) {
    ds_free_packs(demuxer_->audio);
    demuxer_->audio->eof = 0;
    queue(demuxer_)->assign(std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
  }
  // Packets not handed out yet, the one under way not counted.
  int left() const { return int(queue(demuxer_)->size()) + demuxer_->audio->packs; }

 private:
  static constexpr int kType = 0x7E57;

  static std::deque<std::string>* queue(Demuxer* d) { return static_cast<std::deque<std::string>*>(d->priv); }
  static int fill(Demuxer* d, DemuxStream*) {
    std::deque<std::string>* q = queue(d);
    if (q->empty()) return 0;
    DemuxPacket* dp = new_demux_packet(int(q->front().size()));
    if (dp->len) memcpy(dp->buffer, q->front().data(), q->front().size());
    q->pop_front();
    ds_add_packet(d->audio, dp);
    return 1;
  }
  static void close(Demuxer* d) {
    delete queue(d);
    d->priv = nullptr;
  }

  Stream* stream_;
  Demuxer* demuxer_;
};

}  // namespace fake

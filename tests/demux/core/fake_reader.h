// A container reader of the tests' own, and a way to put readers into the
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

}  // namespace fake

// The stream layer: a byte source with one read buffer, a byte position and,
// where the source allows it, seeking. Every demuxer reads its container
// through a Stream and nothing else.
//
// Positions are signed 32-bit. A file of 2 GiB or more is refused at open
// and a sequential source ends at 2 GiB, so no position ever wraps.
#pragma once

#include <stdint.h>

struct DemuxStream;
struct m_struct_st;

// Stream kinds (`type`).
enum {
  STREAM_TYPE_UNSET = -2,
  STREAM_TYPE_NULL = -1,
  STREAM_TYPE_FILE = 0,
  STREAM_TYPE_VCD = 1,
  STREAM_TYPE_SEQUENTIAL = 2,
  STREAM_TYPE_MEMORY = 4,
  STREAM_TYPE_DEMUX = 8,
  STREAM_TYPE_CUE = 12,
};

// `flags`
enum {
  STREAM_FLAG_WRITE = 1,
  STREAM_FLAG_SEEK_BACK = 2,
  STREAM_FLAG_SEEK_FWD = 4,
  STREAM_FLAG_SEEK = STREAM_FLAG_SEEK_BACK | STREAM_FLAG_SEEK_FWD,
};

// Results of a driver's open.
enum {
  STREAM_OPEN_UNSUPPORTED = -1,
  STREAM_OPEN_ERROR = 0,
  STREAM_OPEN_OK = 1,
};

// Control commands.
enum { STREAM_CTRL_RESET = 0 };

// The demuxer-type hint that open_stream leaves untouched.
enum { STREAM_DEMUXER_TYPE_KEEP = 0x20000 };

enum {
  STREAM_BUFFER_SIZE = 2048,     // what one refill asks for
  STREAM_BUFFER_ALLOC = 2352,    // one raw CD sector
  STREAM_POS_MAX = 0x7FFFFFFF,   // the last position a Stream can hold
};

typedef struct Stream {
  int (*fill_buffer)(struct Stream* s, unsigned char* buffer, int max_len);
  int (*write_buffer)(struct Stream* s, const unsigned char* buffer, int len);
  int (*seek)(struct Stream* s, int32_t pos);
  int (*control)(struct Stream* s, int cmd, void* arg);
  void (*close)(struct Stream* s);

  int fd;  // -1 without a descriptor, -2 until a driver sets it
  int type;
  int flags;
  int sector_size;
  uint32_t buf_pos, buf_len;
  int32_t pos, start_pos, end_pos;
  int eof;
  void* priv;
  char* url;
  void* streaming_ctrl;
  // The read buffer: `buffer_space`, or for a memory stream its bytes,
  // which are allocated right after the record.
  unsigned char* buffer;
  unsigned char buffer_space[STREAM_BUFFER_ALLOC];
} Stream;

typedef struct StreamDriverInfo {
  const char* description;
  const char* name;
  const char* author;
  const char* comment;
  // (stream, mode, private options record, demuxer type in/out) ->
  // STREAM_OPEN_*. Releases the options record on every path.
  int (*open)(Stream* s, int mode, void* opts, int* demuxer_type);
  const char* protocols[10];  // ends at the first null; "" matches any name
  const struct m_struct_st* opts;
  int opts_url;  // parse the name as a URL into the options record
} StreamDriverInfo;

extern const StreamDriverInfo stream_info_vcd;
extern const StreamDriverInfo stream_info_null;
extern const StreamDriverInfo stream_info_file;
// Tried in order; null-terminated. Entries of drivers that are not built
// (the network ones) are absent.
extern const StreamDriverInfo* const auto_open_streams[];

// Opening and closing.
Stream* open_stream(const char* filename, char** options, int* demuxer_type);
Stream* open_stream_full(const char* filename, int mode, char** options, int* demuxer_type);
Stream* open_stream_plugin(const StreamDriverInfo* sinfo, const char* filename, int mode, char** options,
                           int* demuxer_type, int* ret);
Stream* new_stream(int fd, int type);
Stream* new_memory_stream(const unsigned char* data, int len);
Stream* new_ds_stream(struct DemuxStream* ds);
void free_stream(Stream* s);

// Reading and positioning.
int stream_fill_buffer(Stream* s);
int stream_seek_long(Stream* s, int32_t pos);
void stream_reset(Stream* s);
int stream_control(Stream* s, int cmd, void* arg);
int stream_read(Stream* s, char* mem, int total);
int stream_skip(Stream* s, int32_t len);

static inline int32_t stream_position(const Stream* s) {
  return s->pos - (int32_t)s->buf_len + (int32_t)s->buf_pos;
}

static inline int stream_at_end(const Stream* s) { return s->eof; }

static inline int stream_seek(Stream* s, int32_t pos) {
  if (pos < s->pos && (int64_t)pos >= (int64_t)s->pos - s->buf_len) {
    s->buf_pos = (uint32_t)(pos - (s->pos - (int32_t)s->buf_len));
    return 1;
  }
  return stream_seek_long(s, pos);
}

// The next byte (0 to 255), or -256 when the source has no more.
static inline int stream_read_byte(Stream* s) {
  if (s->buf_pos >= s->buf_len && !stream_fill_buffer(s)) return -256;
  return s->buffer[s->buf_pos++];
}

// A missing byte contributes -256, so the value at the end is garbage with
// its high bits set: callers look at `eof`.
static inline unsigned int stream_read_be16(Stream* s) {
  unsigned int x = (unsigned int)stream_read_byte(s) << 8;
  return x | (unsigned int)stream_read_byte(s);
}

static inline unsigned int stream_read_dword(Stream* s) {
  unsigned int x = (unsigned int)stream_read_byte(s) << 24;
  x |= (unsigned int)stream_read_byte(s) << 16;
  x |= (unsigned int)stream_read_byte(s) << 8;
  return x | (unsigned int)stream_read_byte(s);
}

static inline unsigned int stream_read_le16(Stream* s) {
  unsigned int x = (unsigned int)stream_read_byte(s);
  return x | (unsigned int)stream_read_byte(s) << 8;
}

static inline unsigned int stream_read_dword_le(Stream* s) {
  unsigned int x = (unsigned int)stream_read_byte(s);
  x |= (unsigned int)stream_read_byte(s) << 8;
  x |= (unsigned int)stream_read_byte(s) << 16;
  return x | (unsigned int)stream_read_byte(s) << 24;
}

static inline unsigned int stream_read_le32(Stream* s) { return stream_read_dword_le(s); }


// Reading and positioning of a Stream: one 2048-byte refill, aligned seeks,
// skips that read rather than seek when they are short.
#include "stream/stream.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/ql_msg.h"
#include "platform/seam.h"

Stream* new_stream(int fd, int type) {
  Stream* s = (Stream*)calloc(1, sizeof(Stream));
  if (!s) return nullptr;
  s->buffer = s->buffer_space;
  s->fd = fd;
  s->type = type;
  return s;
}

Stream* new_memory_stream(const unsigned char* data, int len) {
  if (len < 0) return nullptr;
  // The bytes follow the record in the same block.
  Stream* s = (Stream*)calloc(1, sizeof(Stream) + (size_t)len);
  if (!s) return nullptr;
  s->buffer = (unsigned char*)(s + 1);
  s->fd = -1;
  s->type = STREAM_TYPE_MEMORY;
  if (len) memcpy(s->buffer, data, (size_t)len);
  s->buf_pos = 0;
  s->buf_len = (uint32_t)len;
  s->pos = s->end_pos = len;
  return s;
}

void free_stream(Stream* s) {
  if (!s) return;
  if (s->close) s->close(s);
  // Standard input (0) stays open for whoever owns it.
  if (s->fd > 0) kesk_close(s->fd);
  free(s->url);
  free(s);
}

int stream_control(Stream* s, int cmd, void* arg) {
  if (!s->control) return 0;
  return s->control(s, cmd, arg);
}

void stream_reset(Stream* s) {
  if (s->eof) {
    s->eof = 0;
    // A memory stream's bytes stay in its buffer: its position stays with them.
    if (s->type != STREAM_TYPE_MEMORY) s->pos = 0;
  }
  if (s->control) s->control(s, STREAM_CTRL_RESET, nullptr);
}

int stream_fill_buffer(Stream* s) {
  if (s->type == STREAM_TYPE_MEMORY) {
    // Nothing more to come, but the bytes are kept so that a later seek
    // inside them still works.
    s->buf_pos = s->buf_len;
    s->eof = 1;
    return 0;
  }
  if (s->eof) {
    s->buf_pos = s->buf_len = 0;
    return 0;
  }
  int want = STREAM_BUFFER_SIZE;
  // Positions are 32-bit: a source that runs on past 2 GiB ends there.
  if (s->pos > STREAM_POS_MAX - want) {
    want = STREAM_POS_MAX - s->pos;
    // A file was measured at open; anything else may have more to give.
    if (want <= 0 && s->type != STREAM_TYPE_FILE)
      ql_msg(MSGT_STREAM, MSGL_ERR, "Stream ends at 2 GiB: the rest cannot be read.\n");
  }
  int len = 0;
  if (want > 0) {
    if (s->fill_buffer)
      len = s->fill_buffer(s, s->buffer, want);
    else if (s->type == STREAM_TYPE_SEQUENTIAL && s->fd >= 0)
      len = (int)kesk_read(s->fd, s->buffer, (size_t)want);
  }
  if (len <= 0) {
    s->eof = 1;
    s->buf_pos = s->buf_len = 0;
    return 0;
  }
  s->pos += len;
  s->buf_pos = 0;
  s->buf_len = (uint32_t)len;
  return len;
}

int stream_seek_long(Stream* s, int32_t pos) {
  if (s->type == STREAM_TYPE_MEMORY) {
    // Its bytes never leave the buffer; anything outside them is out of reach.
    if (pos >= 0 && pos <= s->pos) {
      s->buf_pos = (uint32_t)pos;
      return 1;
    }
    ql_msg(MSGT_STREAM, MSGL_V, "stream_seek: WARNING! Can't seek to 0x%X !\n", (unsigned)pos);
    return 0;
  }

  s->buf_pos = s->buf_len = 0;

  int32_t newpos;
  if (s->type == STREAM_TYPE_SEQUENTIAL)
    newpos = pos & ~(int32_t)(STREAM_BUFFER_SIZE - 1);
  else if (s->type == STREAM_TYPE_CUE)
    newpos = pos / 2324 * 2324;
  else if (s->sector_size)
    newpos = pos / s->sector_size * s->sector_size;
  else
    newpos = pos & ~(int32_t)(STREAM_BUFFER_SIZE - 1);
  const int32_t offset = pos - newpos;

  if (verbose > 2)
    printf("s->pos=%X  newpos=%X  new_bufpos=%X  buflen=%X  \n", (unsigned)s->pos, (unsigned)newpos,
           (unsigned)pos, 0u);

  if (!(newpos && newpos == s->pos)) {
    if (s->type == STREAM_TYPE_SEQUENTIAL) {
      // Without a seek operation a sequential source stays where it is.
      if (s->seek && !s->seek(s, newpos)) {
        ql_msg(MSGT_STREAM, MSGL_ERR, "Seek failed\n");
        return 0;
      }
    } else {
      if (!s->seek) return 0;
      if (!s->seek(s, newpos)) {
        ql_msg(MSGT_STREAM, MSGL_ERR, "Seek failed\n");
        return 0;
      }
    }
  }

  stream_fill_buffer(s);
  if (offset >= 0 && (uint32_t)offset <= s->buf_len) {
    s->buf_pos = (uint32_t)offset;
    return 1;
  }
  s->buf_pos = 0;
  ql_msg(MSGT_STREAM, MSGL_V, "stream_seek: WARNING! Can't seek to 0x%X !\n", (unsigned)pos);
  return 0;
}

int stream_read(Stream* s, char* mem, int total) {
  int len = total;
  while (len > 0) {
    if (s->buf_pos > s->buf_len) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "stream_read: WARNING! s->buf_pos>s->buf_len\n");
      s->buf_pos = s->buf_len;
    }
    int x = (int)(s->buf_len - s->buf_pos);
    if (x == 0) {
      if (!stream_fill_buffer(s)) break;
      continue;
    }
    if (x > len) x = len;
    memcpy(mem, s->buffer + s->buf_pos, (size_t)x);
    s->buf_pos += (uint32_t)x;
    mem += x;
    len -= x;
  }
  return total - len;
}

int stream_skip(Stream* s, int32_t len) {
  if ((len < 0 && (s->flags & STREAM_FLAG_SEEK_BACK)) ||
      (len > 2 * STREAM_BUFFER_SIZE && (s->flags & STREAM_FLAG_SEEK_FWD))) {
    const int64_t target = (int64_t)stream_position(s) + len;
    if (target < 0 || target > STREAM_POS_MAX) return 0;
    if (target < s->pos && target >= (int64_t)s->pos - s->buf_len) {
      s->buf_pos = (uint32_t)(target - ((int64_t)s->pos - s->buf_len));
      return 1;
    }
    return stream_seek_long(s, (int32_t)target);
  }
  while (len > 0) {
    int x = (int)(s->buf_len - s->buf_pos);
    if (x <= 0) {
      if (!stream_fill_buffer(s)) return 0;
      continue;
    }
    if (x > len) x = len;
    s->buf_pos += (uint32_t)x;
    len -= x;
  }
  return 1;
}

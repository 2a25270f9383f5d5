// The file driver: plain paths (and "file://" names), standard input and
// output as "-".
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/m_struct.h"
#include "base/ql_msg.h"
#include "platform/seam.h"
#include "stream/stream.h"

namespace {

struct FileOptions {
  char* filename;
};

const FileOptions kFileDefaults = {nullptr};

const m_option_t kFileFields[] = {
    {"filename", offsetof(FileOptions, filename), &m_option_type_string, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};

const m_struct_t kFileOptions = {"file", sizeof(FileOptions), &kFileDefaults, kFileFields};

// The layer refills 2048 bytes at a time; the file is read in larger
// blocks and handed out from here, so that a movie costs one system call
// per block rather than per refill.
enum { kReadAhead = 128 * 1024 };

struct ReadAhead {
  int len;
  int pos;
  unsigned char data[kReadAhead];
};

int fill_buffer(Stream* s, unsigned char* buffer, int max_len) {
  ReadAhead* ra = (ReadAhead*)s->priv;
  if (!ra) {
    ssize_t r = kesk_read(s->fd, buffer, (size_t)max_len);
    return r <= 0 ? -1 : (int)r;
  }
  if (ra->pos >= ra->len) {
    ssize_t r = kesk_read(s->fd, ra->data, kReadAhead);
    if (r <= 0) return -1;
    ra->len = (int)r;
    ra->pos = 0;
  }
  int n = ra->len - ra->pos;
  if (n > max_len) n = max_len;
  memcpy(buffer, ra->data + ra->pos, (size_t)n);
  ra->pos += n;
  return n;
}

void drop_read_ahead(Stream* s) {
  if (ReadAhead* ra = (ReadAhead*)s->priv) ra->len = ra->pos = 0;
}

void close_f(Stream* s) {
  free(s->priv);
  s->priv = nullptr;
}

int write_buffer(Stream* s, const unsigned char* buffer, int len) {
  ssize_t r = kesk_write(s->fd, buffer, (size_t)len);
  return r <= 0 ? -1 : (int)r;
}

int seek(Stream* s, int32_t newpos) {
  drop_read_ahead(s);
  s->pos = newpos;
  if (kesk_lseek(s->fd, newpos, SEEK_SET) < 0) {
    s->eof = 1;
    return 0;
  }
  // The source is readable again from here.
  s->eof = 0;
  return 1;
}

// Pipes and other unseekable files: forward by reading.
int seek_forward(Stream* s, int32_t newpos) {
  if (newpos < s->pos) {
    ql_msg(MSGT_STREAM, MSGL_INFO, "Cannot seek backward in linear streams!\n");
    return 0;
  }
  while (s->pos < newpos) {
    int len = s->fill_buffer(s, s->buffer, STREAM_BUFFER_SIZE);
    if (len <= 0) {
      s->eof = 1;
      s->buf_pos = s->buf_len = 0;
      break;
    }
    s->buf_pos = 0;
    s->buf_len = (uint32_t)len;
    s->pos += len;
  }
  return 1;
}

// What a name that is not a regular file names, for the message.
const char* kind_of(mode_t m) {
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISDIR(m)) return "a folder";
  return "a special file";
}

void refuse_kind(const char* name, mode_t m, int mode) {
  ql_msg(MSGT_OPEN, MSGL_ERR, "[file] '%s' is %s, not %s.\n", name, kind_of(m),
         mode == 0 ? "a movie file" : "a file to write to");
}

int open_f(Stream* stream, int mode, void* opts, int* file_format) {
  FileOptions* p = (FileOptions*)opts;
  int result = STREAM_OPEN_ERROR;
  int f = -1;

  if (mode != 0 && mode != 1) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "[file] Unknown open mode %d\n", mode);
    result = STREAM_OPEN_UNSUPPORTED;
    goto out;
  }
  // Only plain names and "file://" are files; any other protocol is not
  // ours, whatever its path part says.
  if (stream->url && strstr(stream->url, "://") && strncmp(stream->url, "file://", 7) != 0) {
    result = STREAM_OPEN_UNSUPPORTED;
    goto out;
  }
  if (!p || !p->filename) {
    ql_msg(MSGT_OPEN, MSGL_ERR, "[file] No filename\n");
    goto out;
  }

  if (strcmp(p->filename, "-") == 0) {
    if (mode == 0) {
      ql_msg(MSGT_OPEN, MSGL_INFO, "Reading from stdin...\n");
      f = 0;
    } else {
      ql_msg(MSGT_OPEN, MSGL_INFO, "Writing to stdout\n");
      f = 1;
    }
  } else {
    // Only a regular file is a movie. Anything else is refused before it
    // is opened, since opening a FIFO waits for a writer and a device may
    // wait for anything; the open itself does not wait either, and what it
    // opened is looked at again, in case the name changed in between.
    struct stat st;
    if (kesk_stat(p->filename, &st) == 0 && !S_ISREG(st.st_mode)) {
      refuse_kind(p->filename, st.st_mode, mode);
      goto out;
    }
    f = kesk_open(p->filename, (mode == 0 ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
      ql_msg(MSGT_OPEN, MSGL_ERR, "File not found: '%s'\n", p->filename);
      goto out;
    }
    if (kesk_fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      refuse_kind(p->filename, st.st_mode, mode);
      kesk_close(f);
      goto out;
    }
    const int fl = kesk_fcntl(f, F_GETFL);
    if (fl != -1) kesk_fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
  }

  {
    off_t len = kesk_lseek(f, 0, SEEK_END);
    kesk_lseek(f, 0, SEEK_SET);
    if (len == -1) {
      stream->type = STREAM_TYPE_SEQUENTIAL;
      stream->seek = seek_forward;
      stream->flags |= STREAM_FLAG_SEEK_FWD;
    } else if (len >= 0) {
      // Positions are 32-bit: a larger file would be misread past 2 GiB.
      if (len > STREAM_POS_MAX) {
        ql_msg(MSGT_OPEN, MSGL_ERR, "[file] '%s' is too large (%lld bytes): files of 2 GiB or more are not supported.\n",
               p->filename, (long long)len);
        if (f > 0) kesk_close(f);
        goto out;
      }
      stream->type = STREAM_TYPE_FILE;
      stream->seek = seek;
      stream->end_pos = (int32_t)len;
    }
    ql_msg(MSGT_OPEN, MSGL_V, "[file] File size is %u bytes\n", (unsigned)(len < 0 ? 0 : len));
  }

  stream->fd = f;
  if (mode == 0) {
    ReadAhead* ra = (ReadAhead*)malloc(sizeof(ReadAhead));
    if (ra) ra->len = ra->pos = 0;
    stream->priv = ra;
    stream->close = close_f;
  }
  stream->fill_buffer = fill_buffer;
  stream->write_buffer = write_buffer;
  result = STREAM_OPEN_OK;

out:
  if (p) m_struct_free(&kFileOptions, p);
  return result;
}

}  // namespace

const StreamDriverInfo stream_info_file = {
    "File",
    "file",
    "Kesk",
    "plain files, and standard input or output as \"-\"",
    open_f,
    {"file", "", nullptr},
    &kFileOptions,
    1,
};

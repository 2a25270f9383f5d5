// The elementary-stream start-code parser: finds 00 00 01 xx codes in a
// DemuxStream's payload and gathers the units between them in `videobuffer`.
#include <string.h>

#include "demux/demuxer.h"

unsigned char* videobuffer = nullptr;
int videobuf_len = 0;
unsigned char videobuf_code[4];
int videobuf_code_len = 0;

namespace {

// Shifts bytes in until the four code bytes begin with 00 00 01.
int resync(DemuxStream* ds) {
  while (!(videobuf_code[0] == 0 && videobuf_code[1] == 0 && videobuf_code[2] == 1)) {
    const int c = demux_getc(ds);
    if (c < 0) return 0;
    videobuf_code[0] = videobuf_code[1];
    videobuf_code[1] = videobuf_code[2];
    videobuf_code[2] = videobuf_code[3];
    videobuf_code[3] = (unsigned char)c;
  }
  return 0x100 | videobuf_code[3];
}

}  // namespace

int sync_video_packet(DemuxStream* ds) {
  while (videobuf_code_len < 4) {
    const int c = demux_getc(ds);
    videobuf_code[videobuf_code_len++] = c < 0 ? 0xFF : (unsigned char)c;
  }
  return resync(ds);
}

int read_video_packet(DemuxStream* ds) {
  if (!videobuffer || videobuf_len > MAX_VIDEO_PACKET_SIZE - 4) return 0;
  const int start = videobuf_len;
  memcpy(videobuffer + videobuf_len, videobuf_code, 4);
  videobuf_len += 4;

  // Payload up to and including the next code's fourth byte. The 00 00 01
  // must lie in the payload itself, not overlap the code just written.
  const int payload = videobuf_len;
  bool synced = false;
  while (!synced && videobuf_len < MAX_VIDEO_PACKET_SIZE) {
    if (ds->buffer_pos >= ds->buffer_size) {
      if (!ds_fill_buffer(ds)) break;
      continue;
    }
    int n = ds->buffer_size - ds->buffer_pos;
    if (n > MAX_VIDEO_PACKET_SIZE - videobuf_len) n = MAX_VIDEO_PACKET_SIZE - videobuf_len;
    unsigned char* dst = videobuffer + videobuf_len;
    memcpy(dst, ds->buffer + ds->buffer_pos, (size_t)n);
    int used = n;
    // k is one past the byte that would complete 00 00 01 xx.
    int k = videobuf_len + 1 > payload + 4 ? videobuf_len + 1 : payload + 4;
    for (const int end = videobuf_len + n; k <= end; k++) {
      const unsigned char* q = videobuffer + k - 4;
      if (q[2] == 1 && q[1] == 0 && q[0] == 0) {
        used = k - videobuf_len;
        synced = true;
        break;
      }
    }
    ds->buffer_pos += used;
    videobuf_len += used;
  }

  if (ds->eof) {
    videobuf_code_len = 0;
    return videobuf_len - start;
  }
  // The last four bytes are the next code (or, when the buffer filled up
  // first, where the search for it goes on).
  videobuf_len -= 4;
  memcpy(videobuf_code, videobuffer + videobuf_len, 4);
  videobuf_code_len = 4;
  return videobuf_len - start;
}

int skip_video_packet(DemuxStream* ds) {
  videobuf_code_len = 0;
  return sync_video_packet(ds);
}

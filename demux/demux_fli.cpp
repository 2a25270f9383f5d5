// The FLI/FLC animation reader. So far only its probe: the open, fill, seek
// and close join it here with the reader, and its record
// (demuxer_desc_fli) then takes its line in demux/demuxer_list.cpp.
#include "demux/demuxer.h"
#include "stream/stream.h"

// The magic word of the 128-byte file header, at byte 4: 0xAF11 (FLI) or
// 0xAF12 (FLC).
int fli_check_file(Demuxer* demuxer) {
  Stream* s = demuxer->stream;
  if (!stream_seek(s, s->start_pos + 4)) return 0;
  const unsigned magic = stream_read_le16(s);
  return !s->eof && (magic == 0xAF11 || magic == 0xAF12);
}

// The FILM (Sega Saturn CPK) reader. So far only its probe: the open, fill,
// seek and close join it here with the reader, and its record
// (demuxer_desc_film) then takes its line in demux/demuxer_list.cpp.
#include "demux/demuxer.h"
#include "stream/stream.h"

// The file begins with the chunk id "FILM".
int film_check_file(Demuxer* demuxer) {
  const unsigned id = stream_read_dword_le(demuxer->stream);
  return !demuxer->stream->eof && id == 0x4D4C4946;
}

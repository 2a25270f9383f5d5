// Tracks of cue/bin disc images (names "cue://sheet.cue" or
// "cue://sheet.cue:N", track 1 when no number is given).
#pragma once

#include "stream/stream.h"

enum { CUE_SECTOR_DATA = 2324 };  // user-data bytes of a video-CD sector

// Reads the cue sheet and opens the binary image it names; the image's
// descriptor, or -1.
int cue_read_cue(const char* in_cue_filename);
// A track's first and end sector (where the next track begins, or the end
// of the image); -1 for a track the sheet does not list.
int cue_get_track_start(int track);
int cue_get_track_end(int track);
// The sector the next read takes.
void cue_set_msf(int sector);
// Reads the next sector of the selected track into `mem` (at least
// CUE_SECTOR_DATA bytes) and hands out its user data; 0 at the end of the
// track or of the image.
int cue_vcd_read(unsigned char* mem);
// The stream over the track the name selects (kind STREAM_TYPE_CUE), or
// null after a message.
Stream* cue_open_track(const char* filename);

// MPEG audio Layer III frame headers: what the audio-file reader cuts its
// frames by and what the program-stream reader counts while it looks for
// its pack headers.
#pragma once

// `hbuf` holds the four header bytes in stream order. The frame's length in
// bytes, header included, or -1 when they are no Layer III header (free
// format and the reserved fields count as none). `chans` and `srate`, when
// not null, receive the channel count and the sample rate in Hz.
int ql_get_mp3_header(const unsigned char* hbuf, int* chans, int* srate);

// Samples per channel in one frame of a valid header: 1152 for MPEG-1,
// 576 for the low sample rates of MPEG-2 and MPEG 2.5.
int mp3_samples_per_frame(const unsigned char* hbuf);

// The audio decoder framework: choosing a codec table entry for a stream,
// opening its driver, decoding through the filter chain, seeking support.
#pragma once

#include "audio/decoders/ad.h"

// The driver bound by the last successful match (one decoder at a time).
extern const AudioDecoderDriver* mpadec;
// Name lists of the automatic choice; null in this player.
extern char** audio_codec_list;
extern char** audio_fm_list;

// 1 when an entry was found and opened, 0 when none.
int init_best_audio_codec(AudioHeader* sh_audio, char** audio_codec_list, char** audio_fm_list);
int init_audio(AudioHeader* sh_audio, const char* codecname, const char* afm, int status);
int init_audio_codec(AudioHeader* sh_audio);
void uninit_audio(AudioHeader* sh_audio);
// Bytes written to buf, or -1.
int decode_audio(AudioHeader* sh_audio, unsigned char* buf, int minlen, int maxlen);
void resync_audio_stream(AudioHeader* sh_audio);
void skip_audio_frame(AudioHeader* sh_audio);
void afm_help();

// The filter chain between the decoder and the sound output. The first
// learns what the chain delivers on its own and writes it back through the
// _io arguments; the second builds the chain for the output that was opened.
int preinit_audio_filters(AudioHeader* sh_audio, int in_samplerate, int in_channels, int in_format, int in_bps,
                          int* out_samplerate, int* out_channels, int* out_format, int out_bps);
int init_audio_filters(AudioHeader* sh_audio, int in_samplerate, int in_channels, int in_format, int in_bps,
                       int out_samplerate, int out_channels, int out_format, int out_bps, int out_minsize,
                       int out_maxsize);

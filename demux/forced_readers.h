// The settings of the readers that are only ever forced (raw audio, raw
// video, the image sequence): what such data does not say about itself.
#pragma once

// Raw audio: channels, rate, bytes per sample, the format tag of the
// samples (1: PCM) and the byte rate (0: from the others).
extern int demux_rawaudio_channels;
extern int demux_rawaudio_samplerate;
extern int demux_rawaudio_samplesize;
extern int demux_rawaudio_format;
extern int demux_rawaudio_bitrate;

// Raw video: the picture size by name ("sqcif", "qcif", "cif", "4cif",
// "pal", "ntsc"; null for none) or by width and height, the format
// (a four-character code; "I420" when 0), the frame rate, and the bytes of
// one picture (0: from the format and size).
extern const char* demux_rawvideo_size_name;
extern int demux_rawvideo_width;
extern int demux_rawvideo_height;
extern unsigned demux_rawvideo_format;
extern float demux_rawvideo_fps;
extern int demux_rawvideo_imgsize;

// The image sequence: the pictures' type ("jpg", "png", "tga", "sgi"; null:
// from the first file's name), their size and the frame rate.
extern const char* mf_type;
extern int mf_w;
extern int mf_h;
extern float mf_fps;

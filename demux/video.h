// Video stream properties and frame reading: whole frames with a duration
// and a presentation time, from one packet per frame or from elementary
// video assembled at start codes.
#pragma once

#include "demux/mpeg_hdr.h"
#include "demux/stheader.h"

// Compression tags of elementary video.
enum {
  VIDEO_MPEG1 = 0x10000001,
  VIDEO_MPEG2 = 0x10000002,
  VIDEO_MPEG4 = 0x10000004,
  VIDEO_H264 = 0x10000005,
};

// The last MPEG-1/2 headers parsed and the pull-down state; used by the
// video thread only.
extern MpegPictureInfo picture;
extern int telecine;
extern float telecine_cnt;

// 1 on success, 0 when the stream has no usable start (no sequence header,
// Video Object or sequence parameter set).
int video_read_properties(VideoHeader* sh_video);

// Length of the next frame, or -1 at the end. Stores its duration in
// seconds through `frame_time` (when not null), points `start` at its bytes
// (valid until the next call) and updates the header's pts.
int video_read_frame(VideoHeader* sh_video, float* frame_time, unsigned char** start, int force_fps);

/*
 * Reads a video stream's properties and then hands out one whole frame per call, with its duration
 * and presentation time. handling_of picks the path from the demuxer type, and for transport
 * streams from the format: container streams give one packet per frame through ds_get_packet,
 * while MPEG-1/2, MPEG-4 and H.264 elementary streams are assembled unit by unit in the shared
 * videobuffer with sync_video_packet, read_video_packet and skip_video_packet. Only the property
 * readers allocate videobuffer, so video_read_properties must run before video_read_frame on those
 * paths. The MPEG-1/2 path keeps its parsed headers in `picture` and its pull-down detection in
 * telecine and telecine_cnt across calls.
 */
#include "demux/video.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"

// Updated by read_mpeg12_frame as sequence headers and extensions arrive; video_read_frame reads
// frame_rate and display_time from it.
MpegPictureInfo picture;
// 1 while 3:2 pull-down is assumed and fps has been lowered to 4/5 of the header's rate.
int telecine = 0;
// -2.5 is where plain frames settle: each display time of 1.0 adds -0.25 and the measure decays by
// 0.9, so x = 0.9x - 0.25 gives x = -2.5.
float telecine_cnt = -2.5f;

// A frame stops growing past this size, leaving room for one more unit.
enum { MAX_FRAME_FILL = 0xC7FFB };

// How the frames of a stream are found: one container packet each, or assembled at start codes.
enum Handling { CONTAINER_FRAMES, MPEG12_ES, MPEG4_ES, H264_ES };

// A transport stream may carry any codec, so its format decides; every other container type gives
// CONTAINER_FRAMES.
static Handling handling_of(const Demuxer* demuxer, uint32_t format) {
  switch (demuxer->file_format) {
    case DEMUXER_TYPE_MPEG_ES:
    case DEMUXER_TYPE_MPEG_PS:
    case DEMUXER_TYPE_PVA:
    case DEMUXER_TYPE_MPEG_TY:
      return MPEG12_ES;
    case DEMUXER_TYPE_MPEG4_ES:
      return MPEG4_ES;
    case DEMUXER_TYPE_H264_ES:
      return H264_ES;
    case DEMUXER_TYPE_MPEG_TS:
      if (format == VIDEO_MPEG1 || format == VIDEO_MPEG2) return MPEG12_ES;
      if (format == VIDEO_MPEG4) return MPEG4_ES;
      if (format == VIDEO_H264) return H264_ES;
      return CONTAINER_FRAMES;
  }
  return CONTAINER_FRAMES;
}

// Allocated once and kept; later calls return 1 at once.
static int alloc_videobuffer() {
  if (videobuffer) return 1;
  videobuffer = (unsigned char*)aligned_alloc(8, MAX_VIDEO_PACKET_SIZE);
  if (!videobuffer) {
    ql_msg(MSGT_DECVIDEO, MSGL_ERR, "Cannot allocate shared memory.\n");
    return 0;
  }
  return 1;
}

// Resets the buffer counters first so the sequence header lands at offset 0, then skips unkept
// units up to the first 0x1B3, parses it and an extension that directly follows, and fills the
// header's format, size, aspect, rate and bitrate.
static int read_mpeg12_properties(VideoHeader* sh_video) {
  DemuxStream* d_video = sh_video->demux_stream;
  telecine = 0;
  telecine_cnt = -2.5f;
  videobuf_code_len = 0;
  videobuf_len = 0;

  ql_msg(MSGT_DECVIDEO, MSGL_V, "Searching for sequence header... ");
  for (;;) {
    int code = sync_video_packet(d_video);
    if (code == 0x1B3) break;
    if (!code || !skip_video_packet(d_video)) {
      if (verbose > 0) ql_msg(MSGT_DECVIDEO, MSGL_V, "NONE :(\n");
      ql_msg(MSGT_DECVIDEO, MSGL_ERR, "MPEG: FATAL: EOF while searching for sequence header.\n");
      return 0;
    }
  }
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\n");
  if (!alloc_videobuffer()) return 0;
  if (!read_video_packet(d_video)) {
    ql_msg(MSGT_DECVIDEO, MSGL_ERR, "FATAL: Cannot read sequence header.\n");
    return 0;
  }
  // The + 4 steps over the unit's start code, 00 00 01 B3.
  if (ql_header_process_sequence_header(&picture, videobuffer + 4)) {
    ql_msg(MSGT_DECVIDEO, MSGL_ERR, "MPEG: bad sequence header\n");
    return 0;
  }
  if (sync_video_packet(d_video) == 0x1B5) {
    // The extension is appended after the sequence header, so its start code begins at the old
    // buffer length.
    int pos = videobuf_len;
    if (!read_video_packet(d_video)) {
      ql_msg(MSGT_DECVIDEO, MSGL_ERR, "FATAL: Cannot read sequence header extension.\n");
      return 0;
    }
    if (ql_header_process_extension(&picture, videobuffer + pos + 4)) {
      ql_msg(MSGT_DECVIDEO, MSGL_ERR, "MPEG: bad sequence header extension\n");
      return 0;
    }
  }

  // Values 1 and 9 leave the aspect at 0, which the header treats as unknown; any other unlisted
  // value does too, after the message.
  switch (picture.aspect_ratio_information) {
    case 1: case 9: sh_video->aspect = 0.0f; break;
    case 2: case 8: case 12: sh_video->aspect = 4.0f / 3.0f; break;
    case 3: case 6: sh_video->aspect = 16.0f / 9.0f; break;
    case 4: sh_video->aspect = 2.21f; break;
    default:
      ql_msg(MSGT_DECVIDEO, MSGL_ERR,
             "Detected unknown aspect_ratio_information in mpeg sequence header.\n"
             "Please report the aspect value (%i) along with the movie type (VGA,PAL,NTSC,SECAM) and the movie "
             "resolution (720x576,352x240,480x480,...) to the Quellix developers, so that we can add support for "
             "it!\nAssuming 1:1 aspect for now.\n",
             picture.aspect_ratio_information);
      sh_video->aspect = 0.0f;
  }

  sh_video->format = picture.mpeg1 ? VIDEO_MPEG1 : VIDEO_MPEG2;
  sh_video->disp_w = picture.display_picture_width;
  sh_video->disp_h = picture.display_picture_height;
  // frame_rate counts 1/10000 fps: 250000 gives 25 fps and a frametime of 10000 / 250000 = 0.04 s.
  sh_video->fps = picture.frame_rate * 0.0001f;
  sh_video->frametime = sh_video->fps > 0 ? 10000.0f / picture.frame_rate : 0.0f;
  // At 0x3FFFF i_bps is left as it is; otherwise each unit is 50 bytes/s: 4000 gives 200000
  // bytes/s, shown as 1600 kbps.
  if (picture.bitrate != 0x3FFFF) sh_video->i_bps = picture.bitrate * 50;
  ql_msg(MSGT_DECVIDEO, MSGL_INFO, "VIDEO:  %s  %dx%d  (aspect %d)  %5.3f fps  %5.1f kbps (%4.1f kbyte/s)\n",
         picture.mpeg1 ? "MPEG1" : "MPEG2", sh_video->disp_w, sh_video->disp_h, picture.aspect_ratio_information,
         sh_video->fps, sh_video->i_bps * 8 / 1000.0f, sh_video->i_bps / 1000.0f);
  return 1;
}

// Reads units into the buffer until `stop(code)` was appended or `skip`
// fails; used by the MPEG-4 and H.264 start searches.
template <typename Stop>
static int keep_units_until(DemuxStream* d_video, const char* tag, Stop stop) {
  // Unlike the skip loops, every non-matching unit is read into videobuffer; the matching unit is
  // only synced, so it stays pending for the next read.
  for (;;) {
    int code = sync_video_packet(d_video);
    if (tag) ql_msg(MSGT_DECVIDEO, MSGL_V, "%s: 0x%X\n", tag, code);
    if (code && stop(code)) return 1;
    if (!code || !read_video_packet(d_video)) {
      ql_msg(MSGT_DECVIDEO, MSGL_V, "NONE :(\n");
      return 0;
    }
  }
}

// Skips unkept units to a Video Object start code (0x100–0x11F), then keeps units up to a VOL code
// and then up to the first VOP (0x1B6). videobuf_len is not reset afterwards, so the kept headers
// lead the first frame video_read_frame returns.
static int read_mpeg4_properties(VideoHeader* sh_video) {
  DemuxStream* d_video = sh_video->demux_stream;
  videobuf_code_len = 0;
  videobuf_len = 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "Searching for Video Object Start code... ");
  for (;;) {
    int code = sync_video_packet(d_video);
    if (code >= 0x100 && code <= 0x11F) break;
    if (!code || !skip_video_packet(d_video)) {
      ql_msg(MSGT_DECVIDEO, MSGL_V, "NONE :(\n");
      return 0;
    }
  }
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\n");
  if (!alloc_videobuffer()) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "Searching for Video Object Layer Start code... ");
  if (!keep_units_until(d_video, "M4V", [](int c) { return c >= 0x120 && c <= 0x12F; })) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\nSearching for Video Object Plane Start code... ");
  if (!keep_units_until(d_video, nullptr, [](int c) { return c == 0x1B6; })) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\n");
  sh_video->format = VIDEO_MPEG4;
  return 1;
}

// Clearing the 0x60 bits drops nal_ref_idc and leaves the NAL type; types 1, 2 and 5 are slices,
// so 0x165 becomes 0x105 and counts.
static bool h264_slice(int code) {
  int t = code & ~0x60;
  return t == 0x101 || t == 0x102 || t == 0x105;
}

static int read_h264_properties(VideoHeader* sh_video) {
  DemuxStream* d_video = sh_video->demux_stream;
  videobuf_code_len = 0;
  videobuf_len = 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "Searching for sequence parameter set... ");
  for (;;) {
    int code = sync_video_packet(d_video);
    // Only an SPS (type 7) with nonzero nal_ref_idc ends the search, e.g. 0x167; a bare 0x107 is
    // skipped.
    if ((code & ~0x60) == 0x107 && code != 0x107) break;
    if (!code || !skip_video_packet(d_video)) {
      ql_msg(MSGT_DECVIDEO, MSGL_V, "NONE :(\n");
      return 0;
    }
  }
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\n");
  if (!alloc_videobuffer()) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "Searching for picture parameter set... ");
  if (!keep_units_until(d_video, "H264", [](int c) { return (c & ~0x60) == 0x108 && c != 0x108; })) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\nSearching for Slice... ");
  if (!keep_units_until(d_video, nullptr, h264_slice)) return 0;
  ql_msg(MSGT_DECVIDEO, MSGL_V, "OK!\n");
  sh_video->format = VIDEO_H264;
  return 1;
}

// Each tag is packed little-endian, first character in the low byte, the way fourccs are stored;
// the elementary tags match too.
static bool is_mpeg_tag(uint32_t f) {
  static const char* tags[] = {"mpg1", "MPG1", "mpg2", "MPG2", "mpeg", "MPEG"};
  for (const char* t : tags)
    if (f == ((uint32_t)(uint8_t)t[0] | (uint32_t)(uint8_t)t[1] << 8 | (uint32_t)(uint8_t)t[2] << 16 |
              (uint32_t)(uint8_t)t[3] << 24))
      return true;
  return f == VIDEO_MPEG1 || f == VIDEO_MPEG2;
}

// Container streams always return 1 here, even when the MPEG probe below finds no sequence header.
int video_read_properties(VideoHeader* sh_video) {
  DemuxStream* d_video = sh_video->demux_stream;
  Demuxer* demuxer = d_video->demuxer;
  switch (handling_of(demuxer, sh_video->format)) {
    case MPEG12_ES: return read_mpeg12_properties(sh_video);
    case MPEG4_ES: return read_mpeg4_properties(sh_video);
    case H264_ES: return read_h264_properties(sh_video);
    case CONTAINER_FRAMES: break;
  }
  if ((demuxer->file_format == DEMUXER_TYPE_AVI || demuxer->file_format == DEMUXER_TYPE_ASF) && sh_video->bih) {
    sh_video->format = sh_video->bih->biCompression;
    sh_video->disp_w = sh_video->bih->biWidth;
    sh_video->disp_h = abs(sh_video->bih->biHeight);  // negative: a top-down picture
  }
  if (is_mpeg_tag(sh_video->format)) {
    // MPEG video in a container: its sequence header knows the size and rate
    // better. Frames still come one packet at a time afterwards.
    int file_format = demuxer->file_format;
    // The probe runs as on an elementary stream; the demuxer type and the position in the current
    // packet are put back so packet reading resumes where it was.
    int buffer_pos = d_video->buffer_pos;
    demuxer->file_format = DEMUXER_TYPE_MPEG_ES;
    read_mpeg12_properties(sh_video);
    demuxer->file_format = file_format;
    d_video->buffer_pos = buffer_pos;
  }
  return 1;
}

// Prints the first four bytes in hex, then each byte with bit 0x20 or 0x40 set, masked to 7 bits.
static void print_user_data(const unsigned char* p, int len) {
  printf("user_data: len=%3d  %02X %02X %02X %02X '", len, p[0], p[1], p[2], p[3]);
  for (int i = 0; i < len; i++)
    if (p[i] & 0x60) putchar(p[i] & 0x7F);
  puts("'");
}

// Assembles one MPEG-1/2 picture; -1 at the end of the data.
static int read_mpeg12_frame(DemuxStream* d_video, float* t, int* picture_coding_type) {
  // The first picture start code takes the stream's pts as the picture's time and clears it, so a
  // later picture without a new pts gets 0; slices 0x101–0x1AF start the picture.
  bool in_frame = false;
  *t = 0.0f;
  *picture_coding_type = 0;
  // The limit is checked before each unit, so one unit may still be appended beyond it.
  while (videobuf_len <= MAX_FRAME_FILL) {
    int code = sync_video_packet(d_video);
    bool slice = code >= 0x101 && code < 0x1B0;
    if (in_frame) {
      // Any other code ends the picture and stays pending for the next one;
      // the end of the data ends the last picture, which is still shown.
      if (!slice) break;
    } else {
      if (code == 0x100) {
        *t = d_video->pts;
        d_video->pts = 0.0f;
      }
      if (slice) in_frame = true;
      if (!code) return -1;
    }
    int at = videobuf_len;
    if (!read_video_packet(d_video)) return -1;
    // Points past the 4-byte start code of the unit just appended.
    const unsigned char* unit = videobuffer + at + 4;
    switch (code) {
      case 0x1B3: ql_header_process_sequence_header(&picture, unit); break;
      case 0x1B5: ql_header_process_extension(&picture, unit); break;
      // Bits 5–3 of the second byte after the picture start code: 1 I, 2 P, 3 B.
      case 0x100: *picture_coding_type = (unit[1] >> 3) & 7; break;
      case 0x1B2:
        if (verbose > 1) print_user_data(unit, videobuf_len - at - 4);
        break;
    }
  }
  return videobuf_len;
}

template <typename Last>
static int read_units_frame(DemuxStream* d_video, Last last) {
  while (videobuf_len <= MAX_FRAME_FILL) {
    int code = sync_video_packet(d_video);
    // At the end of the data the parser still hands out the stale code
    // bytes; stop there instead of filling frames with them for ever.
    if (!code || !read_video_packet(d_video)) return -1;
    if (last(code)) break;
  }
  return videobuf_len;
}

int video_read_frame(VideoHeader* sh_video, float* frame_time, unsigned char** start, int force_fps) {
  DemuxStream* d_video = sh_video->demux_stream;
  Demuxer* demuxer = d_video->demuxer;
  const Handling how = handling_of(demuxer, sh_video->format);
  float frame_time_units = 1.0f;
  const float pts1 = d_video->pts;
  float picture_pts = 0.0f;
  int picture_coding_type = 0;
  int in_size = 0;
  *start = nullptr;

  if (how == MPEG12_ES) {
    if (read_mpeg12_frame(d_video, &picture_pts, &picture_coding_type) < 0) return -1;
    *start = videobuffer;
    in_size = videobuf_len;
    // Skipped while pull-down is on, since telecine keeps fps at 4/5 of the header's rate and this
    // would undo it every frame.
    if (picture.frame_rate > 0 && lrintf(sh_video->fps * 10000) != picture.frame_rate && !force_fps && !telecine) {
      float fps = picture.frame_rate * 0.0001f;
      ql_msg(MSGT_CPLAYER, MSGL_WARN, "Warning! FPS changed %5.3f -> %5.3f  (%f) [%d]  \n", sh_video->fps, fps,
             sh_video->fps - fps, picture.frame_rate_code);
      sh_video->fps = fps;
      sh_video->frametime = 10000.0f / picture.frame_rate;
    }
    // display_time is in hundredths of a frame (150 gives 1.5); it is set back to 100 so the next
    // frame counts 1.0 unless a header parsed for it says otherwise.
    frame_time_units = picture.display_time * 0.01f;
    picture.display_time = 100;
    videobuf_len = 0;

    // 3:2 pull-down: display times alternating 1.5 and 1.0 drive the measure
    // towards 0, plain frames towards -2.5.
    telecine_cnt = telecine_cnt * 0.9f + (frame_time_units - 1.25f);
    ql_msg(MSGT_DECVIDEO, MSGL_DBG2, "\r telecine = %3.1f  %5.3f     \n", frame_time_units, telecine_cnt);
    // Each frame counts 1.0 while active. Turning it off leaves fps lowered; the rate check above
    // restores the header's rate on the next frame, as telecine is then 0.
    if (telecine) {
      frame_time_units = 1.0f;
      if (telecine_cnt < -1.5f || telecine_cnt > 1.5f) {
        ql_msg(MSGT_DECVIDEO, MSGL_INFO, "\ndemux_mpg: 30fps NTSC content detected, switching framerate.\n");
        telecine = 0;
      }
    } else if (telecine_cnt > -0.5f && telecine_cnt < 0.5f && !force_fps) {
      // 29.97 fps becomes 23.976, and a frametime of 0.0334 s becomes 0.0417 s.
      sh_video->fps *= 0.8f;
      sh_video->frametime *= 1.25f;
      ql_msg(MSGT_DECVIDEO, MSGL_INFO, "\ndemux_mpg: 24fps progressive NTSC content detected, switching framerate.\n");
      telecine = 1;
    }
  } else if (how == MPEG4_ES) {
    if (read_units_frame(d_video, [](int c) { return c == 0x1B6; }) < 0) return -1;
    *start = videobuffer;
    in_size = videobuf_len;
    videobuf_len = 0;
  } else if (how == H264_ES) {
    if (read_units_frame(d_video, h264_slice) < 0) return -1;
    *start = videobuffer;
    in_size = videobuf_len;
    videobuf_len = 0;
  } else {
    // One packet per frame; start points into the packet and videobuffer is untouched.
    in_size = ds_get_packet(d_video, start);
    if (in_size < 0) return -1;
  }

  // Counts display units, so a picture shown for 1.5 frames adds 1.5.
  sh_video->num_frames += frame_time_units;
  ++sh_video->num_frames_decoded;
  float frame_secs = frame_time_units * sh_video->frametime;

  if (!force_fps) {
    switch (demuxer->file_format) {
      case DEMUXER_TYPE_REAL:
        // Duration is the gap between this packet's pts and the previous one, only when both are
        // positive and increasing.
        if (d_video->pts > 0 && pts1 > 0 && d_video->pts > pts1) frame_secs = d_video->pts - pts1;
        break;
      case DEMUXER_TYPE_ASF:
      case DEMUXER_TYPE_MOV:
      case DEMUXER_TYPE_VIVO:
      case DEMUXER_TYPE_FILM: {
        // Next packet's pts minus this one; without a next pts, this one minus the previous. 10.00
        // to 10.04 gives 0.04 s and fps 25; a gap of 0 keeps fps but gives a zero duration.
        float next = ds_get_next_pts(d_video);
        float d = next > 0 ? next - d_video->pts : d_video->pts - pts1;
        if (d < 0) {
          ql_msg(MSGT_CPLAYER, MSGL_WARN,
                 "\nInvalid frame duration value (%5.3f/%5.3f => %5.3f). Defaulting to %5.3f sec.\n", d_video->pts,
                 next, d, frame_secs);
        } else {
          if (d > 0) {
            if ((int)sh_video->fps == 1000)
              ql_msg(MSGT_CPLAYER, MSGL_V, "\navg. framerate: %d fps             \n", (int)(1.0f / d));
            sh_video->fps = 1.0f / d;
            sh_video->frametime = d;
          }
          frame_secs = d;
        }
        break;
      }
    }
  }

  const int ff = demuxer->file_format;
  if (how == MPEG12_ES && ff != DEMUXER_TYPE_PVA) {
    // A reference picture's own time is held back and shown with the next
    // reference picture, since it is displayed after the B pictures.
    float next_pts = sh_video->pts + frame_secs;
    bool reference = picture_coding_type == 1 || picture_coding_type == 2;
    if (reference && sh_video->i_pts != 0.0f) {
      sh_video->pts = sh_video->i_pts;
      sh_video->i_pts = picture_pts;
    } else if (picture_pts == 0.0f) {
      sh_video->pts = next_pts;
    } else if (reference) {
      sh_video->i_pts = picture_pts;
      sh_video->pts = next_pts;
    } else {
      sh_video->pts = picture_pts;
    }
  } else {
    // PVA and non-MPEG-1/2 streams take the pts of the packet just read.
    sh_video->pts = d_video->pts;
  }
  if (frame_time) *frame_time = frame_secs;
  return in_size;
}

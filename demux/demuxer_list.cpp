// The container readers in the order the probe tries them.
//
// How a reader joins:
//   1. Its own file, demux/demux_<name>.cpp, defines its record
//      demuxer_desc_<name> (declared in demux/demuxer.h): the type, the
//      name printed when found, how it is recognised (`probe`, and its
//      check_file for the usual content test), and its open, fill, seek,
//      control and close. demux/demux_avi.cpp is the example. The open does
//      the whole set-up of the format; nothing in the core knows a format.
//   2. The record takes its line below: the order of the lines is the
//      probe order.
//   3. The build takes every file of demux/ (demux/CMakeLists.txt).
#include "demux/demuxer.h"

const DemuxerDesc* demuxer_readers[DEMUXER_READERS_MAX] = {
    &demuxer_desc_avi,  // RIFF "AVI " (or "ON2 ... ON2f"), whatever the name says
    &demuxer_desc_y4m,  // YUV4MPEG2, and the older "YUV4MPEG "
    &demuxer_desc_asf,  // ASF
    &demuxer_desc_nsv,  // Nullsoft Streaming Video
    &demuxer_desc_nuv,  // NuppelVideo
    &demuxer_desc_real,  // RealMedia
    &demuxer_desc_smjpeg,  // SMJPEG
    &demuxer_desc_ra,  // RealAudio
    &demuxer_step_extension,  // the guess by file-name extension, then content again
    &demuxer_desc_mov,  // QuickTime/MP4
    &demuxer_desc_vivo,  // VIVO
    &demuxer_desc_fli,  // FLI/FLC
    &demuxer_desc_film,  // FILM
    &demuxer_desc_roq,  // RoQ
    &demuxer_desc_ogg,  // Ogg (the open is the test)
    &demuxer_desc_pva,  // PVA
    &demuxer_desc_ts,  // MPEG-TS in packets of 188, 192 or 204 bytes
    &demuxer_desc_lmlm4,  // LMLM4
    &demuxer_desc_mpeg_ps,  // MPEG program stream, and the counting that names the elementary types
    &demuxer_desc_mpeg_es,  // MPEG-1/2 video, when the counting names it
    &demuxer_desc_mpeg4_es,  // MPEG-4 video, when the counting names it
    &demuxer_desc_h264_es,  // H.264 video, when the counting names it
    &demuxer_desc_audio,  // MP3, WAVE, FLAC files (the open is the test; it says "Audio file detected.")
    &demuxer_desc_ty,  // TiVo (a first video packet is its check)
    // Only ever forced (DEMUXER_PROBE_FORCED), or switched to by a reader
    // (DEMUXER_PROBE_NEVER): their place in the order does not matter.
    &demuxer_desc_rawaudio,  // raw audio
    &demuxer_desc_rawvideo,  // raw video
    &demuxer_desc_mf,  // image sequence (its open says "[demuxer] mf support.")
    &demuxer_desc_avi_ni,
    &demuxer_desc_avi_nini,
    &demuxer_desc_demuxers,  // the stream combiner (made by a reader's set-up)
};

const DemuxerDesc demuxer_step_extension = {
    .type = DEMUXER_TYPE_UNKNOWN,
    .name = nullptr,
    .check_file = nullptr,
    .open = nullptr,
    .fill_buffer = nullptr,
    .seek = nullptr,
    .close = nullptr,
    .control = nullptr,
    .probe = DEMUXER_PROBE_EXTENSION,
};

const DemuxerDesc* demuxer_desc_by_type(int type) {
  if (type == DEMUXER_TYPE_UNKNOWN) return nullptr;
  for (const DemuxerDesc* desc : demuxer_readers)
    if (desc && desc->type == type) return desc;
  return nullptr;
}

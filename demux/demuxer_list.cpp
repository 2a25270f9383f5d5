// The container readers that are built. A reader's source demux/demux_<x>.cpp
// defines its records (demuxer_desc_<x>... in demux/demuxer.h); the build
// defines KESK_DEMUX_HAVE_<X> for each such source, so a reader takes part
// as soon as its file exists and the core needs no edit.
#include "demux/demuxer.h"

const DemuxerDesc* demuxer_readers[DEMUXER_READERS_MAX] = {
#ifdef KESK_DEMUX_HAVE_AVI
    &demuxer_desc_avi, &demuxer_desc_avi_ni, &demuxer_desc_avi_nini,
#endif
#ifdef KESK_DEMUX_HAVE_MPG
    &demuxer_desc_mpeg_es, &demuxer_desc_mpeg_ps, &demuxer_desc_mpeg4_es, &demuxer_desc_h264_es,
#endif
#ifdef KESK_DEMUX_HAVE_ASF
    &demuxer_desc_asf,
#endif
#ifdef KESK_DEMUX_HAVE_MOV
    &demuxer_desc_mov,
#endif
#ifdef KESK_DEMUX_HAVE_VIVO
    &demuxer_desc_vivo,
#endif
#ifdef KESK_DEMUX_HAVE_FLI
    &demuxer_desc_fli,
#endif
#ifdef KESK_DEMUX_HAVE_REAL
    &demuxer_desc_real,
#endif
#ifdef KESK_DEMUX_HAVE_Y4M
    &demuxer_desc_y4m,
#endif
#ifdef KESK_DEMUX_HAVE_NUV
    &demuxer_desc_nuv,
#endif
#ifdef KESK_DEMUX_HAVE_FILM
    &demuxer_desc_film,
#endif
#ifdef KESK_DEMUX_HAVE_ROQ
    &demuxer_desc_roq,
#endif
#ifdef KESK_DEMUX_HAVE_MF
    &demuxer_desc_mf,
#endif
#ifdef KESK_DEMUX_HAVE_AUDIO
    &demuxer_desc_audio,
#endif
#ifdef KESK_DEMUX_HAVE_OGG
    &demuxer_desc_ogg,
#endif
#ifdef KESK_DEMUX_HAVE_RAWAUDIO
    &demuxer_desc_rawaudio,
#endif
#ifdef KESK_DEMUX_HAVE_PVA
    &demuxer_desc_pva,
#endif
#ifdef KESK_DEMUX_HAVE_SMJPEG
    &demuxer_desc_smjpeg,
#endif
#ifdef KESK_DEMUX_HAVE_RAWVIDEO
    &demuxer_desc_rawvideo,
#endif
#ifdef KESK_DEMUX_HAVE_TS
    &demuxer_desc_ts,
#endif
#ifdef KESK_DEMUX_HAVE_REALAUDIO
    &demuxer_desc_ra,
#endif
#ifdef KESK_DEMUX_HAVE_TY
    &demuxer_desc_ty,
#endif
#ifdef KESK_DEMUX_HAVE_LMLM4
    &demuxer_desc_lmlm4,
#endif
#ifdef KESK_DEMUX_HAVE_NSV
    &demuxer_desc_nsv,
#endif
#ifdef KESK_DEMUX_HAVE_DEMUXERS
    &demuxer_desc_demuxers,
#endif
    nullptr,
};

const DemuxerDesc* demuxer_desc_by_type(int type) {
  for (int i = 0; i < DEMUXER_READERS_MAX && demuxer_readers[i]; ++i)
    if (demuxer_readers[i]->type == type) return demuxer_readers[i];
  return nullptr;
}

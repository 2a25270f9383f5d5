// Recognising a container: the readers' records tried in the probe order,
// and the steps they share (the guess by file-name extension, the MPEG
// counting). What a format is and how it is set up is its reader's.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"
#include "base/refusal.h"

namespace {

const struct {
  const char* extension;
  int type;
} extensions_table[] = {
    {"vob", DEMUXER_TYPE_MPEG_PS}, {"m2v", DEMUXER_TYPE_MPEG_PS}, {"avi", DEMUXER_TYPE_AVI},
    {"mp4", DEMUXER_TYPE_MOV},     {"mov", DEMUXER_TYPE_MOV},     {"qt", DEMUXER_TYPE_MOV},
    {"asx", DEMUXER_TYPE_ASF},     {"asf", DEMUXER_TYPE_ASF},     {"wmv", DEMUXER_TYPE_ASF},
    {"wma", DEMUXER_TYPE_ASF},     {"viv", DEMUXER_TYPE_VIVO},    {"vivo", DEMUXER_TYPE_VIVO},
    {"rm", DEMUXER_TYPE_REAL},     {"rmvb", DEMUXER_TYPE_REAL},   {"ra", DEMUXER_TYPE_REAL},
    {"y4m", DEMUXER_TYPE_Y4M},     {"mp3", DEMUXER_TYPE_AUDIO},   {"wav", DEMUXER_TYPE_AUDIO},
    {"flac", DEMUXER_TYPE_AUDIO},  {"fla", DEMUXER_TYPE_AUDIO},   {"ogg", DEMUXER_TYPE_OGG},
    {"ogm", DEMUXER_TYPE_OGG},     {"xm", DEMUXER_TYPE_XMMS},     {"mod", DEMUXER_TYPE_XMMS},
    {"s3m", DEMUXER_TYPE_XMMS},    {"it", DEMUXER_TYPE_XMMS},     {"mid", DEMUXER_TYPE_XMMS},
    {"midi", DEMUXER_TYPE_XMMS},   {"vqf", DEMUXER_TYPE_XMMS},    {"nsv", DEMUXER_TYPE_NSV},
    {"nsa", DEMUXER_TYPE_NSV},     {"nut", DEMUXER_TYPE_LAVF},
};

void detected(const char* name) {
  if (name) ql_msg(MSGT_DEMUXER, MSGL_INFO, "%s file format detected.\n", name);
}

// The MPEG counting: the program-stream reader's open is tried on the data,
// first as a program stream, then (when a PES header opens the data or the
// counts point at pictures wrapped in PES packets) as bare PES packets.
// Returns the recognised demuxer, or null with *type set to the elementary
// type the counts point at, or to 0.
Demuxer* probe_mpeg(const DemuxerDesc* ps, Stream* stream, int* type, int audio_id, int video_id, int dvdsub_id,
                    const char* filename) {
  int pes_tries = 1;
  for (;;) {
    Demuxer* d = new_demuxer(stream, ps->type, audio_id, video_id, dvdsub_id, filename);
    const int32_t pos = stream_position(stream);
    const unsigned id = stream_read_dword(stream);
    if (id == 0x1C0 || id == 0x1E0) {
      const unsigned len = stream_read_be16(stream);
      if (len > 1 && len <= 2048) pes_tries = 0;
    }
    stream_seek(stream, pos);
    if (!pes_tries) d->synced = 3;

    mpeg_packet_counts = MpegPacketCounts{};
    Demuxer* opened = ps->open ? ps->open(d) : nullptr;
    if (opened) {
      detected(pes_tries ? "MPEG-PS" : "MPEG-PES");
      *type = DEMUXER_TYPE_MPEG_PS;
      return opened;
    }
    const int synced = d->synced;
    free_demuxer(d);

    const MpegPacketCounts& n = mpeg_packet_counts;
    ql_msg(MSGT_DEMUX, MSGL_V,
           "MPEG packet stats: p100: %d  p101: %d p1B6: %d p12x: %d sli: %d a: %d b: %d c: %d idr: %d sps: %d pps: %d "
           "PES: %d  MP3: %d \n",
           n.elementary100, n.elementary101, n.elementary1B6, n.elementary12x, n.h264_slice, n.h264_dpa, n.h264_dpb,
           n.h264_dpc, n.h264_idr, n.h264_sps, n.h264_pps, n.elementaryPES, n.mp3audio);

    const int p100 = n.elementary100, p101 = n.elementary101;
    const int pes = n.elementaryPES;
    if (n.mp3audio > 50 && n.mp3audio > 2 * p100 && abs(p100 - p101) > 2) {
      // MPEG audio rather than video: the audio-file step takes it.
      *type = DEMUXER_TYPE_UNKNOWN;
      return nullptr;
    }
    if (p100 > 1 && p101 > 1 && p101 - p100 >= -23 && p101 - p100 <= 7) {
      if (pes <= 3 || pes < p100 - 4) {
        *type = DEMUXER_TYPE_MPEG_ES;
        return nullptr;
      }
      // Many PES headers: try again as bare PES packets, once.
      if (--pes_tries >= 0) continue;
      *type = DEMUXER_TYPE_UNKNOWN;
      return nullptr;
    }
    if (n.elementary1B6 > 3 && n.elementary12x > 0 && pes == 0 && p100 <= n.elementary12x && synced <= 1) {
      *type = DEMUXER_TYPE_MPEG4_ES;
      return nullptr;
    }
    if ((n.h264_slice > 3 || (n.h264_dpa > 3 && n.h264_dpb > 3 && n.h264_dpc > 3)) && n.h264_pps >= 1 &&
        n.h264_idr >= 1 && n.elementary1B6 == 0 && pes == 0 && synced <= 1) {
      *type = DEMUXER_TYPE_H264_ES;
      return nullptr;
    }
    if (synced == 2)
      ql_msg(MSGT_DEMUXER, MSGL_ERR, "MPEG: Missing video stream!? Contact the author, it may be a bug :(\n");
    else
      ql_msg(MSGT_DEMUXER, MSGL_V, "Not MPEG System Stream format... (maybe Transport Stream?)\n");
    *type = DEMUXER_TYPE_UNKNOWN;
    return nullptr;
  }
}

// An elementary type the counts (or the caller) named: it must deliver a
// first video packet; its stream then gets video header 0.
Demuxer* confirm_mpeg_es(const DemuxerDesc* es, Stream* stream, int* type, int audio_id, int video_id, int dvdsub_id,
                         const char* filename) {
  Demuxer* d = new_demuxer(stream, es->type, audio_id, video_id, dvdsub_id, filename);
  if (!ds_fill_buffer(d->video)) {
    free_demuxer(d);
    ql_msg(MSGT_DEMUXER, MSGL_ERR, "Invalid MPEG-ES stream??? Contact the author, it may be a bug :(\n");
    *type = DEMUXER_TYPE_UNKNOWN;
    return nullptr;
  }
  detected(es->name);
  VideoHeader* sh = new_sh_video(d, 0);
  d->video->sh = sh;
  sh->demux_stream = d->video;
  *type = d->type;
  return d;
}

// What a recognised demuxer still needs before it plays.
enum SetUp {
  SET_UP_OPEN,  // the reader's open
  SET_UP_DONE,  // the probe did it all
  SET_UP_MPEG,  // the streams of a program stream
};

// One step of the probe for `desc`, when it applies to the type being tried
// (0 = any). Returns the recognised demuxer, or null to go on.
Demuxer* run_step(const DemuxerDesc* desc, Stream* stream, int* type, bool forced, int audio_id, int video_id,
                  int dvdsub_id, const char* filename, SetUp* set_up) {
  const bool any = *type == DEMUXER_TYPE_UNKNOWN;
  if (!any && *type != desc->type) return nullptr;
  // A forced type that its own step refused leaves the type at 0 and the
  // later steps guessing by content: a reader that is only ever forced, or
  // trusted unchecked when forced, is not what was asked for then.
  const bool named = forced && !any;
  *set_up = SET_UP_OPEN;
  Demuxer* d = nullptr;
  switch (desc->probe) {
    case DEMUXER_PROBE_FORCED:
      if (!named) return nullptr;
      d = new_demuxer(stream, desc->type, audio_id, video_id, dvdsub_id, filename);
      break;
    case DEMUXER_PROBE_CHECK:
    case DEMUXER_PROBE_CHECK_UNLESS_FORCED: {
      const bool trusted = named && desc->probe == DEMUXER_PROBE_CHECK_UNLESS_FORCED;
      if (!trusted && !desc->check_file) return nullptr;
      d = new_demuxer(stream, desc->type, audio_id, video_id, dvdsub_id, filename);
      if (!trusted && !desc->check_file(d)) {
        free_demuxer(d);
        return nullptr;
      }
      detected(desc->name);
      break;
    }
    case DEMUXER_PROBE_OPEN: {
      if (!desc->open) return nullptr;
      d = new_demuxer(stream, desc->type, audio_id, video_id, dvdsub_id, filename);
      Demuxer* r = desc->open(d);
      if (!r) {
        free_demuxer(d);
        return nullptr;
      }
      d = r;
      detected(desc->name);
      *set_up = SET_UP_DONE;
      break;
    }
    case DEMUXER_PROBE_MPEG_PS:
      d = probe_mpeg(desc, stream, type, audio_id, video_id, dvdsub_id, filename);
      *set_up = SET_UP_MPEG;
      return d;
    case DEMUXER_PROBE_MPEG_ES:
      if (any) return nullptr;  // only when named
      *set_up = SET_UP_DONE;
      return confirm_mpeg_es(desc, stream, type, audio_id, video_id, dvdsub_id, filename);
    default:
      return nullptr;
  }
  *type = d->type;
  return d;
}

}  // namespace

Demuxer* demux_mpeg_link_streams(Demuxer* demuxer) {
  DemuxStream* d_audio = demuxer->audio;
  DemuxStream* d_video = demuxer->video;
  if (d_video->sh) ((VideoHeader*)d_video->sh)->demux_stream = d_video;
  if (d_audio->id == -2) return demuxer;
  if (!ds_fill_buffer(d_audio)) {
    ql_msg(MSGT_DEMUXER, MSGL_INFO, "MPEG: No audio stream found -> no sound.\n");
    return demuxer;
  }
  AudioHeader* sh = (AudioHeader*)d_audio->sh;
  if (!sh) return demuxer;
  sh->demux_stream = d_audio;
  switch (d_audio->id & 0xE0) {
    case 0x00: sh->format = 0x50; break;
    case 0x80: sh->format = (d_audio->id & 0xF8) == 0x88 ? 0x2001 : 0x2000; break;
    case 0xA0: sh->format = 0x10001; break;
    default: break;
  }
  return demuxer;
}

int demuxer_type_by_filename(const char* filename) {
  const char* dot = strrchr(filename, '.');
  const char* extension = dot ? dot + 1 : "";
  ql_msg(MSGT_OPEN, MSGL_V, "Searching demuxer type for filename %s ext: %s\n", filename, extension);
  if (!dot) return DEMUXER_TYPE_UNKNOWN;
  for (const auto& e : extensions_table) {
    if (!strcasecmp(extension, e.extension)) {
      ql_msg(MSGT_OPEN, MSGL_V, "Trying demuxer %d based on filename extension\n", e.type);
      return e.type;
    }
  }
  return DEMUXER_TYPE_UNKNOWN;
}

Demuxer* demux_open_stream(Stream* stream, int file_format, int audio_id, int video_id, int dvdsub_id,
                           const char* filename) {
  int type = file_format;
  const int forced = file_format != DEMUXER_TYPE_UNKNOWN;
  Demuxer* demuxer = nullptr;
  SetUp set_up = SET_UP_OPEN;
  const DemuxerDesc* found = nullptr;

  for (const DemuxerDesc* desc : demuxer_readers) {
    if (!desc) continue;
    if (desc->probe == DEMUXER_PROBE_EXTENSION) {
      // The guess is tried as a forced type; failing, the content steps go on.
      if (type != DEMUXER_TYPE_UNKNOWN || !filename || extension_parsing != 1) continue;
      const int guess = demuxer_type_by_filename(filename);
      if (guess == DEMUXER_TYPE_UNKNOWN) continue;
      if (Demuxer* d = demux_open_stream(stream, guess, audio_id, video_id, dvdsub_id, nullptr)) return d;
      ql_msg(MSGT_DEMUXER, MSGL_V, "demuxer: continue fuzzy content-based format guessing...\n");
      type = DEMUXER_TYPE_UNKNOWN;
      continue;
    }
    demuxer = run_step(desc, stream, &type, forced, audio_id, video_id, dvdsub_id, filename, &set_up);
    if (demuxer) {
      found = desc;
      break;
    }
  }

  if (!demuxer || type == DEMUXER_TYPE_UNKNOWN) {
    free_demuxer(demuxer);
    return nullptr;
  }

  demuxer->file_format = type;
  if (set_up == SET_UP_MPEG) {
    demuxer = demux_mpeg_link_streams(demuxer);
  } else if (set_up == SET_UP_OPEN && found->open) {
    Demuxer* r = found->open(demuxer);
    if (!r) {
      free_demuxer(demuxer);
      // Its marks say what it is, and yet its headers do not hold together.
      refusal_set("The file is damaged");
      return nullptr;
    }
    demuxer = r;
  }
  if (!demuxer->file_format) demuxer->file_format = type;

  VideoHeader* sh_video = (VideoHeader*)demuxer->video->sh;
  if (sh_video && sh_video->bih) {
    const BITMAPINFOHEADER* bih = sh_video->bih;
    const uint32_t fourcc = bih->biCompression;
    char code[5] = {(char)(fourcc & 0xFF), (char)(fourcc >> 8 & 0xFF), (char)(fourcc >> 16 & 0xFF),
                    (char)(fourcc >> 24), 0};
    ql_msg(MSGT_DEMUX, MSGL_INFO, "VIDEO:  [%.4s]  %ldx%ld  %dbpp  %5.3f fps  %5.1f kbps (%4.1f kbyte/s)\n", code,
           (long)bih->biWidth, (long)bih->biHeight, (int)bih->biBitCount, (double)sh_video->fps,
           sh_video->i_bps * 0.008, sh_video->i_bps / 1024.0);
  }
  return demuxer;
}

Demuxer* demux_open(Stream* stream, int file_format, int audio_id, int video_id, int dvdsub_id,
                    const char* filename) {
  demux_aid_vid_mismatch = 0;
  // Cleared before the probe rather than after it, so that a reader that
  // asks for times from the byte count during its open keeps that choice.
  pts_from_bps = 0;
  return demux_open_stream(stream, file_format, audio_id, video_id, dvdsub_id, filename);
}

// Recognising a container: the probe steps in their fixed order, the guess
// by file-name extension, and the set-up of the recognised format.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "demux/demuxer.h"
#include "base/ql_msg.h"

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

void detected(const char* name) { ql_msg(MSGT_DEMUXER, MSGL_INFO, "%s file format detected.\n", name); }

const char* name_of(const DemuxerDesc* desc) { return desc && desc->name ? desc->name : "unknown"; }

// The content tests the core makes itself.
int check_avi(Demuxer* d, const char** name) {
  Stream* s = d->stream;
  const unsigned id = stream_read_dword_le(s);
  if (id != 0x46464952 && id != 0x20324E4F) return 0;  // "RIFF", "ON2 "
  stream_read_dword_le(s);
  const unsigned kind = stream_read_dword_le(s);
  if (s->eof) return 0;
  if (kind == 0x20495641) *name = "AVI";  // "AVI "
  else if (kind == 0x66324E4F) *name = "ON2 AVI";  // "ON2f"
  else return 0;
  return 1;
}

int check_fli(Demuxer* d) {
  Stream* s = d->stream;
  if (!stream_seek(s, s->start_pos + 4)) return 0;
  const unsigned magic = stream_read_le16(s);
  return !s->eof && (magic == 0xAF11 || magic == 0xAF12);
}

int check_film(Demuxer* d) {
  const unsigned id = stream_read_dword_le(d->stream);
  return !d->stream->eof && id == 0x4D4C4946;  // "FILM"
}

// A new demuxer of the type delivers a first video packet.
int check_first_video_packet(Demuxer* d) { return ds_fill_buffer(d->video); }

// The MPEG program-stream probe. Returns the recognised demuxer, or null with
// *type set to the elementary type it chose instead (or left as it was).
Demuxer* probe_mpeg(Stream* stream, int* type, int audio_id, int video_id, int dvdsub_id, const char* filename) {
  const DemuxerDesc* desc = demuxer_desc_by_type(DEMUXER_TYPE_MPEG_PS);
  int pes_tries = 1;
  for (;;) {
    Demuxer* d = new_demuxer(stream, DEMUXER_TYPE_MPEG_PS, audio_id, video_id, dvdsub_id, filename);
    const int32_t pos = stream_position(stream);
    const unsigned id = stream_read_dword(stream);
    if (id == 0x1C0 || id == 0x1E0) {
      const unsigned len = stream_read_be16(stream);
      if (len > 1 && len <= 2048) pes_tries = 0;
    }
    stream_seek(stream, pos);
    if (!pes_tries) d->synced = 3;

    num_elementary_packets100 = num_elementary_packets101 = 0;
    num_elementary_packets1B6 = num_elementary_packets12x = 0;
    num_h264_slice = num_h264_dpa = num_h264_dpb = num_h264_dpc = 0;
    num_h264_idr = num_h264_sps = num_h264_pps = 0;
    num_elementary_packetsPES = num_mp3audio_packets = 0;

    Demuxer* opened = desc->open ? desc->open(d) : nullptr;
    if (opened) {
      detected(pes_tries ? "MPEG-PS" : "MPEG-PES");
      *type = DEMUXER_TYPE_MPEG_PS;
      return opened;
    }
    const int synced = d->synced;
    free_demuxer(d);

    ql_msg(MSGT_DEMUX, MSGL_V,
           "MPEG packet stats: p100: %d  p101: %d p1B6: %d p12x: %d sli: %d a: %d b: %d c: %d idr: %d sps: %d pps: %d "
           "PES: %d  MP3: %d \n",
           num_elementary_packets100, num_elementary_packets101, num_elementary_packets1B6,
           num_elementary_packets12x, num_h264_slice, num_h264_dpa, num_h264_dpb, num_h264_dpc, num_h264_idr,
           num_h264_sps, num_h264_pps, num_elementary_packetsPES, num_mp3audio_packets);

    const int p100 = num_elementary_packets100, p101 = num_elementary_packets101;
    const int pes = num_elementary_packetsPES;
    if (num_mp3audio_packets > 50 && num_mp3audio_packets > 2 * p100 && abs(p100 - p101) > 2) {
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
    if (num_elementary_packets1B6 > 3 && num_elementary_packets12x > 0 && pes == 0 &&
        p100 <= num_elementary_packets12x && synced <= 1) {
      *type = DEMUXER_TYPE_MPEG4_ES;
      return nullptr;
    }
    if ((num_h264_slice > 3 || (num_h264_dpa > 3 && num_h264_dpb > 3 && num_h264_dpc > 3)) && num_h264_pps >= 1 &&
        num_h264_idr >= 1 && num_elementary_packets1B6 == 0 && pes == 0 && synced <= 1) {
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

// How a probe step tests its format.
enum Test { TEST_CHECK, TEST_AVI, TEST_FLI, TEST_FILM, TEST_OPEN, TEST_FIRST_VIDEO };

struct ProbeStep {
  int type;
  Test test;
};

// Steps 1 to 8 (before the extension guess) and 10 to 18 (after it).
const ProbeStep kEarlySteps[] = {
    {DEMUXER_TYPE_AVI, TEST_AVI},       {DEMUXER_TYPE_Y4M, TEST_CHECK},    {DEMUXER_TYPE_ASF, TEST_CHECK},
    {DEMUXER_TYPE_NSV, TEST_CHECK},     {DEMUXER_TYPE_NUV, TEST_CHECK},    {DEMUXER_TYPE_REAL, TEST_CHECK},
    {DEMUXER_TYPE_SMJPEG, TEST_CHECK},  {DEMUXER_TYPE_REALAUDIO, TEST_CHECK},
};
const ProbeStep kLateSteps[] = {
    {DEMUXER_TYPE_MOV, TEST_CHECK},     {DEMUXER_TYPE_VIVO, TEST_CHECK},  {DEMUXER_TYPE_FLI, TEST_FLI},
    {DEMUXER_TYPE_FILM, TEST_FILM},     {DEMUXER_TYPE_ROQ, TEST_CHECK},   {DEMUXER_TYPE_OGG, TEST_OPEN},
    {DEMUXER_TYPE_PVA, TEST_CHECK},     {DEMUXER_TYPE_MPEG_TS, TEST_CHECK}, {DEMUXER_TYPE_LMLM4, TEST_CHECK},
};

// Runs one step when it applies; returns the recognised demuxer or null.
Demuxer* run_step(const ProbeStep& step, Stream* stream, int* type, int forced, int audio_id, int video_id,
                  int dvdsub_id, const char* filename) {
  if (*type != DEMUXER_TYPE_UNKNOWN && *type != step.type) return nullptr;
  const DemuxerDesc* desc = demuxer_desc_by_type(step.type);
  if (!desc) return nullptr;

  Demuxer* d = new_demuxer(stream, step.type, audio_id, video_id, dvdsub_id, filename);
  const char* name = desc->name;
  int ok = 0;
  switch (step.test) {
    case TEST_AVI: ok = check_avi(d, &name); break;
    case TEST_FLI: ok = check_fli(d); break;
    case TEST_FILM: ok = check_film(d); break;
    case TEST_FIRST_VIDEO: ok = check_first_video_packet(d); break;
    case TEST_OPEN: {
      Demuxer* r = desc->open ? desc->open(d) : nullptr;
      if (r && r != d) {
        d = r;  // the reader replaced it
      }
      ok = r != nullptr;
      break;
    }
    case TEST_CHECK:
      // A forced NSV skips its test.
      ok = (forced && step.type == DEMUXER_TYPE_NSV) || (desc->check_file && desc->check_file(d));
      break;
  }
  if (!ok) {
    free_demuxer(d);
    return nullptr;
  }
  *type = d->type;
  detected(name ? name : name_of(desc));
  return d;
}

// Ogg-wrapped Vorbis in AVI: an Ogg demuxer nested on the AVI audio queue,
// combined with the AVI for the picture. Null when that cannot be done.
Demuxer* avi_with_nested_ogg(Demuxer* avi) {
#if defined(KESK_DEMUX_HAVE_OGG) && defined(KESK_DEMUX_HAVE_DEMUXERS)
  Stream* s = new_ds_stream(avi->audio);
  Demuxer* od = new_demuxer(s, DEMUXER_TYPE_OGG, -1, -2, -2, nullptr);
  if (demux_ogg_open(od)) return new_demuxers_demuxer(avi, od, avi);
  free_demuxer(od);
  free_stream(s);
#endif
  return nullptr;
}

// The reader's set-up after recognition; null when the open fails (the
// demuxer is freed then).
Demuxer* set_up(Demuxer* demuxer, int type, int audio_id) {
  const DemuxerDesc* desc = demuxer_desc_by_type(type);
  DemuxStream* d_audio = demuxer->audio;
  DemuxStream* d_video = demuxer->video;

  switch (type) {
    case DEMUXER_TYPE_MPEG_ES:
    case DEMUXER_TYPE_MPEG4_ES:
    case DEMUXER_TYPE_H264_ES: {
      VideoHeader* sh = new_sh_video(demuxer, 0);
      d_video->sh = sh;
      sh->demux_stream = d_video;
      break;
    }
    case DEMUXER_TYPE_MPEG_PS:
    case DEMUXER_TYPE_MPEG_TY: {
      if (d_video->sh) ((VideoHeader*)d_video->sh)->demux_stream = d_video;
      if (audio_id == -2) break;
      if (!ds_fill_buffer(d_audio)) {
        ql_msg(MSGT_DEMUXER, MSGL_INFO, "MPEG: No audio stream found -> no sound.\n");
        break;
      }
      AudioHeader* sh = (AudioHeader*)d_audio->sh;
      if (!sh) break;
      sh->demux_stream = d_audio;
      switch (d_audio->id & 0xE0) {
        case 0x00: sh->format = 0x50; break;
        case 0x80: sh->format = (d_audio->id & 0xF8) == 0x88 ? 0x2001 : 0x2000; break;
        case 0xA0: sh->format = 0x10001; break;
        default: break;
      }
      break;
    }
    case DEMUXER_TYPE_AVI: {
      Demuxer* r = desc->open ? desc->open(demuxer) : demuxer;
      if (!r) {
        free_demuxer(demuxer);
        return nullptr;
      }
      demuxer = r;
      AudioHeader* sh = (AudioHeader*)demuxer->audio->sh;
      if (sh && (sh->format == 0xFFFE || sh->format == 0x674F)) {
#ifdef KESK_DEMUX_HAVE_OGG
        if (sh->format == 0xFFFE) return init_avi_with_ogg(demuxer);
#endif
        if (Demuxer* combined = avi_with_nested_ogg(demuxer)) return combined;
        // Without the Ogg reader the picture plays without sound.
        ql_msg(MSGT_DEMUXER, MSGL_ERR, "Unable to open the ogg demuxer.\n");
        ds_free_packs(demuxer->audio);
        demuxer->audio->sh = nullptr;
        demuxer->audio->id = -2;
      }
      break;
    }
    case DEMUXER_TYPE_ASF: {
      Demuxer* r = desc->open ? desc->open(demuxer) : demuxer;
      if (!r) {
        free_demuxer(demuxer);
        return nullptr;
      }
      demuxer = r;
      stream_reset(demuxer->stream);
      stream_seek(demuxer->stream, demuxer->movi_start);
      d_audio = demuxer->audio;
      d_video = demuxer->video;
      if (ds_fill_buffer(d_video)) {
        VideoHeader* sh = (VideoHeader*)d_video->sh;
        if (sh) {
          sh->demux_stream = d_video;
          sh->fps = 1000.0f;
          sh->frametime = 0.001f;
        }
      } else {
        ql_msg(MSGT_DEMUXER, MSGL_WARN, "ASF: No video stream found.\n");
      }
      if (audio_id != -2) {
        ql_msg(MSGT_DEMUXER, MSGL_V, "ASF: Searching for audio stream (id:%d).\n", d_audio->id);
        AudioHeader* sh = ds_fill_buffer(d_audio) ? (AudioHeader*)d_audio->sh : nullptr;
        if (sh) {
          sh->demux_stream = d_audio;
          if (sh->wave_format) sh->format = sh->wave_format->wFormatTag;
        } else {
          ql_msg(MSGT_DEMUXER, MSGL_INFO, "ASF: No audio stream found -> no sound.\n");
        }
      }
      break;
    }
    case DEMUXER_TYPE_MOV:
    case DEMUXER_TYPE_FLI:
    case DEMUXER_TYPE_FILM:
    case DEMUXER_TYPE_ROQ:
    case DEMUXER_TYPE_MF:
    case DEMUXER_TYPE_SMJPEG:
    case DEMUXER_TYPE_REALAUDIO: {
      Demuxer* r = desc->open ? desc->open(demuxer) : demuxer;
      if (!r) {
        free_demuxer(demuxer);
        return nullptr;
      }
      demuxer = r;
      break;
    }
    case DEMUXER_TYPE_LMLM4: {
      Demuxer* r = desc->open ? desc->open(demuxer) : demuxer;
      if (r) demuxer = r;
      if (ds_fill_buffer(demuxer->video)) {
        if (demuxer->video->sh) ((VideoHeader*)demuxer->video->sh)->demux_stream = demuxer->video;
      } else {
        ql_msg(MSGT_DEMUXER, MSGL_INFO, "LMLM4: No video stream found.\n");
      }
      if (audio_id != -2) {
        if (ds_fill_buffer(demuxer->audio)) {
          if (demuxer->audio->sh) ((AudioHeader*)demuxer->audio->sh)->demux_stream = demuxer->audio;
        } else {
          ql_msg(MSGT_DEMUXER, MSGL_INFO, "LMLM4: No audio stream found -> no sound.\n");
        }
      }
      break;
    }
    case DEMUXER_TYPE_AUDIO:
    case DEMUXER_TYPE_OGG:
      break;  // their open was the test
    default: {
      // VIVO, REAL, Y4M, NUV, raw audio, PVA, raw video, TS, NSV: the
      // reader's result is not checked.
      Demuxer* r = desc && desc->open ? desc->open(demuxer) : nullptr;
      if (r) demuxer = r;
      break;
    }
  }
  return demuxer;
}

}  // namespace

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

  // 0: types that are only ever forced, created without a test.
  if (type == DEMUXER_TYPE_RAWAUDIO || type == DEMUXER_TYPE_RAWVIDEO || type == DEMUXER_TYPE_MF) {
    if (demuxer_desc_by_type(type)) {
      demuxer = new_demuxer(stream, type, audio_id, video_id, dvdsub_id, filename);
      if (type == DEMUXER_TYPE_MF) ql_msg(MSGT_DEMUXER, MSGL_INFO, "[demuxer] mf support.\n");
    }
  }

  // 1 to 8.
  for (const ProbeStep& step : kEarlySteps) {
    if (demuxer) break;
    demuxer = run_step(step, stream, &type, forced, audio_id, video_id, dvdsub_id, filename);
  }

  // 9: the guess by extension, tried as a forced type.
  if (!demuxer && type == DEMUXER_TYPE_UNKNOWN && filename && extension_parsing == 1) {
    const int guess = demuxer_type_by_filename(filename);
    if (guess != DEMUXER_TYPE_UNKNOWN) {
      Demuxer* d = demux_open_stream(stream, guess, audio_id, video_id, dvdsub_id, nullptr);
      if (d) return d;
      ql_msg(MSGT_DEMUXER, MSGL_V, "demuxer: continue fuzzy content-based format guessing...\n");
      type = DEMUXER_TYPE_UNKNOWN;
    }
  }

  // 10 to 18.
  for (const ProbeStep& step : kLateSteps) {
    if (demuxer) break;
    demuxer = run_step(step, stream, &type, forced, audio_id, video_id, dvdsub_id, filename);
  }

  // 19: MPEG program stream, or the elementary type it points at.
  if (!demuxer && (type == DEMUXER_TYPE_UNKNOWN || type == DEMUXER_TYPE_MPEG_PS) &&
      demuxer_desc_by_type(DEMUXER_TYPE_MPEG_PS))
    demuxer = probe_mpeg(stream, &type, audio_id, video_id, dvdsub_id, filename);

  // 20: elementary video must deliver a first packet.
  if (!demuxer && (type == DEMUXER_TYPE_MPEG_ES || type == DEMUXER_TYPE_MPEG4_ES || type == DEMUXER_TYPE_H264_ES) &&
      demuxer_desc_by_type(type)) {
    const ProbeStep step = {type, TEST_FIRST_VIDEO};
    demuxer = run_step(step, stream, &type, forced, audio_id, video_id, dvdsub_id, filename);
    if (!demuxer) {
      ql_msg(MSGT_DEMUXER, MSGL_ERR, "Invalid MPEG-ES stream??? Contact the author, it may be a bug :(\n");
      type = DEMUXER_TYPE_UNKNOWN;
    }
  }

  // 21: audio files (their open is the test).
  if (!demuxer && (type == DEMUXER_TYPE_UNKNOWN || type == DEMUXER_TYPE_AUDIO)) {
    const DemuxerDesc* desc = demuxer_desc_by_type(DEMUXER_TYPE_AUDIO);
    if (desc && desc->open) {
      Demuxer* d = new_demuxer(stream, DEMUXER_TYPE_AUDIO, audio_id, video_id, dvdsub_id, filename);
      Demuxer* r = desc->open(d);
      if (r) {
        ql_msg(MSGT_DEMUXER, MSGL_INFO, "Audio file detected.\n");
        demuxer = r;
        type = DEMUXER_TYPE_AUDIO;
      } else {
        free_demuxer(d);
      }
    }
  }

  // 22: TiVo.
  if (!demuxer && (type == DEMUXER_TYPE_UNKNOWN || type == DEMUXER_TYPE_MPEG_TY)) {
    const ProbeStep step = {DEMUXER_TYPE_MPEG_TY, TEST_FIRST_VIDEO};
    demuxer = run_step(step, stream, &type, forced, audio_id, video_id, dvdsub_id, filename);
  }

  if (!demuxer || type == DEMUXER_TYPE_UNKNOWN) {
    free_demuxer(demuxer);
    return nullptr;
  }

  demuxer->file_format = type;
  demuxer = set_up(demuxer, type, audio_id);
  if (!demuxer) return nullptr;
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

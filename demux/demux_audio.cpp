// The audio-file reader (demuxer type 17): files that hold one audio stream
// and no container of their own. MPEG audio Layer III (ID3v2 tags skipped,
// an ID3v1 tag read into the info list) one frame a packet, RIFF WAVE (with
// DTS carried in 16-bit stereo 44.1 kHz PCM) one second a packet, and FLAC
// in 65535-byte slices. Its open is its probe; seeking is by byte rate.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "demux/aviheader.h"
#include "demux/demuxer.h"
#include "demux/mp3_hdr.h"
#include "demux/stheader.h"
#include "demux/waveformat.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

enum { FORMAT_MP3 = 1, FORMAT_WAV = 2, FORMAT_FLAC = 3 };

enum {
  PROBE_STEPS = 30000,
  CHAIN_LENGTH = 5,      // frames in a row that make a stream MPEG audio
  DTS_SCAN = 16384,      // bytes of a PCM WAVE tested for a DTS sync word
  FLAC_SLICE = 65535,
  // One second of WAVE data is a packet, but never more than this: a
  // damaged header may claim any byte rate.
  WAV_PACKET_MAX = 0x400000,
};

struct AudioFilePrivate {
  int format_kind;
  float data_time;  // time of the last packet read; -1 before the first
  // A byte rate known from the file, used where no decoder has set the
  // header's `in_bytes_per_sec` (and, for VBR MP3, in its place).
  int file_bytes_per_sec;
  int from_vbr_tag;  // file_bytes_per_sec comes from a Xing/Info frame count
  float frame_secs;  // MP3: the duration of one frame
  int reposition;    // MP3: a seek happened; the next frame takes its time from its position
};

struct Mp3Chain {
  int32_t start, next;
  int channels, sample_rate, count;
};

AudioFilePrivate* priv_of(Demuxer* d) { return static_cast<AudioFilePrivate*>(d->priv); }

bool is(const unsigned char* w, const char* id) { return memcmp(w, id, 4) == 0; }


int read4(Stream* s, unsigned char* w) { return stream_read(s, (char*)w, 4) == 4; }

// Moves the window on by one byte; false at the end of the stream.
bool shift_in(Stream* s, unsigned char* w) {
  const int c = stream_read_byte(s);
  if (c < 0) return false;
  memmove(w, w + 1, 3);
  w[3] = (unsigned char)c;
  return true;
}

// Skips `len` bytes (negative: back), seeking where the stream allows it.
// Lengths beyond what a stream position can reach end the stream.
void skip_bytes(Stream* s, int64_t len) {
  if (len == 0) return;
  if (stream_position(s) + len > STREAM_POS_MAX || stream_position(s) + len < 0 || !stream_skip(s, (int32_t)len))
    s->eof = 1;
}

// The byte rate that times and seeks divide by: the decoder's once it has
// one, else what the file says; 0 when nothing is known.
int bytes_per_sec(Demuxer* d) {
  AudioFilePrivate* priv = priv_of(d);
  AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  if (priv->from_vbr_tag) return priv->file_bytes_per_sec;
  if (sh && sh->in_bytes_per_sec > 0) return sh->in_bytes_per_sec;
  return priv->file_bytes_per_sec;
}

float seconds_of(int64_t bytes, int bps) { return bps > 0 ? float(double(bytes) / bps) : 0.0f; }

// ---- the probe

// Looks at a window of four bytes moving through the stream until it names
// a kind of file. MPEG audio needs five frame headers whose lengths chain
// exactly; every run of headers is followed as a chain of its own.
int find_kind(Stream* s, Mp3Chain* winner) {
  unsigned char w[4];
  if (!read4(s, w)) return 0;
  std::vector<Mp3Chain> chains;
  for (int step = 0; !s->eof && step < PROBE_STEPS; step++) {
    if (is(w, "RIFF")) {
      const int32_t after_riff = stream_position(s);
      skip_bytes(s, 4);
      if (read4(s, w) && is(w, "WAVE")) {
        if (!read4(s, w)) break;
        continue;
      }
      // Not a WAVE file after all: the scan goes on from the "IFF".
      if ((s->flags & STREAM_FLAG_SEEK_BACK) && stream_seek(s, after_riff)) memcpy(w, "RIFF", 4);
      if (!shift_in(s, w)) break;
      continue;
    }
    if (w[0] == 'I' && w[1] == 'D' && w[2] == '3' && w[3] >= 2) {
      unsigned char size[4];
      skip_bytes(s, 2);
      if (!read4(s, size)) break;
      const int32_t len = (size[0] & 0x7F) << 21 | (size[1] & 0x7F) << 14 | (size[2] & 0x7F) << 7 | (size[3] & 0x7F);
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: skipping an ID3v2 tag of %d bytes\n", len);
      skip_bytes(s, len);
      if (!read4(s, w)) break;
      continue;
    }
    if (is(w, "fmt ")) return FORMAT_WAV;
    if (is(w, "fLaC")) {
      if (s->flags & STREAM_FLAG_SEEK_BACK) stream_skip(s, -4);
      return FORMAT_FLAC;
    }
    int channels = 0, rate = 0;
    const int len = ql_get_mp3_header(w, &channels, &rate);
    if (len > 0) {
      const int32_t at = stream_position(s) - 4;
      bool extended = false;
      // Runs that missed this position end; the one it continues grows.
      for (size_t i = 0; i < chains.size();) {
        Mp3Chain& c = chains[i];
        if (c.next < at || (c.next == at && (c.channels != channels || c.sample_rate != rate))) {
          chains.erase(chains.begin() + long(i));
          continue;
        }
        if (c.next == at) {
          c.next = at + len;
          extended = true;
          if (++c.count >= CHAIN_LENGTH) {
            *winner = c;
            return FORMAT_MP3;
          }
        }
        i++;
      }
      if (!extended) chains.push_back({at, at + len, channels, rate, 1});
    }
    if (!shift_in(s, w)) break;
  }
  return 0;
}

const char* const genres[256] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro",
    "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",
    "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "Jpop", "Synthpop",
};

const char* genre_name(int g) { return g < 148 ? genres[g] : "Unknown"; }

// An ID3v1 tag in the last 128 bytes: the audio data ends before it.
void read_id3v1(Demuxer* d) {
  Stream* s = d->stream;
  const int32_t end = s->end_pos;
  if (end < 128 || end - 128 < d->movi_start || !stream_seek(s, end - 128)) return;
  unsigned char tag[128];
  if (stream_read(s, (char*)tag, 128) != 128 || memcmp(tag, "TAG", 3) != 0) return;
  d->movi_end = end - 128;
  const struct {
    const char* name;
    int at, size;
  } fields[] = {{"Title", 3, 30}, {"Artist", 33, 30}, {"Album", 63, 30}, {"Year", 93, 4}, {"Comment", 97, 30}};
  for (const auto& f : fields) {
    char text[31];
    memcpy(text, tag + f.at, (size_t)f.size);
    text[f.size] = 0;
    demux_info_add(d, f.name, text);
  }
  if (tag[97 + 28] == 0 && tag[97 + 29] != 0) {
    char track[8];
    snprintf(track, sizeof track, "%d", tag[97 + 29]);
    demux_info_add(d, "Track", track);
  }
  demux_info_add(d, "Genre", genre_name(tag[127]));
}

// A Xing or Info frame (the first frame of most encoders' files) counts the
// frames and bytes of the stream: the only true average rate of VBR audio.
int vbr_tag_bytes_per_sec(Stream* s, int32_t at, const Mp3Chain& c) {
  unsigned char frame[4 + 32 + 16];
  if (!stream_seek(s, at) || stream_read(s, (char*)frame, (int)sizeof frame) != (int)sizeof frame) return 0;
  const bool mpeg1 = (frame[1] & 0x18) == 0x18;
  const bool mono = (frame[3] >> 6) == 3;
  const int side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const unsigned char* tag = frame + 4 + side_info;
  if (!is(tag, "Xing") && !is(tag, "Info")) return 0;
  const uint32_t flags = uint32_t(tag[4] << 24 | tag[5] << 16 | tag[6] << 8 | tag[7]);
  if ((flags & 3) != 3) return 0;  // both the frame and the byte count
  const uint32_t frames = uint32_t(tag[8] << 24 | tag[9] << 16 | tag[10] << 8 | tag[11]);
  const uint32_t bytes = uint32_t(tag[12] << 24 | tag[13] << 16 | tag[14] << 8 | tag[15]);
  const double secs = double(frames) * mp3_samples_per_frame(frame) / c.sample_rate;
  if (!(secs > 0) || bytes == 0) return 0;
  const double bps = bytes / secs;
  return bps >= 1 && bps < 1e7 ? int(bps) : 0;
}

void set_up_mp3(Demuxer* d, AudioHeader* sh, AudioFilePrivate* priv, const Mp3Chain& c) {
  Stream* s = d->stream;
  sh->format = 0x55;
  AVIStreamHeader h = {};
  h.dwScale = 1152;
  h.dwRate = (uint32_t)c.sample_rate;
  memcpy(sh->avi_header, &h, sizeof h);
  WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX));
  *wf = WAVEFORMATEX{0x55, (uint16_t)c.channels, (uint32_t)c.sample_rate, 0, 1152, 16, 0};
  sh->wave_format = wf;
  d->movi_start = c.start;
  if (s->end_pos) {
    d->movi_end = s->end_pos;
    read_id3v1(d);
  }
  unsigned char head[4];
  stream_seek(s, c.start);
  if (read4(s, head)) priv->frame_secs = float(mp3_samples_per_frame(head)) / float(c.sample_rate);
  // The chain's frames give the rate until a decoder (or a Xing frame) knows better.
  const int frames_bytes = c.next - c.start;
  priv->file_bytes_per_sec = priv->frame_secs > 0 ? int(frames_bytes / (c.count * priv->frame_secs)) : 0;
  if (const int vbr = vbr_tag_bytes_per_sec(s, c.start, c)) {
    priv->file_bytes_per_sec = vbr;
    priv->from_vbr_tag = 1;
  }
}

// DTS carried in PCM: a sync word at an even offset of the data's start.
void find_dts(Demuxer* d, AudioHeader* sh) {
  Stream* s = d->stream;
  std::vector<unsigned char> buf(DTS_SCAN);
  int want = DTS_SCAN;
  if (d->movi_end && d->movi_end - d->movi_start < want) want = d->movi_end - d->movi_start;
  const int got = want > 0 ? stream_read(s, (char*)buf.data(), want) : 0;
  static const struct {
    unsigned char bytes[6];
    int len;
    bool either_f0;  // byte 4 or 5 may be F0 or F1
    int f_at;
    const char* what;
  } patterns[] = {
      {{0xFF, 0x1F, 0x00, 0xE8, 0xF0, 0x07}, 6, true, 4, "[demux_audio] DTS audio in wav, 14 bit, LE\n"},
      {{0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0}, 6, true, 5, "[demux_audio] DTS audio in wav, 14 bit, BE\n"},
      {{0x7F, 0xFE, 0x80, 0x01}, 4, false, 0, "[demux_audio] DTS audio in wav, 16 bit, BE\n"},
      {{0xFE, 0x7F, 0x01, 0x80}, 4, false, 0, "[demux_audio] DTS audio in wav, 16 bit, LE\n"},
  };
  for (int at = 0; at + 6 <= got; at += 2) {
    const unsigned char* p = buf.data() + at;
    for (const auto& pat : patterns) {
      bool match = true;
      for (int i = 0; i < pat.len && match; i++) {
        const unsigned char b = pat.either_f0 && i == pat.f_at ? (unsigned char)(p[i] & 0xFE) : p[i];
        match = b == pat.bytes[i];
      }
      if (!match) continue;
      sh->format = 0x2001;
      ql_msg(MSGT_DEMUX, MSGL_V, "%s", pat.what);
      ql_msg(MSGT_DEMUX, MSGL_DBG2, "[demux_audio] DTS sync offset = %u\n", (unsigned)at);
      return;
    }
  }
}

// The stream stands just after "fmt ". 0 when the header cannot be used.
int set_up_wav(Demuxer* d, AudioHeader* sh, AudioFilePrivate* priv) {
  Stream* s = d->stream;
  unsigned char raw[18] = {};
  const uint32_t n = stream_read_dword_le(s);
  if (s->eof || n < 16) {
    ql_msg(MSGT_DEMUX, MSGL_ERR, "[demux_audio] Bad wav header length: too short (%d)!!!\n", (int)n);
    return 0;
  }
  if (stream_read(s, (char*)raw, 16) != 16) return 0;
  int64_t remaining = 0;
  int kept = 0;
  if (n > 16) {
    // At the end of the file the read gives all ones: no extra bytes then.
    const unsigned int word = stream_read_le16(s);
    const int extra = s->eof ? 0 : int(word & 0xFFFF);
    remaining = int64_t(n) - 18;
    if (extra && remaining < extra) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "[demux_audio] truncated extradata (%d < %d)\n", (int)remaining, extra);
      kept = (int)std::max<int64_t>(remaining, 0);
    } else {
      kept = extra;
    }
  }
  // The header says how many extra bytes it holds: those that were there.
  const size_t size = 18 + (size_t)kept;
  unsigned char* block = (unsigned char*)calloc(1, size);
  memcpy(block, raw, 16);
  block[16] = (unsigned char)(kept & 0xFF);
  block[17] = (unsigned char)(kept >> 8);
  if (kept) kept = stream_read(s, (char*)block + 18, kept);
  remaining -= kept;
  remaining += n & 1;  // chunks are padded to an even length
  WAVEFORMATEX* wf = (WAVEFORMATEX*)block;
  sh->wave_format = wf;
  sh->format = wave_format_resolve(wf, 18 + (size_t)kept);
  sh->channels = wf->nChannels;
  sh->sample_size = wf->wBitsPerSample;
  print_wave_header(block, (int)size, MSGL_V);
  if (remaining > 0 || (remaining < 0 && (s->flags & STREAM_FLAG_SEEK_BACK))) skip_bytes(s, remaining);

  // The chunks up to "data".
  uint32_t data_len = 0;
  for (;;) {
    const uint32_t id = stream_read_dword_le(s);
    const uint32_t len = stream_read_dword_le(s);
    if (s->eof) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "[demux_audio] WAVE file without a data chunk\n");
      return 0;
    }
    if (id == mmioFOURCC('d', 'a', 't', 'a')) {
      data_len = len;
      break;
    }
    skip_bytes(s, int64_t(len) + (len & 1));
  }
  d->movi_start = stream_position(s);
  // The data chunk's length when it is stated and fits the file; writers
  // that could not go back to fill it in leave 0 or all ones.
  d->movi_end = s->end_pos;
  if (data_len && (!s->end_pos || int64_t(d->movi_start) + data_len <= s->end_pos))
    d->movi_end = int32_t(std::min<int64_t>(int64_t(d->movi_start) + data_len, STREAM_POS_MAX));

  priv->file_bytes_per_sec = wf->nAvgBytesPerSec ? int(std::min<uint32_t>(wf->nAvgBytesPerSec, 0x7FFFFFFF))
                                                 : int(std::min<uint64_t>(uint64_t(wf->nSamplesPerSec) * wf->nBlockAlign, 0x7FFFFFFF));
  if (wf->wFormatTag == 1 && wf->nChannels == 2 && wf->nSamplesPerSec == 44100) find_dts(d, sh);
  stream_seek(s, d->movi_start);
  return 1;
}

// ---- the reader's operations

Demuxer* demux_audio_open(Demuxer* d) {
  Stream* s = d->stream;
  Mp3Chain chain = {};
  const int kind = find_kind(s, &chain);
  if (!kind) return nullptr;

  AudioHeader* sh = new_sh_audio(d, 0);
  if (!sh) return nullptr;
  AudioFilePrivate* priv = (AudioFilePrivate*)calloc(1, sizeof(AudioFilePrivate));
  priv->format_kind = kind;
  priv->data_time = -1.0f;
  d->priv = priv;
  switch (kind) {
    case FORMAT_WAV:
      if (!set_up_wav(d, sh, priv)) return nullptr;
      break;
    case FORMAT_MP3:
      set_up_mp3(d, sh, priv, chain);
      break;
    case FORMAT_FLAC:
      sh->format = mmioFOURCC('f', 'L', 'a', 'C');
      d->movi_start = stream_position(s);
      d->movi_end = s->end_pos;
      break;
  }

  d->audio->id = 0;
  d->audio->sh = sh;
  sh->demux_stream = d->audio;
  AVIStreamHeader h;
  memcpy(&h, sh->avi_header, sizeof h);
  sh->sample_rate = (int)h.dwRate;

  if (stream_position(s) != d->movi_start) {
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: seeking from 0x%X to start pos 0x%X\n", (unsigned)stream_position(s),
           (unsigned)d->movi_start);
    stream_seek(s, d->movi_start);
    if (stream_position(s) != d->movi_start) {
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: seeking failed, now at 0x%X!\n", (unsigned)stream_position(s));
      if (kind == FORMAT_MP3) {
        ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: seeking to 0x%X instead\n", (unsigned)chain.next);
        stream_seek(s, chain.next);
      }
    }
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: audio data 0x%X - 0x%X  \n", (unsigned)d->movi_start,
         (unsigned)d->movi_end);
  ql_msg(MSGT_DEMUXER, MSGL_INFO, "Audio file detected.\n");
  return d;
}

bool at_end(Demuxer* d) {
  return d->stream->eof || (d->movi_end && stream_position(d->stream) >= d->movi_end);
}

// One MPEG audio frame; sync lost inside the data is found again a byte at
// a time. The last frame is delivered at its full length, what the file
// lacks of it zero.
int fill_mp3(Demuxer* d, AudioFilePrivate* priv, DemuxStream* ds) {
  Stream* s = d->stream;
  unsigned char head[4];
  if (!read4(s, head)) return 0;
  int len;
  while ((len = ql_get_mp3_header(head, nullptr, nullptr)) < 0) {
    if (d->movi_end && stream_position(s) - 3 >= d->movi_end) return 0;
    if (!shift_in(s, head)) return 0;
  }
  const int32_t at = stream_position(s) - 4;
  if (d->movi_end && at + 4 >= d->movi_end) return 0;
  DemuxPacket* dp = new_demux_packet(len);
  memcpy(dp->buffer, head, 4);
  int body = len - 4;
  if (d->movi_end && at + len > d->movi_end) body = d->movi_end - at - 4;
  const int got = stream_read(s, (char*)dp->buffer + 4, body);
  memset(dp->buffer + 4 + got, 0, (size_t)(len - 4 - got));
  if (priv->reposition) {
    priv->data_time = seconds_of(at - d->movi_start, bytes_per_sec(d));
    priv->reposition = 0;
  } else {
    priv->data_time = priv->data_time < 0 ? 0.0f : priv->data_time + priv->frame_secs;
  }
  dp->pts = priv->data_time;
  dp->pos = at;
  dp->flags = 1;
  ds_add_packet(ds, dp);
  return 1;
}

// A slice of the data: WAVE a second's worth, FLAC 65535 bytes.
int fill_slice(Demuxer* d, AudioFilePrivate* priv, DemuxStream* ds) {
  Stream* s = d->stream;
  AudioHeader* sh = static_cast<AudioHeader*>(ds->sh);
  int len = FLAC_SLICE;
  if (priv->format_kind == FORMAT_WAV) {
    const uint32_t avg = sh && sh->wave_format ? sh->wave_format->nAvgBytesPerSec : 0;
    // A header without a byte rate still moves on through the data.
    len = avg ? (int)std::min<uint32_t>(avg, WAV_PACKET_MAX) : priv->file_bytes_per_sec ? std::min(priv->file_bytes_per_sec, (int)WAV_PACKET_MAX) : FLAC_SLICE;
  }
  const int32_t at = stream_position(s);
  if (d->movi_end && d->movi_end - at < len) len = d->movi_end - at;
  priv->data_time = seconds_of(at - d->movi_start, bytes_per_sec(d));
  ds_read_packet(ds, s, len, priv->data_time, at, 1);
  return 1;
}

int demux_audio_fill_buffer(Demuxer* d, DemuxStream*) {
  AudioFilePrivate* priv = priv_of(d);
  if (!priv || at_end(d)) return 0;
  // Whichever queue asked, the packets are the audio stream's.
  DemuxStream* ds = d->audio;
  return priv->format_kind == FORMAT_MP3 ? fill_mp3(d, priv, ds) : fill_slice(d, priv, ds);
}

void demux_audio_seek(Demuxer* d, float rel_seek_secs, int flags) {
  AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  AudioFilePrivate* priv = priv_of(d);
  if (!sh || !priv) return;
  Stream* s = d->stream;
  const int bps = bytes_per_sec(d);
  const int64_t base = flags & DEMUX_SEEK_ABSOLUTE ? d->movi_start : stream_position(s);
  int64_t target = flags & DEMUX_SEEK_FACTOR ? base + int64_t(double(d->movi_end - d->movi_start) * rel_seek_secs)
                                             : base + int64_t(double(bps) * rel_seek_secs);
  if (d->movi_end && target >= d->movi_end)
    target = d->movi_end;
  else if (target < d->movi_start)
    target = d->movi_start;
  if (priv->format_kind == FORMAT_WAV && sh->wave_format) {
    // Whole blocks from the data's start, or the channels come out swapped.
    const WAVEFORMATEX* wf = sh->wave_format;
    int block = wf->nBlockAlign ? wf->nBlockAlign : wf->nChannels * ((wf->wBitsPerSample + 7) / 8);
    if (block > 1) target = d->movi_start + (target - d->movi_start) / block * block;
  }
  priv->data_time = seconds_of(target - d->movi_start, bps);
  priv->reposition = 1;
  ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: seek to 0x%X (%.3f s)\n", (unsigned)target, double(priv->data_time));
  stream_seek(s, (int32_t)target);
  if (sh->resync) sh->resync(sh);
}

int demux_audio_control(Demuxer* d, int cmd, void* arg) {
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  const int bps = bytes_per_sec(d);
  if (!d->movi_end || bps <= 0) return DEMUXER_CTRL_DONTKNOW;
  const int64_t seconds = (int64_t(d->movi_end) - d->movi_start) / bps;
  if (seconds <= 0) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = double(seconds);
  return DEMUXER_CTRL_GUESS;
}

void demux_close_audio(Demuxer* d) {
  free(d->priv);
  d->priv = nullptr;
}

}  // namespace

const DemuxerDesc demuxer_desc_audio = {
    .type = DEMUXER_TYPE_AUDIO,
    .name = nullptr,  // the open says "Audio file detected."
    .check_file = nullptr,
    .open = demux_audio_open,
    .fill_buffer = demux_audio_fill_buffer,
    .seek = demux_audio_seek,
    .close = demux_close_audio,
    .control = demux_audio_control,
    .probe = DEMUXER_PROBE_OPEN,
};

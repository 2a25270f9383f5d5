// The audio-file reader (demuxer type 17): files that hold one audio stream
// and no container of their own. MPEG audio Layer III (ID3v2 tags skipped,
// an ID3v1 tag read into the info list) one frame a packet, RIFF WAVE (with
// DTS carried in 16-bit stereo 44.1 kHz PCM) one second a packet, and FLAC
// in 65535-byte slices. Its open is its probe; seeking is by byte rate, but
// for MP3 files whose Xing/Info or VBRI frame has a table of contents,
// through that table.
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
  RECENT = 256,  // frames remembered: a 4 kB decoder buffer of the smallest frames
};

// Where an MP3 file's first frame says its time lies in its bytes: the
// table of contents of a Xing (or Info) or VBRI frame, as (time, byte
// offset from the first frame) points, both rising, from (0, 0) to the
// length and the byte count of the stream. Between two points the bytes are
// taken to run at an even rate. Empty when the file has no such table.
struct TimeTable {
  std::vector<std::pair<double, double>> points;

  bool usable() const { return points.size() >= 2; }

  // Byte offset of a time; and the time of a byte offset.
  double offset_at(double t) const { return along(t, false); }
  double time_at(double offset) const { return along(offset, true); }

  double along(double x, bool by_offset) const {
    auto key = [&](size_t i) { return by_offset ? points[i].second : points[i].first; };
    auto value = [&](size_t i) { return by_offset ? points[i].first : points[i].second; };
    if (x <= key(0)) return value(0);
    for (size_t i = 1; i < points.size(); i++) {
      if (x > key(i)) continue;
      const double span = key(i) - key(i - 1);
      return span > 0 ? value(i - 1) + (value(i) - value(i - 1)) * (x - key(i - 1)) / span : value(i - 1);
    }
    return value(points.size() - 1);
  }
};

struct AudioFilePrivate {
  int format_kind;
  float data_time;  // time of the last packet read; -1 before the first
  // A byte rate known from the file, used where no decoder has set the
  // header's `in_bytes_per_sec` (and, for VBR MP3, in its place).
  int file_bytes_per_sec;
  int from_vbr_tag;  // file_bytes_per_sec comes from a Xing/Info or VBRI frame count
  float frame_secs;  // MP3: the duration of one frame
  int reposition;    // MP3: a seek happened; the next frame takes its time from its position
  int32_t landing;   // MP3: where that seek went, and the time it found for it
  float landing_time;
  // MP3: the places and times of the last frames read, newest last, so
  // that a seek can go on from the frame the decoder has come to rather
  // than from the read position (its input buffer holds a second of a
  // quiet VBR stream).
  int recent_count;
  int32_t recent_pos[RECENT];
  float recent_pts[RECENT];
  int sample_rate;   // MP3: of the stream's frames
  double length;     // MP3: seconds, from a Xing/Info or VBRI frame count; 0 when unknown
  TimeTable* table;  // MP3: the table of contents of that frame, or null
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

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
int be16(const unsigned char* p) { return p[0] << 8 | p[1]; }

// What the first frame of a VBR file tells of the whole: its frame count,
// its byte count, and its table of contents.
struct VbrTag {
  uint32_t frames = 0, bytes = 0;
  TimeTable table;
};

// A Xing or Info frame (the first frame of most encoders' files; "Info"
// for constant rates): after the side information, flags for a frame
// count, a byte count and a table of contents of 100 bytes, the share of
// the bytes (of 256) before each hundredth of the length.
bool read_xing(const unsigned char* frame, int len, double frame_secs, VbrTag* out) {
  const bool mpeg1 = (frame[1] & 0x18) == 0x18;
  const bool mono = (frame[3] >> 6) == 3;
  const int at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (len < at + 8) return false;
  const unsigned char* tag = frame + at;
  if (!is(tag, "Xing") && !is(tag, "Info")) return false;
  const uint32_t flags = be32(tag + 4);
  const unsigned char* p = tag + 8;
  const unsigned char* end = frame + len;
  if (flags & 1) {
    if (p + 4 > end) return false;
    out->frames = be32(p);
    p += 4;
  }
  if (flags & 2) {
    if (p + 4 > end) return false;
    out->bytes = be32(p);
    p += 4;
  }
  if ((flags & 4) && p + 100 <= end && out->frames && out->bytes) {
    const double length = out->frames * frame_secs;
    for (int i = 0; i < 100; i++) out->table.points.emplace_back(length * i / 100, double(out->bytes) * p[i] / 256);
    out->table.points.emplace_back(length, double(out->bytes));
  }
  return true;
}

// A VBRI frame (Fraunhofer's encoders), 32 bytes after the header: the
// byte and frame counts and a table whose entries are the byte lengths of
// successive runs of equally many frames, from the VBRI frame on.
bool read_vbri(const unsigned char* frame, int len, double frame_secs, VbrTag* out) {
  enum { AT = 4 + 32, HEAD = 26 };
  if (len < AT + HEAD || !is(frame + AT, "VBRI") || be16(frame + AT + 4) != 1) return false;
  const unsigned char* v = frame + AT;
  out->bytes = be32(v + 10);
  out->frames = be32(v + 14);
  const int entries = be16(v + 18), scale = be16(v + 20), size = be16(v + 22), per_entry = be16(v + 24);
  if (entries < 1 || size < 1 || size > 4 || per_entry < 1 || AT + HEAD + entries * size > len || !out->frames ||
      !out->bytes)
    return true;
  double offset = 0;
  const double length = out->frames * frame_secs;
  out->table.points.emplace_back(0.0, 0.0);
  for (int i = 0; i < entries; i++) {
    uint32_t entry = 0;
    for (int k = 0; k < size; k++) entry = entry << 8 | v[HEAD + i * size + k];
    offset += double(entry) * scale;
    out->table.points.emplace_back((i + 1) * per_entry * frame_secs, std::min(offset, double(out->bytes)));
  }
  // A table that ends early: the rest at an even rate.
  if (out->table.points.back().first < length) out->table.points.emplace_back(length, double(out->bytes));
  return true;
}

// A table is used only when both its times and its offsets rise.
void check_table(TimeTable* t) {
  for (size_t i = 1; i < t->points.size(); i++)
    if (t->points[i].first < t->points[i - 1].first || t->points[i].second < t->points[i - 1].second) {
      ql_msg(MSGT_DEMUX, MSGL_WARN, "demux_audio: the table of contents of the VBR header goes backwards; not used\n");
      t->points.clear();
      return;
    }
}

// The first frame, when it is a Xing/Info or VBRI frame.
bool read_vbr_tag(Stream* s, int32_t at, double frame_secs, VbrTag* out) {
  unsigned char head[4];
  if (!stream_seek(s, at) || stream_read(s, (char*)head, 4) != 4) return false;
  const int len = ql_get_mp3_header(head, nullptr, nullptr);
  if (len < 4) return false;
  std::vector<unsigned char> frame((size_t)len);
  memcpy(frame.data(), head, 4);
  const int got = 4 + stream_read(s, (char*)frame.data() + 4, len - 4);
  if (!read_xing(frame.data(), got, frame_secs, out) && !read_vbri(frame.data(), got, frame_secs, out)) return false;
  check_table(&out->table);
  return true;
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
  const double frame_secs = read4(s, head) ? double(mp3_samples_per_frame(head)) / c.sample_rate : 0.0;
  priv->frame_secs = float(frame_secs);
  priv->sample_rate = c.sample_rate;
  // The chain's frames give the rate until a decoder (or a VBR header)
  // knows better.
  const int frames_bytes = c.next - c.start;
  priv->file_bytes_per_sec = priv->frame_secs > 0 ? int(frames_bytes / (c.count * priv->frame_secs)) : 0;
  VbrTag tag;
  if (frame_secs > 0 && read_vbr_tag(s, c.start, frame_secs, &tag) && tag.frames) {
    // The frame count is the length; the byte count over it the only true
    // average rate of VBR sound.
    priv->length = tag.frames * frame_secs;
    const double bps = (tag.bytes ? tag.bytes : double(d->movi_end - d->movi_start)) / priv->length;
    if (bps >= 1 && bps < 1e7) {
      priv->file_bytes_per_sec = int(bps);
      priv->from_vbr_tag = 1;
    }
    if (tag.table.usable()) priv->table = new TimeTable(std::move(tag.table));
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: VBR header: %u frames, %u bytes, %.3f s%s\n", tag.frames, tag.bytes,
           priv->length, priv->table ? ", with a table of contents" : "");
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

// The time of a byte position of MP3 data: through the table of contents
// where the file has one, else at the byte rate.
float time_of_position(Demuxer* d, int64_t pos) {
  AudioFilePrivate* priv = priv_of(d);
  if (priv->table) return float(priv->table->time_at(double(pos - d->movi_start)));
  return seconds_of(pos - d->movi_start, bytes_per_sec(d));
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
    priv->data_time = at == priv->landing ? priv->landing_time : time_of_position(d, at);
    priv->reposition = 0;
  } else {
    priv->data_time = priv->data_time < 0 ? 0.0f : priv->data_time + priv->frame_secs;
  }
  dp->pts = priv->data_time;
  dp->pos = at;
  if (priv->recent_count == RECENT) {
    memmove(priv->recent_pos, priv->recent_pos + 1, (RECENT - 1) * sizeof *priv->recent_pos);
    memmove(priv->recent_pts, priv->recent_pts + 1, (RECENT - 1) * sizeof *priv->recent_pts);
    priv->recent_count--;
  }
  priv->recent_pos[priv->recent_count] = at;
  priv->recent_pts[priv->recent_count++] = priv->data_time;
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

// Whether an MPEG audio frame of the stream's rate begins at `pos`, with
// the next one right after it (or the data's end): a lone header may be
// four bytes of some frame's data.
bool frame_at(Demuxer* d, int32_t pos, int rate) {
  Stream* s = d->stream;
  unsigned char head[4];
  int r = 0;
  if (!stream_seek(s, pos) || !read4(s, head)) return false;
  const int len = ql_get_mp3_header(head, nullptr, &r);
  if (len < 4 || r != rate) return false;
  if (d->movi_end && pos + len >= d->movi_end) return true;
  if (!stream_seek(s, pos + len) || !read4(s, head)) return s->eof != 0;
  return ql_get_mp3_header(head, nullptr, &r) >= 4 && r == rate;
}

// The first frame at or after `pos`, looked for over a few frames' worth
// of bytes; `pos` itself when none is found there.
int32_t next_frame(Demuxer* d, int32_t pos, int rate) {
  enum { LOOK = 4 * 1441 };  // four of the longest frames
  const int32_t end = d->movi_end ? std::min<int32_t>(d->movi_end, pos + LOOK) : pos + LOOK;
  for (int32_t p = pos; p < end; p++)
    if (frame_at(d, p, rate)) return p;
  return pos;
}

// The time a relative seek in an MP3 file with a table goes on from: that of
// the first byte the decoder has not decoded yet (the read position less
// what its input buffer holds), from the frames read last.
double decoder_time(Demuxer* d, AudioFilePrivate* priv) {
  if (priv->data_time < 0) return time_of_position(d, stream_position(d->stream));
  if (priv->reposition) return priv->data_time;
  const AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  const int32_t end = stream_position(d->stream);
  const int32_t first = end - std::max(0, sh ? sh->in_buffer_len : 0);
  for (int i = priv->recent_count - 1; i >= 0; i--) {
    if (priv->recent_pos[i] > first) continue;
    const int32_t next = i + 1 < priv->recent_count ? priv->recent_pos[i + 1] : end;
    const double part = next > priv->recent_pos[i] ? double(first - priv->recent_pos[i]) / (next - priv->recent_pos[i]) : 0;
    return priv->recent_pts[i] + std::min(part, 1.0) * priv->frame_secs;
  }
  return priv->recent_count ? priv->recent_pts[0] : priv->data_time + priv->frame_secs;
}

// An MP3 file with a table of contents: the target is a time, found in the
// table, and the seek lands on the first frame at or after the table's
// byte for it, which takes that time. (Taken back from the landing's byte,
// the time could lie a hundredth of the length later: a table that gives
// one byte for a stretch of time cannot say where in it a byte lies.)
int32_t seek_by_table(Demuxer* d, AudioFilePrivate* priv, float rel_seek_secs, int flags, float* when) {
  const TimeTable& t = *priv->table;
  const double length = priv->length;
  double now = 0;
  if (!(flags & DEMUX_SEEK_ABSOLUTE)) now = decoder_time(d, priv);
  double target = now + (flags & DEMUX_SEEK_FACTOR ? length * rel_seek_secs : rel_seek_secs);
  target = std::clamp(target, 0.0, length);
  int64_t pos = d->movi_start + int64_t(t.offset_at(target));
  *when = float(target);
  if (d->movi_end && pos >= d->movi_end) return d->movi_end;
  pos = next_frame(d, int32_t(pos), priv->sample_rate);
  ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: %.3f s by the table of contents: 0x%X\n", target, (unsigned)pos);
  return int32_t(pos);
}

void demux_audio_seek(Demuxer* d, float rel_seek_secs, int flags) {
  AudioHeader* sh = static_cast<AudioHeader*>(d->audio->sh);
  AudioFilePrivate* priv = priv_of(d);
  if (!sh || !priv) return;
  Stream* s = d->stream;
  const int bps = bytes_per_sec(d);
  int64_t target;
  float when = -1;
  if (priv->format_kind == FORMAT_MP3 && priv->table) {
    target = seek_by_table(d, priv, rel_seek_secs, flags, &when);
  } else {
    const int64_t base = flags & DEMUX_SEEK_ABSOLUTE ? d->movi_start : stream_position(s);
    target = flags & DEMUX_SEEK_FACTOR ? base + int64_t(double(d->movi_end - d->movi_start) * rel_seek_secs)
                                       : base + int64_t(double(bps) * rel_seek_secs);
  }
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
  if (priv->format_kind != FORMAT_MP3)
    priv->data_time = seconds_of(target - d->movi_start, bps);
  else
    priv->data_time = when >= 0 ? when : time_of_position(d, target);
  priv->reposition = 1;
  priv->recent_count = 0;
  priv->landing = int32_t(target);
  priv->landing_time = priv->data_time;
  ql_msg(MSGT_DEMUX, MSGL_V, "demux_audio: seek to 0x%X (%.3f s)\n", (unsigned)target, double(priv->data_time));
  stream_seek(s, (int32_t)target);
  if (sh->resync) sh->resync(sh);
}

int demux_audio_control(Demuxer* d, int cmd, void* arg) {
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  // A VBR header counts the frames: the length itself.
  if (d->priv && priv_of(d)->length > 0) {
    *(double*)arg = priv_of(d)->length;
    return DEMUXER_CTRL_OK;
  }
  const int bps = bytes_per_sec(d);
  if (!d->movi_end || bps <= 0) return DEMUXER_CTRL_DONTKNOW;
  const int64_t seconds = (int64_t(d->movi_end) - d->movi_start) / bps;
  if (seconds <= 0) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = double(seconds);
  return DEMUXER_CTRL_GUESS;
}

void demux_close_audio(Demuxer* d) {
  if (d->priv) delete priv_of(d)->table;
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

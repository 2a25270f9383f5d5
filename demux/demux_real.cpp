// The RealMedia reader (type 11): the header chunks, data packets with
// RealVideo frames put back together from their slices, the INDX chunk as
// the end of the data, seeking to video key frames and the duration.
//
// A reassembled video frame is handed out as the RealVideo decoders take
// it: one byte of (slice count - 1), then per slice a little-endian 1 and
// the little-endian offset of the slice in the data, then the slices' data.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/ql_msg.h"
#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t mk(char a, char b, char c, char d) {
  return (uint32_t)(unsigned char)a << 24 | (uint32_t)(unsigned char)b << 16 | (uint32_t)(unsigned char)c << 8 |
         (uint32_t)(unsigned char)d;
}
// Little-endian four-character codes as the headers' `format` holds them.
constexpr uint32_t le_code(uint32_t be) {
  return (be >> 24) | ((be >> 8) & 0xFF00) | ((be << 8) & 0xFF0000) | (be << 24);
}

enum { KIND_NONE, KIND_AUDIO, KIND_VIDEO };

struct Frame {  // a video frame being put together from its slices
  std::vector<unsigned char> data;  // the slices' bytes
  std::vector<uint32_t> offsets;    // where each slice starts in `data`
  uint32_t total = 0;               // the frame's size as its slices announce it
  int pic_num = -1;
  float pts = 0;
  int32_t pos = 0;
  int flags = 0;
  bool open = false;
};

struct Keyframe {
  uint32_t ms;
  int32_t pos;
};

struct RealPriv {
  int kind[256] = {};  // by stream number
  Frame frame[256];
  uint32_t duration_ms = 0;
  int32_t data_start = 0;  // the first packet
  int32_t data_end = 0;    // the end of the DATA chunk when it says so
  uint32_t last_ms = 0;    // of the last packet read
  std::vector<Keyframe> keyframes;  // of the delivered video, found on the first seek
  bool indexed = false;
};

uint32_t be32(const unsigned char* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
unsigned be16(const unsigned char* p) { return p[0] << 8 | p[1]; }

// Reads a byte-counted string (1- or 2-byte count); empty on a short read.
std::string read_counted(Stream* s, int count_bytes) {
  int n = count_bytes == 1 ? stream_read_byte(s) : (int)stream_read_be16(s);
  if (s->eof || n < 0) return {};
  std::string v(n, '\0');
  v.resize(stream_read(s, v.data(), n));
  return v;
}

void add_video(Demuxer* demuxer, RealPriv* priv, int num, const std::vector<unsigned char>& ts) {
  // size, "VIDO", codec, width, height, bits, padding, 16.16 frame rate, extra
  if (ts.size() < 26) return;
  const unsigned char* p = ts.data();
  VideoHeader* sh = new_sh_video(demuxer, num);
  if (!sh) return;
  priv->kind[num] = KIND_VIDEO;
  const uint32_t codec = be32(p + 8);
  const int w = be16(p + 12), h = be16(p + 14);
  const float fps = (float)be32(p + 22) / 65536.0f;
  const size_t extra = ts.size() - 26;
  BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)calloc(1, 40 + extra);
  bih->biSize = (int32_t)(40 + extra);
  bih->biWidth = w;
  bih->biHeight = h;
  bih->biPlanes = 1;
  bih->biBitCount = (uint16_t)be16(p + 16);
  bih->biCompression = le_code(codec);
  bih->biSizeImage = bih_image_size(w, h, 24);
  memcpy((unsigned char*)bih + 40, p + 26, extra);
  sh->bih = bih;
  sh->format = bih->biCompression;
  sh->disp_w = w;
  sh->disp_h = h;
  sh->fps = fps > 0 ? fps : 25.0f;
  sh->frametime = 1.0f / sh->fps;
  sh->aspect = h ? (float)w / (float)h : 0.0f;
  ql_msg(MSGT_DEMUX, MSGL_INFO, "VIDEO:  %.4s [%08X,%08X]  %dx%d  (aspect %4.2f)  %4.2f fps\n", (const char*)p + 8,
         extra >= 4 ? be32(p + 26) : 0, extra >= 8 ? be32(p + 30) : 0, w, h, (double)sh->aspect, (double)sh->fps);
}

// The ".ra\xFD" header of a RealAudio stream (versions 3, 4 and 5).
void add_audio(Demuxer* demuxer, RealPriv* priv, int num, const std::vector<unsigned char>& ts) {
  const unsigned char* p = ts.data();
  const size_t n = ts.size();
  if (n < 8) return;
  const unsigned version = be16(p + 4);
  uint32_t codec = 0;
  unsigned rate = 8000, bits = 16, channels = 1, frame_size = 0;
  size_t extra_at = n, extra_len = 0;
  if (version == 3) {
    codec = mk('1', '4', '_', '4');
  } else if (version == 4 && n >= 0x45) {
    rate = be16(p + 48);
    bits = be16(p + 52);
    channels = be16(p + 54);
    frame_size = be16(p + 42);
    size_t at = 56;
    at += 1 + p[at];  // interleaver
    if (at < n && at + 1 + p[at] <= n && p[at] == 4) codec = be32(p + at + 1);
  } else if (version == 5 && n >= 0x4E) {
    frame_size = be16(p + 42);
    rate = be16(p + 54);
    bits = be16(p + 58);
    channels = be16(p + 60);
    codec = be32(p + 66);
    if (n >= 0x4E) {
      extra_len = be32(p + 74);
      extra_at = 78;
      if (extra_at + extra_len > n) extra_len = n - extra_at;
    }
  } else {
    ql_msg(MSGT_DEMUX, MSGL_WARN, "demux_real: unknown RealAudio header version %u\n", version);
    return;
  }
  if (!codec) return;
  AudioHeader* sh = new_sh_audio(demuxer, num);
  if (!sh) return;
  priv->kind[num] = KIND_AUDIO;
  if (codec == mk('l', 'p', 'c', 'J')) codec = mk('1', '4', '_', '4');
  if (codec == mk('r', 'a', 'a', 'c') || codec == mk('r', 'a', 'c', 'p')) codec = mk('M', 'P', '4', 'A');
  sh->format = le_code(codec);
  sh->sample_rate = (int)rate;
  sh->channels = (int)channels;
  sh->sample_size = (int)(bits / 8);
  WAVEFORMATEX* wf = (WAVEFORMATEX*)calloc(1, sizeof(WAVEFORMATEX) + extra_len);
  wf->wFormatTag = (uint16_t)sh->format;
  wf->nChannels = (uint16_t)channels;
  wf->nSamplesPerSec = rate;
  wf->wBitsPerSample = (uint16_t)bits;
  wf->nBlockAlign = (uint16_t)frame_size;
  wf->cbSize = (uint16_t)extra_len;
  if (extra_len) memcpy(wf + 1, p + extra_at, extra_len);
  sh->wave_format = wf;
  if (extra_len) {
    sh->codec_data = (unsigned char*)(wf + 1);
    sh->codec_data_len = (int)extra_len;
  }
  ql_msg(MSGT_DEMUX, MSGL_V, "AUDIO: %.4s %u Hz %u ch %u bits\n", (const char*)&sh->format, rate, channels, bits);
}

// Reads the MDPR chunk body (after its version).
void read_mdpr(Demuxer* demuxer, RealPriv* priv, Stream* s) {
  const unsigned num = stream_read_be16(s);
  stream_skip(s, 4 * 4);  // bit rates and packet sizes
  stream_skip(s, 4 * 2);  // start time, preroll
  const uint32_t duration = stream_read_dword(s);
  if (duration > priv->duration_ms) priv->duration_ms = duration;
  read_counted(s, 1);  // description
  const std::string mime = read_counted(s, 1);
  const uint32_t len = stream_read_dword(s);
  if (s->eof || num > 255 || len > 0x100000) return;
  std::vector<unsigned char> ts(len);
  if ((uint32_t)stream_read(s, (char*)ts.data(), (int)len) != len) return;
  if (len >= 8 && !memcmp(ts.data() + 4, "VIDO", 4))
    add_video(demuxer, priv, (int)num, ts);
  else if (len >= 4 && !memcmp(ts.data(), ".ra\xFD", 4))
    add_audio(demuxer, priv, (int)num, ts);
  else
    ql_msg(MSGT_DEMUX, MSGL_V, "demux_real: stream %u (%s) is neither audio nor video\n", num, mime.c_str());
}

void read_cont(Demuxer* demuxer, Stream* s) {
  static const char* const names[] = {"name", "author", "copyright", "comment"};
  for (const char* name : names) {
    std::string v = read_counted(s, 2);
    if (s->eof) return;
    if (!v.empty()) demux_info_add(demuxer, name, v.c_str());
  }
}

void queue_frame(DemuxStream* ds, Frame* f) {
  const size_t slices = f->offsets.size();
  DemuxPacket* dp = new_demux_packet((int)(1 + 8 * slices + f->data.size()));
  unsigned char* out = dp->buffer;
  out[0] = (unsigned char)(slices - 1);
  for (size_t i = 0; i < slices; i++) {
    unsigned char* e = out + 1 + 8 * i;
    e[0] = 1, e[1] = e[2] = e[3] = 0;
    for (int b = 0; b < 4; b++) e[4 + b] = (unsigned char)(f->offsets[i] >> (8 * b));
  }
  if (!f->data.empty()) memcpy(out + 1 + 8 * slices, f->data.data(), f->data.size());
  dp->pts = f->pts;
  dp->pos = f->pos;
  dp->flags = f->flags;
  ds_add_packet(ds, dp);
  f->data.clear();
  f->offsets.clear();
  f->open = false;
}

// A RealVideo number: 14 bits after a set 0x4000 flag, else 30 bits.
bool get_num(const unsigned char*& p, const unsigned char* end, uint32_t* v) {
  if (end - p < 2) return false;
  uint32_t n = be16(p) & 0x7FFF;
  p += 2;
  if (n >= 0x4000) {
    *v = n - 0x4000;
    return true;
  }
  if (end - p < 2) return false;
  *v = n << 16 | be16(p);
  p += 2;
  return true;
}

// Cuts the video frames and slices out of one packet's payload.
void video_packet(DemuxStream* ds, Frame* f, const unsigned char* p, const unsigned char* end, float pts,
                  int32_t pos, int key) {
  while (p < end) {
    const int hdr = *p++;
    const int type = hdr >> 6;  // 0 slice, 1 whole frame, 2 last slice, 3 frames in a packet
    int seq = 0;
    if (type != 3) {
      if (p >= end) return;
      seq = *p++;
    }
    uint32_t total = 0, offset = 0;
    int pic_num = 0;
    if (type != 1) {
      if (!get_num(p, end, &total) || !get_num(p, end, &offset) || p >= end) return;
      pic_num = *p++;
    }
    if (type == 1 || type == 3) {
      // A frame of its own: the rest of the packet, or `total` bytes of it.
      uint32_t len = (uint32_t)(end - p);
      float t = pts;
      if (type == 3) {
        if (total > len) return;
        len = total;
        t = (float)offset / 1000.0f;  // here the offset field holds the frame's time
      }
      Frame whole;
      whole.data.assign(p, p + len);
      whole.offsets.push_back(0);
      whole.pts = t;
      whole.pos = pos;
      whole.flags = key;
      queue_frame(ds, &whole);
      p += len;
      continue;
    }
    // A slice: the first one (or another picture) starts a frame; a frame
    // left unfinished is dropped, as it cannot be decoded.
    if ((seq & 0x7F) == 1 || !f->open || f->pic_num != pic_num) {
      f->data.clear();
      f->offsets.clear();
      f->open = true;
      f->total = total;
      f->pic_num = pic_num;
      f->pts = pts;
      f->pos = pos;
      f->flags = key;
    }
    uint32_t len = (uint32_t)(end - p);
    if (type == 2 && offset < len) len = offset;  // the last slice says how much is left
    if (f->data.size() + len > f->total || f->offsets.size() >= 128) {
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_real: bad video slice at %d, frame dropped\n", (int)pos);
      f->open = false;
      return;
    }
    f->offsets.push_back((uint32_t)f->data.size());
    f->data.insert(f->data.end(), p, p + len);
    p += len;
    if (type == 2 || f->data.size() == f->total) queue_frame(ds, f);
    if (type != 2) return;  // a slice fills the rest of its packet
  }
}

// Where the next packet is, or 0 at the end of the data.
int at_data_end(Demuxer* demuxer, RealPriv* priv) {
  Stream* s = demuxer->stream;
  const int32_t pos = stream_position(s);
  if (priv->data_end && pos + 12 > priv->data_end) {
    // The data chunk says it ends here; another DATA chunk may follow.
    stream_seek(s, priv->data_end);
    return 1;
  }
  return 0;
}

}  // namespace

int real_check_file(Demuxer* demuxer) {
  ql_msg(MSGT_DEMUX, MSGL_V, "Checking for REAL\n");
  if (stream_read_dword(demuxer->stream) != mk('.', 'R', 'M', 'F') || demuxer->stream->eof) return 0;
  demuxer->priv = new RealPriv();
  return 1;
}

void demux_close_real(Demuxer* demuxer) {
  delete (RealPriv*)demuxer->priv;
  demuxer->priv = nullptr;
}

int demux_real_fill_buffer(Demuxer* demuxer, DemuxStream*) {
  RealPriv* priv = (RealPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  for (;;) {
    if (at_data_end(demuxer, priv)) {
      // Past the DATA chunk: INDX ends the data, another DATA goes on.
      const uint32_t id = stream_read_dword(s);
      const uint32_t size = stream_read_dword(s);
      if (s->eof) return 0;
      if (id == mk('D', 'A', 'T', 'A') && size >= 18) {
        priv->data_end = stream_position(s) - 8 + (int32_t)size;
        stream_skip(s, 10);
        continue;
      }
      if (id == mk('I', 'N', 'D', 'X')) ql_msg(MSGT_DEMUX, MSGL_V, "demux_real: Found INDX chunk. EOF.\n");
      return 0;
    }
    const int32_t pos = stream_position(s);
    demuxer->filepos = pos;
    const unsigned version = stream_read_be16(s);
    const unsigned len = stream_read_be16(s);
    if (s->eof) return 0;
    if ((version << 16 | len) == mk('I', 'N', 'D', 'X')) {
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_real: Found INDX chunk. EOF.\n");
      return 0;
    }
    if (version > 1 || len < 12 + version) {
      ql_msg(MSGT_DEMUX, MSGL_V, "demux_real: bad packet header at %d (version %u, length %u)\n", (int)pos,
             version, len);
      return 0;
    }
    const unsigned num = stream_read_be16(s);
    const uint32_t ms = stream_read_dword(s);
    int flags;
    if (version == 0) {
      stream_read_byte(s);  // packet group
      flags = stream_read_byte(s);
    } else {
      stream_read_be16(s);  // rule
      flags = stream_read_byte(s);
    }
    const int payload = (int)len - 12 - (int)version;
    if (s->eof) return 0;
    priv->last_ms = ms;
    const int key = (flags & 2) ? 1 : 0;
    const float pts = (float)ms / 1000.0f;
    DemuxStream* ds = nullptr;
    if (num < 256 && priv->kind[num] == KIND_AUDIO) {
      if (demuxer->audio->id == -1) demuxer->audio->id = (int)num;
      if (demuxer->audio->id == (int)num) ds = demuxer->audio;
      if (ds && !ds->sh) {
        ds->sh = demuxer->a_streams[num];
        ((AudioHeader*)ds->sh)->demux_stream = ds;
      }
      if (ds) {
        ds_read_packet(ds, s, payload, pts, pos, key);
        return 1;
      }
    } else if (num < 256 && priv->kind[num] == KIND_VIDEO) {
      if (demuxer->video->id == -1) demuxer->video->id = (int)num;
      if (demuxer->video->id == (int)num) ds = demuxer->video;
      if (ds) {
        std::vector<unsigned char> data(payload);
        const int got = stream_read(s, (char*)data.data(), payload);
        video_packet(ds, &priv->frame[num], data.data(), data.data() + got, pts, pos, key);
        return 1;
      }
    }
    stream_skip(s, payload);
    if (s->eof) return 0;
  }
}

// Finds the video key frames (or, without video, every packet of the
// delivered audio) by walking the packet headers once.
static void build_index(Demuxer* demuxer, RealPriv* priv) {
  priv->indexed = true;
  Stream* s = demuxer->stream;
  const int want = demuxer->video->sh ? demuxer->video->id : demuxer->audio->id;
  if (want < 0) return;
  stream_seek(s, priv->data_start);
  int32_t data_end = priv->data_end;
  for (;;) {
    int32_t pos = stream_position(s);
    if (data_end && pos + 12 > data_end) {
      stream_seek(s, data_end);
      const uint32_t id = stream_read_dword(s);
      const uint32_t size = stream_read_dword(s);
      if (s->eof || id != mk('D', 'A', 'T', 'A') || size < 18) break;
      data_end = stream_position(s) - 8 + (int32_t)size;
      stream_skip(s, 10);
      continue;
    }
    const unsigned version = stream_read_be16(s);
    const unsigned len = stream_read_be16(s);
    const unsigned num = stream_read_be16(s);
    const uint32_t ms = stream_read_dword(s);
    stream_read_byte(s);
    const int flags = stream_read_byte(s);
    if (s->eof || version > 1 || len < 12 + version) break;
    if ((int)num == want && ((flags & 2) || !demuxer->video->sh)) priv->keyframes.push_back({ms, pos});
    if (!stream_seek(s, pos + (int32_t)len)) break;
  }
}

void demux_seek_real(Demuxer* demuxer, float rel_seek_secs, int flags) {
  RealPriv* priv = (RealPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  if (!(s->flags & STREAM_FLAG_SEEK_BACK)) return;
  if (!priv->indexed) build_index(demuxer, priv);
  double target = (flags & DEMUX_SEEK_ABSOLUTE) ? 0.0 : priv->last_ms / 1000.0;
  target += (flags & DEMUX_SEEK_FACTOR) ? rel_seek_secs * (priv->duration_ms / 1000.0) : rel_seek_secs;
  if (target < 0) target = 0;
  const uint32_t ms = (uint32_t)(target * 1000.0);
  int32_t pos = priv->data_start;
  uint32_t at = 0;
  for (const Keyframe& k : priv->keyframes) {
    if (k.ms > ms) break;
    pos = k.pos;
    at = k.ms;
  }
  for (Frame& f : priv->frame) f.open = false;
  priv->last_ms = at;
  // Seeking into a later DATA chunk is not tracked: its end is found anew.
  stream_seek(s, pos);
  if (AudioHeader* sh = (AudioHeader*)demuxer->audio->sh)
    if (sh->resync) sh->resync(sh);
}

int demux_real_control(Demuxer* demuxer, int cmd, void* arg) {
  RealPriv* priv = (RealPriv*)demuxer->priv;
  if (cmd != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
  if (!priv->duration_ms) return DEMUXER_CTRL_DONTKNOW;
  *(double*)arg = priv->duration_ms / 1000.0;
  return DEMUXER_CTRL_OK;
}

static Demuxer* demux_open_real(Demuxer* demuxer) {
  RealPriv* priv = (RealPriv*)demuxer->priv;
  Stream* s = demuxer->stream;
  stream_seek(s, s->start_pos);
  // The chunks up to DATA.
  for (;;) {
    const int32_t at = stream_position(s);
    const uint32_t id = stream_read_dword(s);
    const uint32_t size = stream_read_dword(s);
    if (s->eof) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_real: no DATA chunk\n");
      return nullptr;
    }
    stream_read_be16(s);  // chunk version
    const char name[5] = {(char)(id >> 24), (char)(id >> 16), (char)(id >> 8), (char)id, 0};
    ql_msg(MSGT_DEMUX, MSGL_V, "Chunk: %.4s (%x) (size: 0x%x, offset: 0x%x)\n", name, id, size, (unsigned)at);
    if (id == mk('D', 'A', 'T', 'A')) {
      // A size too small for the chunk's own fields: the end is not known.
      stream_skip(s, 8);  // packet count, next DATA chunk
      priv->data_start = stream_position(s);
      priv->data_end = size >= 18 ? at + (int32_t)size : 0;
      break;
    }
    if (size < 10) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_real: bad chunk size %u at 0x%x\n", size, (unsigned)at);
      return nullptr;
    }
    switch (id) {
      case mk('.', 'R', 'M', 'F'): break;
      case mk('P', 'R', 'O', 'P'):
        stream_skip(s, 5 * 4);
        priv->duration_ms = stream_read_dword(s);
        break;
      case mk('M', 'D', 'P', 'R'): read_mdpr(demuxer, priv, s); break;
      case mk('C', 'O', 'N', 'T'): read_cont(demuxer, s); break;
      default: break;
    }
    if (!stream_seek(s, at + (int32_t)size)) {
      ql_msg(MSGT_DEMUX, MSGL_ERR, "demux_real: no DATA chunk\n");
      return nullptr;
    }
  }
  demuxer->movi_start = priv->data_start;
  if (!(s->flags & STREAM_FLAG_SEEK)) demuxer->seekable = 0;
  // The first stream of each kind unless one was asked for.
  if (demuxer->video->id >= 0 && !demuxer->v_streams[demuxer->video->id]) demuxer->video->id = -2;
  if (demuxer->audio->id >= 0 && !demuxer->a_streams[demuxer->audio->id]) demuxer->audio->id = -2;
  for (int i = 0; i < 256 && demuxer->video->id == -1; i++)
    if (demuxer->v_streams[i]) demuxer->video->id = i;
  for (int i = 0; i < 256 && demuxer->audio->id == -1; i++)
    if (demuxer->a_streams[i]) demuxer->audio->id = i;
  if (demuxer->video->id >= 0) {
    VideoHeader* sh = demuxer->v_streams[demuxer->video->id];
    demuxer->video->sh = sh;
    sh->demux_stream = demuxer->video;
  }
  if (demuxer->audio->id >= 0) {
    AudioHeader* sh = demuxer->a_streams[demuxer->audio->id];
    demuxer->audio->sh = sh;
    sh->demux_stream = demuxer->audio;
  }
  demux_info_print(demuxer);
  return demuxer;
}

const DemuxerDesc demuxer_desc_real = {
    .type = DEMUXER_TYPE_REAL,
    .name = "REAL",
    .check_file = real_check_file,
    .open = demux_open_real,
    .fill_buffer = demux_real_fill_buffer,
    .seek = demux_seek_real,
    .close = demux_close_real,
    .control = demux_real_control,
};

// The demuxer core: recognises the container of a Stream, creates the
// Demuxer for it and hands out its elementary streams as queues of packets.
//
// Threads: the video and the audio thread read one Demuxer at the same time,
// each through its own DemuxStream. Everything that touches a queue's links
// or counters (taking a packet, peeking at the next one, a reader's fill step
// appending to either queue) runs under the demuxer's `lock`, so one thread
// may take from a queue while the other one's fill appends to it.
#pragma once

#include <stdint.h>

#include "demux/stheader.h"
#include "stream/stream.h"

struct SDL_mutex;

// Demuxer types (`type`, `file_format`, and the demuxer-type hint of
// open_stream).
enum {
  DEMUXER_TYPE_UNKNOWN = 0,
  DEMUXER_TYPE_MPEG_ES = 1,
  DEMUXER_TYPE_MPEG_PS = 2,
  DEMUXER_TYPE_AVI = 3,
  DEMUXER_TYPE_AVI_NI = 4,
  DEMUXER_TYPE_AVI_NINI = 5,
  DEMUXER_TYPE_ASF = 6,
  DEMUXER_TYPE_MOV = 7,
  DEMUXER_TYPE_VIVO = 8,
  DEMUXER_TYPE_FLI = 10,
  DEMUXER_TYPE_REAL = 11,
  DEMUXER_TYPE_Y4M = 12,
  DEMUXER_TYPE_NUV = 13,
  DEMUXER_TYPE_FILM = 14,
  DEMUXER_TYPE_ROQ = 15,
  DEMUXER_TYPE_MF = 16,
  DEMUXER_TYPE_AUDIO = 17,
  DEMUXER_TYPE_OGG = 18,
  DEMUXER_TYPE_RAWAUDIO = 20,
  DEMUXER_TYPE_PVA = 23,
  DEMUXER_TYPE_SMJPEG = 24,
  DEMUXER_TYPE_XMMS = 25,  // extension only; no reader
  DEMUXER_TYPE_RAWVIDEO = 26,
  DEMUXER_TYPE_MPEG4_ES = 27,
  DEMUXER_TYPE_MPEG_TS = 29,
  DEMUXER_TYPE_H264_ES = 30,
  DEMUXER_TYPE_RAWDV = 31,
  DEMUXER_TYPE_REALAUDIO = 32,
  DEMUXER_TYPE_MPEG_TY = 33,
  DEMUXER_TYPE_LMLM4 = 34,
  DEMUXER_TYPE_LAVF = 35,  // extension only; no reader
  DEMUXER_TYPE_NSV = 36,
  DEMUXER_TYPE_DEMUXERS = 65536,  // the stream combiner
};

// demux_seek flags
enum {
  DEMUX_SEEK_ABSOLUTE = 1,
  DEMUX_SEEK_FACTOR = 2,
  // Land on the key frame at or before the asked place, never after it
  // (coming back to a place the user left: nothing of it is skipped).
  // Readers that cannot choose go where they would go without it.
  DEMUX_SEEK_AT_OR_BEFORE = 4,
};

// demux_control commands and replies
enum {
  DEMUXER_CTRL_GET_TIME_LENGTH = 10,  // arg: double*, seconds
  DEMUXER_CTRL_NOTIMPL = -1,
  DEMUXER_CTRL_DONTKNOW = 0,
  DEMUXER_CTRL_OK = 1,
  DEMUXER_CTRL_GUESS = 2,
};

// Queue limits: past these a badly interleaved file ends the asking stream
// instead of exhausting memory.
enum {
  MAX_PACKS = 4096,
  MAX_PACK_BYTES = 0x800000,
};

// Stream ids below 256 have a header slot.
enum { MAX_A_STREAMS = 256, MAX_V_STREAMS = 256, MAX_S_STREAMS = 32 };

// Bytes of zero padding after every packet's payload, so that bit readers
// may run past the end.
enum { DEMUX_PACKET_PADDING = 8 };

typedef struct DemuxPacket {
  int len;
  float pts;  // seconds; 0.0 = unknown
  int32_t pos;
  unsigned char* buffer;  // len bytes + 8 zero bytes, owned; null when len is 0
  int flags;  // bit 0: key frame
  int refcount;
  struct DemuxPacket* master;  // shares the master's buffer when set
  struct DemuxPacket* next;
} DemuxPacket;

struct Demuxer;

typedef struct DemuxStream {
  int buffer_pos;
  int buffer_size;
  unsigned char* buffer;  // the current packet's payload (not owned)
  float pts;  // of the last packet taken that carried a time
  int pts_bytes;  // bytes taken since that packet, its own included
  int eof;
  int32_t pos;  // of the current packet
  int dpos;
  int pack_no;
  int flags;  // of the current packet
  int packs;  // waiting in the queue
  int bytes;
  DemuxPacket* first;
  DemuxPacket* last;
  DemuxPacket* current;
  int id;  // >= 0 a stream number, -1 the first one found, -2 none
  struct Demuxer* demuxer;
  DemuxPacket* partial_packet;
  int partial_seq;
  int sample_size_mul, sample_size_div;
  void* sh;  // AudioHeader* or VideoHeader*, null until a reader selects one
  // Where in the stream's bytes the recent packets that carried a time
  // began: a decoder that reads ahead holds bytes of several packets, and
  // the time of the first byte it still holds comes from the packet that
  // byte belongs to, not from a byte rate that a variable bit rate lacks.
  enum { TIMES_KEPT = 128 };
  struct PacketTime {
    int64_t at;  // bytes taken from the queue before the packet
    float pts;
  } times[TIMES_KEPT];
  int times_count, times_next;
  int64_t taken;  // bytes of all packets taken, the current one's included
} DemuxStream;

typedef struct Demuxer {
  int32_t filepos;
  int32_t movi_start;
  int32_t movi_end;
  Stream* stream;  // not owned
  int synced;
  int type;
  int file_format;
  int seekable;
  DemuxStream* audio;
  DemuxStream* video;
  DemuxStream* sub;
  AudioHeader* a_streams[MAX_A_STREAMS];
  VideoHeader* v_streams[MAX_V_STREAMS];
  char s_streams[MAX_S_STREAMS];
  void* priv;
  char** info;  // name, value, name, value, ..., null; or null
  struct SDL_mutex* lock;
} Demuxer;

// How the probe recognises a reader's format (the record's `probe`).
enum {
  DEMUXER_PROBE_CHECK = 0,  // check_file tells; then the open sets the format up
  DEMUXER_PROBE_CHECK_UNLESS_FORCED,  // the same, but a forced type is taken without its check
  DEMUXER_PROBE_OPEN,  // the open is the test (no check_file), and the whole set-up
  DEMUXER_PROBE_FORCED,  // only ever forced: made without a test, then opened
  DEMUXER_PROBE_MPEG_PS,  // the program-stream reader: the MPEG counting step runs its open
  DEMUXER_PROBE_MPEG_ES,  // a type the MPEG counting names (or forced): a first video packet confirms it
  DEMUXER_PROBE_NEVER,  // a type a reader switches to by itself
  DEMUXER_PROBE_EXTENSION,  // no reader: where the guess by file-name extension comes in the order
};

// A container reader as the core calls it: one record per demuxer type it
// serves, defined in the reader's own file (demux/demux_avi.cpp is the
// example) and put in the probe order of demux/demuxer_list.cpp.
typedef struct DemuxerDesc {
  int type;
  // Printed as "%s file format detected." once recognised; null for a
  // reader that prints its own line (the AVI reader: "AVI" or "ON2 AVI").
  const char* name;
  // The content test: the stream stands at start_pos; non-zero when
  // recognised (it may change `type`). A failed test's demuxer is freed,
  // with the reader's close when it left a `priv`.
  int (*check_file)(Demuxer* demuxer);
  // The whole set-up of the recognised format: headers read, the stream
  // headers linked with their queues, first packets taken where the format
  // wants them. Returns the demuxer to go on with (usually the same one),
  // or null when the movie cannot be played, in which case the core frees
  // `demuxer`. A reader that returns another demuxer has freed or kept the
  // first.
  Demuxer* (*open)(Demuxer* demuxer);
  // Reads the next chunk and appends packets to any queue; non-zero when it
  // read something, 0 at the end. `ds` is the queue that asked.
  int (*fill_buffer)(Demuxer* demuxer, DemuxStream* ds);
  void (*seek)(Demuxer* demuxer, float rel_seek_secs, int flags);
  // Frees the reader's `priv`; called by free_demuxer only when `priv` is set
  // (a demuxer whose probe test failed early has none).
  void (*close)(Demuxer* demuxer);
  int (*control)(Demuxer* demuxer, int cmd, void* arg);
  int probe = DEMUXER_PROBE_CHECK;
} DemuxerDesc;

// The readers in probe order (demux/demuxer_list.cpp); the probe passes
// over the null slots after them. A plain global so that tests may put
// readers of their own in.
enum { DEMUXER_READERS_MAX = 64 };
extern const DemuxerDesc* demuxer_readers[DEMUXER_READERS_MAX];
const DemuxerDesc* demuxer_desc_by_type(int type);

// The records the readers define (a reader's file defines its own).
extern const DemuxerDesc demuxer_desc_mpeg_es, demuxer_desc_mpeg_ps, demuxer_desc_mpeg4_es, demuxer_desc_h264_es;
extern const DemuxerDesc demuxer_desc_avi, demuxer_desc_avi_ni, demuxer_desc_avi_nini;
extern const DemuxerDesc demuxer_desc_asf, demuxer_desc_mov, demuxer_desc_vivo, demuxer_desc_fli;
extern const DemuxerDesc demuxer_desc_real, demuxer_desc_y4m, demuxer_desc_nuv, demuxer_desc_film;
extern const DemuxerDesc demuxer_desc_roq, demuxer_desc_mf, demuxer_desc_audio, demuxer_desc_ogg;
extern const DemuxerDesc demuxer_desc_rawaudio, demuxer_desc_pva, demuxer_desc_smjpeg, demuxer_desc_rawvideo;
extern const DemuxerDesc demuxer_desc_ts, demuxer_desc_ra, demuxer_desc_ty, demuxer_desc_lmlm4;
extern const DemuxerDesc demuxer_desc_nsv, demuxer_desc_demuxers;
// The place of the extension guess in the probe order.
extern const DemuxerDesc demuxer_step_extension;
// The FLI and FILM content tests, which the probe's tests put into a
// reader list of their own.
int fli_check_file(Demuxer* demuxer);
int film_check_file(Demuxer* demuxer);

// Services of one reader to another's set-up: the Ogg reader takes apart
// the Ogg-wrapped sound of an AVI (the picture plays without sound when it
// cannot), nested in the stream combiner.
Demuxer* init_avi_with_ogg(Demuxer* demuxer);
int demux_ogg_open(Demuxer* demuxer);
Demuxer* new_demuxers_demuxer(Demuxer* vd, Demuxer* ad, Demuxer* sd);

// Global settings.
extern int extension_parsing;  // 1: guess the type by the file name first
extern int identify;  // print ID_ lines
extern int demux_aid_vid_mismatch;
extern int pts_from_bps;

// What the MPEG program-stream reader counts while it looks for a pack
// header in data it is not synchronised to; when its open fails, the probe
// decides from these what the data is. Zeroed before each attempt.
typedef struct MpegPacketCounts {
  int elementary100, elementary101;  // start codes 0x100 and 0x101
  int elementary1B6, elementary12x;  // 0x1B6, and 0x120 to 0x12F
  // H.264 units by type, the reference bits ignored (sps, pps and idr
  // only when those bits are not 0).
  int h264_slice, h264_dpa, h264_dpb, h264_dpc, h264_idr, h264_sps, h264_pps;
  int elementaryPES;  // 0x1BD and 0x1C0 to 0x1EF
  int mp3audio;  // valid MP3 frame headers met between start codes
} MpegPacketCounts;
extern MpegPacketCounts mpeg_packet_counts;

// The set-up that the program-stream and TiVo readers share: the video
// header linked with its queue and, unless no sound is wanted, a first
// audio packet whose stream id gives the audio header its format tag.
Demuxer* demux_mpeg_link_streams(Demuxer* demuxer);

// Creation and release.
Demuxer* new_demuxer(Stream* stream, int type, int a_id, int v_id, int s_id, const char* filename);
DemuxStream* new_demuxer_stream(Demuxer* demuxer, int id);
AudioHeader* new_sh_audio(Demuxer* demuxer, int id);
VideoHeader* new_sh_video(Demuxer* demuxer, int id);
void free_sh_audio(AudioHeader* sh);
void free_sh_video(VideoHeader* sh);
void free_demuxer(Demuxer* demuxer);
void free_demuxer_stream(DemuxStream* ds);

// Packets.
DemuxPacket* new_demux_packet(int len);  // zero padding; null buffer when len is 0
void resize_demux_packet(DemuxPacket* dp, int len);
DemuxPacket* clone_demux_packet(DemuxPacket* pack);  // shares the buffer
void free_demux_packet(DemuxPacket* dp);
void ds_free_packs(DemuxStream* ds);

// Queueing (the readers).
void ds_add_packet(DemuxStream* ds, DemuxPacket* dp);
void ds_read_packet(DemuxStream* ds, Stream* stream, int len, float pts, int32_t pos, int flags);

// Reading (the engine and the decoders).
int ds_fill_buffer(DemuxStream* ds);
int demux_fill_buffer(Demuxer* demuxer, DemuxStream* ds);
int demux_read_data(DemuxStream* ds, unsigned char* mem, int len);
int ds_get_packet(DemuxStream* ds, unsigned char** start);
float ds_get_next_pts(DemuxStream* ds);
// The stream time of the byte `held` bytes before the next one the queue
// hands out (the first byte a decoder that holds `held` bytes has not yet
// decoded): the time of the packet that byte came from, plus its offset in
// that packet at `bytes_per_sec` (where the packet carried no time of its
// own, from the last one that did; before any, from the queue's start).
float ds_time_of(const DemuxStream* ds, int held, int bytes_per_sec);

// The next payload byte, or -1 at the end. Empty packets are passed over.
static inline int demux_getc(DemuxStream* ds) {
  while (ds->buffer_pos >= ds->buffer_size)
    if (!ds_fill_buffer(ds)) return -1;
  return ds->buffer[ds->buffer_pos++];
}

// Opening, seeking and queries.
Demuxer* demux_open(Stream* stream, int file_format, int audio_id, int video_id, int dvdsub_id,
                    const char* filename);
Demuxer* demux_open_stream(Stream* stream, int file_format, int audio_id, int video_id, int dvdsub_id,
                           const char* filename);
int demuxer_type_by_filename(const char* filename);
int demux_seek(Demuxer* demuxer, float rel_seek_secs, int flags);
int demux_control(Demuxer* demuxer, int cmd, void* arg);
int demuxer_get_time_length(Demuxer* demuxer);
int demux_info_add(Demuxer* demuxer, const char* opt, const char* param);
const char* demux_info_get(Demuxer* demuxer, const char* opt);
void demux_info_print(Demuxer* demuxer);

// The elementary-stream start-code parser (parse_es.cpp). Its buffer and
// state are module variables used by the video thread only.
enum { MAX_VIDEO_PACKET_SIZE = 0x100000 };
// Allocated by the video-properties step at the first elementary-video movie
// (MAX_VIDEO_PACKET_SIZE bytes); the parser appends nothing while it is null.
extern unsigned char* videobuffer;
extern int videobuf_len;
extern unsigned char videobuf_code[4];
extern int videobuf_code_len;
int sync_video_packet(DemuxStream* ds);
int read_video_packet(DemuxStream* ds);
int skip_video_packet(DemuxStream* ds);

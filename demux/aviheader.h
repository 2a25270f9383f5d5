// AVI and OpenDML on-disk records, the AVI reader's private state and the
// header scan shared by demux_avi, aviheader and aviprint.
#pragma once

#include <stdint.h>

struct Demuxer;
struct DemuxStream;

#define mmioFOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

#define formtypeAVI mmioFOURCC('A', 'V', 'I', ' ')
#define listtypeAVIHEADER mmioFOURCC('h', 'd', 'r', 'l')
#define listtypeAVIMOVIE mmioFOURCC('m', 'o', 'v', 'i')
#define ckidAVIMAINHDR mmioFOURCC('a', 'v', 'i', 'h')
#define ckidSTREAMHEADER mmioFOURCC('s', 't', 'r', 'h')
#define ckidSTREAMFORMAT mmioFOURCC('s', 't', 'r', 'f')
#define ckidAVINEWINDEX mmioFOURCC('i', 'd', 'x', '1')
#define ckidVPRP mmioFOURCC('v', 'p', 'r', 'p')
#define ckidINDX mmioFOURCC('i', 'n', 'd', 'x')
#define ckidDMLH mmioFOURCC('d', 'm', 'l', 'h')
#define ckidJUNK mmioFOURCC('J', 'U', 'N', 'K')
#define ckidRIFF mmioFOURCC('R', 'I', 'F', 'F')
#define ckidLIST mmioFOURCC('L', 'I', 'S', 'T')
#define formtypeAVIX mmioFOURCC('A', 'V', 'I', 'X')
#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')

#define AVIIF_LIST 0x00000001
#define AVIIF_KEYFRAME 0x00000010

// The main header ("avih"), 56 bytes.
struct MainAVIHeader {
  uint32_t dwMicroSecPerFrame;
  uint32_t dwMaxBytesPerSec;
  uint32_t dwPaddingGranularity;
  uint32_t dwFlags;
  uint32_t dwTotalFrames;
  uint32_t dwInitialFrames;
  uint32_t dwStreams;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved[4];
};
static_assert(sizeof(MainAVIHeader) == 56);

// A stream header ("strh"), 56 bytes; the headers keep a copy.
struct AVIStreamHeader {
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  struct {
    int16_t left, top, right, bottom;
  } rcFrame;
};
static_assert(sizeof(AVIStreamHeader) == 56);

// One index entry, the "idx1" layout. The upper 16 bits of dwFlags carry
// bits 32..47 of the offset for entries built from OpenDML indexes.
struct AVIINDEXENTRY {
  uint32_t ckid;
  uint32_t dwFlags;
  uint32_t dwChunkOffset;
  uint32_t dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

static inline int64_t avi_idx_offset(const AVIINDEXENTRY* e) {
  return (int64_t)(e->dwFlags & 0xFFFF0000u) << 16 | e->dwChunkOffset;
}

// The standard index chunk header of OpenDML ("ix##"), 32 bytes on disk.
struct avistdindex_chunk {
  uint32_t fcc;
  uint32_t dwSize;
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint64_t qwBaseOffset;
  uint32_t dwReserved3;
};

struct avisuperindex_entry {
  uint64_t qwOffset;
  uint32_t dwSize;
  uint32_t dwDuration;
};

// One "indx" chunk as read, with the headers of its standard indexes.
struct avisuperindex_chunk {
  uint32_t fcc;
  uint32_t dwSize;
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;
  uint32_t nEntriesInUse;
  uint32_t dwChunkId;
  uint32_t dwReserved[3];
  avisuperindex_entry* aIndex;
  avistdindex_chunk* stdidx;
};

// "vprp" without its field table.
struct VideoPropHeader {
  uint32_t VideoFormatToken;
  uint32_t VideoStandard;
  uint32_t dwVerticalRefreshRate;
  uint32_t dwHTotalInT;
  uint32_t dwVTotalInLines;
  uint32_t dwFrameAspectRatio;  // width << 16 | height
  uint32_t dwFrameWidthInPixels;
  uint32_t dwFrameHeightInLines;
  uint32_t nbFieldPerFrame;
};

struct AviPrivate {
  AVIINDEXENTRY* index;
  int index_len;
  int next_entry;  // index entry, or a byte position without index
  int next_entry_audio;
  int next_entry_video;
  int offset_base;
  int video_frame_no;
  int audio_block_size;
  uint32_t audio_block_no;
  int frames_to_drop;
  int audio_stream_count;
  float next_audio_pts;
  float video_pts;
  float pts_shift;
  uint32_t bytes_before_video;
  uint8_t pts_shift_done;
  uint8_t video_seen;
  uint32_t total_frames;
  avisuperindex_chunk* super_indexes;
  int super_index_count;
  int is_opendml;
  int end_reported;  // the early end of the data has been reported
};

extern MainAVIHeader avih;
extern int index_mode;
extern int force_ni;

// The stream number of a data chunk id ("01wb" -> 1), 100 when none.
static inline int avi_stream_id(uint32_t id) {
  int a = id & 0xFF, b = (id >> 8) & 0xFF;
  if (a < '0' || a > '9' || b < '0' || b > '9') return 100;
  return (a - '0') * 10 + (b - '0');
}

int read_avi_header(Demuxer* demuxer, int index_mode);
void avi_idx_quicksort(AVIINDEXENTRY* index, int first, int last);

// Header listings (module 8) at the given level.
void print_avih(const MainAVIHeader* h, int level);
void print_avih_flags(const MainAVIHeader* h, int level);
void print_strh(const AVIStreamHeader* h, int level);
void print_wave_header(const unsigned char* wf, int size, int level);
void print_video_header(const unsigned char* bih, int size, int level);
void print_vprp(const VideoPropHeader* vprp, const unsigned char* fields, int count, int level);
void print_index(const AVIINDEXENTRY* index, int count, int level);
void print_avistdindex_chunk(const avistdindex_chunk* h, int level);
void print_avisuperindex_chunk(const avisuperindex_chunk* h, int level);

// The reader (demux_avi.cpp).
int avi_check_file(Demuxer* demuxer);
Demuxer* demux_open_avi(Demuxer* demuxer);
DemuxStream* demux_avi_select_stream(Demuxer* demuxer, uint32_t id);
int demux_avi_read_packet(Demuxer* demuxer, DemuxStream* ds, uint32_t id, uint32_t len, int idxpos, int flags);
int demux_avi_fill_buffer(Demuxer* demuxer, DemuxStream* ds);
int demux_avi_fill_buffer_ni(Demuxer* demuxer, DemuxStream* ds);
int demux_avi_fill_buffer_nini(Demuxer* demuxer, DemuxStream* ds);
void demux_seek_avi(Demuxer* demuxer, float rel_seek_secs, int flags);
int demux_avi_control(Demuxer* demuxer, int cmd, void* arg);
void demux_close_avi(Demuxer* demuxer);

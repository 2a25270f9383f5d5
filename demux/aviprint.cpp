// Diagnostic listings of the AVI and OpenDML header records.
#include <string.h>

#include "demux/aviheader.h"
#include "demux/stheader.h"
#include "base/ql_msg.h"

// Every listing line goes out under MSGT_HEADER at the caller's level, so one verbosity setting
// governs all the functions below.
#define P(level, ...) ql_msg_c(QL_MSG_CODE(MSGT_HEADER, level), __VA_ARGS__)

void print_avih_flags(const MainAVIHeader* h, int level) {
  // Only six flag bits are named; any other set bit shows only in the decimal value, e.g. dwFlags
  // 0x110 prints "(272) HAS_INDEX IS_INTERLEAVED".
  P(level, "MainAVIHeader.dwFlags: (%u)%s%s%s%s%s%s\n", h->dwFlags, (h->dwFlags & 0x10) ? " HAS_INDEX" : "",
    (h->dwFlags & 0x20) ? " MUST_USE_INDEX" : "", (h->dwFlags & 0x100) ? " IS_INTERLEAVED" : "",
    (h->dwFlags & 0x800) ? " TRUST_CK_TYPE" : "", (h->dwFlags & 0x10000) ? " WAS_CAPTURE_FILE" : "",
    (h->dwFlags & 0x20000) ? " IS_COPYRIGHTED" : "");
}

void print_avih(const MainAVIHeader* h, int level) {
  // Returning when ql_msg_test is false skips formatting all the lines below when the header
  // module is quiet at this level.
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  P(level, "======= AVI Header =======\n");
  // Frames per second is one million over the frame duration, e.g. 40000 us gives 25.000; a zero
  // duration prints 0 instead of dividing by zero.
  P(level, "us/frame: %u  (fps=%5.3f)\n", h->dwMicroSecPerFrame,
    h->dwMicroSecPerFrame ? 1000000.0f / h->dwMicroSecPerFrame : 0.0f);
  P(level, "max bytes/sec: %u\n", h->dwMaxBytesPerSec);
  P(level, "padding: %u\n", h->dwPaddingGranularity);
  print_avih_flags(h, level);
  P(level, "frames  total: %u   initial: %u\n", h->dwTotalFrames, h->dwInitialFrames);
  P(level, "streams: %u\n", h->dwStreams);
  P(level, "Suggested BufferSize: %u\n", h->dwSuggestedBufferSize);
  P(level, "Size:  %u x %u\n", h->dwWidth, h->dwHeight);
  P(level, "==========================\n");
}

void print_strh(const AVIStreamHeader* h, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  P(level, "====== STREAM Header =====\n");
  // %.4s prints the FOURCC's four stored bytes as text; the handler is also shown in hex because
  // its bytes need not be printable.
  P(level, "Type: %.4s   FCC: %.4s (%X)\n", (const char*)&h->fccType, (const char*)&h->fccHandler, h->fccHandler);
  P(level, "Flags: %u\n", h->dwFlags);
  P(level, "Priority: %d   Language: %d\n", h->wPriority, h->wLanguage);
  P(level, "InitialFrames: %u\n", h->dwInitialFrames);
  // The rate is dwRate over dwScale, e.g. 30000/1001 prints 29.970; a zero scale prints 0.
  P(level, "Rate: %u/%u = %5.3f\n", h->dwRate, h->dwScale, h->dwScale ? (float)h->dwRate / h->dwScale : 0.0f);
  P(level, "Start: %u   Len: %u\n", h->dwStart, h->dwLength);
  P(level, "Suggested BufferSize: %u\n", h->dwSuggestedBufferSize);
  P(level, "Quality %u\n", h->dwQuality);
  P(level, "Sample size: %u\n", h->dwSampleSize);
  P(level, "==========================\n");
}

void print_wave_header(const unsigned char* raw, int size, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  WAVEFORMATEX h;
  // The format is copied out of the raw bytes, so raw needs no alignment, but it must hold at
  // least sizeof h bytes.
  memcpy(&h, raw, sizeof h);
  P(level, "======= WAVE Format =======\n");
  P(level, "Format Tag: %d (0x%X)\n", h.wFormatTag, h.wFormatTag);
  P(level, "Channels: %d\n", h.nChannels);
  P(level, "Samplerate: %u\n", h.nSamplesPerSec);
  P(level, "avg byte/sec: %u\n", h.nAvgBytesPerSec);
  P(level, "Block align: %d\n", h.nBlockAlign);
  P(level, "bits/sample: %d\n", h.wBitsPerSample);
  P(level, "cbSize: %d\n", h.cbSize);
  // Bytes from offset 18 on, at most 64, go on one hex line with "extra:" in front of the first;
  // size 22 gives "extra:01 02 03 04". Size 18 or less prints no line.
  for (int i = 18; i < size && i < 18 + 64; i++) P(level, "%s%02X%s", i == 18 ? "extra:" : " ", raw[i], i + 1 == size || i == 18 + 63 ? "\n" : "");
  P(level, "==========================================================================\n");
}

void print_video_header(const unsigned char* raw, int size, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  BITMAPINFOHEADER h;
  // As for the wave format, the caller must supply at least sizeof h bytes.
  memcpy(&h, raw, sizeof h);
  P(level, "======= VIDEO Format ======\n");
  P(level, "  biSize %d\n", h.biSize);
  P(level, "  biWidth %d\n", h.biWidth);
  P(level, "  biHeight %d\n", h.biHeight);
  P(level, "  biPlanes %d\n", h.biPlanes);
  P(level, "  biBitCount %d\n", h.biBitCount);
  P(level, "  biCompression %d='%.4s'\n", (int)h.biCompression, (const char*)&h.biCompression);
  P(level, "  biSizeImage %u\n", h.biSizeImage);
  // Extra bytes are those past the 40-byte fixed part; a smaller size prints a negative count.
  P(level, "  extra bytes %d\n", size - 40);
  P(level, "===========================\n");
}

void print_vprp(const VideoPropHeader* v, const unsigned char* fields, int count, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  P(level, "======= Video Properties Header =======\n");
  P(level, "Format: %u  VideoStandard: %u\n", v->VideoFormatToken, v->VideoStandard);
  P(level, "VRefresh: %u  HTotal: %u  VTotal: %u\n", v->dwVerticalRefreshRate, v->dwHTotalInT, v->dwVTotalInLines);
  // Width sits in the upper 16 bits and height in the lower, so 0x00100009 prints 16:9.
  P(level, "FrameAspect: %u:%u\n", v->dwFrameAspectRatio >> 16, v->dwFrameAspectRatio & 0xFFFF);
  P(level, "FrameWidth: %u  FrameHeight: %u\n", v->dwFrameWidthInPixels, v->dwFrameHeightInLines);
  P(level, "Fields: %u\n", v->nbFieldPerFrame);
  for (int i = 0; i < count; i++) {
    uint32_t f[8];
    // Each field description takes 32 bytes, read as eight 32-bit values, so fields must hold
    // count * 32 bytes.
    memcpy(f, fields + 32 * i, sizeof f);
    P(level, "  == Field %d description ==\n", i);
    P(level, "  CompressedBMHeight: %u  CompressedBMWidth: %u\n", f[0], f[1]);
    P(level, "  ValidBMHeight: %u  ValidBMWidth: %u\n", f[2], f[3]);
    P(level, "  ValidBMXOffset: %u  ValidBMYOffset: %u\n", f[4], f[5]);
    P(level, "  VideoXOffsetInT: %u  VideoYValidStartLine: %u\n", f[6], f[7]);
  }
  P(level, "=======================================\n");
}

void print_index(const AVIINDEXENTRY* index, int count, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  // pos keeps a running byte total per stream number. Chunk ids without a stream number map to 100
  // and share one slot.
  int pos[256] = {0};
  for (int i = 0; i < count; i++) {
    int id = avi_stream_id(index[i].ckid);
    if (id > 255) id = 255;
    // Only the low 16 flag bits are shown, because the upper bits carry offset bits 32..47 that
    // avi_idx_offset folds back into the printed offset.
    P(level, "%5d:  %.4s  %4X  %016llX  len:%6u  stream bytes before:%7d\n", i, (const char*)&index[i].ckid,
      index[i].dwFlags & 0xFFFF, (unsigned long long)avi_idx_offset(&index[i]), index[i].dwChunkLength, pos[id]);
    // The count is taken after printing, so the column shows bytes of earlier entries only: two
    // "00dc" entries of 100 and 50 bytes print 0, then 100.
    pos[id] += index[i].dwChunkLength;
  }
}

void print_avistdindex_chunk(const avistdindex_chunk* h, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  P(level, "====== AVI Standard Index Header ========\n");
  P(level, "  FCC (%.4s) dwSize (%u) wLongsPerEntry(%d)\n", (const char*)&h->fcc, h->dwSize, h->wLongsPerEntry);
  P(level, "  bIndexSubType (%d) bIndexType (%d)\n", h->bIndexSubType, h->bIndexType);
  P(level, "  nEntriesInUse (%u) dwChunkId (%.4s)\n", h->nEntriesInUse, (const char*)&h->dwChunkId);
  P(level, "  qwBaseOffset (0x%llX) dwReserved3 (%u)\n", (unsigned long long)h->qwBaseOffset, h->dwReserved3);
  P(level, "======================================\n");
}

void print_avisuperindex_chunk(const avisuperindex_chunk* h, int level) {
  if (!ql_msg_test(MSGT_HEADER, level)) return;
  P(level, "====== AVI Super Index Header ========\n");
  // Only the header fields are listed; the aIndex entries and the stdidx headers are not printed.
  P(level, "  FCC (%.4s) dwSize (%u) wLongsPerEntry(%d)\n", (const char*)&h->fcc, h->dwSize, h->wLongsPerEntry);
  P(level, "  bIndexSubType (%d) bIndexType (%d)\n", h->bIndexSubType, h->bIndexType);
  P(level, "  nEntriesInUse (%u) dwChunkId (%.4s)\n", h->nEntriesInUse, (const char*)&h->dwChunkId);
  P(level, "======================================\n");
}

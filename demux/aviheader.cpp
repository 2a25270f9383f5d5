// The header scan of an AVI file: hdrl into the stream headers, INFO tags,
// idx1, and the OpenDML super indexes turned into one chunk index.
#include "demux/aviheader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "demux/demuxer.h"
#include "demux/stheader.h"
#include "demux/waveformat.h"
#include "base/ql_msg.h"
#include "stream/stream.h"

// Zeroed at the start of each read_avi_header and filled from the avih chunk, at most its own
// size.
MainAVIHeader avih;

// INFO chunk ids whose text is added to the demuxer's info; a chunk with any other unknown id is
// skipped whole.
static const struct {
  uint32_t id;
  const char* name;
} info_tags[] = {
    {mmioFOURCC('I', 'A', 'R', 'L'), "Archival Location"},
    {mmioFOURCC('I', 'A', 'R', 'T'), "Artist"},
    {mmioFOURCC('I', 'C', 'M', 'S'), "Commissioned"},
    {mmioFOURCC('I', 'C', 'M', 'T'), "Comments"},
    {mmioFOURCC('I', 'C', 'O', 'P'), "Copyright"},
    {mmioFOURCC('I', 'C', 'R', 'D'), "Creation Date"},
    {mmioFOURCC('I', 'C', 'R', 'P'), "Cropped"},
    {mmioFOURCC('I', 'D', 'I', 'M'), "Dimensions"},
    {mmioFOURCC('I', 'D', 'P', 'I'), "Dots Per Inch"},
    {mmioFOURCC('I', 'E', 'N', 'G'), "Engineer"},
    {mmioFOURCC('I', 'G', 'N', 'R'), "Genre"},
    {mmioFOURCC('I', 'K', 'E', 'Y'), "Keywords"},
    {mmioFOURCC('I', 'L', 'G', 'T'), "Lightness"},
    {mmioFOURCC('I', 'M', 'E', 'D'), "Medium"},
    {mmioFOURCC('I', 'N', 'A', 'M'), "Name"},
    {mmioFOURCC('I', 'P', 'L', 'T'), "Palette Setting"},
    {mmioFOURCC('I', 'P', 'R', 'D'), "Product"},
    {mmioFOURCC('I', 'S', 'B', 'J'), "Subject"},
    {mmioFOURCC('I', 'S', 'F', 'T'), "Software"},
    {mmioFOURCC('I', 'S', 'H', 'P'), "Sharpness"},
    {mmioFOURCC('I', 'S', 'R', 'C'), "Source"},
    {mmioFOURCC('I', 'S', 'R', 'F'), "Source Form"},
    {mmioFOURCC('I', 'T', 'C', 'H'), "Technician"},
    {mmioFOURCC('I', 'S', 'M', 'P'), "Time Code"},
    {mmioFOURCC('I', 'D', 'I', 'T'), "Digitization Time"},
};

static const char* info_name(uint32_t id) {
  for (auto& t : info_tags)
    if (t.id == id) return t.name;
  return nullptr;
}

// Little-endian on any host, as RIFF stores its fields.
static uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t rd16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A chunk cannot hold more than what is left of the file; a damaged size
// must not make us allocate gigabytes for a header.
static uint32_t bytes_left(Stream* s, uint32_t size) {
  // With an unknown file length the size is trusted; with end_pos 1000 at position 900, a size of
  // 500 becomes 100.
  if (s->end_pos <= 0) return size;
  int64_t left = (int64_t)s->end_pos - stream_position(s);
  if (left < 0) left = 0;
  return (int64_t)size > left ? (uint32_t)left : size;
}

// last is inclusive; index_len 0 gives last -1 and returns at once. Entries with equal offsets
// keep their file order.
void avi_idx_quicksort(AVIINDEXENTRY* index, int first, int last) {
  if (!index || first >= last) return;
  std::stable_sort(index + first, index + last + 1, [](const AVIINDEXENTRY& a, const AVIINDEXENTRY& b) {
    return avi_idx_offset(&a) < avi_idx_offset(&b);
  });
}

// Appends one super index; the 24-byte header must be there, and skip drops by every byte read so
// the caller skips only the rest.
static void read_super_index(Demuxer* demuxer, AviPrivate* priv, uint32_t size, int* skip) {
  Stream* s = demuxer->stream;
  unsigned char h[24];
  if (size < 24 || stream_read(s, (char*)h, 24) != 24) return;
  *skip -= 24;
  // Grown into a temporary so a failed realloc keeps the existing array.
  avisuperindex_chunk* si = (avisuperindex_chunk*)realloc(priv->super_indexes,
                                                          (priv->super_index_count + 1) * sizeof(avisuperindex_chunk));
  if (!si) return;
  priv->super_indexes = si;
  si = &si[priv->super_index_count++];
  memset(si, 0, sizeof *si);
  si->fcc = ckidINDX;
  si->dwSize = size;
  si->wLongsPerEntry = rd16(h);
  si->bIndexSubType = h[2];
  si->bIndexType = h[3];
  si->nEntriesInUse = rd32(h + 4);
  si->dwChunkId = rd32(h + 8);
  // Never trust the entry count beyond what the chunk holds.
  uint32_t room = bytes_left(s, (size - 24)) / 16;
  if (si->nEntriesInUse > room) si->nEntriesInUse = room;
  print_avisuperindex_chunk(si, MSGL_V);
  // At least one element so a count of 0 still gives arrays; stdidx gets one header per entry,
  // filled later by build_odml_index.
  si->aIndex = (avisuperindex_entry*)calloc(si->nEntriesInUse ? si->nEntriesInUse : 1, sizeof(avisuperindex_entry));
  si->stdidx = (avistdindex_chunk*)calloc(si->nEntriesInUse ? si->nEntriesInUse : 1, sizeof(avistdindex_chunk));
  for (uint32_t i = 0; i < si->nEntriesInUse; i++) {
    unsigned char e[16];
    if (stream_read(s, (char*)e, 16) != 16) {
      // A short read keeps only the entries read completely.
      si->nEntriesInUse = i;
      break;
    }
    *skip -= 16;
    si->aIndex[i].qwOffset = (uint64_t)rd32(e + 4) << 32 | rd32(e);
    si->aIndex[i].dwSize = rd32(e + 8);
    si->aIndex[i].dwDuration = rd32(e + 12);
    ql_msg(MSGT_HEADER, MSGL_V, "ODML (%.4s): [%d] 0x%016llx 0x%04lx %ld\n", (char*)&si->dwChunkId, (int)i,
           (unsigned long long)si->aIndex[i].qwOffset, (unsigned long)si->aIndex[i].dwSize,
           (long)si->aIndex[i].dwDuration);
  }
}

// Turns the standard indexes named by the super indexes into idx1-style
// entries; 0 when the file broke off in the middle.
static void build_odml_index(Demuxer* demuxer, AviPrivate* priv) {
  // Replaces any idx1 index. When a header read fails or reaches the end, the build stops and the
  // entries gathered so far stay in priv->index unsorted, with movi_end left as it was.
  Stream* s = demuxer->stream;
  free(priv->index);
  priv->index = nullptr;
  priv->index_len = 0;
  priv->offset_base = 0;
  ql_msg(MSGT_HEADER, MSGL_INFO, "AVI: ODML: Building odml index (%d superindexchunks)\n", priv->super_index_count);
  bool broken = false;
  int capacity = 0;
  for (int c = 0; c < priv->super_index_count && !broken; c++) {
    avisuperindex_chunk* si = &priv->super_indexes[c];
    stream_reset(s);
    for (uint32_t i = 0; i < si->nEntriesInUse; i++) {
      avistdindex_chunk* sic = &si->stdidx[i];
      unsigned char h[32];
      // An offset past the known end seeks to the end instead, so the header read comes up short
      // and the build stops as broken.
      stream_seek(s, (int64_t)si->aIndex[i].qwOffset > s->end_pos && s->end_pos > 0 ? s->end_pos : (int)si->aIndex[i].qwOffset);
      int got = stream_read(s, (char*)h, 32);
      if (got == 32) {
        sic->fcc = rd32(h);
        sic->dwSize = rd32(h + 4);
        sic->wLongsPerEntry = rd16(h + 8);
        sic->bIndexSubType = h[10];
        sic->bIndexType = h[11];
        sic->nEntriesInUse = rd32(h + 12);
        sic->dwChunkId = rd32(h + 16);
        sic->qwBaseOffset = (uint64_t)rd32(h + 24) << 32 | rd32(h + 20);
        sic->dwReserved3 = rd32(h + 28);
        print_avistdindex_chunk(sic, MSGL_V);
      }
      if (got != 32 || stream_at_end(s)) {
        ql_msg(MSGT_HEADER, MSGL_WARN, "AVI: ODML: Broken (incomplete?) file detected. Will use traditional index\n");
        broken = true;
        break;
      }
      // The entry count is bounded by the chunk's own size and the file.
      uint32_t room = sic->dwSize >= 24 ? (sic->dwSize - 24) / 8 : 0;
      room = std::min(room, bytes_left(s, room * 8) / 8);
      uint32_t n = std::min(sic->nEntriesInUse, room);
      // Past 0x7FFFFFF entries in all, this chunk contributes none.
      if (priv->index_len + (int64_t)n > 0x7FFFFFF) n = 0;
      if (priv->index_len + (int)n > capacity) {
        // Capacity doubles, or grows to exactly what is needed when doubling is not enough; from 0
        // the first grow is exactly n.
        int want = std::max(capacity * 2, priv->index_len + (int)n);
        AVIINDEXENTRY* grown = (AVIINDEXENTRY*)realloc(priv->index, (size_t)want * sizeof(AVIINDEXENTRY));
        // A failed grow leaves only this super index's loop; the next super index is still tried.
        if (!grown) break;
        priv->index = grown;
        capacity = want;
      }
      // One extra byte so a count of 0 still allocates.
      unsigned char* raw = (unsigned char*)malloc((size_t)n * 8 + 1);
      uint32_t read = raw ? (uint32_t)stream_read(s, (char*)raw, (int)(n * 8)) / 8 : 0;
      for (uint32_t k = 0; k < read; k++) {
        uint32_t off = rd32(raw + 8 * k), len = rd32(raw + 8 * k + 4);
        // The entry's offset points at chunk data relative to qwBaseOffset; subtracting 8 gives
        // the chunk's 8-byte header.
        uint64_t at = sic->qwBaseOffset + off - 8;
        AVIINDEXENTRY* e = &priv->index[priv->index_len++];
        e->ckid = sic->dwChunkId;
        e->dwChunkOffset = (uint32_t)at;
        // Offset bits 32 and up go into dwFlags from bit 16, which the 16-bit idx1 flags leave
        // free; at = 0x100001000 gives dwChunkOffset 0x1000 and flags 0x10000 with the key flag
        // unless the length's top bit is set.
        e->dwFlags = (uint32_t)((at >> 32) << 16) | ((len & 0x80000000u) ? 0 : AVIIF_KEYFRAME);
        e->dwChunkLength = len & 0x7FFFFFFF;
      }
      free(raw);
    }
  }
  if (!broken) {
    avi_idx_quicksort(priv->index, 0, priv->index_len - 1);

    // Some writers name uncompressed frames "##db" in the index but store
    // them as "##dc"; take the id the data really carries.
    AVIINDEXENTRY* first = nullptr;
    // The first entry whose third character is 'd' fixes the two-digit stream number for the "db"
    // id below.
    for (int i = 0; i < priv->index_len && !first; i++)
      if (((priv->index[i].ckid >> 16) & 0xFF) == 'd') first = &priv->index[i];
    if (first) {
      uint32_t db = (first->ckid & 0xFFFF) | mmioFOURCC(0, 0, 'd', 'b');
      for (int i = 0; i < priv->index_len; i++) {
        AVIINDEXENTRY* e = &priv->index[i];
        // Only the first non-key "db" entry is looked at; the id stored at its offset, when
        // different and non-zero, renames every non-key "db" entry.
        if (e->ckid != db || (e->dwFlags & AVIIF_KEYFRAME)) continue;
        unsigned char raw[4];
        stream_seek(s, (int)avi_idx_offset(e));
        if (stream_read(s, (char*)raw, 4) == 4) {
          uint32_t id = rd32(raw);
          if (id && id != db)
            for (int k = 0; k < priv->index_len; k++)
              if (priv->index[k].ckid == db && !(priv->index[k].dwFlags & AVIIF_KEYFRAME)) priv->index[k].ckid = id;
        }
        break;
      }
    }
    if (ql_msg_test(MSGT_HEADER, MSGL_DBG2)) print_index(priv->index, priv->index_len, MSGL_DBG2);
    // The rebuilt index covers the whole file, so movi_end is set to its end.
    demuxer->movi_end = s->end_pos;
  }
}

// Reads chunks until the stream ends: LIST headers set list_end, other chunks are handled by id
// and then skipped to their padded end. Returns the number of index entries.
int read_avi_header(Demuxer* demuxer, int index_mode) {
  Stream* s = demuxer->stream;
  AviPrivate* priv = (AviPrivate*)demuxer->priv;
  VideoHeader* last_video = nullptr;
  uint32_t last_fcc = 0;
  int stream_id = -1;
  int64_t list_end = 0;

  priv->index_len = 0;
  priv->audio_stream_count = 0;
  memset(&avih, 0, sizeof avih);

  for (;;) {
    uint32_t id = stream_read_le32(s);
    if (stream_at_end(s)) break;

    if (id == ckidLIST) {
      uint32_t size = stream_read_le32(s);
      uint32_t type = stream_read_le32(s);
      ql_msg(MSGT_HEADER, MSGL_DBG2, "LIST %.4s  len=%u\n", (char*)&type, size);
      if (size < 4) {
        ql_msg(MSGT_HEADER, MSGL_WARN, "** empty list?!\n");
        list_end = 0;
      } else {
        // The list's content, padded to even: a size of 13 leaves 9 bytes, rounded up to 10.
        list_end = stream_position(s) + ((size - 4 + 1) & ~1u);
        size -= 4;
      }
      ql_msg(MSGT_HEADER, MSGL_V, "list_end=0x%X\n", (int)list_end);
      if (type == listtypeAVIMOVIE) {
        if (!demuxer->movi_start) demuxer->movi_start = stream_position(s);
        // Raised to the file's end when the file is longer, so data beyond the list still counts.
        demuxer->movi_end = (int)(stream_position(s) + size);
        ql_msg(MSGT_HEADER, MSGL_V, "Found movie at 0x%X - 0x%X\n", (int)demuxer->movi_start, (int)demuxer->movi_end);
        if (demuxer->movi_end < s->end_pos) demuxer->movi_end = s->end_pos;
        // In these modes the scan stops at the movie data and any idx1 after it is not read.
        if (index_mode == -2 || index_mode == 0 || index_mode == 2) break;
        if (list_end) stream_seek(s, (int)list_end);
        list_end = 0;
      }
      continue;
    }

    uint32_t size = stream_read_le32(s);
    ql_msg(MSGT_HEADER, MSGL_DBG2, "CHUNK %.4s  len=%u\n", (char*)&id, size);
    // The padded size; each case subtracts what it read so the rest is skipped after the switch.
    int skip = (int)((size + 1) & ~1u);
    // A size of 0x80000000 or more is negative as an int.
    if (skip < 0) skip = 0x7FFFFFFE;  // a damaged size; the stream end stops us

    switch (id) {
      case ckidAVIMAINHDR: {
        int n = (int)std::min<uint32_t>(size, sizeof avih);
        stream_read(s, (char*)&avih, n);
        skip -= n;
        print_avih(&avih, MSGL_V);
        break;
      }
      case ckidSTREAMHEADER: {
        AVIStreamHeader h;
        memset(&h, 0, sizeof h);
        int n = (int)std::min<uint32_t>(size, sizeof h);
        stream_read(s, (char*)&h, n);
        skip -= n;
        // Counts every strh in order, whatever its type, so it is the stream number the following
        // strf belongs to.
        ++stream_id;
        if (h.fccType == streamtypeVIDEO) {
          VideoHeader* sh = new_sh_video(demuxer, stream_id);
          if (sh) {
            memcpy(sh->avi_header, &h, sizeof h);
            last_video = sh;
          }
        } else if (h.fccType == streamtypeAUDIO) {
          AudioHeader* sh = new_sh_audio(demuxer, stream_id);
          if (sh) memcpy(sh->avi_header, &h, sizeof h);
        }
        last_fcc = h.fccType;
        print_strh(&h, MSGL_V);
        break;
      }
      case ckidSTREAMFORMAT: {
        uint32_t n = bytes_left(s, size);
        if (last_fcc == streamtypeVIDEO) {
          // Only stream numbers 0..255 are looked up.
          VideoHeader* sh = stream_id >= 0 && stream_id < 256 ? demuxer->v_streams[stream_id] : nullptr;
          // At least 40 bytes so the header fields read as zeros when the chunk is shorter.
          unsigned char* bih = (unsigned char*)calloc(std::max<uint32_t>(n, 40), 1);
          ql_msg(MSGT_HEADER, MSGL_V, "found 'bih', %u bytes of %d\n", size, 40);
          stream_read(s, (char*)bih, (int)n);
          skip -= (int)n;
          BITMAPINFOHEADER* b = (BITMAPINFOHEADER*)bih;
          // For compression 0 or 1 with the plain 40-byte size, biSize becomes the chunk length so
          // trailing bytes count as part of the header.
          if ((b->biCompression == 0 || b->biCompression == 1) && b->biSize == 40) b->biSize = n;
          print_video_header(bih, (int)std::max<uint32_t>(n, 40), MSGL_V);
          if (sh) {
            free(sh->bih);
            sh->bih = b;
          } else {
            free(bih);
          }
        } else if (last_fcc == streamtypeAUDIO) {
          AudioHeader* sh = stream_id >= 0 && stream_id < 256 ? demuxer->a_streams[stream_id] : nullptr;
          // cbSize lies at offset 16, so at least 18 bytes are kept; n = 18 with cbSize 22 grows
          // the buffer to 40 with zeros.
          uint32_t alloc = std::max<uint32_t>(n, 18);
          unsigned char* wf = (unsigned char*)calloc(alloc, 1);
          ql_msg(MSGT_HEADER, MSGL_V, "found 'wf', %d bytes of %d\n", (int)size, 18);
          stream_read(s, (char*)wf, (int)n);
          skip -= (int)n;
          uint16_t cb = rd16(wf + 16);
          if (cb && alloc < 18u + cb) {
            // Writers that announce more extra bytes than they stored get
            // zeros for the missing tail.
            unsigned char* grown = (unsigned char*)realloc(wf, 18u + cb);
            if (grown) {
              memset(grown + alloc, 0, 18u + cb - alloc);
              wf = grown;
              alloc = 18u + cb;
            }
          }
          print_wave_header(wf, (int)alloc, MSGL_V);
          wave_format_resolve((WAVEFORMATEX*)wf, n);
          if (sh) {
            free(sh->wave_format);
            sh->wave_format = (WAVEFORMATEX*)wf;
          } else {
            free(wf);
          }
          // Counted for each audio format chunk, even one without a stream header.
          ++priv->audio_stream_count;
        }
        break;
      }
      case ckidVPRP: {
        uint32_t n = bytes_left(s, size);
        unsigned char* raw = (unsigned char*)calloc(std::max<uint32_t>(n, 36), 1);
        stream_read(s, (char*)raw, (int)n);
        skip -= (int)n;
        VideoPropHeader vprp;
        memcpy(&vprp, raw, sizeof vprp);
        // Each field record is 32 bytes after a 36-byte header: n = 100 allows 2.
        uint32_t fields = n >= 36 ? (n - 36) / 32 : 0;
        if (vprp.nbFieldPerFrame > fields) vprp.nbFieldPerFrame = fields;
        if (last_video) {
          uint32_t ratio = vprp.dwFrameAspectRatio;
          // High half over low half: 0x00100009 gives 16 / 9; a zero low half leaves the aspect
          // unchanged.
          if (ratio & 0xFFFF) last_video->aspect = (float)(ratio >> 16) / (float)(ratio & 0xFFFF);
        }
        print_vprp(&vprp, raw + 36, (int)vprp.nbFieldPerFrame, MSGL_V);
        free(raw);
        break;
      }
      case ckidINDX:
        read_super_index(demuxer, priv, size, &skip);
        break;
      case ckidDMLH: {
        uint32_t frames = stream_read_le32(s);
        skip -= 4;
        ql_msg(MSGT_HEADER, MSGL_V, "AVI: dmlh found (size=%d) (total_frames=%d)\n", (int)size, (int)frames);
        break;
      }
      case ckidRIFF: {
        ql_msg(MSGT_HEADER, MSGL_V, "additional RIFF header...\n");
        uint32_t type = stream_read_le32(s);
        if (type != formtypeAVIX)
          ql_msg(MSGT_HEADER, MSGL_WARN, "** warning: this is no extended AVI header..\n");
        else if (priv->super_index_count > 0)
          priv->is_opendml = 1;
        // skip 0 and no list end, so the scan goes on into this RIFF's contents.
        list_end = 0;
        skip = 0;
        break;
      }
      case ckidAVINEWINDEX: {
        // The movie data cannot extend past the index that follows it.
        if (demuxer->movi_end > stream_position(s)) demuxer->movi_end = stream_position(s);
        // idx1 is read unless the mode is 0 or an OpenDML file was already seen; flags are cut to
        // 16 bits, leaving the upper bits free for offsets.
        if (index_mode != 0 && !priv->is_opendml) {
          uint32_t n = bytes_left(s, size) / 16;
          free(priv->index);
          priv->index = (AVIINDEXENTRY*)malloc((size_t)std::max<uint32_t>(n, 1) * sizeof(AVIINDEXENTRY));
          ql_msg(MSGT_HEADER, MSGL_V, "Reading INDEX block, %d chunks for %ld frames (fpos=%p)\n", (int)n,
                 (long)avih.dwTotalFrames, (void*)(intptr_t)stream_position(s));
          int got = priv->index ? stream_read(s, (char*)priv->index, (int)(n * 16)) : 0;
          priv->index_len = got / 16;
          skip -= got;
          for (int i = 0; i < priv->index_len; i++) priv->index[i].dwFlags &= 0xFFFF;
          if (ql_msg_test(MSGT_HEADER, MSGL_DBG2)) print_index(priv->index, priv->index_len, MSGL_DBG2);
        }
        break;
      }
      default:
        if (const char* name = info_name(id)) {
          char text[251];
          // At most 250 bytes are kept, terminated where the read ended; the rest of the chunk is
          // skipped.
          int n = (int)std::min<uint32_t>(size, 250);
          int got = stream_read(s, text, n);
          if (got < 0) got = 0;
          text[got] = 0;
          skip -= got;
          ql_msg(MSGT_HEADER, MSGL_V, "hdr=%s  size=%u\n", name, size);
          ql_msg(MSGT_HEADER, MSGL_V, "%-10s: %s\n", name, text);
          demux_info_add(demuxer, name, text);
        }
        break;
    }

    int64_t pos = stream_position(s);
    ql_msg(MSGT_HEADER, MSGL_DBG2, "list_end=0x%X  pos=0x%X  chunksize=0x%X  next=0x%X\n", (int)list_end, (int)pos,
           (int)size, (int)(pos + skip));
    // Reaching the list end exactly ends the list; passing it means a damaged chunk size, and the
    // scan resumes at the list end.
    if (list_end > 0 && pos + skip == list_end) list_end = 0;
    if (list_end > 0 && pos + skip > list_end) {
      ql_msg(MSGT_HEADER, MSGL_V, "Broken chunk?  chunksize=%d  (id=%.4s)\n", (int)size, (char*)&id);
      stream_seek(s, (int)list_end);
      list_end = 0;
    } else if (skip > 0) {
      stream_skip(s, skip);
    }
  }

  // Super indexes without an idx1 make the file OpenDML.
  if (priv->super_index_count > 0 && priv->index_len == 0) priv->is_opendml = 1;
  if (priv->is_opendml && (index_mode == -1 || index_mode == 0)) build_odml_index(demuxer, priv);

  // Once the flat index exists the super index arrays are not needed; they are freed in every
  // mode.
  for (int c = 0; c < priv->super_index_count; c++) {
    free(priv->super_indexes[c].aIndex);
    free(priv->super_indexes[c].stdidx);
  }
  free(priv->super_indexes);
  priv->super_indexes = nullptr;
  priv->super_index_count = 0;
  return priv->index_len;
}

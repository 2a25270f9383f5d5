#include "demux/waveformat.h"

#include <string.h>

#include "base/ql_msg.h"

namespace {

constexpr uint16_t kExtensible = 0xFFFE;
constexpr size_t kExtensionSize = 22;  // valid bits, channel mask, GUID
constexpr size_t kGuidAt = 18 + 2 + 4;
// The standard sub-format GUIDs differ only in their first two bytes.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t rd16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

uint16_t wave_format_resolve(WAVEFORMATEX* wf, size_t size) {
  if (!wf || size < 2) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(wf);
  const uint16_t tag = rd16(b);
  if (tag != kExtensible || size < 18 + kExtensionSize || rd16(b + 16) < kExtensionSize) return tag;
  if (memcmp(b + kGuidAt + 2, kGuidTail, sizeof kGuidTail) != 0) return tag;

  const uint16_t sub = rd16(b + kGuidAt);
  const uint16_t valid = rd16(b + 18);
  ql_msg(MSGT_HEADER, MSGL_V, "Extensible wave format: sub-format 0x%X, %d valid bits of %d\n", sub, valid,
         wf->wBitsPerSample);
  wf->wFormatTag = sub;
  // A sample keeps its container's size: 20 valid bits of 24 are still
  // read three bytes at a time, but 24 of 32 are read as 32-bit samples
  // whose low byte is zero.
  if (valid && valid <= wf->wBitsPerSample && (valid + 7) / 8 == (wf->wBitsPerSample + 7) / 8)
    wf->wBitsPerSample = valid;
  return sub;
}

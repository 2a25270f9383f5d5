// Wave-format headers (the WAVEFORMATEX layout) as the container readers
// find them in their files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "demux/stheader.h"

// Most writers store 24-bit, 32-bit, float, multichannel and high-rate sound
// with the tag 0xFFFE (WAVE_FORMAT_EXTENSIBLE): a 22-byte extension (valid
// bits, channel mask, sub-format GUID) names the real format. When that
// extension lies whole within the `size` bytes the reader has of the header
// and its GUID is a standard one (the sub-format's tag in its first two
// bytes, then 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71), the header takes
// the sub-format's tag, and the valid bits as its bits per sample when they
// are stated and the samples keep their size in bytes. Any other header is
// left as it is; a 0xFFFE stream then goes to the Ogg path. Nothing beyond
// `size` bytes is read. Returns the tag the header has afterwards.
uint16_t wave_format_resolve(WAVEFORMATEX* wf, size_t size);

// The null driver: a stream that never delivers a byte. "mf://" names also
// ask for the image-sequence demuxer.
#include <string.h>

#include "stream/stream.h"

namespace {

int open_s(Stream* stream, int mode, void* opts, int* file_format) {
  stream->type = STREAM_TYPE_NULL;
  if (stream->url && strncmp(stream->url, "mf://", 5) == 0) *file_format = 16;
  return STREAM_OPEN_OK;
}

}  // namespace

const StreamDriverInfo stream_info_null = {
    "Null stream", "null", "Kesk", "", open_s, {"mf", "null", nullptr}, nullptr, 0,
};

// The video-CD drive's place in the driver table. The drive driver is not
// built yet, so "vcd://" names are refused here with a message instead of
// falling through to the file driver.
#include "base/ql_msg.h"
#include "stream/stream.h"

namespace {

int open_s(Stream* stream, int mode, void* opts, int* file_format) {
  ql_msg(MSGT_OPEN, MSGL_ERR, "Cannot open %s: video CD tracks are not supported.\n", stream->url);
  return STREAM_OPEN_ERROR;
}

}  // namespace

const StreamDriverInfo stream_info_vcd = {
    "Video CD", "vcd", "Kesk", "refuses until the drive driver is built", open_s, {"vcd", nullptr}, nullptr, 0,
};

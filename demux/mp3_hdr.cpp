/*
 * Decodes a four-byte MPEG audio Layer III header into the frame length, the channel count and the
 * sample rate. It picks rows of the two tables by the version bits and looks them up with the
 * header's bit-rate and sample-rate fields. The second function reads only the version bits, to
 * give the samples per frame.
 */
#include "demux/mp3_hdr.h"

#include "base/ql_msg.h"

namespace {

// Layer III bit rates in kbit/s by index; 0 for free format, -1 for the
// forbidden index 15.
const int kBitrates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},  // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},      // MPEG-2 and 2.5
};

// Hz by version row and by the header's two-bit rate index. Index 3 is refused before the lookup.
const int kSampleRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG 2.5
};

}  // namespace

int ql_get_mp3_header(const unsigned char* hbuf, int* chans, int* srate) {
  const unsigned long h = (unsigned long)hbuf[0] << 24 | hbuf[1] << 16 | hbuf[2] << 8 | hbuf[3];
  if ((h & 0xFFE00000UL) != 0xFFE00000UL) {
    ql_msg(MSGT_DEMUXER, MSGL_DBG2, "head_check failed\n");
    return -1;
  }
  if (((h >> 17) & 3) != 1) {
    ql_msg(MSGT_DEMUXER, MSGL_DBG2, "not layer-3\n");
    return -1;
  }
  const int rate_index = (hbuf[2] >> 2) & 3;
  if (rate_index == 3) {
    ql_msg(MSGT_DEMUXER, MSGL_DBG2, "invalid sampling_frequency\n");
    return -1;
  }
  // 0: MPEG-1, 1: MPEG-2, 2: MPEG 2.5.
  const int version = hbuf[1] & 0x10 ? (hbuf[1] & 0x08 ? 0 : 1) : 2;
  const int bitrate = kBitrates[version == 0 ? 0 : 1][hbuf[2] >> 4];
  if (bitrate <= 0) {
    ql_msg(MSGT_DEMUXER, MSGL_DBG2, "invalid framesize/bitrate_index\n");
    return -1;
  }
  const int rate = kSampleRates[version][rate_index];
  // For example, 128 kbit/s at 44100 Hz in MPEG-1 gives 128*144000/44100 = 417 bytes, and the
  // padding bit makes it 418.
  int length = version == 0 ? bitrate * 144000 / rate : bitrate * 144000 / (2 * rate);
  length += (int)((h >> 9) & 1);
  // Channel mode 3 is single channel. The other three modes all carry two channels.
  if (chans) *chans = (hbuf[3] >> 6) == 3 ? 1 : 2;
  if (srate) *srate = rate;
  return length;
}

int mp3_samples_per_frame(const unsigned char* hbuf) { return (hbuf[1] & 0x18) == 0x18 ? 1152 : 576; }

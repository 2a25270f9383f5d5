/*
 * Drives video decoding on the second core and the post-processor that puts its pictures on the
 * video layer, through state kept in the globals the header declares.
 * mmsp2_940_interface_buffer_init maps the shared physical window and sets dbuf, rl_buf and the
 * plane offsets. open_dualcpu_vpp opens both devices, and mmsp2_setup_940_interface_buffer sends
 * INIT and six INIT_BUF records, which use those offsets. For each frame, mp4d_load_frame fills
 * dbuf and mp4d_decode_step sends RUN and reads status until the firmware has no more output; a
 * caller's callback can then show each picture with run_FDC_and_display once set_FDC_YUVB_plane
 * has set up the scaler. close_dualcpu_vpp_unmap undoes all of it and zeroes the state.
 */
#include "coproc/mmsp2_940_if.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/refusal.h"
#include "platform/seam.h"

namespace {

// Packs the first character into the lowest byte, so the value equals the four bytes read from a
// file as a little-endian word; for "DIV3", 'D' sits in bits 0-7 and '3' in bits 24-31.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Frame buffers as INIT_BUF announces them: group, index, planes.
struct FrameBuffer {
  // group and index go out in INIT_BUF as they stand; y, cb and cr are copied into y_offset,
  // cb_offset and cr_offset by mmsp2_940_interface_buffer_init.
  uint16_t group, index, y, cb, cr;
};
// The order is the order of the INIT_BUF requests: four group-1 buffers, then two group-0 ones,
// matching the counts 4 and 2 that INIT announces.
constexpr FrameBuffer kFrameBuffers[6] = {
    {1, 0, 0x240, 0x244, 0x246}, {1, 1, 0x260, 0x264, 0x266}, {1, 2, 0x280, 0x284, 0x286},
    {1, 3, 0x2A0, 0x2A4, 0x2A6}, {0, 0, 0x2C0, 0x2C6, 0x2C8}, {0, 1, 0x248, 0x24C, 0x24E},
};

// The INIT loop sends at most this many requests; each refusal costs a 0.3 s pause and a reopen,
// so about 3 s in all before the status read decides.
constexpr int kInitRequests = 10;
// The RELEASE loop sends at most 1000 requests with 999 pauses of 10 ms between them, about 10 s;
// a success on the last one still counts as success, because the counter is only raised after a
// refusal.
constexpr int kReleaseRefusals = 1000;

int open_decoder_device() {
  int fd = kesk_open("/dev/dualcpu", O_RDWR);
  if (fd < 0) fd = kesk_open("/dev/misc/dualcpu", O_RDWR);
  return fd;
}

// 1 only when the codec last sent in INIT is 311, the code CodecInfo gives DIV3 and div3; RUN and
// RELEASE repeat this value, so it always follows the latest INIT.
uint16_t current_div3_mode() { return mp4d_init.codec == 311 ? 1 : 0; }

}  // namespace

// Lookups compare the whole 32-bit tag, so both letter cases of each tag are listed.
const CodecInfoEntry CodecInfo[10] = {
    {fourcc("DIV3"), 311}, {fourcc("div3"), 311}, {fourcc("DIVX"), 500}, {fourcc("divx"), 500},
    {fourcc("DX50"), 500}, {fourcc("dx50"), 500}, {fourcc("XVID"), 900}, {fourcc("xvid"), 900},
    {fourcc("FFDS"), 500}, {fourcc("ffds"), 500},
};

int memfd;
unsigned char* arm940_mem_start;
unsigned char* dbuf;
unsigned char* rl_buf;
int mp4_fd;
int vpp_fd;
// 1 only after INIT and all six INIT_BUF requests went through; close sends RELEASE only then.
int init_flag;
// Indexed like kFrameBuffers; set_FDC_YUVB_plane gives the scaler entry 0.
uint16_t y_offset[6], cb_offset[6], cr_offset[6];
Mp4dInit mp4d_init;
Mp4dInitBuf mp4d_init_buf;
Mp4dRun mp4d_run;
Mp4dRelease mp4d_rel;
// The last status read; mp4d_decode_step reads status, more and the plane addresses from it.
Mp4dStatus mp4d_disp;

// Returns 1, or -1 when /dev/mem cannot be opened or mapped; O_SYNC is passed with the open so the
// mapping is shared memory as the second core sees it.
int mmsp2_940_interface_buffer_init() {
  memfd = kesk_open("/dev/mem", O_RDWR | O_SYNC);
  if (memfd < 0) {
    puts("open /dev/mem failed");
    return -1;
  }
  void* map = kesk_mmap(nullptr, MMSP2_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memfd,
                        MMSP2_WINDOW_PHYS);
  if (map == MAP_FAILED) {
    puts("/dev/mem mmap() failed");
    return -1;
  }
  arm940_mem_start = static_cast<unsigned char*>(map);
  dbuf = arm940_mem_start;
  // rl_buf's physical address is what INIT announces in rl_buf_low and rl_buf_high.
  rl_buf = arm940_mem_start + MMSP2_RL_BUF_OFFSET;
  for (int i = 0; i < 6; ++i) {
    y_offset[i] = kFrameBuffers[i].y;
    cb_offset[i] = kFrameBuffers[i].cb;
    cr_offset[i] = kFrameBuffers[i].cr;
  }
  memset(arm940_mem_start + 0x400000, 16, 0x200000);
  // Clears the data buffer: MMSP2_WORK_AREA_PHYS - MMSP2_WINDOW_PHYS is 0x200000, so dbuf's region
  // is exactly these first 2 MiB.
  memset(arm940_mem_start, 0, 0x200000);
  return 1;
}

// A missing decoder device is not a failure here: the module is loaded and 1 can still be returned
// with mp4_fd negative. Only the post-processor decides the result.
int open_dualcpu_vpp() {
  mp4_fd = open_decoder_device();
  if (mp4_fd < 0) {
    // The INIT retry loop reopens the device once the module is in.
    puts("insert dualcpu module...");
    kesk_run_module_loader("dualcpu");
  }
  vpp_fd = kesk_open("/dev/vpp", O_RDWR);
  if (vpp_fd < 0) vpp_fd = kesk_open("/dev/misc/vpp", O_RDWR);
  if (vpp_fd < 0) {
    puts("open video post processor driver failed");
    return -1;
  }
  // If the post-processor refuses this request, its descriptor is closed and set to 0 so
  // close_dualcpu_vpp_unmap does not touch it again.
  if (kesk_ioctl(vpp_fd, 0x7630, nullptr) < 0) {
    kesk_close(vpp_fd);
    vpp_fd = 0;
    return -1;
  }
  return 1;
}

// One read fills the record; any positive byte count gives 0, a zero or negative count gives -1.
int read_mp4d_940_status(Mp4dStatus* record) {
  if (kesk_read(mp4_fd, record, sizeof *record) <= 0) {
    fputs("dualcpu read error", stdout);
    fflush(stdout);
    return -1;
  }
  return 0;
}

namespace {

// What kind of picture a tag names, as a user knows it.
std::string picture_kind(uint32_t tag) {
  // The first four entries are numeric ids, the others four-character tags; a tag that matches
  // none is printed as text below.
  static const struct {
    uint32_t tag;
    const char* name;
  } known[] = {
      {0x10000001, "MPEG-1"},       {0x10000002, "MPEG-2"},        {0x10000004, "MPEG-4"},
      {0x10000005, "H.264"},        {fourcc("avc1"), "H.264"},     {fourcc("AVC1"), "H.264"},
      {fourcc("H264"), "H.264"},    {fourcc("h264"), "H.264"},     {fourcc("X264"), "H.264"},
      {fourcc("x264"), "H.264"},    {fourcc("WMV1"), "WMV"},       {fourcc("WMV2"), "WMV"},
      {fourcc("WMV3"), "WMV"},      {fourcc("WVC1"), "VC-1"},      {fourcc("MJPG"), "Motion JPEG"},
      {fourcc("cvid"), "Cinepak"},  {fourcc("theo"), "Theora"},    {fourcc("VP80"), "VP8"},
      {fourcc("mpg1"), "MPEG-1"},   {fourcc("mpg2"), "MPEG-2"},    {fourcc("MPG2"), "MPEG-2"},
  };
  for (const auto& k : known)
    if (k.tag == tag) return k.name;
  char text[16];
  bool printable = true;
  // Each of the four bytes must lie in 0x20..0x7E for the tag to print as characters.
  for (int i = 0; i < 4; ++i) printable = printable && (tag >> 8 * i & 0xFF) >= 0x20 && (tag >> 8 * i & 0xFF) < 0x7F;
  // fourcc("abcd") prints "abcd"; a tag of 1 has a zero byte and prints "0x1". The longest hex
  // form, "0x" and eight digits, fits the 16 bytes.
  if (printable) snprintf(text, sizeof text, "%c%c%c%c", int(tag & 0xFF), int(tag >> 8 & 0xFF), int(tag >> 16 & 0xFF),
                          int(tag >> 24));
  else snprintf(text, sizeof text, "0x%X", unsigned(tag));
  return text;
}

}  // namespace

// The refusal text names the picture kind, so a user sees "H.264" rather than a raw tag.
int mmsp2_refuse_unknown_tag(uint32_t tag) {
  for (const CodecInfoEntry& c : CodecInfo)
    if (c.fourcc == tag) return 0;
  refusal_set("Picture: %s cannot be decoded", picture_kind(tag).c_str());
  return 1;
}

int mmsp2_setup_940_interface_buffer(int width, int height, uint32_t tag) {
  // A picture of no size is a damaged header: the firmware refuses its INIT
  // request after request, which would only cost the retries' seconds.
  if (height > 512 || width > 1024 || width <= 0 || height <= 0) {
    puts("width and height are not supported");
    // Non-positive sizes are checked first, then height, then width, so 1280 x 720 is refused for
    // its 720 lines before its width is looked at.
    if (width <= 0 || height <= 0) refusal_set("The file is damaged");
    else if (height > 512) refusal_set("Picture: %d x %d is larger than the decoder's 512 lines", width, height);
    else refusal_set("Picture: %d x %d is wider than the decoder's 1024 pixels", width, height);
    return -1;
  }
  // Zeroing the whole record sends every field that is not set below as 0.
  mp4d_init = Mp4dInit{};
  mp4d_init.command = QL_CMD_INIT;
  mp4d_init.width = uint16_t(width);
  mp4d_init.height = uint16_t(height);

  int found = -1;
  for (int i = 0; i < 10 && found < 0; ++i)
    if (CodecInfo[i].fourcc == tag) found = i;
  // mmsp2_refuse_unknown_tag repeats the lookup, which fails again, and records the reason for the
  // user.
  if (found < 0) {
    puts("AVI compressor(fourcc) is not supported in current mmsp2 firmware!");
    mmsp2_refuse_unknown_tag(tag);
    return -1;
  }
  printf("codec found = %d\n", found);
  mp4d_init.codec = CodecInfo[found].codec;
  // Must come after the codec is stored, since the mode is derived from mp4d_init.codec.
  mp4d_init.div3_mode = current_div3_mode();
  // 0x2000000 + 0x280000 = 0x2280000, sent as low 0x0000 and high 0x0228.
  const uint32_t rl_phys = MMSP2_WINDOW_PHYS + MMSP2_RL_BUF_OFFSET;
  mp4d_init.rl_buf_low = uint16_t(rl_phys & 0xFFFF);
  mp4d_init.rl_buf_high = uint16_t(rl_phys >> 16);
  mp4d_init.data_unit = 0x200;
  mp4d_init.work_2f0 = 0x2F0;
  mp4d_init.work_2e0 = 0x2E0;
  mp4d_init.work_220 = 0x220;
  mp4d_init.zero = 0;
  mp4d_init.work_230 = 0x230;
  mp4d_init.end_unit = 0x300;
  mp4d_init.group1_count = 4;
  mp4d_init.group0_count = 2;

  // A driver that was just loaded may refuse the first requests; after the
  // last refusal the status read decides.
  for (int request = 1; kesk_ioctl(mp4_fd, IOCTL_DUALCPU_MP4D_INIT, &mp4d_init) != 1; ++request) {
    puts("reopen dualcpu...");
    usleep(300000);
    // Descriptor 0 stands for none in this file, so only a positive descriptor is closed before
    // reopening.
    if (mp4_fd > 0) kesk_close(mp4_fd);
    mp4_fd = open_decoder_device();
    // A failed reopen ends the setup with mp4_fd 0, which close_dualcpu_vpp_unmap then skips.
    if (mp4_fd < 0) {
      mp4_fd = 0;
      puts("IOCTL_DUALCPU_MP4D_INIT failed");
      return -1;
    }
    if (request == kInitRequests) break;
  }
  if (read_mp4d_940_status(&mp4d_disp) < 0) {
    puts("dualcpu read error");
    puts("QL_CMD_INIT failed => goto quit");
    return -1;
  }

  // Relies on mmsp2_940_interface_buffer_init having filled the offset arrays; each INIT_BUF must
  // be answered by a status record before the next one is sent.
  for (int i = 0; i < 6; ++i) {
    mp4d_init_buf = Mp4dInitBuf{QL_CMD_INIT_BUF, kFrameBuffers[i].group, kFrameBuffers[i].index,
                                y_offset[i], cb_offset[i], cr_offset[i]};
    if (kesk_ioctl(mp4_fd, IOCTL_DUALCPU_MP4D_INIT_BUF, &mp4d_init_buf) != 1) {
      puts("IOCTL_DUALCPU_MP4D_INIT_BUF failed");
      return -1;
    }
    if (read_mp4d_940_status(&mp4d_disp) < 0) {
      puts("dualcpu read error");
      puts("IOCTL_DUALCPU_MP4D_INIT_BUF timeout");
      return -1;
    }
  }
  init_flag = 1;
  return 1;
}

// The data address is the window's start, the physical address of dbuf: 0x2000000 goes out as low
// 0x0000, high 0x0200.
int run_940_decoder() {
  mp4d_run = Mp4dRun{};
  mp4d_run.command = QL_CMD_RUN;
  mp4d_run.div3_mode = current_div3_mode();
  mp4d_run.data_low = uint16_t(MMSP2_WINDOW_PHYS & 0xFFFF);
  mp4d_run.data_high = uint16_t(MMSP2_WINDOW_PHYS >> 16);
  if (kesk_ioctl(mp4_fd, IOCTL_DUALCPU_MP4D_RUN, &mp4d_run) != 1) {
    puts("IOCTL_DUALCPU_MP4D_RUN failed");
    return -1;
  }
  return 1;
}

int mp4d_load_frame(const void* frame, int length) {
  // 0x2200000 - 0x2000000 - 2048 = 2095104 bytes; a frame of exactly that length ends with its
  // padding right at the work area.
  const int room = int(MMSP2_WORK_AREA_PHYS - MMSP2_WINDOW_PHYS) - int(MMSP2_FRAME_PAD);
  if (length < 0 || length > room) {
    printf("compressed frame of %d bytes does not fit the decoder's data buffer: skipped\n", length);
    return 0;
  }
  memcpy(dbuf, frame, size_t(length));
  memset(dbuf + length, 0, MMSP2_FRAME_PAD);
  return 1;
}

// Each pass sends RUN then reads status. NOTHING returns the count so far; DONE with one or two
// pictures calls show; any other status shows nothing but still loops while more is set. The first
// picture is counted even if show returns 0; the second is counted and shown only when show
// returned non-zero for the first.
int mp4d_decode_step(mp4d_show_fn show, void* ctx) {
  int count = 0;
  do {
    if (run_940_decoder() < 0 || read_mp4d_940_status(&mp4d_disp) < 0) return -1;
    if (mp4d_disp.status == MP4D_STATUS_NOTHING) return count;
    if (mp4d_disp.status == MP4D_STATUS_DONE && (mp4d_disp.pictures == 1 || mp4d_disp.pictures == 2)) {
      ++count;
      if (show(mp4d_disp.first, 0, ctx) && mp4d_disp.pictures == 2) {
        ++count;
        show(mp4d_disp.second, 1, ctx);
      }
    }
  } while (mp4d_disp.more);
  return count;
}

// Safe to repeat: every descriptor and pointer is zeroed, so a second call closes nothing. Returns
// the result of closing /dev/mem, or 0 when it was not open.
int close_dualcpu_vpp_unmap() {
  int result = 0;
  if (mp4_fd > 0) {
    if (init_flag == 1) {
      mp4d_rel = Mp4dRelease{QL_CMD_RELEASE, current_div3_mode()};
      int refusals = 0;
      while (kesk_ioctl(mp4_fd, IOCTL_DUALCPU_MP4D_RELEASE, &mp4d_rel) != 1 && ++refusals < kReleaseRefusals)
        usleep(10000);
      if (refusals >= kReleaseRefusals) {
        puts("IOCTL_DUALCPU_MP4D_RELEASE failed");
      } else if (read_mp4d_940_status(&mp4d_disp) < 0) {
        puts("dualcpu read error");
        puts("IOCTL_DUALCPU_MP4D_RELEASE timeout");
      }
    }
    init_flag = 0;
    kesk_close(mp4_fd);
  }
  mp4_fd = 0;
  init_flag = 0;
  if (vpp_fd > 0) {
    // Requests sent to the post-processor before it is closed; their results are not checked.
    kesk_ioctl(vpp_fd, 0x760C, nullptr);
    kesk_ioctl(vpp_fd, 0x7613, nullptr);
    kesk_ioctl(vpp_fd, 0x80047621, reinterpret_cast<void*>(uintptr_t{1}));
    kesk_ioctl(vpp_fd, 0x7631, nullptr);
    kesk_close(vpp_fd);
  }
  vpp_fd = 0;
  // Unmapped only when mapped; the pointers are nulled so nothing reads the window afterwards.
  if (arm940_mem_start) kesk_munmap(arm940_mem_start, MMSP2_WINDOW_SIZE);
  arm940_mem_start = dbuf = rl_buf = nullptr;
  if (memfd > 0) result = kesk_close(memfd);
  memfd = 0;
  return result;
}

// ---- Scaler and video layer -------------------------------------------

// The display-mode words of the command line, set by the shell.
int disp_mode;
int g_bTVMode;
// Frames shown since the last set_FDC_YUVB_plane; run_FDC_and_display sends one extra request when
// it reaches 3.
int frame_decode_count;

namespace {

// Writes little-endian, low byte first; put32 writes its low half first, so the records have the
// driver's layout on any core.
void put16(unsigned char* record, int offset, unsigned value) {
  record[offset] = uint8_t(value);
  record[offset + 1] = uint8_t(value >> 8);
}

void put32(unsigned char* record, int offset, uint32_t value) {
  put16(record, offset, value & 0xFFFF);
  put16(record, offset + 2, value >> 16);
}

struct DisplayArea {
  int width, height, left_offset;
};

// Mode 2 gives 800 x 600, mode 3 gives 670 x 464 (NTSC) or 670 x 560 (PAL) shifted 12 pixels
// right, any other mode 320 x 240.
DisplayArea display_area() {
  if (disp_mode == 2) return {800, 600, 0};
  if (disp_mode == 3) return g_bTVMode == 0 ? DisplayArea{670, 464, 12} : DisplayArea{670, 560, 12};
  return {320, 240, 0};
}

}  // namespace

ScaledPlace mmsp2_scaled_place(int w, int h, int area_w, int area_h, int left_offset) {
  // Single precision throughout, as the post-processor's driver computes it,
  // so that the picture lands on the same pixels.
  const float inv_w = 1.0f / float(area_w), inv_h = 1.0f / float(area_h);
  const float rw = float(w) * inv_w, rh = float(h) * inv_h;
  ScaledPlace p;
  // The larger of the two ratios makes the picture fit both ways; 720 x 400 on 320 x 240 gives
  // 2.25 and 1.67, so 2.25.
  p.ratio = rh >= rw ? rh : rw;
  const float inv = 1.0f / p.ratio;
  // Continuing the example: 720 / 2.25 = 320 and 400 / 2.25 = 177.8, rounded to 178; top is (240 -
  // 178) / 2 = 31, left 0. A smaller source is scaled up the same way: 160 x 120 becomes 320 x
  // 240.
  p.width = uint16_t(int(float(w) * inv + 0.5f));
  p.height = uint16_t(int(float(h) * inv + 0.5f));
  p.left = (area_w - p.width) / 2 + left_offset;
  p.top = (area_h - p.height) / 2;
  return p;
}

int set_FDC_YUVB_plane(int width, int height) {
  const DisplayArea area = display_area();
  const ScaledPlace p = mmsp2_scaled_place(width, height, area.width, area.height, area.left_offset);
  printf("cal_ratio = %6f\n", double(p.ratio));
  printf("cal_width = %d, cal_height = %d \n", p.width, p.height);
  // Reset so the extra request after the third frame is sent again after each new setup.
  frame_decode_count = 0;

  // The source picture is read from frame buffer 0's planes at the source size.
  unsigned char fdc_info[28] = {};
  put16(fdc_info, 10, 1);
  put16(fdc_info, 12, width);
  put16(fdc_info, 14, height);
  put16(fdc_info, 16, y_offset[0]);
  put16(fdc_info, 18, cb_offset[0]);
  put16(fdc_info, 20, cr_offset[0]);

  unsigned char sc_info[44] = {4, 0, 1, 0, 1};
  put16(sc_info, 10, width);
  put16(sc_info, 12, height);
  put16(sc_info, 14, 2 * p.width);
  put16(sc_info, 16, p.width);
  put16(sc_info, 18, p.height);
  put16(sc_info, 20, 2 * p.width);
  put32(sc_info, 32, 0x3700000);

  unsigned char yuv_info[44] = {};
  // The layer window runs from (left, top) with the scaled size; its other corner fields are
  // written as they stand.
  put16(yuv_info, 6, p.width);
  put16(yuv_info, 8, p.height);
  put16(yuv_info, 10, p.width);
  put16(yuv_info, 12, p.height);
  put16(yuv_info, 14, 2 * p.width);
  put16(yuv_info, 26, p.left);
  put16(yuv_info, 28, p.top);
  put16(yuv_info, 30, p.left + p.width);
  put16(yuv_info, 32, p.top + p.height - 1);
  put16(yuv_info, 34, p.top + p.height - 1);
  put32(yuv_info, 36, 0x3800000);
  put32(yuv_info, 40, 0x3800000);

  // Each record is as long as its request number says.
  static_assert(sizeof(fdc_info) == 28 && _IOC_SIZE(0x401C7600) == sizeof(fdc_info));
  static_assert(sizeof(sc_info) == 44 && _IOC_SIZE(0x402C7608) == sizeof(sc_info));
  static_assert(sizeof(yuv_info) == 44 && _IOC_SIZE(0x402C7610) == sizeof(yuv_info));
  // The three records must go before the two plain requests that follow; their results are not
  // checked.
  kesk_ioctl(vpp_fd, 0x401C7600, fdc_info);
  kesk_ioctl(vpp_fd, 0x402C7608, sc_info);
  kesk_ioctl(vpp_fd, 0x402C7610, yuv_info);
  kesk_ioctl(vpp_fd, 0x7613, nullptr);
  kesk_ioctl(vpp_fd, 0x7615, nullptr);
  return 1;
}

void run_FDC_and_display(uint16_t y, uint16_t cb, uint16_t cr) {
  unsigned char fri[8] = {};
  put16(fri, 0, y);
  put16(fri, 2, cb);
  put16(fri, 4, cr);
  static_assert(sizeof(fri) == 8 && _IOC_SIZE(0x40087601) == sizeof(fri));
  kesk_ioctl(vpp_fd, 0x40087601, fri);
  kesk_ioctl(vpp_fd, 0x8001760A, reinterpret_cast<void*>(uintptr_t{2}));
  // Polled without pause so that the next decoding step starts as soon as
  // the frame buffer has been read; an error (negative) ends the wait, or a
  // lost device would hold the video thread for ever.
  while (kesk_ioctl(vpp_fd, 0x760B, nullptr) > 0) {
  }
  // Only the third frame since setup triggers this; the counter keeps rising, so later frames do
  // not repeat it.
  if (++frame_decode_count == 3) kesk_ioctl(vpp_fd, 0x7612, nullptr);
}

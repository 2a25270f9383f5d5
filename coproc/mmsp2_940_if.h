// The main core's side of video decoding on the second core (ARM940T) and of
// the post-processor that scales decoded pictures onto the video layer.
#pragma once

#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>

// Physical memory shared with the second core.
enum : uint32_t {
  MMSP2_WINDOW_PHYS = 0x2000000,  // data buffer dbuf
  MMSP2_WINDOW_SIZE = 0x1000000,
  MMSP2_RL_BUF_OFFSET = 0x280000,
  MMSP2_WORK_AREA_PHYS = 0x2200000,  // first work area: the data buffer ends here
  MMSP2_FRAME_PAD = 2048,            // zero bytes that end a compressed frame
};

enum {
  QL_CMD_INIT = 1,
  QL_CMD_RUN = 2,
  QL_CMD_RELEASE = 4,
  QL_CMD_INIT_BUF = 16,
};

enum : unsigned long {
  IOCTL_DUALCPU_MP4D_INIT = 0x40206401,
  IOCTL_DUALCPU_MP4D_INIT_BUF = 0x400C6402,
  IOCTL_DUALCPU_MP4D_RUN = 0x40106403,
  IOCTL_DUALCPU_MP4D_RELEASE = 0x40046404,
};

enum { MP4D_STATUS_DONE = 0x11, MP4D_STATUS_NOTHING = 0x0F };

// Command records: unsigned 16-bit little-endian fields, as the driver
// takes them.
struct Mp4dInit {
  uint16_t command, div3_mode, width, height, codec;
  uint16_t rl_buf_low, rl_buf_high;
  uint16_t data_unit, work_2f0, work_2e0, work_220, zero, work_230, end_unit;
  uint16_t group1_count, group0_count;
};
struct Mp4dInitBuf {
  uint16_t command, group, index, y, cb, cr;
};
struct Mp4dRun {
  uint16_t command, div3_mode, unused[4], data_low, data_high;
};
struct Mp4dRelease {
  uint16_t command, div3_mode;
};
// The firmware's status record.
struct Mp4dStatus {
  uint16_t status, more, pictures, reserved0;
  uint16_t first[3], reserved1;
  uint16_t second[3], reserved2[5];
};
static_assert(sizeof(Mp4dInit) == 32 && sizeof(Mp4dInitBuf) == 12 && sizeof(Mp4dRun) == 16 &&
              sizeof(Mp4dRelease) == 4 && sizeof(Mp4dStatus) == 32);
// The fields are the driver's byte order only on a little-endian core.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the command records are little-endian");
// Each request number carries the size of the record it points to.
static_assert(_IOC_SIZE(IOCTL_DUALCPU_MP4D_INIT) == sizeof(Mp4dInit) &&
              _IOC_SIZE(IOCTL_DUALCPU_MP4D_INIT_BUF) == sizeof(Mp4dInitBuf) &&
              _IOC_SIZE(IOCTL_DUALCPU_MP4D_RUN) == sizeof(Mp4dRun) &&
              _IOC_SIZE(IOCTL_DUALCPU_MP4D_RELEASE) == sizeof(Mp4dRelease));
static_assert(offsetof(Mp4dInit, codec) == 8 && offsetof(Mp4dInit, rl_buf_low) == 10 &&
              offsetof(Mp4dInit, data_unit) == 14 && offsetof(Mp4dInit, end_unit) == 26 &&
              offsetof(Mp4dInit, group1_count) == 28 && offsetof(Mp4dInit, group0_count) == 30);
static_assert(offsetof(Mp4dInitBuf, y) == 6 && offsetof(Mp4dInitBuf, cr) == 10);
static_assert(offsetof(Mp4dRun, data_low) == 12 && offsetof(Mp4dRun, data_high) == 14);
static_assert(offsetof(Mp4dRelease, div3_mode) == 2);
static_assert(offsetof(Mp4dStatus, more) == 2 && offsetof(Mp4dStatus, pictures) == 4 &&
              offsetof(Mp4dStatus, first) == 8 && offsetof(Mp4dStatus, second) == 16);

struct CodecInfoEntry {
  uint32_t fourcc;  // the four characters in file order
  uint16_t codec;
};
extern const CodecInfoEntry CodecInfo[10];

extern int memfd;
extern unsigned char* arm940_mem_start;
extern unsigned char* dbuf;
extern unsigned char* rl_buf;
extern int mp4_fd;
extern int vpp_fd;
extern int init_flag;
extern uint16_t y_offset[6], cb_offset[6], cr_offset[6];
extern Mp4dInit mp4d_init;
extern Mp4dInitBuf mp4d_init_buf;
extern Mp4dRun mp4d_run;
extern Mp4dRelease mp4d_rel;
extern Mp4dStatus mp4d_disp;

int mmsp2_940_interface_buffer_init();
int open_dualcpu_vpp();
int mmsp2_setup_940_interface_buffer(int width, int height, uint32_t fourcc);
// 1, with the refusal reason kept (base/refusal.h), when the decoder core
// takes no picture of this tag; 0 when it does.
int mmsp2_refuse_unknown_tag(uint32_t fourcc);
int read_mp4d_940_status(Mp4dStatus* record);
int run_940_decoder();
int close_dualcpu_vpp_unmap();

// Copies a compressed frame into the data buffer with its 2048 zero bytes.
// A frame that would not fit before the firmware's work area is skipped
// with a message: returns 0 then, else 1.
int mp4d_load_frame(const void* frame, int length);

// One decoding step for a frame already in the data buffer: RUN, status,
// and RUN again while the firmware has more output for the same data. For
// every picture handed back, `show` gets its three plane addresses (64 KiB
// units) and whether it is the second of a two-picture status; it returns 0
// to pass over the rest of that status's pictures. Returns the number of
// pictures handled, or -1 when RUN or the status read failed.
typedef int (*mp4d_show_fn)(const uint16_t planes[3], int second, void* ctx);
int mp4d_decode_step(mp4d_show_fn show, void* ctx);

// Scaler and video layer. disp_mode (0 none, 1 lcd, 2 monitor, 3 tv) and
// g_bTVMode (0 NTSC, else PAL) are set by the shell at start-up.
extern int disp_mode;
extern int g_bTVMode;
extern int frame_decode_count;
int set_FDC_YUVB_plane(int width, int height);
void run_FDC_and_display(uint16_t y, uint16_t cb, uint16_t cr);

// The scaled picture's size and place for a source of w x h on the
// display area W x H with the given left offset.
struct ScaledPlace {
  float ratio;
  int width, height, left, top;
};
ScaledPlace mmsp2_scaled_place(int w, int h, int area_w, int area_h, int left_offset);

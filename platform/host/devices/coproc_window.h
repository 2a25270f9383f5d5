// The coprocessor window of the host console: the 16 MiB of physical memory
// at 0x2000000 that the main core, the decoder firmware (/dev/dualcpu) and
// the post-processor (/dev/vpp) share, and the layout of the six frame
// buffers inside it.
#pragma once

#include <stdint.h>

constexpr uint32_t HOST_COPROC_PHYS = 0x2000000u;
constexpr uint32_t HOST_COPROC_SIZE = 0x1000000u;
constexpr uint32_t HOST_DATA_BUFFER_SIZE = 0x200000u;  // up to the work area at 0x2200000
constexpr int HOST_FRAME_END_ZEROS = 2048;

// The six frame buffers as INIT_BUF announces them: group, index and the
// plane addresses in 64 KiB units.
struct HostFrameBuffer {
  uint16_t group, index, y, cb, cr;
};
extern const HostFrameBuffer host_frame_buffers[6];

// The buffer whose three plane addresses these are, or -1.
int host_frame_buffer_find(uint16_t y, uint16_t cb, uint16_t cr);

// Layout of a picture in a frame buffer, the same for all six: the largest
// picture, 1024 x 512, fits intact. The announced Cb and Cr addresses lie
// too close behind the Y plane for that, so they only name the buffer; the
// chroma planes lie 1 MiB behind the Y plane, where no other buffer is:
//   Y  at Y address,                 pitch 1024, 512 lines;
//   Cb at Y address + 0x100000,      pitch 512,  256 lines;
//   Cr at Y address + 0x120000,      pitch 512,  256 lines.
constexpr int HOST_FB_MAX_WIDTH = 1024;
constexpr int HOST_FB_MAX_HEIGHT = 512;
constexpr int HOST_FB_Y_PITCH = 1024;
constexpr int HOST_FB_C_PITCH = 512;
constexpr uint32_t HOST_FB_CB_OFFSET = 0x100000u;
constexpr uint32_t HOST_FB_CR_OFFSET = 0x120000u;

// This process's own mapping of the window (mapped on first use; null when
// shared memory cannot be had), and the descriptor behind it for /dev/mem.
uint8_t* host_coproc_window();
int host_coproc_window_fd();

// The start of plane 0 (Y), 1 (Cb) or 2 (Cr) of frame buffer `buffer` in
// this process's mapping.
uint8_t* host_frame_buffer_plane(int buffer, int plane);


// The chip's register window of the host console: 64 KiB of 16-bit
// registers at physical 0xC0000000, backed by the file
// $KESK_ROOT/.host/registers, so that the player (its clock levels) and the
// _clokka module, a process of its own, see the same registers.
#pragma once

#include <stdint.h>

constexpr uint32_t HOST_REG_PHYS = 0xC0000000u;
constexpr uint32_t HOST_REG_SIZE = 0x10000u;

// Registers, by byte offset in the window.
constexpr uint32_t HOST_REG_FPLL = 0x0910;       // main-core PLL: M-code 15..8, P-code 7..2, S-code 1..0
constexpr uint32_t HOST_REG_DPC_CNTL = 0x2800;   // display controller; bit 8: interlaced
constexpr uint32_t HOST_REG_DPC_X_MAX = 0x2816;  // display width - 1
constexpr uint32_t HOST_REG_DPC_Y_MAX = 0x2818;  // display height - 1 (per field when interlaced)
constexpr uint16_t HOST_DPC_INTERLACE = 0x0100;

// The main core's clock in MHz for the clock levels of the SDL port
// (codes 10 full, 11 normal, 13 power save); a console starts at normal.
constexpr unsigned HOST_CLOCK_FULL_MHZ = 266;
constexpr unsigned HOST_CLOCK_NORMAL_MHZ = 200;
constexpr unsigned HOST_CLOCK_SAVE_MHZ = 133;

// The descriptor of the backing file (made with the values of a console at
// its normal clock and 320 x 240 LCD when missing), for mapping the window
// to the player; -1 when it cannot be made.
int host_registers_fd();

// Reads and writes one 16-bit register (offset even, below HOST_REG_SIZE;
// others read 0 and are not written).
uint16_t host_reg_read(uint32_t offset);
void host_reg_write(uint32_t offset, uint16_t value);

// The PLL setting for a clock in MHz (crystal 7.3728 MHz, pre-divider 3,
// post-scaler 1) and the clock in whole MHz, rounded, that a setting gives.
uint16_t host_pll_for_mhz(unsigned mhz);
unsigned host_mhz_of_pll(uint16_t value);

// Sets the display controller's size registers for a display area (the
// height of a TV area counts both fields: per field it is half, interlaced).
void host_registers_set_display(int width, int height, bool interlaced);

// The board in numbers: clock tree, capture port, console port, the measurement block and the
// PDM-to-PCM converter's settings. Every rate the firmware's settings imply is derived here once,
// and the relations between them are checked at compile time. The firmware, the simulated board,
// the emulator and the host tools all read the board from here.
#pragma once

#include <cstdint>

namespace board {

// Oscillators, Hz.
inline constexpr uint32_t hse_hz = 32'000'000; // crystal; the system clock
inline constexpr uint32_t hsi_hz = 16'000'000;
inline constexpr uint32_t msi_hz = 4'000'000; // range 6; the main PLL's input

// Main PLL: MSI / M x N, P output to SAI1.
inline constexpr uint32_t pll_m = 1;
inline constexpr uint32_t pll_n = 24;
inline constexpr uint32_t pll_p = 31;
inline constexpr uint32_t pll_q = 2;
inline constexpr uint32_t pll_r = 2;
inline constexpr uint32_t vco_hz = msi_hz / pll_m * pll_n;
static_assert(vco_hz == 96'000'000);
// Each divider within what the PLL takes.
static_assert(pll_m >= 1 && pll_m <= 8 && pll_n >= 6 && pll_n <= 127);
static_assert(pll_p >= 2 && pll_p <= 32 && pll_q >= 2 && pll_q <= 8 && pll_r >= 2 && pll_r <= 8);

// Their register codes: a divider of d is written as d - 1, the multiplier as itself; the MSI's
// 4 MHz is its range 6.
inline constexpr uint32_t msi_range_code = 6;
inline constexpr uint32_t pll_m_code = pll_m - 1;
inline constexpr uint32_t pll_n_code = pll_n;
inline constexpr uint32_t pll_p_code = pll_p - 1;
inline constexpr uint32_t pll_q_code = pll_q - 1;
inline constexpr uint32_t pll_r_code = pll_r - 1;
static_assert(pll_p_code == 30); // the reference manual's example for /31

// Buses: everything runs at the crystal's 32 MHz.
inline constexpr uint32_t hclk_hz = hse_hz;
inline constexpr uint32_t pclk1_hz = hclk_hz;
inline constexpr uint32_t pclk2_hz = hclk_hz;
inline constexpr uint32_t systick_reload = hclk_hz / 1000 - 1; // 1 ms tick
// Flash wait states for the shared bus clock (= HCLK) in voltage range 1: 0 up to 18 MHz, 1 up
// to 36 MHz, 2 up to 54 MHz, else 3.
inline constexpr uint32_t flash_latency =
    hclk_hz <= 18'000'000 ? 0 : (hclk_hz <= 36'000'000 ? 1 : (hclk_hz <= 54'000'000 ? 2 : 3));
static_assert(flash_latency == 1);

// SAI1 block A, master receiver: kernel clock = PLL P; master clock = kernel (divider 0 or 1);
// frame = master clock / 256; 32 bit clocks per frame (two 16-bit slots).
inline constexpr uint32_t sai_frame_bits = 32;
inline constexpr uint32_t sai_master_clocks_per_frame = 256;
// The bit clock is the kernel clock / 8 = VCO / 248: in VCO periods, exactly.
inline constexpr uint32_t pdm_bit_vco_periods =
    pll_p * sai_master_clocks_per_frame / sai_frame_bits;
static_assert(pdm_bit_vco_periods == 248);
inline constexpr double pdm_bit_rate_hz = double(vco_hz) / pdm_bit_vco_periods; // 387,096.77
inline constexpr uint32_t pdm_bits_per_word = 16;

// The measurement block: 256 PCM samples at decimation 64, from 1024 captured words.
inline constexpr uint32_t decimation = 64;
inline constexpr uint32_t pcm_samples_per_block = 256;
inline constexpr uint32_t pdm_words_per_block =
    pcm_samples_per_block * decimation / pdm_bits_per_word;
static_assert(pdm_words_per_block == 1024);
inline constexpr double pcm_rate_hz = pdm_bit_rate_hz / decimation; // 6,048.39

// The converter's settings besides the decimation: a one-pole DC blocker
// y(n) = a (y(n-1) + x(n) - x(n-1)) with a = tap / 2^31, then a gain in whole decibels.
inline constexpr uint32_t pdm_high_pass_tap = 2'122'358'088;
inline constexpr double pdm_high_pass_pole = pdm_high_pass_tap / 2147483648.0; // 0.98829
static_assert(pdm_high_pass_tap < (1u << 31)); // a < 1: the filter is stable
inline constexpr int16_t pdm_gain_db = 1;
static_assert(pdm_gain_db >= -12 && pdm_gain_db <= 51); // the converter's range

// How the converter reads the capture words: the port stores the earliest bit in bit 15 of each
// 16-bit word and the core stores words low byte first, so the converter takes each word's high
// byte first with bit 7 of a byte the earliest. In the converter's codes: bit order LSB (0),
// endianness BE (1).
inline constexpr uint16_t pdm_bit_order = 0;
inline constexpr uint16_t pdm_endianness = 1;

// USART1 console: 115200 baud nominal, 8N1, 16-fold oversampling on PCLK2.
inline constexpr uint32_t console_baud = 115'200;
inline constexpr uint32_t console_brr = (pclk2_hz + console_baud / 2) / console_baud;
static_assert(console_brr == 278 && console_brr >= 16);
inline constexpr double console_baud_actual = double(pclk2_hz) / console_brr; // 115,107.9
inline constexpr uint32_t console_bits_per_byte = 10;                         // start, 8 data, stop

// The SAI's bus clock must run at more than twice the bit clock.
static_assert(pclk2_hz > 2 * (vco_hz / pdm_bit_vco_periods));

} // namespace board

// What the firmware programmed into the simulated clock controller, and the rates that follow.
#pragma once

#include <cstdint>

namespace sim {

struct ClockTree {
    // Oscillators and the main PLL.
    uint32_t msi_hz = 4'000'000;
    bool hse_on = false;
    bool hsi_on = false;
    bool pll_on = false;
    uint32_t pll_source = 0; // PLLCFGR.PLLSRC code
    uint32_t pll_m = 1, pll_n = 1, pll_p = 3, pll_q = 2, pll_r = 2;
    bool pll_p_enabled = false;

    // System clock and buses.
    uint32_t sysclk_source = 0; // CFGR.SW code
    uint32_t ahb_divisor = 1;
    uint32_t apb1_divisor = 1;
    uint32_t apb2_divisor = 1;
    uint32_t flash_latency = 0;
    uint32_t voltage_scale = 1u << 9;

    // Kernel clock selections.
    uint32_t sai1_source = 0;   // CCIPR.SAI1SEL code
    uint32_t usart1_source = 0; // CCIPR.USART1SEL code

    // Whether the board has its crystal. Without it HSE never becomes ready.
    bool hse_fitted = true;

    uint64_t pll_input_hz() const;
    uint64_t vco_hz() const { return pll_input_hz() / pll_m * pll_n; }
    uint32_t sysclk_hz() const;
    uint32_t hclk_hz() const { return sysclk_hz() / ahb_divisor; }
    uint32_t pclk1_hz() const { return hclk_hz() / apb1_divisor; }
    uint32_t pclk2_hz() const { return hclk_hz() / apb2_divisor; }
    // SAI1's kernel clock, read in whole hertz; 0 when its source does not run.
    uint32_t sai1_kernel_hz() const;
    uint32_t usart1_kernel_hz() const;
};

} // namespace sim

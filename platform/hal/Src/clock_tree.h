// The rates the clock controller's settings give, computed once from its registers' words: the
// layer's frequencies, SystemCoreClock, and the simulated board's timing all come from here.
#pragma once

#include "stm32wbxx_hal.h"

namespace hal {

struct ClockTree {
    uint32_t cr = 0;      // oscillators on and ready, MSI range
    uint32_t cfgr = 0;    // system clock source and bus dividers
    uint32_t pllcfgr = 0; // main PLL: source, dividers, outputs
    uint32_t ccipr = 0;   // kernel clock selections

    // The clock controller as it is now.
    static ClockTree read();

    uint32_t msi_hz() const;
    // The main PLL's input after its M divider (0 without a source); truncated, as the divider
    // does, before the multiplication by N.
    uint32_t pll_input_hz() const;
    uint32_t vco_hz() const;
    uint32_t pll_p_divisor() const;
    uint32_t sysclk_hz() const;
    uint32_t hclk_hz() const;
    uint32_t pclk2_hz() const;
    // Kernel clocks; 0 while their source does not run.
    uint32_t sai1_kernel_hz() const;
    uint32_t usart1_kernel_hz() const;
};

} // namespace hal

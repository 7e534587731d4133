/*
 * Derives each rate afresh from the selection codes and dividers, so a changed field shows at the
 * next call. Rates chain from PLL input through VCO and system clock to the buses, and a PLL input
 * of 0 carries through.
 */
#include "clock_tree.h"

#include "stm32wbxx_hal_conf.h"

namespace sim {

uint64_t ClockTree::pll_input_hz() const {
    switch (pll_source) {
    case 1:
        return msi_hz;
    case 2:
        return hsi_on ? HSI_VALUE : 0;
    case 3:
        return hse_on && hse_fitted ? HSE_VALUE : 0;
    default:
        return 0;
    }
}

uint32_t ClockTree::sysclk_hz() const {
    switch (sysclk_source) {
    case 1:
        return HSI_VALUE;
    case 2:
        return HSE_VALUE;
    case 3:
        // With MSI at 4 MHz, M = 1, N = 32 and R = 2, the VCO runs at 128 MHz and this gives 64
        // MHz.
        return static_cast<uint32_t>(vco_hz() / pll_r);
    default:
        return msi_hz;
    }
}

uint32_t ClockTree::sai1_kernel_hz() const {
    if (sai1_source == 1) { // main PLL, P output
        return pll_on && pll_p_enabled ? static_cast<uint32_t>(vco_hz() / pll_p) : 0;
    }
    return sai1_source == 2 && hsi_on ? HSI_VALUE : 0;
}

uint32_t ClockTree::usart1_kernel_hz() const {
    switch (usart1_source) {
    case 0:
        return pclk2_hz();
    case 1:
        return sysclk_hz();
    case 2:
        return hsi_on ? HSI_VALUE : 0;
    default:
        return 0;
    }
}

} // namespace sim

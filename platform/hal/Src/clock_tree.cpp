/*
 * Works out clock frequencies in hertz from four clock-controller words. read() copies the
 * registers once and the other methods compute from that copy, so a later register change shows
 * only in a new snapshot. The rates build on one another: an oscillator or the main PLL gives the
 * system clock, the AHB divider gives HCLK from it, and the APB2 divider gives PCLK2. Integer
 * division truncates at each step.
 */
#include "clock_tree.h"

namespace hal {
namespace {

constexpr uint32_t kLseHz = 32768;

uint32_t field(uint32_t word, uint32_t mask, uint32_t pos) {
    return (word & mask) >> pos;
}

} // namespace

ClockTree ClockTree::read() {
    return {RCC->CR, RCC->CFGR, RCC->PLLCFGR, RCC->CCIPR};
}

uint32_t ClockTree::msi_hz() const {
    return MSIRangeTable[field(cr, RCC_CR_MSIRANGE_Msk, RCC_CR_MSIRANGE_Pos)];
}

uint32_t ClockTree::pll_input_hz() const {
    // The M field stores the divisor less one, so a field of 1 divides by 2 and no field value can
    // divide by zero.
    const uint32_t m = field(pllcfgr, RCC_PLLCFGR_PLLM_Msk, RCC_PLLCFGR_PLLM_Pos) + 1;
    switch (field(pllcfgr, RCC_PLLCFGR_PLLSRC_Msk, RCC_PLLCFGR_PLLSRC_Pos)) {
    case 1:
        return msi_hz() / m;
    case 2:
        return HSI_VALUE / m;
    case 3:
        return HSE_VALUE / m;
    default:
        return 0;
    }
}

uint32_t ClockTree::vco_hz() const {
    return pll_input_hz() * field(pllcfgr, RCC_PLLCFGR_PLLN_Msk, RCC_PLLCFGR_PLLN_Pos);
}

uint32_t ClockTree::pll_p_divisor() const {
    return field(pllcfgr, RCC_PLLCFGR_PLLP_Msk, RCC_PLLCFGR_PLLP_Pos) + 1;
}

uint32_t ClockTree::sysclk_hz() const {
    switch (field(cfgr, RCC_CFGR_SWS_Msk, RCC_CFGR_SWS_Pos)) {
    case 0:
        return msi_hz();
    case 1:
        return HSI_VALUE;
    case 2:
        return HSE_VALUE;
    default: // the main PLL's R output
        return vco_hz() / (field(pllcfgr, RCC_PLLCFGR_PLLR_Msk, RCC_PLLCFGR_PLLR_Pos) + 1);
    }
}

uint32_t ClockTree::hclk_hz() const {
    return sysclk_hz() / AHBPrescTable[field(cfgr, RCC_CFGR_HPRE_Msk, RCC_CFGR_HPRE_Pos)];
}

uint32_t ClockTree::pclk2_hz() const {
    // This table holds shift counts where the AHB table holds divisors: an entry of 2 here divides
    // HCLK by 4.
    return hclk_hz() >> APBPrescTable[field(cfgr, RCC_CFGR_PPRE2_Msk, RCC_CFGR_PPRE2_Pos)];
}

uint32_t ClockTree::sai1_kernel_hz() const {
    switch (field(ccipr, RCC_CCIPR_SAI1SEL_Msk, RCC_CCIPR_SAI1SEL_Pos)) {
    case 1: // main PLL, P output: only while the PLL is locked and the output enabled
        if ((cr & RCC_CR_PLLRDY) == 0 || (pllcfgr & RCC_PLLCFGR_PLLPEN) == 0) {
            return 0;
        }
        return vco_hz() / pll_p_divisor();
    case 2:
        return (cr & RCC_CR_HSIRDY) != 0 ? HSI_VALUE : 0;
    default:
        return 0; // the second PLL and the external pin are not used
    }
}

uint32_t ClockTree::usart1_kernel_hz() const {
    switch (field(ccipr, RCC_CCIPR_USART1SEL_Msk, RCC_CCIPR_USART1SEL_Pos)) {
    case 0:
        return pclk2_hz();
    case 1:
        return sysclk_hz();
    case 2:
        return (cr & RCC_CR_HSIRDY) != 0 ? HSI_VALUE : 0;
    default:
        return kLseHz;
    }
}

} // namespace hal

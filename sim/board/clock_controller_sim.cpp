// The simulated board's clock controller, regulator and flash interface behind their register
// blocks: the layer programs them as it programs the chip's, and they answer as the chip does.
#include "clock_controller_sim.h"

#include "stm32wbxx.h"

#include <cstring>

namespace sim {
namespace {

template <typename Block>
void clear(Block& block) {
    std::memset(const_cast<Block*>(&block), 0, sizeof block);
}

// A ready flag follows its enable when the oscillator can run.
void follow(volatile uint32_t& reg, uint32_t enable, uint32_t ready, bool can_run) {
    reg = (reg & enable) != 0 && can_run ? (reg | ready) : (reg & ~ready);
}

bool pll_input_runs(uint32_t cr, uint32_t pllcfgr) {
    switch ((pllcfgr & RCC_PLLCFGR_PLLSRC_Msk) >> RCC_PLLCFGR_PLLSRC_Pos) {
    case 1:
        return (cr & RCC_CR_MSIRDY) != 0;
    case 2:
        return (cr & RCC_CR_HSIRDY) != 0;
    case 3:
        return (cr & RCC_CR_HSERDY) != 0;
    default:
        return false;
    }
}

} // namespace

void reset_clock_controller() {
    clear(*RCC), clear(*PWR), clear(*FLASH), clear(*CRS);
    clear(*GPIOA), clear(*GPIOB), clear(*GPIOC);
    clear(*SysTick), clear(*NVIC), clear(*SCB);
    // After reset the core runs from the MSI at 4 MHz (range 6), all dividers applied.
    RCC->CR = RCC_CR_MSION | RCC_CR_MSIRDY | (6u << RCC_CR_MSIRANGE_Pos);
    RCC->CFGR = RCC_CFGR_HPREF | RCC_CFGR_PPRE1F | RCC_CFGR_PPRE2F;
    RCC->EXTCFGR = RCC_EXTCFGR_C2HPREF | RCC_EXTCFGR_SHDHPREF;
}

bool settle_clock_controller(bool hse_fitted) {
    follow(RCC->CR, RCC_CR_MSION, RCC_CR_MSIRDY, true);
    follow(RCC->CR, RCC_CR_HSION, RCC_CR_HSIRDY, true);
    follow(RCC->CR, RCC_CR_HSEON, RCC_CR_HSERDY, hse_fitted);
    follow(RCC->CR, RCC_CR_PLLON, RCC_CR_PLLRDY, pll_input_runs(RCC->CR, RCC->PLLCFGR));
    // The system clock follows its switch, and new bus dividers apply at once.
    const uint32_t sw = (RCC->CFGR & RCC_CFGR_SW_Msk) >> RCC_CFGR_SW_Pos;
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SWS_Msk) | (sw << RCC_CFGR_SWS_Pos) | RCC_CFGR_HPREF |
                RCC_CFGR_PPRE1F | RCC_CFGR_PPRE2F;
    RCC->EXTCFGR = RCC->EXTCFGR | RCC_EXTCFGR_C2HPREF | RCC_EXTCFGR_SHDHPREF;
    const uint32_t cr = RCC->CR;
    const auto stuck = [cr](uint32_t on, uint32_t ready) {
        return (cr & on) != 0 && (cr & ready) == 0;
    };
    return !stuck(RCC_CR_HSEON, RCC_CR_HSERDY) && !stuck(RCC_CR_PLLON, RCC_CR_PLLRDY);
}

} // namespace sim

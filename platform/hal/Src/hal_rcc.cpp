// The clock controller: oscillators and main PLL, system clock and bus dividers, kernel clocks,
// the clock recovery system, the regulator's voltage range and the bus-clock enables. The rules
// here hold for every build: the chip's registers, or the simulated board's behind the same
// blocks.
#include "clock_tree.h"
#include "hal_port.h"
#include "registers.h"

namespace {

using stm32wb::clear_bits;
using stm32wb::modify;
using stm32wb::set_bits;
using stm32wb::wait_until;

constexpr uint32_t kSysclkMsi = 0, kSysclkHsi = 1, kSysclkHse = 2, kSysclkPll = 3;
constexpr uint32_t kCrsReset = 1u << 24; // APB1RSTR1.CRSRST
constexpr uint32_t kHseStopTimeoutMs = 100;

// SWS tells which source runs the core now, while SW only holds the one asked for; the two can
// differ until a switch completes.
uint32_t system_clock_switch() {
    return (RCC->CFGR & RCC_CFGR_SWS_Msk) >> RCC_CFGR_SWS_Pos;
}

bool wait_flag(volatile uint32_t& reg, uint32_t flag, bool set, uint32_t timeout_ms) {
    return wait_until([&] { return ((reg & flag) != 0) == set; }, timeout_ms);
}

// Switches an oscillator on or off and waits for its ready flag to follow.
bool switch_oscillator(uint32_t on_bit, uint32_t ready_bit, bool on, uint32_t timeout_ms) {
    if (on) {
        set_bits(RCC->CR, on_bit);
    } else {
        clear_bits(RCC->CR, on_bit);
    }
    return wait_flag(RCC->CR, ready_bit, on, timeout_ms);
}

// Wait states for an HCLK4 (shared bus) frequency, voltage range 1.
uint32_t flash_latency_for(uint32_t hclk4_hz) {
    // The limits are inclusive: 18 MHz still runs with no wait states, 32 MHz takes 1 and 64 MHz
    // takes 3.
    if (hclk4_hz <= 18'000'000) {
        return FLASH_LATENCY_0;
    }
    return hclk4_hz <= 36'000'000 ? 1u : (hclk4_hz <= 54'000'000 ? 2u : 3u);
}

bool set_flash_latency(uint32_t latency) {
    modify(FLASH->ACR, FLASH_ACR_LATENCY_Msk, latency);
    // The new setting must read back before the clock may rise.
    return (FLASH->ACR & FLASH_ACR_LATENCY_Msk) == latency;
}

uint32_t pll_source(uint32_t pllcfgr) {
    return (pllcfgr & RCC_PLLCFGR_PLLSRC_Msk) >> RCC_PLLCFGR_PLLSRC_Pos;
}

// Switches the MSI off, or on with a new range and trim. While the MSI drives the core, directly
// or through the main PLL, it cannot be switched off, and a range change also moves the core
// clock, so the wait states, SystemCoreClock and the tick are worked out again.
HAL_StatusTypeDef configure_msi(const RCC_OscInitTypeDef& osc) {
    const uint32_t source = system_clock_switch();
    const bool msi_runs_core = source == kSysclkMsi;
    // Through the main PLL the MSI's range sets the core's clock as much as when it runs it.
    const bool msi_drives_core =
        msi_runs_core || (source == kSysclkPll && pll_source(RCC->PLLCFGR) == RCC_PLLSOURCE_MSI);
    if (osc.MSIState == RCC_MSI_OFF) {
        if (msi_drives_core) {
            return HAL_ERROR;
        }
        return switch_oscillator(RCC_CR_MSION, RCC_CR_MSIRDY, false, MSI_TIMEOUT_VALUE)
                   ? HAL_OK
                   : HAL_TIMEOUT;
    }
    if (!msi_drives_core &&
        !switch_oscillator(RCC_CR_MSION, RCC_CR_MSIRDY, true, MSI_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    // The range arrives already in its register position, whereas the trim is a plain number and
    // is shifted here.
    modify(RCC->CR, RCC_CR_MSIRANGE_Msk, osc.MSIClockRange);
    modify(RCC->ICSCR, RCC_ICSCR_MSITRIM_Msk, osc.MSICalibrationValue << RCC_ICSCR_MSITRIM_Pos);
    if (msi_drives_core) {
        if (!set_flash_latency(flash_latency_for(hal::ClockTree::read().sysclk_hz()))) {
            return HAL_ERROR;
        }
        SystemCoreClockUpdate();
        // HAL_InitTick recomputes the SysTick reload, which counts HCLK cycles, and keeps the
        // current priority. While uwTickPrio still holds its out-of-range start value, this
        // returns HAL_ERROR even though the tick was restarted.
        return HAL_InitTick(uwTickPrio);
    }
    return HAL_OK;
}

HAL_StatusTypeDef configure_hse(const RCC_OscInitTypeDef& osc) {
    const bool on = osc.HSEState == RCC_HSE_ON;
    if (!on && system_clock_switch() == kSysclkHse) {
        return HAL_ERROR;
    }
    const uint32_t timeout = on ? HSE_STARTUP_TIMEOUT : kHseStopTimeoutMs;
    return switch_oscillator(RCC_CR_HSEON, RCC_CR_HSERDY, on, timeout) ? HAL_OK : HAL_TIMEOUT;
}

HAL_StatusTypeDef configure_hsi(const RCC_OscInitTypeDef& osc) {
    const bool on = osc.HSIState == RCC_HSI_ON;
    if (!on && system_clock_switch() == kSysclkHsi) {
        return HAL_ERROR;
    }
    if (!switch_oscillator(RCC_CR_HSION, RCC_CR_HSIRDY, on, HSI_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    if (on) {
        modify(RCC->ICSCR, RCC_ICSCR_HSITRIM_Msk, osc.HSICalibrationValue << RCC_ICSCR_HSITRIM_Pos);
    }
    return HAL_OK;
}

// Stops the main PLL, then either leaves it off with its outputs disabled or programs and restarts
// it. It refuses while the PLL runs the core, even when the requested settings equal the present
// ones, so the caller must first move the system clock to another source.
HAL_StatusTypeDef configure_pll(const RCC_PLLInitTypeDef& pll) {
    if (pll.PLLState == RCC_PLL_NONE) {
        return HAL_OK;
    }
    if (system_clock_switch() == kSysclkPll) {
        return HAL_ERROR; // the PLL drives the core: it cannot be reprogrammed under it
    }
    // The PLL's settings may be written only while it is stopped, so the cleared ready flag is
    // awaited first.
    if (!switch_oscillator(RCC_CR_PLLON, RCC_CR_PLLRDY, false, PLL_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    if (pll.PLLState != RCC_PLL_ON) {
        clear_bits(RCC->PLLCFGR, RCC_PLLCFGR_PLLPEN | RCC_PLLCFGR_PLLQEN | RCC_PLLCFGR_PLLREN);
        return HAL_OK;
    }
    // The word is assigned whole, which also clears the output enables. Only R is enabled again
    // below; a SAI clock taken from P has to be requested again through HAL_RCCEx_PeriphCLKConfig.
    RCC->PLLCFGR = (pll.PLLSource << RCC_PLLCFGR_PLLSRC_Pos) | pll.PLLM |
                   (pll.PLLN << RCC_PLLCFGR_PLLN_Pos) | pll.PLLP | pll.PLLQ | pll.PLLR;
    set_bits(RCC->CR, RCC_CR_PLLON);
    set_bits(RCC->PLLCFGR, RCC_PLLCFGR_PLLREN);
    return wait_flag(RCC->CR, RCC_CR_PLLRDY, true, PLL_TIMEOUT_VALUE) ? HAL_OK : HAL_TIMEOUT;
}

// The ready flag of a system clock source.
bool source_ready(uint32_t source) {
    switch (source) {
    case kSysclkMsi:
        return (RCC->CR & RCC_CR_MSIRDY) != 0;
    case kSysclkHsi:
        return (RCC->CR & RCC_CR_HSIRDY) != 0;
    case kSysclkHse:
        return (RCC->CR & RCC_CR_HSERDY) != 0;
    default:
        return (RCC->CR & RCC_CR_PLLRDY) != 0;
    }
}

HAL_StatusTypeDef set_divider(volatile uint32_t& reg, uint32_t mask, uint32_t value,
                              uint32_t applied_flag) {
    modify(reg, mask, value);
    return wait_flag(reg, applied_flag, true, CLOCKSWITCH_TIMEOUT_VALUE) ? HAL_OK : HAL_TIMEOUT;
}

} // namespace

extern "C" {

// Handles the selected oscillators first and the PLL last, since the PLL may take one of them as
// its input. The first failure ends the call and leaves the earlier changes in place. The PLL
// record is acted on whatever OscillatorType says, so a caller that wants the PLL untouched must
// set PLLState to RCC_PLL_NONE.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* osc) {
    if (osc == nullptr) {
        return HAL_ERROR;
    }
    HAL_StatusTypeDef status = HAL_OK;
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_MSI) != 0 &&
        (status = configure_msi(*osc)) != HAL_OK) {
        return status;
    }
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0 &&
        (status = configure_hse(*osc)) != HAL_OK) {
        return status;
    }
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0 &&
        (status = configure_hsi(*osc)) != HAL_OK) {
        return status;
    }
    return configure_pll(osc->PLL);
}

// Sets the chosen bus dividers, then the system clock source, and last brings SystemCoreClock and
// the tick in line. An early return keeps the steps already done and skips that last refresh.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
    if (clk == nullptr) {
        return HAL_ERROR;
    }
    // This is the setting on entry, so at most one of the two latency changes below runs.
    const uint32_t latency = FLASH->ACR & FLASH_ACR_LATENCY_Msk;
    // More wait states before a faster clock; fewer only after a slower one.
    if (FLatency > latency && !set_flash_latency(FLatency)) {
        return HAL_ERROR;
    }
    HAL_StatusTypeDef status = HAL_OK;
    if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0 &&
        (status = set_divider(RCC->CFGR, RCC_CFGR_HPRE_Msk, clk->AHBCLKDivider, RCC_CFGR_HPREF)) !=
            HAL_OK) {
        return status;
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_HCLK2) != 0 &&
        (status = set_divider(RCC->EXTCFGR, RCC_EXTCFGR_C2HPRE_Msk, clk->AHBCLK2Divider,
                              RCC_EXTCFGR_C2HPREF)) != HAL_OK) {
        return status;
    }
    // AHBCLK4Divider is coded for the HPRE position and SHDHPRE starts at bit 0: a code of 0x80 is
    // written as 0x8.
    if ((clk->ClockType & RCC_CLOCKTYPE_HCLK4) != 0 &&
        (status = set_divider(RCC->EXTCFGR, RCC_EXTCFGR_SHDHPRE_Msk,
                              clk->AHBCLK4Divider >> RCC_CFGR_HPRE_Pos, RCC_EXTCFGR_SHDHPREF)) !=
            HAL_OK) {
        return status;
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_PCLK1) != 0 &&
        (status = set_divider(RCC->CFGR, RCC_CFGR_PPRE1_Msk, clk->APB1CLKDivider,
                              RCC_CFGR_PPRE1F)) != HAL_OK) {
        return status;
    }
    // APB2CLKDivider uses the PPRE1 coding, so it is moved to the PPRE2 field: 0x400 becomes 4,
    // then 0x2000.
    if ((clk->ClockType & RCC_CLOCKTYPE_PCLK2) != 0 &&
        (status = set_divider(RCC->CFGR, RCC_CFGR_PPRE2_Msk,
                              (clk->APB2CLKDivider >> RCC_CFGR_PPRE1_Pos) << RCC_CFGR_PPRE2_Pos,
                              RCC_CFGR_PPRE2F)) != HAL_OK) {
        return status;
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
        const uint32_t source = clk->SYSCLKSource & 3u;
        if (!source_ready(source)) {
            return HAL_ERROR;
        }
        modify(RCC->CFGR, RCC_CFGR_SW_Msk, source << RCC_CFGR_SW_Pos);
        if (!wait_until([&] { return system_clock_switch() == source; },
                        CLOCKSWITCH_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
    }
    if (FLatency < latency && !set_flash_latency(FLatency)) {
        return HAL_ERROR;
    }
    SystemCoreClockUpdate();
    return HAL_InitTick(uwTickPrio);
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* init) {
    if ((init->PeriphClockSelection & RCC_PERIPHCLK_SAI1) != 0) {
        // P is enabled before the selector turns to it. Nothing here waits for the PLL to lock,
        // and until it does HAL_RCCEx_GetSAI1ClockFreq gives 0.
        if (init->Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLL) {
            set_bits(RCC->PLLCFGR, RCC_PLLCFGR_PLLPEN); // the main PLL's P output on
        }
        modify(RCC->CCIPR, RCC_CCIPR_SAI1SEL_Msk, init->Sai1ClockSelection);
    }
    if ((init->PeriphClockSelection & RCC_PERIPHCLK_USART1) != 0) {
        modify(RCC->CCIPR, RCC_CCIPR_USART1SEL_Msk, init->Usart1ClockSelection);
    }
    if ((init->PeriphClockSelection & RCC_PERIPHCLK_SMPS) != 0) {
        modify(RCC->SMPSCR, RCC_SMPSCR_SMPSDIV_Msk, init->SmpsDivSelection);
        modify(RCC->SMPSCR, RCC_SMPSCR_SMPSSEL_Msk, init->SmpsClockSelection);
    }
    return HAL_OK;
}

// Resets the clock recovery system, programs it while it is stopped and only then enables it,
// because its configuration cannot be written while the counter runs. Its bus clock must already
// be on.
void HAL_RCCEx_CRSConfig(RCC_CRSInitTypeDef* pInit) {
    set_bits(RCC->APB1RSTR1, kCrsReset);
    clear_bits(RCC->APB1RSTR1, kCrsReset);
    // Masking keeps an oversized reload or error limit from spilling into neighbouring fields; its
    // upper bits are dropped.
    CRS->CFGR = pInit->Prescaler | pInit->Source | pInit->Polarity |
                ((pInit->ReloadValue << CRS_CFGR_RELOAD_Pos) & CRS_CFGR_RELOAD_Msk) |
                ((pInit->ErrorLimitValue << CRS_CFGR_FELIM_Pos) & CRS_CFGR_FELIM_Msk);
    modify(CRS->CR, CRS_CR_TRIM_Msk, pInit->HSI48CalibrationValue << CRS_CR_TRIM_Pos);
    set_bits(CRS->CR, CRS_CR_AUTOTRIMEN | CRS_CR_CEN);
}

uint32_t HAL_RCC_GetHCLKFreq(void) {
    SystemCoreClockUpdate();
    return SystemCoreClock;
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
    return hal::ClockTree::read().pclk2_hz();
}

uint32_t HAL_RCCEx_GetSAI1ClockFreq(void) {
    // With a result of 0, HAL_SAI_Init works out a master-clock divider of 0 for any requested
    // frame rate, so the SAI clock has to run before that call.
    return hal::ClockTree::read().sai1_kernel_hz();
}

void HAL_PWREx_ControlVoltageScaling_Config(uint32_t VoltageScaling) {
    modify(PWR->CR1, PWR_CR1_VOS_Msk, VoltageScaling);
    // The read back holds the call until the write has reached the register.
    const uint32_t readback = PWR->CR1; // no wait for the regulator
    (void)readback;
}

void LL_AHB2_GRP1_EnableClock(uint32_t Periphs) {
    hal::port::enable_bus_clocks(hal::port::Bus::ahb2, Periphs);
}
void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
    hal::port::enable_bus_clocks(hal::port::Bus::apb1, Periphs);
}
void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
    hal::port::enable_bus_clocks(hal::port::Bus::apb2, Periphs);
}

} // extern "C"

// The clock controller, power controller and bus-clock enables of the simulated board: they
// record what the firmware asks for and answer with the rates that follow.
#include "sim_board.h"

#include "stm32wbxx_hal.h"
#include "system_stm32wbxx.h"

#include <cstdio>

namespace {

sim::Board& board() {
    return sim::Board::active();
}

// The core clock changed: SystemCoreClock and the tick follow it.
HAL_StatusTypeDef retime_tick() {
    // Callers store their new source or divisor first, because hclk_hz() works the rate out from
    // the clock tree as it stands at this moment.
    SystemCoreClock = board().clocks.hclk_hz();
    return HAL_InitTick(uwTickPrio);
}

// RCC_PLL_NONE leaves a running PLL as it was, while every other state switches it off first; only
// RCC_PLL_ON goes on to decode the register fields and may switch it on again.
void configure_pll(const RCC_PLLInitTypeDef& pll) {
    sim::ClockTree& c = board().clocks;
    if (pll.PLLState == RCC_PLL_NONE) {
        return;
    }
    c.pll_on = false;
    if (pll.PLLState != RCC_PLL_ON) {
        return;
    }
    c.pll_source = pll.PLLSource;
    // The M, P, Q and R dividers arrive as bits already shifted to their register places and hold
    // the divisor minus one, so a PLLM of 0x10 gives field 1 and a divisor of 2.
    c.pll_m = ((pll.PLLM >> 4) & 7u) + 1;
    c.pll_n = pll.PLLN;
    c.pll_p = ((pll.PLLP >> 17) & 31u) + 1;
    c.pll_q = ((pll.PLLQ >> 25) & 7u) + 1;
    c.pll_r = ((pll.PLLR >> 29) & 7u) + 1;
    // A PLL whose source gives no rate stays off, and HAL_RCC_ClockConfig() then refuses it as the
    // system clock.
    c.pll_on = c.pll_input_hz() != 0;
}

// The mask keeps earlier enables, but the log gets an entry per call, holding just the bits asked
// for this time.
void enable_bus_clock(const char* bus, uint32_t& enabled, uint32_t peripherals) {
    enabled |= peripherals;
    char entry[32];
    std::snprintf(entry, sizeof entry, "%s 0x%08X", bus, static_cast<unsigned>(peripherals));
    board().setup_log.emplace_back(entry);
}

} // namespace

extern "C" {

// The PLL comes last so that its input rate is looked up after the oscillators have been switched;
// a missing crystal returns before HSI or the PLL is touched.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* osc) {
    sim::ClockTree& c = board().clocks;
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_MSI) != 0 && osc->MSIState == RCC_MSI_ON) {
        c.msi_hz = MSIRangeTable[(osc->MSIClockRange >> 4) & 15u];
        if (c.sysclk_source == RCC_SYSCLKSOURCE_MSI && retime_tick() != HAL_OK) {
            return HAL_ERROR;
        }
    }
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0) {
        c.hse_on = osc->HSEState == RCC_HSE_ON;
        if (c.hse_on && !c.hse_fitted) {
            // No crystal: the oscillator never becomes ready within its start-up time.
            board().clock.advance_by((HSE_STARTUP_TIMEOUT + 1) * sim::kTicksPerMs);
            return HAL_TIMEOUT;
        }
    }
    if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0) {
        c.hsi_on = osc->HSIState == RCC_HSI_ON;
    }
    configure_pll(osc->PLL);
    return HAL_OK;
}

// On a source that is not ready this returns HAL_ERROR before the source, the APB divisors or the
// tick change, although the latency and any AHB divisor asked for are stored by then.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* clk, uint32_t FLatency) {
    sim::ClockTree& c = board().clocks;
    c.flash_latency = FLatency;
    if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0) {
        c.ahb_divisor = AHBPrescTable[(clk->AHBCLKDivider >> 4) & 15u];
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0) {
        const bool ready =
            (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSE && c.hse_on && c.hse_fitted) ||
            (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSI && c.hsi_on) ||
            (clk->SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK && c.pll_on) ||
            clk->SYSCLKSource == RCC_SYSCLKSOURCE_MSI;
        if (!ready) {
            return HAL_ERROR;
        }
        c.sysclk_source = clk->SYSCLKSource;
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_PCLK1) != 0) {
        // The APB table holds shift counts, so an entry of 2 divides by 4, whereas the AHB table
        // above holds the divisor itself.
        c.apb1_divisor = 1u << APBPrescTable[(clk->APB1CLKDivider >> 8) & 7u];
    }
    if ((clk->ClockType & RCC_CLOCKTYPE_PCLK2) != 0) {
        c.apb2_divisor = 1u << APBPrescTable[(clk->APB2CLKDivider >> 8) & 7u];
    }
    return retime_tick();
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* init) {
    sim::ClockTree& c = board().clocks;
    if ((init->PeriphClockSelection & RCC_PERIPHCLK_SAI1) != 0) {
        c.sai1_source = (init->Sai1ClockSelection >> 22) & 3u;
        // Source 1 is fed by the PLL's P output, so choosing it also enables that output.
        if (c.sai1_source == 1) {
            c.pll_p_enabled = true;
        }
    }
    if ((init->PeriphClockSelection & RCC_PERIPHCLK_USART1) != 0) {
        c.usart1_source = init->Usart1ClockSelection & 3u;
    }
    return HAL_OK;
}

void HAL_RCCEx_CRSConfig(RCC_CRSInitTypeDef*) {}

uint32_t HAL_RCC_GetHCLKFreq(void) {
    return board().clocks.hclk_hz();
}
uint32_t HAL_RCC_GetPCLK2Freq(void) {
    return board().clocks.pclk2_hz();
}
uint32_t HAL_RCCEx_GetSAI1ClockFreq(void) {
    return board().clocks.sai1_kernel_hz();
}

void HAL_PWREx_ControlVoltageScaling_Config(uint32_t VoltageScaling) {
    board().clocks.voltage_scale = VoltageScaling;
}

void LL_AHB2_GRP1_EnableClock(uint32_t Periphs) {
    enable_bus_clock("AHB2", board().ahb2_enabled, Periphs);
}
void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
    enable_bus_clock("APB1", board().apb1_enabled, Periphs);
}
void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
    enable_bus_clock("APB2", board().apb2_enabled, Periphs);
}

} // extern "C"

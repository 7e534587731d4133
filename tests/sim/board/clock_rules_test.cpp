// The simulated board's clock controller refuses what the chip's refuses: the layer's rules run on
// both, so a firmware change the chip would reject fails here first.
#include "board.h"
#include "sim_fixture.h"

#include <functional>

namespace {

// All but the type starts at zero, and a zero PLLState is RCC_PLL_NONE, so a record built here
// leaves the PLL alone unless the caller fills that part in.
RCC_OscInitTypeDef oscillator(uint32_t type) {
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = type;
    return osc;
}

// The main PLL as the firmware sets it (MSI / 1 x 24), with N changed.
RCC_OscInitTypeDef pll_with_n(uint32_t n) {
    // No oscillator is named, so the request concerns the PLL alone and the MSI feeding it is left
    // as it runs.
    RCC_OscInitTypeDef osc = oscillator(RCC_OSCILLATORTYPE_NONE);
    osc.PLL.PLLState = RCC_PLL_ON;
    osc.PLL.PLLSource = RCC_PLLSOURCE_MSI;
    osc.PLL.PLLN = n;
    osc.PLL.PLLP = RCC_PLLP_DIV31;
    osc.PLL.PLLQ = RCC_PLLQ_DIV2;
    osc.PLL.PLLR = RCC_PLLR_DIV2;
    return osc;
}

// Only SYSCLK is named in ClockType, so the bus dividers are not part of the request. The latency
// goes through as given and the status comes back unchecked, for the caller to judge.
HAL_StatusTypeDef switch_core_to(uint32_t source, uint32_t flash_latency) {
    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
    clk.SYSCLKSource = source;
    return HAL_RCC_ClockConfig(&clk, flash_latency);
}

// The PLL's R output with the firmware's settings: 4 MHz x 24 / 2.
constexpr uint32_t kPllCoreHz = board::msi_hz * board::pll_n / board::pll_r;
// Worked out from the firmware's own constants, so a change of its PLL settings stops the build
// here instead of shifting the rates expected below.
static_assert(kPllCoreHz == 48'000'000);

struct Case {
    const char* name;
    uint32_t core_source; // where the core runs when the attempt is made
    // Makes the forbidden request on a board already set up and returns the HAL's status, which
    // must be HAL_ERROR.
    std::function<HAL_StatusTypeDef()> attempt;
};

TEST(SimClockRules, WhatTheChipRefusesIsRefusedAndTheCoreKeepsItsClock) {
    const std::vector<Case> cases = {
        {"no oscillator record", RCC_SYSCLKSOURCE_HSE, [] { return HAL_RCC_OscConfig(nullptr); }},
        {"no clock record", RCC_SYSCLKSOURCE_HSE,
         [] { return HAL_RCC_ClockConfig(nullptr, FLASH_LATENCY_1); }},
        {"stopping the crystal that runs the core", RCC_SYSCLKSOURCE_HSE,
         [] {
             RCC_OscInitTypeDef osc = oscillator(RCC_OSCILLATORTYPE_HSE);
             osc.HSEState = RCC_HSE_OFF;
             return HAL_RCC_OscConfig(&osc);
         }},
        {"reprogramming the PLL under the core", RCC_SYSCLKSOURCE_PLLCLK,
         [] {
             // 20 in place of the firmware's 24 makes this a real change: the VCO would fall from
             // 96 to 80 MHz and the core from 48 to 40 MHz.
             RCC_OscInitTypeDef osc = pll_with_n(20);
             return HAL_RCC_OscConfig(&osc);
         }},
        {"stopping the MSI that feeds the PLL under the core", RCC_SYSCLKSOURCE_PLLCLK,
         [] {
             // The core does not run from the MSI directly, but its clock is derived from it
             // through the PLL, so the refusal has to follow the chain.
             RCC_OscInitTypeDef osc = oscillator(RCC_OSCILLATORTYPE_MSI);
             osc.MSIState = RCC_MSI_OFF;
             return HAL_RCC_OscConfig(&osc);
         }},
        {"switching the core to a stopped oscillator", RCC_SYSCLKSOURCE_HSE,
         [] {
             RCC_OscInitTypeDef osc = oscillator(RCC_OSCILLATORTYPE_HSI);
             osc.HSIState = RCC_HSI_OFF;
             // Preparation, which must succeed; only the switch after it is the attempt. EXPECT is
             // used because ASSERT returns without a value, which a lambda returning a status does
             // not allow.
             EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK) << "the HSI runs nothing";
             return switch_core_to(RCC_SYSCLKSOURCE_HSI, FLASH_LATENCY_1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_test::CountingMicrophone microphone;
        sim_test::RecordingConsole console;
        // The handles are globals and would carry one case's state into the next, so they are
        // cleared before each new board.
        hsai_BlockA1 = {};
        huart1 = {};
        hspi2 = {};
        sim::Board board(microphone, console, {});
        board_set_up();
        const uint32_t core_hz = c.core_source == RCC_SYSCLKSOURCE_HSE ? board::hse_hz : kPllCoreHz;
        if (c.core_source == RCC_SYSCLKSOURCE_PLLCLK) {
            ASSERT_EQ(switch_core_to(RCC_SYSCLKSOURCE_PLLCLK, 2), HAL_OK);
        }
        // A case proves nothing unless the core really starts on the source it names, so a wrong
        // start ends the test here.
        ASSERT_EQ(SystemCoreClock, core_hz);
        const uint32_t vco_hz = board.clocks().vco_hz();

        EXPECT_EQ(c.attempt(), HAL_ERROR);
        EXPECT_EQ(SystemCoreClock, core_hz);
        EXPECT_EQ(board.clocks().hclk_hz(), core_hz);
        EXPECT_EQ(board.clocks().vco_hz(), vco_hz);
        // SysTick counts reload + 1 cycles, so a 1 ms tick at 48 MHz needs 47,999.
        EXPECT_EQ(board.systick_reload, core_hz / 1000 - 1) << "the tick keeps its rate";
    }
}

// The same settings are taken where they change nothing the core runs on.
TEST(SimClockRules, ThePllIsReprogrammedWhileTheCoreRunsElsewhere) {
    sim_test::CountingMicrophone microphone;
    sim_test::RecordingConsole console;
    hsai_BlockA1 = {};
    huart1 = {};
    hspi2 = {};
    sim::Board board(microphone, console, {});
    board_set_up();
    // The request refused above with the core on the PLL; here the core runs on the crystal, so
    // the VCO may move to 4 MHz x 20 = 80 MHz.
    RCC_OscInitTypeDef osc = pll_with_n(20);
    ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
    EXPECT_EQ(board.clocks().vco_hz(), board::msi_hz * 20);
    EXPECT_EQ(SystemCoreClock, board::hse_hz);
}

} // namespace

// Early set-up of the core and the clock controller, the core clock's bookkeeping, and the clock
// controller's divisor tables.
#include "system_stm32wbxx.h"

#include "board.h"
#include "clock_tree.h"
#include "stm32wbxx.h"
#include "stm32wbxx_hal_conf.h"

// The layer's configuration states the oscillators again, as C macros: they are the board's.
static_assert(HSE_VALUE == board::hse_hz && HSI_VALUE == board::hsi_hz &&
              MSI_VALUE == board::msi_hz);

namespace {

constexpr uint32_t kVectorTableOffset = 0; // vectors through address 0, the flash alias
constexpr uint32_t kCfgrReset = 0x00070000;
// MSIPLLEN, HSION, HSEON, CSSON, PLLON and PLLSAI1ON cleared.
constexpr uint32_t kCrOscillatorsOff = ~(RCC_CR_MSIPLLEN | RCC_CR_HSION | RCC_CR_HSEON |
                                         RCC_CR_CSSON | RCC_CR_PLLON | RCC_CR_PLLSAI1ON);
static_assert(kCrOscillatorsOff == 0xFAF6FEFB);
// Written as the PLL configuration registers' reset value: R and Q /2, P /3, N 16, M /1, no
// source, outputs off.
constexpr uint32_t kPllCfgrReset = 0x22041000;

} // namespace

extern "C" {

uint32_t SystemCoreClock = board::msi_hz; // the MSI's frequency after reset, Hz

const uint32_t AHBPrescTable[16] = {1, 3, 5, 1, 1, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};
const uint32_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
const uint32_t MSIRangeTable[16] = {100000,  200000,  400000,   800000,   1000000,  2000000,
                                    4000000, 8000000, 16000000, 24000000, 32000000, 48000000,
                                    0,       0,       0,        0};
const uint32_t SmpsPrescalerTable[4][6] = {
    {1, 3, 2, 2, 1, 2}, {2, 6, 4, 3, 2, 4}, {4, 12, 8, 6, 4, 8}, {4, 12, 8, 6, 4, 8}};

void SystemInit(void) {
    SCB->VTOR = kVectorTableOffset;
    // The floating-point unit on, before any floating-point instruction runs.
    SCB->CPACR = SCB->CPACR | SCB_CPACR_CP10_CP11_FULL;

    // The clock controller back to its reset state, running from MSI at 4 MHz.
    RCC->CR = RCC->CR | RCC_CR_MSION;
    RCC->CFGR = kCfgrReset;
    RCC->CR = RCC->CR & kCrOscillatorsOff;
    RCC->CSR = RCC->CSR & ~(RCC_CSR_LSI1ON | RCC_CSR_LSI2ON);
    RCC->CRRCR = RCC->CRRCR & ~RCC_CRRCR_HSI48ON;
    RCC->PLLCFGR = kPllCfgrReset;
    RCC->PLLSAI1CFGR = kPllCfgrReset;
    RCC->CR = RCC->CR & ~RCC_CR_HSEBYP;
    RCC->CIER = 0; // no clock-controller interrupt source
}

void SystemCoreClockUpdate(void) {
    SystemCoreClock = hal::ClockTree::read().hclk_hz();
}

} // extern "C"

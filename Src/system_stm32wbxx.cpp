// The core clock's bookkeeping and the clock controller's divisor tables.
#include "system_stm32wbxx.h"

extern "C" {

uint32_t SystemCoreClock = 4000000; // the MSI's frequency after reset, Hz

// Divisors of the AHB prescaler codes (CFGR.HPRE, EXTCFGR.C2HPRE, EXTCFGR.SHDHPRE).
const uint32_t AHBPrescTable[16] = {1, 3, 5, 1, 1, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};
// Right shifts of the APB prescaler codes (CFGR.PPRE1, CFGR.PPRE2).
const uint32_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
// MSI frequencies of the range codes (CR.MSIRANGE), Hz.
const uint32_t MSIRangeTable[16] = {100000,  200000,  400000,   800000,   1000000,  2000000,
                                    4000000, 8000000, 16000000, 24000000, 32000000, 48000000,
                                    0,       0,       0,        0};
// SMPS converter clock divisors: row = prescaler code, column = source (HSI 16 MHz; MSI 48, 32,
// 24, 16 MHz; HSE 32 MHz).
const uint32_t SmpsPrescalerTable[4][6] = {
    {1, 3, 2, 2, 1, 2}, {2, 6, 4, 3, 2, 4}, {4, 12, 8, 6, 4, 8}, {4, 12, 8, 6, 4, 8}};

} // extern "C"

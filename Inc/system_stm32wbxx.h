/* The core clock's bookkeeping and the clock controller's divisor tables. */
#ifndef SYSTEM_STM32WBXX_H
#define SYSTEM_STM32WBXX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock; /* core clock (HCLK), Hz */

extern const uint32_t AHBPrescTable[16]; /* divisor per AHB prescaler code */
extern const uint32_t APBPrescTable[8];  /* right shift per APB prescaler code */
extern const uint32_t MSIRangeTable[16]; /* Hz per MSI range code */
extern const uint32_t SmpsPrescalerTable[4][6];

/* Early set-up from the reset entry: vector table, floating-point unit, clock controller reset. */
void SystemInit(void);
/* Recomputes SystemCoreClock from the clock controller's registers. */
void SystemCoreClockUpdate(void);

#ifdef __cplusplus
}
#endif

#endif /* SYSTEM_STM32WBXX_H */

/* The hardware abstraction layer: everything the system's own code calls on the board. */
#ifndef STM32WBXX_HAL_H
#define STM32WBXX_HAL_H

#include "stm32wbxx_hal_conf.h"

#include "stm32wbxx.h"
#include "stm32wbxx_hal_cortex.h"
#include "stm32wbxx_hal_def.h"
#include "stm32wbxx_hal_gpio.h"
#include "stm32wbxx_hal_rcc.h"
#include "stm32wbxx_hal_sai.h"
#include "stm32wbxx_hal_spi.h"
#include "stm32wbxx_hal_uart.h"
#include "stm32wbxx_ll_bus.h"
#include "system_stm32wbxx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The millisecond tick, advanced by HAL_IncTick from the SysTick handler. */
extern volatile uint32_t uwTick;
extern uint32_t uwTickFreq; /* ms added per tick interrupt */
extern uint32_t uwTickPrio;

#define HAL_TICK_FREQ_1KHZ 1U
#define HAL_TICK_FREQ_100HZ 10U
#define HAL_TICK_FREQ_10HZ 100U
#define HAL_TICK_FREQ_DEFAULT HAL_TICK_FREQ_1KHZ

/* Flash prefetch on, priority grouping, the 1 ms tick at TICK_INT_PRIORITY, then HAL_MspInit. */
HAL_StatusTypeDef HAL_Init(void);
/* Arms the tick for the current SystemCoreClock. */
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
uint32_t HAL_GetTickPrio(void);
void HAL_MspInit(void);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_H */

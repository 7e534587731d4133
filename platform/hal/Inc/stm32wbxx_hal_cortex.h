/* Interrupt controller operations of the core. */
#ifndef STM32WBXX_HAL_CORTEX_H
#define STM32WBXX_HAL_CORTEX_H

#include "stm32wbxx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PRIGROUP codes; on this core every code up to 3 gives 4 bits of group priority. */
#define NVIC_PRIORITYGROUP_4 0x3U

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_CORTEX_H */

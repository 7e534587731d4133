// Start-up of the layer and the millisecond tick.
#include "hal_port.h"

extern "C" {

volatile uint32_t uwTick = 0;
uint32_t uwTickFreq = HAL_TICK_FREQ_DEFAULT;
uint32_t uwTickPrio = 1u << __NVIC_PRIO_BITS; // no valid priority until HAL_InitTick sets one

HAL_StatusTypeDef HAL_Init(void) {
    hal::port::enable_flash_prefetch();
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    if (HAL_InitTick(TICK_INT_PRIORITY) != HAL_OK) {
        return HAL_ERROR;
    }
    HAL_MspInit();
    return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
    if (uwTickFreq == 0) {
        return HAL_ERROR;
    }
    const uint32_t ticks = HAL_RCC_GetHCLKFreq() / (1000u / uwTickFreq);
    // The reload register holds 24 bits; ticks of 0 wraps to a reload out of range as well.
    if (ticks - 1u >= 0x1000000u) {
        return HAL_ERROR;
    }
    hal::port::start_systick(ticks - 1u);
    if (TickPriority >= (1u << __NVIC_PRIO_BITS)) {
        return HAL_ERROR; // the tick runs, at the lowest priority
    }
    HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
    uwTickPrio = TickPriority;
    return HAL_OK;
}

void HAL_IncTick(void) {
    uwTick = uwTick + uwTickFreq;
}

uint32_t HAL_GetTick(void) {
    return uwTick;
}

uint32_t HAL_GetTickPrio(void) {
    return uwTickPrio;
}

} // extern "C"

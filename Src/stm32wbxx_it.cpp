// Exception handlers. Faults stop the system where it stands, for a debugger to look at; events
// the system does not use return at once.
#include "main.h"

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void) {
    for (;;) {
    }
}

void MemManage_Handler(void) {
    for (;;) {
    }
}

void BusFault_Handler(void) {
    for (;;) {
    }
}

void UsageFault_Handler(void) {
    for (;;) {
    }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) {
    HAL_IncTick();
}

// Enabled, but no clock-controller interrupt source is ever switched on.
void RCC_IRQHandler(void) {}

} // extern "C"

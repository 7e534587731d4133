// The core's interrupt controller: what the layer accepts, for every build alike.
#include "hal_port.h"

namespace {

constexpr uint32_t kLowestPriority = (1u << __NVIC_PRIO_BITS) - 1;

} // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    hal::port::set_priority_grouping(PriorityGroup & 7u);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    // With grouping 4 and below every priority bit is pre-emption priority.
    (void)SubPriority;
    hal::port::set_priority(IRQn, PreemptPriority & kLowestPriority);
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    // Only a peripheral's line has an enable; the core's exceptions are always on.
    if (static_cast<int>(IRQn) >= 0) {
        hal::port::enable_irq(IRQn);
    }
}

} // extern "C"

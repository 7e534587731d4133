// Time-outs on the 1 ms tick, counted from a start tick.
#pragma once

#include "stm32wbxx_hal.h"

namespace hal {

// True once more than timeout ms have passed since start; a time-out of 0 has always expired,
// HAL_MAX_DELAY never does.
inline bool expired(uint32_t start, uint32_t timeout) {
    if (timeout == HAL_MAX_DELAY) {
        return false;
    }
    return timeout == 0 || (HAL_GetTick() - start) > timeout;
}

} // namespace hal

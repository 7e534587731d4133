// Register access for the layer: field updates and bounded waits on status bits.
#pragma once

#include "hal_port.h"
#include "hal_timeout.h"
#include "stm32wbxx.h"

namespace stm32wb {

// Replaces the bits of `mask` in reg with `value` (already in position).
inline void modify(volatile uint32_t& reg, uint32_t mask, uint32_t value) {
    reg = (reg & ~mask) | (value & mask);
}
inline void set_bits(volatile uint32_t& reg, uint32_t bits) {
    reg = reg | bits;
}
inline void clear_bits(volatile uint32_t& reg, uint32_t bits) {
    reg = reg & ~bits;
}

// Waits until done() holds or timeout_ms have passed on the tick; returns done()'s last answer.
template <typename Done>
bool wait_until(Done done, uint32_t timeout_ms) {
    const uint32_t start = HAL_GetTick();
    while (!done()) {
        hal::port::waiting();
        if (hal::expired(start, timeout_ms)) {
            return done();
        }
    }
    return true;
}

} // namespace stm32wb

/*
 * Advances the clock first, so the sink gets each byte's end time.
 */
#include "console_port.h"

namespace sim {

void ConsolePort::write(uint8_t byte) {
    clock_.advance_by(byte_period_);
    sink_.put(byte, clock_.now());
    ++sent_;
}

} // namespace sim

#include "hal_port.h"

// Called on every turn of a wait. On the chip it does nothing; a host test against register
// blocks in memory defines it to play the hardware (ready flags, the tick).
extern "C" void micboard_register_poll(void);

extern "C" __attribute__((weak)) void micboard_register_poll(void) {}

namespace hal::port {

void waiting() {
    micboard_register_poll();
}

} // namespace hal::port

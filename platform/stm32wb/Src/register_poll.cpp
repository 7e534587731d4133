#include "hal_port.h"

#if defined(MICBOARD_HOST_REGISTERS)
// Off the chip, a host test against register blocks in memory defines this to play the hardware
// while the layer waits (ready flags, the tick).
extern "C" void micboard_register_poll(void);
extern "C" __attribute__((weak)) void micboard_register_poll(void) {}
#endif

namespace hal::port {

// On the chip the hardware moves by itself: a wait has nothing to do.
void waiting() {
#if defined(MICBOARD_HOST_REGISTERS)
    micboard_register_poll();
#endif
}

} // namespace hal::port

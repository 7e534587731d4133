#include "hal_port.h"
#include "registers.h"

extern "C" __attribute__((weak)) void micboard_register_poll(void) {}

namespace hal::port {

void waiting() {
    micboard_register_poll();
}

} // namespace hal::port

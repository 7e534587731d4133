// Pin set-up: each pin the mask names is set up on its own, for every build alike.
#include "hal_port.h"

extern "C" void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (((GPIO_Init->Pin >> pin) & 1u) != 0) {
            hal::port::configure_pin(GPIOx, pin, *GPIO_Init);
        }
    }
}

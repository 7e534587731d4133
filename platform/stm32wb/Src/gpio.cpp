// Pins and the bus-clock enables on the chip's registers.
#include "hal_port.h"
#include "registers.h"

namespace {

volatile uint32_t& enable_register(hal::port::Bus bus) {
    switch (bus) {
    case hal::port::Bus::ahb2:
        return RCC->AHB2ENR;
    case hal::port::Bus::apb1:
        return RCC->APB1ENR1;
    default:
        return RCC->APB2ENR;
    }
}

} // namespace

namespace hal::port {

void enable_bus_clocks(Bus bus, uint32_t peripherals) {
    volatile uint32_t& reg = enable_register(bus);
    stm32wb::set_bits(reg, peripherals);
    // Read back once: the clock runs before the peripheral is touched.
    const uint32_t readback = reg;
    (void)readback;
}

void configure_pin(GPIO_TypeDef* gpio, uint32_t pin, const GPIO_InitTypeDef& init) {
    const uint32_t mode = init.Mode & 3u;
    const uint32_t open_drain = (init.Mode >> 4) & 1u;
    const uint32_t two = pin * 2;
    if (mode == GPIO_MODE_OUTPUT_PP || mode == GPIO_MODE_AF_PP) {
        stm32wb::modify(gpio->OSPEEDR, 3u << two, init.Speed << two);
        stm32wb::modify(gpio->OTYPER, 1u << pin, open_drain << pin);
    }
    stm32wb::modify(gpio->PUPDR, 3u << two, init.Pull << two);
    if (mode == GPIO_MODE_AF_PP) {
        // The function is chosen before the pin is switched to it.
        const uint32_t four = (pin & 7u) * 4;
        stm32wb::modify(gpio->AFR[pin >> 3], 0xFu << four, init.Alternate << four);
    }
    stm32wb::modify(gpio->MODER, 3u << two, mode << two);
}

} // namespace hal::port

// Pin set-up and the bus-clock enables.
#include "registers.h"
#include "stm32wbxx_hal.h"

namespace {

void enable_clock(volatile uint32_t& enable_register, uint32_t peripherals) {
    stm32wb::set_bits(enable_register, peripherals);
    // Read back once: the clock runs before the peripheral is touched.
    const uint32_t readback = enable_register;
    (void)readback;
}

} // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
    const uint32_t mode = GPIO_Init->Mode & 3u;
    const uint32_t open_drain = (GPIO_Init->Mode >> 4) & 1u;
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (((GPIO_Init->Pin >> pin) & 1u) == 0) {
            continue;
        }
        const uint32_t two = pin * 2;
        if (mode == GPIO_MODE_OUTPUT_PP || mode == GPIO_MODE_AF_PP) {
            stm32wb::modify(GPIOx->OSPEEDR, 3u << two, GPIO_Init->Speed << two);
            stm32wb::modify(GPIOx->OTYPER, 1u << pin, open_drain << pin);
        }
        stm32wb::modify(GPIOx->PUPDR, 3u << two, GPIO_Init->Pull << two);
        if (mode == GPIO_MODE_AF_PP) {
            // The function is chosen before the pin is switched to it.
            const uint32_t four = (pin & 7u) * 4;
            stm32wb::modify(GPIOx->AFR[pin >> 3], 0xFu << four, GPIO_Init->Alternate << four);
        }
        stm32wb::modify(GPIOx->MODER, 3u << two, mode << two);
    }
}

void LL_AHB2_GRP1_EnableClock(uint32_t Periphs) {
    enable_clock(RCC->AHB2ENR, Periphs);
}
void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
    enable_clock(RCC->APB1ENR1, Periphs);
}
void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
    enable_clock(RCC->APB2ENR, Periphs);
}

void HAL_PWREx_ControlVoltageScaling_Config(uint32_t VoltageScaling) {
    stm32wb::modify(PWR->CR1, PWR_CR1_VOS_Msk, VoltageScaling);
    const uint32_t readback = PWR->CR1; // no wait for the regulator
    (void)readback;
}

} // extern "C"

/*
 * Stands in for the chip with register blocks in plain memory. The constructor restores registers,
 * handles and tick before each test, so nothing carries over from the last one. After that, each
 * call of micboard_register_poll answers the enables it finds and moves time on, which lets the
 * layer's waits end.
 */
#include "register_fixture.h"

#include <cstring>

namespace registers_test {

Hardware hardware;

namespace {

void follow(volatile uint32_t& reg, uint32_t enable, uint32_t ready, bool fitted = true) {
    reg = (reg & enable) != 0 && fitted ? (reg | ready) : (reg & ~ready);
}

template <typename T>
void clear(T& block) {
    // The cast drops volatile, which memset's pointer parameter does not accept.
    std::memset(const_cast<T*>(&block), 0, sizeof block);
}

} // namespace

RegisterTest::RegisterTest() {
    clear(micboard_gpioa), clear(micboard_gpiob), clear(micboard_gpioc);
    clear(micboard_usart1), clear(micboard_sai1_block_a), clear(micboard_spi2);
    clear(micboard_crs), clear(micboard_rcc), clear(micboard_pwr), clear(micboard_flash);
    clear(micboard_systick), clear(micboard_nvic), clear(micboard_scb);
    hsai_BlockA1 = {};
    huart1 = {};
    hspi2 = {};
    uwTick = 0;
    // With 4 priority bits this is 16, one past the lowest valid priority 15, so it reads as not
    // yet set.
    uwTickPrio = 1u << __NVIC_PRIO_BITS;
    hardware = {};
    // After reset: MSI on and ready at 4 MHz (range 6), CFGR at its reset value.
    RCC->CR = RCC_CR_MSION | RCC_CR_MSIRDY | (6u << RCC_CR_MSIRANGE_Pos);
    RCC->CFGR = 0x00070000;
    USART1->ISR = USART_ISR_TXE | USART_ISR_TC;
    SystemCoreClock = 4000000;
}

} // namespace registers_test

// The chip, as far as the layer waits for it.
extern "C" void micboard_register_poll(void) {
    using registers_test::follow;
    follow(RCC->CR, RCC_CR_MSION, RCC_CR_MSIRDY);
    follow(RCC->CR, RCC_CR_HSION, RCC_CR_HSIRDY);
    follow(RCC->CR, RCC_CR_HSEON, RCC_CR_HSERDY, registers_test::hardware.hse_fitted);
    follow(RCC->CR, RCC_CR_PLLON, RCC_CR_PLLRDY);
    // The status field copies the requested source at once, without checking that its ready flag
    // is up.
    const uint32_t sw = (RCC->CFGR & RCC_CFGR_SW_Msk) >> RCC_CFGR_SW_Pos;
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SWS_Msk) | (sw << RCC_CFGR_SWS_Pos) | RCC_CFGR_HPREF |
                RCC_CFGR_PPRE1F | RCC_CFGR_PPRE2F;
    RCC->EXTCFGR = RCC->EXTCFGR | RCC_EXTCFGR_SHDHPREF | RCC_EXTCFGR_C2HPREF;
    // The transmitter and receiver acknowledge their enables.
    const uint32_t cr1 = USART1->CR1;
    const uint32_t acks = ((cr1 & USART_CR1_TE) != 0 ? USART_ISR_TEACK : 0u) |
                          ((cr1 & USART_CR1_RE) != 0 ? USART_ISR_REACK : 0u);
    USART1->ISR = (USART1->ISR & ~(USART_ISR_TEACK | USART_ISR_REACK)) | acks;
    // Time passes only per poll, so a wait for an absent crystal runs into its limit instead of
    // looping forever.
    HAL_IncTick();
}

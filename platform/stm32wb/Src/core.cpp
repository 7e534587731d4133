// The core's interrupt controller, SysTick and flash prefetch on the chip's registers.
#include "hal_port.h"
#include "registers.h"

namespace {

constexpr uint32_t kLowestPriority = (1u << __NVIC_PRIO_BITS) - 1;

// A priority byte holds the priority in its upper __NVIC_PRIO_BITS bits.
uint8_t priority_byte(uint32_t priority) {
    return static_cast<uint8_t>((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
}

} // namespace

namespace hal::port {

void set_priority(IRQn_Type irq, uint32_t priority) {
    const int n = static_cast<int>(irq);
    if (n < 0) {
        // System handlers 4 to 15 in SHP[0] to SHP[11].
        SCB->SHP[(static_cast<uint32_t>(n) & 0xFu) - 4u] = priority_byte(priority);
    } else {
        NVIC->IP[n] = priority_byte(priority);
    }
}

void set_priority_grouping(uint32_t group) {
    const uint32_t aircr = SCB->AIRCR & ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    SCB->AIRCR = aircr | SCB_AIRCR_VECTKEY | (group << SCB_AIRCR_PRIGROUP_Pos);
}

void enable_irq(IRQn_Type irq) {
    const int n = static_cast<int>(irq);
    NVIC->ISER[n >> 5] = 1u << (n & 31);
}

void start_systick(uint32_t reload) {
    SysTick->LOAD = reload & SysTick_LOAD_RELOAD_Msk;
    set_priority(SysTick_IRQn, kLowestPriority);
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
}

void enable_flash_prefetch() {
    stm32wb::set_bits(FLASH->ACR, FLASH_ACR_PRFTEN);
}

} // namespace hal::port

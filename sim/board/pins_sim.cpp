// Pins and interrupt lines of the simulated board: recorded as the firmware sets them up.
#include "sim_board.h"

#include "stm32wbxx_hal.h"

#include <string>

namespace {

sim::Board& board() {
    return sim::Board::active();
}

char port_letter(const GPIO_TypeDef* port) {
    if (port == GPIOA) {
        return 'A';
    }
    if (port == GPIOB) {
        return 'B';
    }
    return port == GPIOC ? 'C' : '?';
}

} // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
    for (unsigned pin = 0; pin < 16; ++pin) {
        if ((GPIO_Init->Pin >> pin) & 1u) {
            const std::string name = std::string("P") + port_letter(GPIOx) + std::to_string(pin);
            board().pins[name] = {GPIO_Init->Mode, GPIO_Init->Pull, GPIO_Init->Speed,
                                  GPIO_Init->Alternate};
            board().setup_log.push_back(name + " AF" + std::to_string(GPIO_Init->Alternate));
        }
    }
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    board().priority_grouping = PriorityGroup;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    (void)SubPriority; // no sub-priority bits with 4 bits of group priority
    board().irq_priority[IRQn] = PreemptPriority;
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    board().irq_enabled[IRQn] = true;
    board().setup_log.push_back("IRQ " + std::to_string(IRQn));
}

} // extern "C"

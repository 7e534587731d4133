#include "sim_board.h"

#include "stm32wbxx.h"

#include <stdexcept>

// The peripherals' register blocks name the instances in the board-less build; the simulated
// ports behind the layer's operations hold their state.
GPIO_TypeDef micboard_gpioa, micboard_gpiob, micboard_gpioc;
USART_TypeDef micboard_usart1;
SAI_Block_TypeDef micboard_sai1_block_a;
SPI_TypeDef micboard_spi2;
CRS_TypeDef micboard_crs;
RCC_TypeDef micboard_rcc;
PWR_TypeDef micboard_pwr;
FLASH_TypeDef micboard_flash;
SysTick_Type micboard_systick;
NVIC_Type micboard_nvic;
SCB_Type micboard_scb;

namespace sim {
namespace {
Board* g_active = nullptr;
}

Board::Board(micboard::mic::PdmSource& microphone, ConsoleSink& sink, const BoardOptions& options)
    : capture(clock, microphone), console(clock, sink), options_(options) {
    if (g_active != nullptr) {
        throw std::logic_error("a simulated board is already active");
    }
    capture.stall(options.stall_clock);
    clocks.hse_fitted = options.hse_fitted;
    g_active = this;
}

Board::~Board() {
    g_active = nullptr;
}

Board& Board::active() {
    if (g_active == nullptr) {
        throw std::logic_error("no simulated board is active");
    }
    return *g_active;
}

void Board::capture_starting(uint64_t words_per_block) {
    const bool dumped_enough = options_.blocks != 0 && captures_ >= options_.blocks;
    const bool recording_spent = capture.words_remaining() < words_per_block;
    if (dumped_enough || recording_spent) {
        throw PowerOff{};
    }
    ++captures_;
}

} // namespace sim

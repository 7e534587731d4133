// The layer's peripheral access on the simulated board.
#include "clock_controller_sim.h"
#include "hal_port.h"
#include "sim_board.h"

#include <cstdio>
#include <string>

namespace hal::port {
namespace {

sim::Board& board() {
    return sim::Board::active();
}

uint32_t slot_bits(const SAI_HandleTypeDef* hsai) {
    switch (hsai->SlotInit.SlotSize) {
    case SAI_SLOTSIZE_16B:
        return 16;
    case SAI_SLOTSIZE_32B:
        return 32;
    default:
        break;
    }
    switch (hsai->Init.DataSize) {
    case SAI_DATASIZE_8:
        return 8;
    case SAI_DATASIZE_16:
        return 16;
    case SAI_DATASIZE_24:
        return 24;
    default:
        return 32;
    }
}

// Time for one slot at the bit clock that the kernel clock, the master divider and the frame
// length give: F_SCK = F_ker x frame length / (MCKDIV x 256 (x2 with oversampling)), or
// F_ker / MCKDIV without the fixed ratio. With F_ker = VCO / P the period is exact in ticks.
sim::Ticks sai_word_period(const SAI_HandleTypeDef* hsai) {
    const hal::ClockTree clocks = hal::ClockTree::read();
    if (clocks.sai1_kernel_hz() == 0 || hsai->FrameInit.FrameLength == 0) {
        return 0;
    }
    const uint64_t divider = hsai->Init.Mckdiv == 0 ? 1 : hsai->Init.Mckdiv;
    const uint64_t oversampling = hsai->Init.MckOverSampling == 0 ? 1 : 2;
    // Bit period in ticks = kTickHz / F_SCK; F_ker as the PLL's exact VCO / P where it runs.
    uint64_t numerator = sim::kTickHz * divider;
    uint64_t denominator = clocks.sai1_kernel_hz();
    if (((clocks.ccipr & RCC_CCIPR_SAI1SEL_Msk) >> RCC_CCIPR_SAI1SEL_Pos) == 1) {
        numerator *= clocks.pll_p_divisor();
        denominator = clocks.vco_hz();
    }
    if (hsai->Init.NoDivider == SAI_MASTERDIVIDER_ENABLE) {
        numerator *= 256 * oversampling;
        denominator *= hsai->FrameInit.FrameLength;
    }
    return (numerator * slot_bits(hsai) + denominator / 2) / denominator;
}

// Start, data, parity and stop bits of one frame.
uint32_t frame_bits(const UART_InitTypeDef& init) {
    const uint32_t data_and_parity = init.WordLength == 0 ? 8 : 9;
    const uint32_t stop = init.StopBits == 0 ? 1 : 2;
    return 1 + data_and_parity + stop;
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

// Time passes inside the polled ports themselves; the clock controller answers at once, but for
// an oscillator that cannot start: waiting for it takes time on the tick.
void waiting() {
    if (!sim::settle_clock_controller(board().hse_fitted())) {
        board().clock.advance_by(sim::kTicksPerMs);
    }
}

void enable_bus_clocks(Bus bus, uint32_t peripherals) {
    static constexpr const char* kNames[] = {"AHB2", "APB1", "APB2"};
    uint32_t* const enabled[] = {&board().ahb2_enabled, &board().apb1_enabled,
                                 &board().apb2_enabled};
    const auto index = static_cast<size_t>(bus);
    *enabled[index] |= peripherals;
    char entry[32];
    std::snprintf(entry, sizeof entry, "%s 0x%08X", kNames[index],
                  static_cast<unsigned>(peripherals));
    board().setup_log.emplace_back(entry);
}

void configure_pin(GPIO_TypeDef* gpio, uint32_t pin, const GPIO_InitTypeDef& init) {
    const std::string name = std::string("P") + port_letter(gpio) + std::to_string(pin);
    board().pins[name] = {init.Mode, init.Pull, init.Speed, init.Alternate};
    board().setup_log.push_back(name + " AF" + std::to_string(init.Alternate));
}

void set_priority_grouping(uint32_t group) {
    board().priority_grouping = group;
}

void set_priority(IRQn_Type irq, uint32_t priority) {
    board().irq_priority[irq] = priority;
}

void enable_irq(IRQn_Type irq) {
    board().irq_enabled[irq] = true;
    board().setup_log.push_back("IRQ " + std::to_string(irq));
}

void start_systick(uint32_t reload) {
    board().systick_reload = reload;
    board().clock.start_systick(reload, hal::ClockTree::read().hclk_hz());
}

void enable_flash_prefetch() {}

bool sai_stop(SAI_Block_TypeDef*) {
    board().capture.stop();
    return true;
}

void sai_configure(const SAI_HandleTypeDef* hsai) {
    board().capture.configure(sai_word_period(hsai));
}

void sai_begin_receive(SAI_Block_TypeDef*, uint32_t items) {
    board().capture_starting(items);
    board().capture.start();
}

bool sai_rx_ready(SAI_Block_TypeDef*) {
    return board().capture.poll();
}

uint32_t sai_read(SAI_Block_TypeDef*) {
    return board().capture.read();
}

void sai_abort(SAI_Block_TypeDef*) {
    board().capture.abort();
}

void uart_configure(const UART_HandleTypeDef* huart, uint32_t brr) {
    const uint64_t kernel = hal::ClockTree::read().usart1_kernel_hz();
    const uint64_t oversampling = huart->Init.OverSampling == UART_OVERSAMPLING_8 ? 8 : 16;
    // One bit lasts BRR kernel clocks with 16-fold oversampling (half that, roughly, with 8).
    const uint64_t bit_clocks = oversampling == 16 ? brr : ((brr & ~0xFu) | ((brr & 7u) << 1)) / 2;
    const uint64_t clocks = bit_clocks * frame_bits(huart->Init);
    board().console.configure(kernel == 0 ? 0 : (clocks * sim::kTickHz + kernel / 2) / kernel);
}

bool uart_tx_enabled(USART_TypeDef*) {
    return true;
}
bool uart_rx_enabled(USART_TypeDef*) {
    return true;
}
bool uart_tx_empty(USART_TypeDef*) {
    return true;
}
void uart_write(USART_TypeDef*, uint8_t byte) {
    board().console.write(byte);
}
bool uart_tx_complete(USART_TypeDef*) {
    return true;
}
void uart_abort(USART_TypeDef*) {}
void uart_set_tx_fifo_threshold(USART_TypeDef*, uint32_t) {}
void uart_set_rx_fifo_threshold(USART_TypeDef*, uint32_t) {}
void uart_set_fifo_mode(USART_TypeDef*, uint32_t) {}

void spi_configure(const SPI_HandleTypeDef*) {}

} // namespace hal::port

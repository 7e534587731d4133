// USART access for the layer.
#include "hal_port.h"
#include "registers.h"

namespace {

using stm32wb::clear_bits;
using stm32wb::modify;
using stm32wb::set_bits;

// Runs a change of settings that needs the port disabled, then restores the enable.
template <typename Change>
void with_port_disabled(USART_TypeDef* usart, Change change) {
    // This copy predates the disable, so its UE bit is as the caller left it. change() has to
    // write CR1 itself, because nothing after it turns the port back on.
    const uint32_t cr1 = usart->CR1;
    clear_bits(usart->CR1, USART_CR1_UE);
    change(cr1);
}

} // namespace

namespace hal::port {

void uart_configure(const UART_HandleTypeDef* huart, uint32_t brr) {
    USART_TypeDef* const usart = huart->Instance;
    const UART_InitTypeDef& init = huart->Init;
    // Word length, parity, oversampling, stop bits and the baud rate can be written only while UE
    // is 0, so UE is cleared first and set again last.
    clear_bits(usart->CR1, USART_CR1_UE);
    // Only the masked bits change: FIFOEN and the interrupt enables in CR1 survive a new
    // configuration.
    modify(usart->CR1,
           USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE |
               USART_CR1_RE | USART_CR1_OVER8,
           init.WordLength | init.Parity | init.Mode | init.OverSampling);
    modify(usart->CR2, USART_CR2_STOP_Msk, init.StopBits);
    modify(usart->CR3, USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT,
           init.HwFlowCtl | init.OneBitSampling);
    usart->PRESC = init.ClockPrescaler;
    // The divider arrives ready-made and must already account for the prescaler and oversampling
    // set above.
    usart->BRR = brr;
    // Plain asynchronous mode: no LIN, clock output, smartcard, half-duplex or IrDA.
    clear_bits(usart->CR2, USART_CR2_LINEN | USART_CR2_CLKEN);
    clear_bits(usart->CR3, USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
    set_bits(usart->CR1, USART_CR1_UE);
}

bool uart_tx_enabled(USART_TypeDef* usart) {
    // TEACK shows that the transmitter has really taken up TE, which happens some time after
    // uart_configure sets UE.
    return (usart->ISR & USART_ISR_TEACK) != 0;
}
bool uart_rx_enabled(USART_TypeDef* usart) {
    return (usart->ISR & USART_ISR_REACK) != 0;
}
bool uart_tx_empty(USART_TypeDef* usart) {
    // In FIFO mode the same bit means that the FIFO has room, not that it is empty.
    return (usart->ISR & USART_ISR_TXE) != 0;
}
void uart_write(USART_TypeDef* usart, uint8_t byte) {
    usart->TDR = byte;
}
bool uart_tx_complete(USART_TypeDef* usart) {
    // TC comes later than TXE: the last frame, stop bits included, has left the line.
    return (usart->ISR & USART_ISR_TC) != 0;
}

void uart_abort(USART_TypeDef* usart) {
    // Only interrupt sources are masked. The port stays enabled, and a byte being sent still goes
    // out.
    clear_bits(usart->CR1, USART_CR1_RXNEIE | USART_CR1_PEIE | USART_CR1_TXEIE | USART_CR1_TCIE |
                               USART_CR1_TXFEIE | USART_CR1_RXFFIE);
    clear_bits(usart->CR3, USART_CR3_EIE | USART_CR3_RXFTIE | USART_CR3_TXFTIE);
}

void uart_set_tx_fifo_threshold(USART_TypeDef* usart, uint32_t threshold) {
    with_port_disabled(usart, [&](uint32_t cr1) {
        // The threshold must already be in its field's position, since modify masks it but does
        // not shift it.
        modify(usart->CR3, USART_CR3_TXFTCFG_Msk, threshold);
        usart->CR1 = cr1;
    });
}

void uart_set_rx_fifo_threshold(USART_TypeDef* usart, uint32_t threshold) {
    with_port_disabled(usart, [&](uint32_t cr1) {
        modify(usart->CR3, USART_CR3_RXFTCFG_Msk, threshold);
        usart->CR1 = cr1;
    });
}

void uart_set_fifo_mode(USART_TypeDef* usart, uint32_t fifo_mode) {
    with_port_disabled(usart, [&](uint32_t cr1) {
        // One write sets the FIFO mode and brings back the saved UE, so the port restarts with the
        // new mode in place.
        usart->CR1 = (cr1 & ~USART_CR1_FIFOEN) | (fifo_mode & USART_CR1_FIFOEN);
    });
}

} // namespace hal::port

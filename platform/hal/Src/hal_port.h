// What the layer's portable operations need from the peripherals underneath: the one seam between
// the layer and a board.
//
// The operations in this folder keep the contracts and rules the system relies on (handle
// states, the lock, the set-up callbacks, time-outs on the 1 ms tick, what the clock controller
// refuses); the functions below touch the peripherals. The chip build implements them on the
// registers, the board-less build on simulated peripherals. The clock controller, the regulator
// and the flash interface are reached through their register blocks in either build (in memory
// off the chip, where waiting() plays their ready flags).
#pragma once

#include "stm32wbxx_hal.h"

namespace hal::port {

// Called on every turn of a wait for a peripheral.
void waiting();

// Bus clocks: the peripherals' clocks run when this returns.
enum class Bus { ahb2, apb1, apb2 };
void enable_bus_clocks(Bus bus, uint32_t peripherals);

// One pin of a port, set up as the record says.
void configure_pin(GPIO_TypeDef* gpio, uint32_t pin, const GPIO_InitTypeDef& init);

// Interrupt controller; the priority is within the implemented bits, the line is a peripheral's.
void set_priority_grouping(uint32_t group);
void set_priority(IRQn_Type irq, uint32_t priority);
void enable_irq(IRQn_Type irq);

// SysTick counting the core clock with the given reload, interrupt on, at the lowest priority,
// from a cleared current value.
void start_systick(uint32_t reload);
void enable_flash_prefetch();

// SAI block.
// Disables the block and waits until it has stopped; false if it does not stop in time.
bool sai_stop(SAI_Block_TypeDef* block);
// Programs the block from the handle's records (the block is stopped).
void sai_configure(const SAI_HandleTypeDef* hsai);
// A receive of `items` data items begins: the block is enabled when it is not running.
void sai_begin_receive(SAI_Block_TypeDef* block, uint32_t items);
bool sai_rx_ready(SAI_Block_TypeDef* block);
uint32_t sai_read(SAI_Block_TypeDef* block);
// After a failed receive: clear the flags, disable the block, flush its FIFO.
void sai_abort(SAI_Block_TypeDef* block);

// USART.
// Disables the port, programs frame format, mode and divider, and enables it again.
void uart_configure(const UART_HandleTypeDef* huart, uint32_t brr);
bool uart_tx_enabled(USART_TypeDef* usart); // transmitter enable acknowledged
bool uart_rx_enabled(USART_TypeDef* usart); // receiver enable acknowledged
bool uart_tx_empty(USART_TypeDef* usart);
void uart_write(USART_TypeDef* usart, uint8_t byte);
bool uart_tx_complete(USART_TypeDef* usart);
// After a failed transmit: the port's interrupt enables are cleared.
void uart_abort(USART_TypeDef* usart);
// FIFO settings; each is changed with the port disabled, then the port's enable is restored.
void uart_set_tx_fifo_threshold(USART_TypeDef* usart, uint32_t threshold);
void uart_set_rx_fifo_threshold(USART_TypeDef* usart, uint32_t threshold);
void uart_set_fifo_mode(USART_TypeDef* usart, uint32_t fifo_mode);

// SPI: programs the port from the handle's record, leaving it disabled.
void spi_configure(const SPI_HandleTypeDef* hspi);

} // namespace hal::port

// What the layer's portable operations need from the peripherals underneath.
//
// The operations in this folder keep the contracts the system relies on (handle states, the lock,
// the set-up callbacks, time-outs on the 1 ms tick); the functions below touch the peripherals.
// The chip build implements them on the registers, the board-less build on simulated peripherals.
#pragma once

#include "stm32wbxx_hal.h"

namespace hal::port {

// Called on every turn of a wait for a peripheral.
void waiting();

// SysTick counting the core clock with the given reload, interrupt on, at the lowest priority,
// from a cleared current value.
void start_systick(uint32_t reload);
void enable_flash_prefetch();

// SAI block.
uint32_t sai_kernel_clock_hz();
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
uint32_t uart_kernel_clock_hz(const USART_TypeDef* usart);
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

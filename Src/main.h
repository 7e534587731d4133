/* The firmware's entry point and the set-up functions it calls at start-up. */
#ifndef MAIN_H
#define MAIN_H

#include "stm32wbxx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SAI_HandleTypeDef hsai_BlockA1;
extern SPI_HandleTypeDef hspi2;
extern UART_HandleTypeDef huart1;

/* The board's set-up, in order: HAL_Init, SystemClock_Config, MX_GPIO_Init,
 * MX_USART1_UART_Init, MX_SAI1_Init, MX_SPI2_Init. */
void board_set_up(void);

void SystemClock_Config(void);
void MX_GPIO_Init(void);
void MX_USART1_UART_Init(void);
void MX_SAI1_Init(void);
void MX_SPI2_Init(void);

/* Hook for a failed set-up call: returns at once, set-up carries on. */
void Error_Handler(void);

/* Sends one character on the console, blocking; returns ch. */
#define PUTCHAR_PROTOTYPE int __io_putchar(int ch)
PUTCHAR_PROTOTYPE;

int main(void);

#ifdef __cplusplus
}
#endif

#endif /* MAIN_H */

/* Asynchronous serial port: set-up and blocking transmit. */
#ifndef STM32WBXX_HAL_UART_H
#define STM32WBXX_HAL_UART_H

#include "stm32wbxx.h"
#include "stm32wbxx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t BaudRate;
    uint32_t WordLength;     /* CR1.M1/M0 */
    uint32_t StopBits;       /* CR2.STOP */
    uint32_t Parity;         /* CR1.PCE/PS */
    uint32_t Mode;           /* CR1.TE/RE */
    uint32_t HwFlowCtl;      /* CR3.RTSE/CTSE */
    uint32_t OverSampling;   /* CR1.OVER8 */
    uint32_t OneBitSampling; /* CR3.ONEBIT */
    uint32_t ClockPrescaler; /* PRESC code */
} UART_InitTypeDef;

typedef struct {
    uint32_t AdvFeatureInit;
} UART_AdvFeatureInitTypeDef;

typedef enum {
    HAL_UART_STATE_RESET = 0x00U,
    HAL_UART_STATE_READY = 0x20U,
    HAL_UART_STATE_BUSY = 0x24U,
    HAL_UART_STATE_BUSY_TX = 0x21U,
    HAL_UART_STATE_BUSY_RX = 0x22U
} HAL_UART_StateTypeDef;

typedef struct {
    USART_TypeDef* Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    const uint8_t* pTxBuffPtr;
    uint16_t TxXferSize;
    volatile uint16_t TxXferCount;
    uint32_t FifoMode;
    HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;  /* transmitter and global state */
    volatile HAL_UART_StateTypeDef RxState; /* receiver state */
    volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

#define HAL_UART_ERROR_NONE 0x00U

#define UART_WORDLENGTH_8B 0U
#define UART_STOPBITS_1 0U
#define UART_PARITY_NONE 0U
#define UART_MODE_RX (1U << 2)
#define UART_MODE_TX (1U << 3)
#define UART_MODE_TX_RX (UART_MODE_TX | UART_MODE_RX)
#define UART_HWCONTROL_NONE 0U
#define UART_OVERSAMPLING_16 0U
#define UART_OVERSAMPLING_8 (1U << 15)
#define UART_ONE_BIT_SAMPLE_DISABLE 0U
#define UART_PRESCALER_DIV1 0U
#define UART_ADVFEATURE_NO_INIT 0U
#define UART_FIFOMODE_DISABLE 0U
#define UART_FIFOMODE_ENABLE (1U << 29)
#define UART_TXFIFO_THRESHOLD_1_8 0U /* CR3.TXFTCFG code 0 */
#define UART_RXFIFO_THRESHOLD_1_8 0U /* CR3.RXFTCFG code 0 */

/* Wait limit of HAL_UART_Init for the transmitter and receiver to report enabled, in ms. */
#define HAL_UART_TIMEOUT_VALUE 0x1FFFFFFU

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
/* Sends Size bytes and returns once the last has left the line, or HAL_TIMEOUT once Timeout ms
 * have passed since the call began. */
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout);
HAL_StatusTypeDef HAL_UARTEx_SetTxFifoThreshold(UART_HandleTypeDef* huart, uint32_t Threshold);
HAL_StatusTypeDef HAL_UARTEx_SetRxFifoThreshold(UART_HandleTypeDef* huart, uint32_t Threshold);
HAL_StatusTypeDef HAL_UARTEx_DisableFifoMode(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_UART_H */

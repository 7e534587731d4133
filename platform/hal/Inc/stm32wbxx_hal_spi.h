/* Serial peripheral interface: set-up only; this system never transfers on it. */
#ifndef STM32WBXX_HAL_SPI_H
#define STM32WBXX_HAL_SPI_H

#include "stm32wbxx.h"
#include "stm32wbxx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The constants below already sit at their register positions, so these fields take them
   unshifted; a raw number such as 16 for DataSize would set the wrong bits. */
typedef struct {
    uint32_t Mode;              /* CR1.MSTR | CR1.SSI */
    uint32_t Direction;         /* CR1.RXONLY / BIDIMODE */
    uint32_t DataSize;          /* CR2.DS */
    uint32_t CLKPolarity;       /* CR1.CPOL */
    uint32_t CLKPhase;          /* CR1.CPHA */
    uint32_t NSS;               /* CR1.SSM */
    uint32_t BaudRatePrescaler; /* CR1.BR */
    uint32_t FirstBit;          /* CR1.LSBFIRST */
    uint32_t TIMode;            /* CR2.FRF */
    uint32_t CRCCalculation;    /* CR1.CRCEN */
    uint32_t CRCPolynomial;
    uint32_t CRCLength;
    uint32_t NSSPMode; /* CR2.NSSP */
} SPI_InitTypeDef;

typedef enum {
    HAL_SPI_STATE_RESET = 0x00U,
    HAL_SPI_STATE_READY = 0x01U,
    HAL_SPI_STATE_BUSY = 0x02U
} HAL_SPI_StateTypeDef;

/* A zero-filled handle reads as HAL_SPI_STATE_RESET and HAL_UNLOCKED, since both are 0. */
typedef struct {
    SPI_TypeDef* Instance;
    SPI_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_SPI_StateTypeDef State;
    volatile uint32_t ErrorCode;
} SPI_HandleTypeDef;

#define HAL_SPI_ERROR_NONE 0x00U

/* With SPI_NSS_SOFT, SSI stands in for the select pin; left low, a master would see a mode fault
   and drop out of master mode. */
#define SPI_MODE_MASTER 0x104U             /* CR1.MSTR | CR1.SSI */
/* In this mode a master clocks continuously for as long as it is enabled. */
#define SPI_DIRECTION_2LINES_RXONLY 0x400U /* CR1.RXONLY */
#define SPI_DATASIZE_16BIT 0xF00U          /* CR2.DS = 15 */
#define SPI_POLARITY_LOW 0U
#define SPI_PHASE_1EDGE 0U
#define SPI_NSS_SOFT 0x200U             /* CR1.SSM */
/* Code 7 at bits 3-5 divides by 2^(7+1): 64 MHz gives 250 kHz. */
#define SPI_BAUDRATEPRESCALER_256 0x38U /* CR1.BR = 7 */
#define SPI_FIRSTBIT_MSB 0U
#define SPI_TIMODE_DISABLE 0U
#define SPI_CRCCALCULATION_DISABLE 0U
#define SPI_CRC_LENGTH_DATASIZE 0U
/* Takes effect only with SPI_PHASE_1EDGE. */
#define SPI_NSS_PULSE_ENABLE 0x8U /* CR2.NSSP */

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi);
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_SPI_H */

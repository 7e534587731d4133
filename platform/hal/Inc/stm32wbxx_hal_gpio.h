/* GPIO pins: set-up of mode, pull, speed and alternate function. */
#ifndef STM32WBXX_HAL_GPIO_H
#define STM32WBXX_HAL_GPIO_H

#include "stm32wbxx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t Pin;       /* mask of GPIO_PIN_x */
    uint32_t Mode;      /* GPIO_MODE_* */
    uint32_t Pull;      /* GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN */
    uint32_t Speed;     /* GPIO_SPEED_FREQ_* */
    uint32_t Alternate; /* alternate-function number 0 to 15, for GPIO_MODE_AF_* */
} GPIO_InitTypeDef;

#define GPIO_PIN_0 0x0001U
#define GPIO_PIN_1 0x0002U
#define GPIO_PIN_2 0x0004U
#define GPIO_PIN_3 0x0008U
#define GPIO_PIN_4 0x0010U
#define GPIO_PIN_5 0x0020U
#define GPIO_PIN_6 0x0040U
#define GPIO_PIN_7 0x0080U
#define GPIO_PIN_8 0x0100U
#define GPIO_PIN_9 0x0200U
#define GPIO_PIN_10 0x0400U
#define GPIO_PIN_11 0x0800U
#define GPIO_PIN_12 0x1000U
#define GPIO_PIN_13 0x2000U
#define GPIO_PIN_14 0x4000U
#define GPIO_PIN_15 0x8000U

/* Mode: MODER code in bits 0-1, open-drain output type in bit 4. */
#define GPIO_MODE_INPUT 0x00U
#define GPIO_MODE_OUTPUT_PP 0x01U
#define GPIO_MODE_AF_PP 0x02U
#define GPIO_MODE_ANALOG 0x03U
#define GPIO_MODE_OUTPUT_OD 0x11U
#define GPIO_MODE_AF_OD 0x12U

/* PUPDR codes. */
#define GPIO_NOPULL 0x0U
#define GPIO_PULLUP 0x1U
#define GPIO_PULLDOWN 0x2U

/* OSPEEDR codes. */
#define GPIO_SPEED_FREQ_LOW 0x0U
#define GPIO_SPEED_FREQ_MEDIUM 0x1U
#define GPIO_SPEED_FREQ_HIGH 0x2U
#define GPIO_SPEED_FREQ_VERY_HIGH 0x3U

/* Alternate functions of the pins this board uses. */
#define GPIO_AF5_SPI2 5U
#define GPIO_AF7_USART1 7U
#define GPIO_AF10_USB 10U
#define GPIO_AF13_SAI1 13U

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_GPIO_H */

// The layer's clock-and-pin callbacks, called from the init operations while a handle is still
// in its reset state.
#include "main.h"

namespace {

// Counts the SAI1 blocks set up; the shared bus clock is switched on for the first only.
uint32_t SAI1_client = 0;

void set_af_pins(GPIO_TypeDef* port, uint32_t pins, uint32_t alternate) {
    GPIO_InitTypeDef GPIO_InitStruct = {};
    GPIO_InitStruct.Pin = pins;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = alternate;
    HAL_GPIO_Init(port, &GPIO_InitStruct);
}

} // namespace

extern "C" {

void HAL_MspInit(void) {
    // The clock controller's line: enabled, though no source of it is ever switched on.
    HAL_NVIC_SetPriority(RCC_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(RCC_IRQn);
}

void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai) {
    if (hsai->Instance != SAI1_Block_A) {
        return;
    }
    if (SAI1_client == 0) {
        LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SAI1);
    }
    SAI1_client++;
    // Frame sync out, serial data in, bit clock out; the port clocks run since MX_GPIO_Init.
    set_af_pins(GPIOB, GPIO_PIN_9, GPIO_AF13_SAI1);
    set_af_pins(GPIOC, GPIO_PIN_3, GPIO_AF13_SAI1);
    set_af_pins(GPIOA, GPIO_PIN_8, GPIO_AF13_SAI1);
}

void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
    if (huart->Instance != USART1) {
        return;
    }
    LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_USART1);
    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOB);
    set_af_pins(GPIOB, GPIO_PIN_6 | GPIO_PIN_7, GPIO_AF7_USART1); // TX, RX
}

void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi) {
    if (hspi->Instance != SPI2) {
        return;
    }
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_SPI2);
    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOC);
    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);
    set_af_pins(GPIOC, GPIO_PIN_2, GPIO_AF5_SPI2); // MISO
    set_af_pins(GPIOA, GPIO_PIN_9, GPIO_AF5_SPI2); // SCK
}

} // extern "C"

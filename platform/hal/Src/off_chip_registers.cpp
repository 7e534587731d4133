// Off the chip, ordinary objects stand for the peripherals' register blocks: their addresses name
// the instances, and what sits behind them is the simulated board or a test playing the chip.
#include "stm32wbxx.h"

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

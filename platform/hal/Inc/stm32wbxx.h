/* The STM32WB55's peripherals as this system sees them: register blocks, instances and interrupt
 * numbers (CPU1).
 *
 * On the chip an instance is the register block at its bus address. In the board-less build
 * (MICBOARD_BOARDLESS) it is an ordinary object of the same type whose address names the
 * instance; the simulated peripherals behind the layer's operations decide what it does. */
#ifndef STM32WBXX_H
#define STM32WBXX_H

#include <stdint.h>

#include "stm32wb55_registers.h"

/* Priority bits implemented by the interrupt controller. */
#define __NVIC_PRIO_BITS 4U

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    RCC_IRQn = 5,
    SPI2_IRQn = 35,
    USART1_IRQn = 36,
    SAI1_IRQn = 38,
    CRS_IRQn = 42
} IRQn_Type;

#define GPIOA_BASE 0x48000000U
#define GPIOB_BASE 0x48000400U
#define GPIOC_BASE 0x48000800U
#define USART1_BASE 0x40013800U
#define SAI1_BASE 0x40015400U
#define SAI1_Block_A_BASE (SAI1_BASE + 0x04U)
#define SPI2_BASE 0x40003800U
#define CRS_BASE 0x40006000U
#define RCC_BASE 0x58000000U
#define PWR_BASE 0x58000400U
#define FLASH_R_BASE 0x58004000U
#define SysTick_BASE 0xE000E010U
#define NVIC_BASE 0xE000E100U
#define SCB_BASE 0xE000ED00U

#if defined(MICBOARD_BOARDLESS) || defined(MICBOARD_HOST_REGISTERS)
/* Off the chip: ordinary objects stand for the register blocks. */
extern GPIO_TypeDef micboard_gpioa, micboard_gpiob, micboard_gpioc;
extern USART_TypeDef micboard_usart1;
extern SAI_Block_TypeDef micboard_sai1_block_a;
extern SPI_TypeDef micboard_spi2;
extern CRS_TypeDef micboard_crs;
extern RCC_TypeDef micboard_rcc;
extern PWR_TypeDef micboard_pwr;
extern FLASH_TypeDef micboard_flash;
extern SysTick_Type micboard_systick;
extern NVIC_Type micboard_nvic;
extern SCB_Type micboard_scb;
#define MICBOARD_INSTANCE(type, object, base) (&(object))
#elif defined(__cplusplus)
#define MICBOARD_INSTANCE(type, object, base) (reinterpret_cast<type*>(base))
#else
#define MICBOARD_INSTANCE(type, object, base) ((type*)(base))
#endif

#define GPIOA MICBOARD_INSTANCE(GPIO_TypeDef, micboard_gpioa, GPIOA_BASE)
#define GPIOB MICBOARD_INSTANCE(GPIO_TypeDef, micboard_gpiob, GPIOB_BASE)
#define GPIOC MICBOARD_INSTANCE(GPIO_TypeDef, micboard_gpioc, GPIOC_BASE)
#define USART1 MICBOARD_INSTANCE(USART_TypeDef, micboard_usart1, USART1_BASE)
#define SAI1_Block_A MICBOARD_INSTANCE(SAI_Block_TypeDef, micboard_sai1_block_a, SAI1_Block_A_BASE)
#define SPI2 MICBOARD_INSTANCE(SPI_TypeDef, micboard_spi2, SPI2_BASE)
#define CRS MICBOARD_INSTANCE(CRS_TypeDef, micboard_crs, CRS_BASE)
#define RCC MICBOARD_INSTANCE(RCC_TypeDef, micboard_rcc, RCC_BASE)
#define PWR MICBOARD_INSTANCE(PWR_TypeDef, micboard_pwr, PWR_BASE)
#define FLASH MICBOARD_INSTANCE(FLASH_TypeDef, micboard_flash, FLASH_R_BASE)
#define SysTick MICBOARD_INSTANCE(SysTick_Type, micboard_systick, SysTick_BASE)
#define NVIC MICBOARD_INSTANCE(NVIC_Type, micboard_nvic, NVIC_BASE)
#define SCB MICBOARD_INSTANCE(SCB_Type, micboard_scb, SCB_BASE)

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_H */

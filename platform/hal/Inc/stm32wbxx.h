/* The STM32WB55's peripherals as this system sees them: register blocks, instances and interrupt
 * numbers (CPU1).
 *
 * On the chip an instance is the register block at its bus address. In the board-less build
 * (MICBOARD_BOARDLESS) it is an ordinary object of the same type whose address names the
 * instance; the simulated peripherals behind the layer's operations decide what it does. */
#ifndef STM32WBXX_H
#define STM32WBXX_H

#include <stdint.h>

#define __IO volatile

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

/* GPIO port, offsets 0x00 to 0x28. */
typedef struct {
    __IO uint32_t MODER;
    __IO uint32_t OTYPER;
    __IO uint32_t OSPEEDR;
    __IO uint32_t PUPDR;
    __IO uint32_t IDR;
    __IO uint32_t ODR;
    __IO uint32_t BSRR;
    __IO uint32_t LCKR;
    __IO uint32_t AFR[2];
    __IO uint32_t BRR;
} GPIO_TypeDef;

/* USART, offsets 0x00 to 0x2C. */
typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t CR3;
    __IO uint32_t BRR;
    __IO uint32_t GTPR;
    __IO uint32_t RTOR;
    __IO uint32_t RQR;
    __IO uint32_t ISR;
    __IO uint32_t ICR;
    __IO uint32_t RDR;
    __IO uint32_t TDR;
    __IO uint32_t PRESC;
} USART_TypeDef;

/* One SAI block, offsets 0x00 to 0x1C from the block's base (SAI1 + 0x04 for block A). */
typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t FRCR;
    __IO uint32_t SLOTR;
    __IO uint32_t IMR;
    __IO uint32_t SR;
    __IO uint32_t CLRFR;
    __IO uint32_t DR;
} SAI_Block_TypeDef;

/* SPI, offsets 0x00 to 0x18. */
typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t SR;
    __IO uint32_t DR;
    __IO uint32_t CRCPR;
    __IO uint32_t RXCRCR;
    __IO uint32_t TXCRCR;
} SPI_TypeDef;

#define GPIOA_BASE 0x48000000UL
#define GPIOB_BASE 0x48000400UL
#define GPIOC_BASE 0x48000800UL
#define USART1_BASE 0x40013800UL
#define SAI1_BASE 0x40015400UL
#define SAI1_Block_A_BASE (SAI1_BASE + 0x04UL)
#define SPI2_BASE 0x40003800UL

#if defined(MICBOARD_BOARDLESS)
extern GPIO_TypeDef micboard_gpioa, micboard_gpiob, micboard_gpioc;
extern USART_TypeDef micboard_usart1;
extern SAI_Block_TypeDef micboard_sai1_block_a;
extern SPI_TypeDef micboard_spi2;
#define GPIOA (&micboard_gpioa)
#define GPIOB (&micboard_gpiob)
#define GPIOC (&micboard_gpioc)
#define USART1 (&micboard_usart1)
#define SAI1_Block_A (&micboard_sai1_block_a)
#define SPI2 (&micboard_spi2)
#else
#define GPIOA ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef*)GPIOC_BASE)
#define USART1 ((USART_TypeDef*)USART1_BASE)
#define SAI1_Block_A ((SAI_Block_TypeDef*)SAI1_Block_A_BASE)
#define SPI2 ((SPI_TypeDef*)SPI2_BASE)
#endif

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_H */

/* Register blocks of the STM32WB55 (CPU1) peripherals this system uses, and the fields it
 * programs, named after the chip's documentation: REG_FIELD_Pos is the field's lowest bit,
 * REG_FIELD_Msk its mask, REG_FIELD the mask of a one-bit field. */
#ifndef STM32WB55_REGISTERS_H
#define STM32WB55_REGISTERS_H

#include <stdint.h>

/* Volatile makes each access a real load or store, so a loop waiting on a bit such as
   RCC_CR_HSIRDY reads the hardware again on every pass. */
#define __IO volatile
#if defined(MICBOARD_BOARDLESS) || defined(MICBOARD_HOST_REGISTERS)
/* Dropping const here means code that writes a status register still compiles off the chip, while
   the chip build rejects the same line. */
#define __I volatile /* off the chip a test plays the hardware and sets status bits */
#else
#define __I volatile const
#endif

/* ---- Core: SysTick, NVIC, SCB ---------------------------------------------------------- */

typedef struct {
    /* Offsets come only from member order and width, here 0x0, 0x4, 0x8 and 0xC, so a member
       added, removed or resized moves all that follow it. The same holds for each block below. */
    __IO uint32_t CTRL;
    __IO uint32_t LOAD;
    __IO uint32_t VAL;
    __I uint32_t CALIB;
} SysTick_Type;

#define SysTick_CTRL_ENABLE (1U << 0)
#define SysTick_CTRL_TICKINT (1U << 1)
#define SysTick_CTRL_CLKSOURCE (1U << 2) /* 1: processor clock */
/* The counter has 24 bits and runs from LOAD down through 0, so a period lasts LOAD + 1 clocks: 1
   ms at 64 MHz needs 63999. */
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFU

typedef struct {
    /* One bit per line, 32 lines per word: USART1_IRQn, 36, is bit 4 of ISER[1]. Writing 0 has no
       effect, so one line is enabled with a plain write; disabling goes through ICER. */
    __IO uint32_t ISER[8];
    /* Fills 0x020 to 0x07F so that ICER lands at 0x080; the later gaps likewise put ISPR at 0x100,
       ICPR at 0x180, IABR at 0x200 and IP at 0x300. */
    uint32_t RESERVED0[24];
    __IO uint32_t ICER[8];
    uint32_t RESERVED1[24];
    __IO uint32_t ISPR[8];
    uint32_t RESERVED2[24];
    __IO uint32_t ICPR[8];
    uint32_t RESERVED3[24];
    __IO uint32_t IABR[8];
    uint32_t RESERVED4[56];
    /* Priority 5 is stored as 0x50. Only lines numbered 0 and up index this array; the negative
       core exceptions have theirs in SCB SHP. */
    __IO uint8_t IP[240]; /* one byte per line; the priority in bits 7:4 */
} NVIC_Type;

typedef struct {
    __I uint32_t CPUID;
    __IO uint32_t ICSR;
    __IO uint32_t VTOR;
    __IO uint32_t AIRCR;
    __IO uint32_t SCR;
    __IO uint32_t CCR;
    /* The index is the exception number less 4: SysTick_IRQn, -1, is exception 15 and so uses
       SHP[11]. */
    __IO uint8_t SHP[12]; /* system handler priorities, exceptions 4 to 15 */
    __IO uint32_t SHCSR;
    __IO uint32_t CFSR;
    __IO uint32_t HFSR;
    __IO uint32_t DFSR;
    __IO uint32_t MMFAR;
    __IO uint32_t BFAR;
    __IO uint32_t AFSR;
    __I uint32_t PFR[2];
    __I uint32_t DFR;
    __I uint32_t ADR;
    __I uint32_t MMFR[4];
    __I uint32_t ISAR[5];
    /* Covers 0x74 to 0x87, which puts CPACR at 0x88. */
    uint32_t RESERVED0[5];
    __IO uint32_t CPACR;
} SCB_Type;

/* The core ignores a write to AIRCR without this key. The upper half reads back as 0xFA05, so
   clear it with the mask before OR-ing the key in; otherwise the two merge into 0xFFFF and the
   write is lost. */
#define SCB_AIRCR_VECTKEY (0x05FAU << 16)
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << 8)
/* Two bits for each coprocessor, 20-21 and 22-23. Both must be set before the first floating-point
   instruction runs, or that instruction faults. */
#define SCB_CPACR_CP10_CP11_FULL (0xFU << 20) /* CP10 and CP11: full access */

/* ---- RCC -------------------------------------------------------------------------------- */

typedef struct {
    __IO uint32_t CR;          /* 0x000 */
    __IO uint32_t ICSCR;       /* 0x004 */
    __IO uint32_t CFGR;        /* 0x008 */
    __IO uint32_t PLLCFGR;     /* 0x00C */
    __IO uint32_t PLLSAI1CFGR; /* 0x010 */
    uint32_t RESERVED0;        /* 0x014 */
    __IO uint32_t CIER;        /* 0x018 */
    __I uint32_t CIFR;         /* 0x01C */
    __IO uint32_t CICR;        /* 0x020 */
    __IO uint32_t SMPSCR;      /* 0x024 */
    __IO uint32_t AHB1RSTR;    /* 0x028 */
    __IO uint32_t AHB2RSTR;    /* 0x02C */
    __IO uint32_t AHB3RSTR;    /* 0x030 */
    uint32_t RESERVED1;        /* 0x034 */
    __IO uint32_t APB1RSTR1;   /* 0x038 */
    __IO uint32_t APB1RSTR2;   /* 0x03C */
    __IO uint32_t APB2RSTR;    /* 0x040 */
    __IO uint32_t APB3RSTR;    /* 0x044 */
    __IO uint32_t AHB1ENR;     /* 0x048 */
    __IO uint32_t AHB2ENR;     /* 0x04C */
    __IO uint32_t AHB3ENR;     /* 0x050 */
    uint32_t RESERVED2;        /* 0x054 */
    __IO uint32_t APB1ENR1;    /* 0x058 */
    __IO uint32_t APB1ENR2;    /* 0x05C */
    __IO uint32_t APB2ENR;     /* 0x060 */
    /* Nine words from 0x064 end just before CCIPR at 0x088; the offsets beside the members let
       each gap be checked this way. */
    uint32_t RESERVED3[9];     /* 0x064 to 0x084 */
    __IO uint32_t CCIPR;       /* 0x088 */
    uint32_t RESERVED4;        /* 0x08C */
    __IO uint32_t BDCR;        /* 0x090 */
    __IO uint32_t CSR;         /* 0x094 */
    __IO uint32_t CRRCR;       /* 0x098 */
    __IO uint32_t HSECR;       /* 0x09C */
    uint32_t RESERVED5[26];    /* 0x0A0 to 0x104 */
    __IO uint32_t EXTCFGR;     /* 0x108 */
} RCC_TypeDef;

#define RCC_CR_MSION (1U << 0)
#define RCC_CR_MSIRDY (1U << 1)
#define RCC_CR_MSIPLLEN (1U << 2)
#define RCC_CR_MSIRANGE_Pos 4U
#define RCC_CR_MSIRANGE_Msk (0xFU << 4)
#define RCC_CR_HSION (1U << 8)
#define RCC_CR_HSIRDY (1U << 10)
#define RCC_CR_HSEON (1U << 16)
/* Set by hardware once the oscillator is stable. HSEON only requests the start, so wait for this
   bit before using the HSE as system clock or PLL input; the other ON and RDY pairs work alike. */
#define RCC_CR_HSERDY (1U << 17)
#define RCC_CR_HSEBYP (1U << 18)
#define RCC_CR_CSSON (1U << 19)
#define RCC_CR_HSEPRE (1U << 20)
#define RCC_CR_PLLON (1U << 24)
#define RCC_CR_PLLRDY (1U << 25)
#define RCC_CR_PLLSAI1ON (1U << 26)
#define RCC_CR_PLLSAI1RDY (1U << 27)

#define RCC_ICSCR_MSITRIM_Pos 8U
#define RCC_ICSCR_MSITRIM_Msk (0xFFU << 8)
#define RCC_ICSCR_HSITRIM_Pos 24U
#define RCC_ICSCR_HSITRIM_Msk (0x7FU << 24)

#define RCC_CFGR_SW_Pos 0U
#define RCC_CFGR_SW_Msk (3U << 0)
#define RCC_CFGR_SWS_Pos 2U
/* SW is the requested clock and SWS the one in use, two bits higher: the PLL, code 3, is requested
   as 0x3 and confirmed as 0xC. Shift before comparing the two. */
#define RCC_CFGR_SWS_Msk (3U << 2)
#define RCC_CFGR_HPRE_Pos 4U
#define RCC_CFGR_HPRE_Msk (0xFU << 4)
#define RCC_CFGR_PPRE1_Pos 8U
#define RCC_CFGR_PPRE1_Msk (7U << 8)
#define RCC_CFGR_PPRE2_Pos 11U
#define RCC_CFGR_PPRE2_Msk (7U << 11)
/* Reads 1 once the new HPRE value has taken effect, so wait for it after changing the prescaler;
   PPRE1F and PPRE2F do the same for the APB buses. */
#define RCC_CFGR_HPREF (1U << 16)
#define RCC_CFGR_PPRE1F (1U << 17)
#define RCC_CFGR_PPRE2F (1U << 18)

#define RCC_PLLCFGR_PLLSRC_Pos 0U
#define RCC_PLLCFGR_PLLSRC_Msk (3U << 0)
#define RCC_PLLCFGR_PLLM_Pos 4U
#define RCC_PLLCFGR_PLLM_Msk (7U << 4)
/* N is stored as it is, while M, P, Q and R are stored less one. A 16 MHz input with M = 1 (code
   0) and N = 8 gives a 128 MHz VCO, and R = 2 (code 1) gives 64 MHz. Change these fields only
   while the PLL is off. */
#define RCC_PLLCFGR_PLLN_Pos 8U
#define RCC_PLLCFGR_PLLN_Msk (0x7FU << 8)
#define RCC_PLLCFGR_PLLPEN (1U << 16)
#define RCC_PLLCFGR_PLLP_Pos 17U
#define RCC_PLLCFGR_PLLP_Msk (0x1FU << 17)
#define RCC_PLLCFGR_PLLQEN (1U << 24)
#define RCC_PLLCFGR_PLLQ_Pos 25U
#define RCC_PLLCFGR_PLLQ_Msk (7U << 25)
#define RCC_PLLCFGR_PLLREN (1U << 28)
#define RCC_PLLCFGR_PLLR_Pos 29U
#define RCC_PLLCFGR_PLLR_Msk (7U << 29)

#define RCC_SMPSCR_SMPSSEL_Pos 0U
#define RCC_SMPSCR_SMPSSEL_Msk (3U << 0)
#define RCC_SMPSCR_SMPSDIV_Pos 4U
#define RCC_SMPSCR_SMPSDIV_Msk (3U << 4)

#define RCC_CCIPR_USART1SEL_Pos 0U
#define RCC_CCIPR_USART1SEL_Msk (3U << 0)
#define RCC_CCIPR_SAI1SEL_Pos 22U
#define RCC_CCIPR_SAI1SEL_Msk (3U << 22)

#define RCC_CSR_LSI1ON (1U << 0)
#define RCC_CSR_LSI2ON (1U << 2)
#define RCC_CRRCR_HSI48ON (1U << 0)

#define RCC_EXTCFGR_SHDHPRE_Pos 0U
#define RCC_EXTCFGR_SHDHPRE_Msk (0xFU << 0)
#define RCC_EXTCFGR_C2HPRE_Pos 4U
#define RCC_EXTCFGR_C2HPRE_Msk (0xFU << 4)
#define RCC_EXTCFGR_SHDHPREF (1U << 16)
#define RCC_EXTCFGR_C2HPREF (1U << 17)

/* ---- PWR, FLASH, CRS -------------------------------------------------------------------- */

typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t CR3;
    __IO uint32_t CR4;
    __I uint32_t SR1;
    __I uint32_t SR2;
} PWR_TypeDef;

/* Code 1 is range 1, the higher voltage. It must be in force before the clock is raised beyond
   what range 2 permits. */
#define PWR_CR1_VOS_Pos 9U
#define PWR_CR1_VOS_Msk (3U << 9)

typedef struct {
    __IO uint32_t ACR;
} FLASH_TypeDef;

/* Wait states go up before the clock is raised and come down only after it is lowered; the wrong
   order makes the core fetch faster than the flash can deliver. */
#define FLASH_ACR_LATENCY_Pos 0U
#define FLASH_ACR_LATENCY_Msk (7U << 0)
#define FLASH_ACR_PRFTEN (1U << 8)

typedef struct {
    __IO uint32_t CR;
    __IO uint32_t CFGR;
    __I uint32_t ISR;
    __IO uint32_t ICR;
} CRS_TypeDef;

#define CRS_CR_CEN (1U << 5)
/* While this bit is set the hardware owns TRIM, and software can only read that field. */
#define CRS_CR_AUTOTRIMEN (1U << 6)
#define CRS_CR_TRIM_Pos 8U
#define CRS_CR_TRIM_Msk (0x3FU << 8)
/* CFGR accepts writes only while CRS_CR_CEN is clear, so it is set up before the counter is
   enabled. */
#define CRS_CFGR_RELOAD_Pos 0U
#define CRS_CFGR_RELOAD_Msk (0xFFFFU << 0)
#define CRS_CFGR_FELIM_Pos 16U
#define CRS_CFGR_FELIM_Msk (0xFFU << 16)
#define CRS_CFGR_SYNCDIV_Pos 24U
#define CRS_CFGR_SYNCDIV_Msk (7U << 24)
#define CRS_CFGR_SYNCSRC_Pos 28U
#define CRS_CFGR_SYNCSRC_Msk (3U << 28)
/* The U suffix matters at bit 31: shifting a signed 1 there overflows int. */
#define CRS_CFGR_SYNCPOL (1U << 31)

/* ---- GPIO ------------------------------------------------------------------------------- */

typedef struct {
    __IO uint32_t MODER;
    __IO uint32_t OTYPER;
    __IO uint32_t OSPEEDR;
    __IO uint32_t PUPDR;
    __I uint32_t IDR;
    __IO uint32_t ODR;
    /* Bits 0-15 set pins and bits 16-31 clear them in a single write, so an interrupt cannot
       disturb other pins as it could during a read-modify-write of ODR. */
    __IO uint32_t BSRR;
    __IO uint32_t LCKR;
    /* Four bits per pin, eight pins per word: pin 9 is in AFR[1] at bits 4-7, so alternate
       function 7 is written there as 0x70. */
    __IO uint32_t AFR[2]; /* AFRL, AFRH */
    __IO uint32_t BRR;
} GPIO_TypeDef;

/* ---- USART ------------------------------------------------------------------------------ */

typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t CR3;
    /* With 16-times oversampling this is the clock divided by the baud rate: 64 MHz / 115200
       rounds to 556. OVER8 uses a different layout of the low four bits. */
    __IO uint32_t BRR;
    __IO uint32_t GTPR;
    __IO uint32_t RTOR;
    __IO uint32_t RQR;
    __I uint32_t ISR;
    __IO uint32_t ICR;
    __I uint32_t RDR;
    __IO uint32_t TDR;
    __IO uint32_t PRESC;
} USART_TypeDef;

/* Word length, stop bits, oversampling and FIFOEN can be changed only while UE is 0. */
#define USART_CR1_UE (1U << 0)
#define USART_CR1_RE (1U << 2)
#define USART_CR1_TE (1U << 3)
#define USART_CR1_IDLEIE (1U << 4)
#define USART_CR1_RXNEIE (1U << 5)
#define USART_CR1_TCIE (1U << 6)
#define USART_CR1_TXEIE (1U << 7)
#define USART_CR1_PEIE (1U << 8)
#define USART_CR1_PS (1U << 9)
#define USART_CR1_PCE (1U << 10)
/* Word length is split between M0 and M1 at bit 28: both clear means 8 bits, M0 alone 9, M1 alone
   7. Clear both before setting a new length. */
#define USART_CR1_M0 (1U << 12)
#define USART_CR1_OVER8 (1U << 15)
#define USART_CR1_M1 (1U << 28)
#define USART_CR1_FIFOEN (1U << 29)
#define USART_CR1_TXFEIE (1U << 30)
#define USART_CR1_RXFFIE (1U << 31)
#define USART_CR2_CLKEN (1U << 11)
#define USART_CR2_STOP_Pos 12U
#define USART_CR2_STOP_Msk (3U << 12)
#define USART_CR2_LINEN (1U << 14)
#define USART_CR3_EIE (1U << 0)
#define USART_CR3_IREN (1U << 1)
#define USART_CR3_HDSEL (1U << 3)
#define USART_CR3_SCEN (1U << 5)
#define USART_CR3_RTSE (1U << 8)
#define USART_CR3_CTSE (1U << 9)
#define USART_CR3_ONEBIT (1U << 11)
#define USART_CR3_RXFTIE (1U << 28)
#define USART_CR3_TXFTIE (1U << 23)
#define USART_CR3_RXFTCFG_Pos 25U
#define USART_CR3_RXFTCFG_Msk (7U << 25)
#define USART_CR3_TXFTCFG_Pos 29U
#define USART_CR3_TXFTCFG_Msk (7U << 29)
/* TC means the last stop bit has left the line, whereas TXE only says that TDR can take more data.
   Wait for TC before reporting the end of a transmission or disabling the port. */
#define USART_ISR_TC (1U << 6)
#define USART_ISR_TXE (1U << 7)
#define USART_ISR_TEACK (1U << 21)
#define USART_ISR_REACK (1U << 22)

/* ---- SAI block -------------------------------------------------------------------------- */

typedef struct {
    /* The block begins at its own CR1, 4 bytes past SAI1_BASE, since the peripheral's global
       register comes first. */
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t FRCR;
    __IO uint32_t SLOTR;
    __IO uint32_t IMR;
    __I uint32_t SR;
    __IO uint32_t CLRFR;
    __IO uint32_t DR;
} SAI_Block_TypeDef;

#define SAI_xCR1_MODE_Msk (3U << 0)
#define SAI_xCR1_PRTCFG_Msk (3U << 2)
#define SAI_xCR1_DS_Msk (7U << 5)
#define SAI_xCR1_LSBFIRST (1U << 8)
#define SAI_xCR1_CKSTR (1U << 9)
#define SAI_xCR1_SYNCEN_Msk (3U << 10)
#define SAI_xCR1_MONO (1U << 12)
#define SAI_xCR1_OUTDRIV (1U << 13)
/* After this bit is cleared it still reads 1 until the current frame ends, so wait for 0 before
   changing the configuration. */
#define SAI_xCR1_SAIEN (1U << 16)
#define SAI_xCR1_DMAEN (1U << 17)
#define SAI_xCR1_NODIV (1U << 19)
#define SAI_xCR1_MCKDIV_Pos 20U
#define SAI_xCR1_MCKDIV_Msk (0x3FU << 20)
#define SAI_xCR1_OSR (1U << 26)
#define SAI_xCR1_MCKEN (1U << 27)
#define SAI_xCR2_FTH_Msk (7U << 0)
#define SAI_xCR2_FFLUSH (1U << 3)
#define SAI_xCR2_TRIS (1U << 4)
#define SAI_xCR2_COMP_Msk (3U << 14)
/* FRL and FSALL hold lengths less one: a 32-clock frame with 16 active clocks is 31 | (15 << 8) =
   0x0F1F. No mask is defined for them, so an oversized value spills into the neighbouring field. */
#define SAI_xFRCR_FRL_Pos 0U
#define SAI_xFRCR_FSALL_Pos 8U
#define SAI_xSLOTR_FBOFF_Pos 0U
/* Also stored less one, while SLOTEN is a plain mask: two slots, both active, give (1 << 8) | (3
   << 16) = 0x30100. */
#define SAI_xSLOTR_NBSLOT_Pos 8U
#define SAI_xSLOTR_SLOTEN_Pos 16U
#define SAI_xSR_FLVL_Pos 16U
/* Code 0 is an empty FIFO; in a receiver any other code means at least one word can be read from
   DR. */
#define SAI_xSR_FLVL_Msk (7U << 16)
/* Bit 3 is left out because its status flag, FREQ, has no clear bit and follows the FIFO level
   instead. */
#define SAI_xCLRFR_ALL 0x77U /* COVRUDR, CMUTEDET, CWCKCFG, CCNRDY, CAFSDET, CLFSDET */

/* ---- SPI -------------------------------------------------------------------------------- */

typedef struct {
    __IO uint32_t CR1;
    __IO uint32_t CR2;
    __IO uint32_t SR;
    __IO uint32_t DR;
    __IO uint32_t CRCPR;
    __I uint32_t RXCRCR;
    __I uint32_t TXCRCR;
} SPI_TypeDef;

#define SPI_CR1_SPE (1U << 6)
#define SPI_CR1_CRCL (1U << 11)
#define SPI_CR1_CRCEN (1U << 13)
#define SPI_CR2_NSSP (1U << 3)
#define SPI_CR2_FRF (1U << 4)
/* Holds the frame size less one, so 16-bit frames are 0xF00. */
#define SPI_CR2_DS_Pos 8U
#define SPI_CR2_DS_Msk (0xFU << 8)
/* Set, receive data is flagged from 8 bits in the FIFO; leave it clear for 16-bit frames, or the
   flag rises with half a frame present. */
#define SPI_CR2_FRXTH (1U << 12)

#endif /* STM32WB55_REGISTERS_H */

/*
 * Start-up of the micboard firmware on the STM32WB55 application core (Cortex-M4F): the vector
 * table g_pfnVectors, the reset entry Reset_Handler and Default_Handler.
 *
 * Every handler name of the table is weak and stands for Default_Handler until a module defines a
 * function of that name; the exception handler module defines the core handlers and
 * RCC_IRQHandler.
 *
 * Nothing here uses the floating-point unit: it is off at reset, and SystemInit switches it on.
 */

    .syntax unified
    .cpu cortex-m4
    .thumb

    .global g_pfnVectors
    .global Reset_Handler
    .global Default_Handler

/* Reset: set the stack, copy .data from its image in flash, clear .bss, then SystemInit, the
   standard library's initialisers and main. The linker script keeps all four bounds on 4-byte
   boundaries, so both loops move whole words and need no byte-wise tail. */
    .section .text.Reset_Handler,"ax",%progbits
    .type Reset_Handler, %function
Reset_Handler:
    ldr     r0, =_estack
    mov     sp, r0

    ldr     r0, =_sdata
    ldr     r1, =_edata
    ldr     r2, =_sidata
CopyData:
    cmp     r0, r1
    bhs     CopyDataDone
    ldr     r3, [r2], #4
    str     r3, [r0], #4
    b       CopyData
CopyDataDone:

    ldr     r0, =_sbss
    ldr     r1, =_ebss
    movs    r3, #0
ClearBss:
    cmp     r0, r1
    bhs     ClearBssDone
    str     r3, [r0], #4
    b       ClearBss
ClearBssDone:

    bl      SystemInit
    bl      __libc_init_array
    bl      main

/* main does not return; should it, stay here. Interrupts are still served. */
LoopForever:
    b       LoopForever
    .size Reset_Handler, . - Reset_Handler

/* Every interrupt without a handler of its own: stop here, leaving the state for a debugger. */
    .section .text.Default_Handler,"ax",%progbits
    .type Default_Handler, %function
Default_Handler:
Infinite_Loop:
    b       Infinite_Loop
    .size Default_Handler, . - Default_Handler

/* The vector table: the initial stack pointer, then one handler address per exception. Core
   exceptions 1 to 15, then the device's interrupt lines 0 to 62 at entries 16 to 78. */
    .section .isr_vector,"a",%progbits
    .type g_pfnVectors, %object
g_pfnVectors:
    .word _estack
    .word Reset_Handler
    .word NMI_Handler
    .word HardFault_Handler
    .word MemManage_Handler
    .word BusFault_Handler
    .word UsageFault_Handler
    .word 0
    .word 0
    .word 0
    .word 0
    .word SVC_Handler
    .word DebugMon_Handler
    .word 0
    .word PendSV_Handler
    .word SysTick_Handler
    .word WWDG_IRQHandler                           /* 0 */
    .word PVD_PVM_IRQHandler
    .word TAMP_STAMP_LSECSS_IRQHandler
    .word RTC_WKUP_IRQHandler
    .word FLASH_IRQHandler
    .word RCC_IRQHandler                            /* 5 */
    .word EXTI0_IRQHandler
    .word EXTI1_IRQHandler
    .word EXTI2_IRQHandler
    .word EXTI3_IRQHandler
    .word EXTI4_IRQHandler                          /* 10 */
    .word DMA1_Channel1_IRQHandler
    .word DMA1_Channel2_IRQHandler
    .word DMA1_Channel3_IRQHandler
    .word DMA1_Channel4_IRQHandler
    .word DMA1_Channel5_IRQHandler                  /* 15 */
    .word DMA1_Channel6_IRQHandler
    .word DMA1_Channel7_IRQHandler
    .word ADC1_IRQHandler
    .word USB_HP_IRQHandler
    .word USB_LP_IRQHandler                         /* 20 */
    .word C2SEV_PWR_C2H_IRQHandler
    .word COMP_IRQHandler
    .word EXTI9_5_IRQHandler
    .word TIM1_BRK_IRQHandler
    .word TIM1_UP_TIM16_IRQHandler                  /* 25 */
    .word TIM1_TRG_COM_TIM17_IRQHandler
    .word TIM1_CC_IRQHandler
    .word TIM2_IRQHandler
    .word PKA_IRQHandler
    .word I2C1_EV_IRQHandler                        /* 30 */
    .word I2C1_ER_IRQHandler
    .word I2C3_EV_IRQHandler
    .word I2C3_ER_IRQHandler
    .word SPI1_IRQHandler
    .word SPI2_IRQHandler                           /* 35 */
    .word USART1_IRQHandler
    .word LPUART1_IRQHandler
    .word SAI1_IRQHandler
    .word TSC_IRQHandler
    .word EXTI15_10_IRQHandler                      /* 40 */
    .word RTC_Alarm_IRQHandler
    .word CRS_IRQHandler
    .word PWR_SOTF_BLEACT_802ACT_RFPHASE_IRQHandler
    .word IPCC_C1_RX_IRQHandler
    .word IPCC_C1_TX_IRQHandler                     /* 45 */
    .word HSEM_IRQHandler
    .word LPTIM1_IRQHandler
    .word LPTIM2_IRQHandler
    .word LCD_IRQHandler
    .word QUADSPI_IRQHandler                        /* 50 */
    .word AES1_IRQHandler
    .word AES2_IRQHandler
    .word RNG_IRQHandler
    .word FPU_IRQHandler
    .word DMA2_Channel1_IRQHandler                  /* 55 */
    .word DMA2_Channel2_IRQHandler
    .word DMA2_Channel3_IRQHandler
    .word DMA2_Channel4_IRQHandler
    .word DMA2_Channel5_IRQHandler
    .word DMA2_Channel6_IRQHandler                  /* 60 */
    .word DMA2_Channel7_IRQHandler
    .word DMAMUX1_OVR_IRQHandler                    /* 62 */
    .size g_pfnVectors, . - g_pfnVectors

    .if (. - g_pfnVectors) != 79 * 4
    .error "the vector table must have 79 entries"
    .endif

/* Each handler name leads to Default_Handler unless some module defines it. */
    .macro default_handler name:req, more:vararg
    .weak \name
    .thumb_set \name, Default_Handler
    .ifnb \more
    default_handler \more
    .endif
    .endm

    default_handler NMI_Handler, HardFault_Handler, MemManage_Handler, BusFault_Handler
    default_handler UsageFault_Handler, SVC_Handler, DebugMon_Handler, PendSV_Handler
    default_handler SysTick_Handler

    default_handler WWDG_IRQHandler, PVD_PVM_IRQHandler, TAMP_STAMP_LSECSS_IRQHandler
    default_handler RTC_WKUP_IRQHandler, FLASH_IRQHandler, RCC_IRQHandler
    default_handler EXTI0_IRQHandler, EXTI1_IRQHandler, EXTI2_IRQHandler, EXTI3_IRQHandler
    default_handler EXTI4_IRQHandler
    default_handler DMA1_Channel1_IRQHandler, DMA1_Channel2_IRQHandler, DMA1_Channel3_IRQHandler
    default_handler DMA1_Channel4_IRQHandler, DMA1_Channel5_IRQHandler, DMA1_Channel6_IRQHandler
    default_handler DMA1_Channel7_IRQHandler
    default_handler ADC1_IRQHandler, USB_HP_IRQHandler, USB_LP_IRQHandler
    default_handler C2SEV_PWR_C2H_IRQHandler, COMP_IRQHandler, EXTI9_5_IRQHandler
    default_handler TIM1_BRK_IRQHandler, TIM1_UP_TIM16_IRQHandler
    default_handler TIM1_TRG_COM_TIM17_IRQHandler, TIM1_CC_IRQHandler, TIM2_IRQHandler
    default_handler PKA_IRQHandler, I2C1_EV_IRQHandler, I2C1_ER_IRQHandler, I2C3_EV_IRQHandler
    default_handler I2C3_ER_IRQHandler, SPI1_IRQHandler, SPI2_IRQHandler, USART1_IRQHandler
    default_handler LPUART1_IRQHandler, SAI1_IRQHandler, TSC_IRQHandler, EXTI15_10_IRQHandler
    default_handler RTC_Alarm_IRQHandler, CRS_IRQHandler
    default_handler PWR_SOTF_BLEACT_802ACT_RFPHASE_IRQHandler
    default_handler IPCC_C1_RX_IRQHandler, IPCC_C1_TX_IRQHandler, HSEM_IRQHandler
    default_handler LPTIM1_IRQHandler, LPTIM2_IRQHandler, LCD_IRQHandler, QUADSPI_IRQHandler
    default_handler AES1_IRQHandler, AES2_IRQHandler, RNG_IRQHandler, FPU_IRQHandler
    default_handler DMA2_Channel1_IRQHandler, DMA2_Channel2_IRQHandler, DMA2_Channel3_IRQHandler
    default_handler DMA2_Channel4_IRQHandler, DMA2_Channel5_IRQHandler, DMA2_Channel6_IRQHandler
    default_handler DMA2_Channel7_IRQHandler, DMAMUX1_OVR_IRQHandler

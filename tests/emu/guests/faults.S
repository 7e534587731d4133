/* One guest fault per CASE, for the emulator to stop on and report; a case that does not fault
   ends in a branch to itself, which the emulator reports too (CASE 10 is exactly that). */
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .word hang + 1 /* NMI */
    .word hard_fault + 1
    .rept 11
    .word hang + 1
    .endr
#if CASE == 7
    .word hard_fault + 1 /* a vector table whose SysTick entry leads to the fault handler */
#else
    .word systick + 1
#endif

    .text
    .type hard_fault, %function
hard_fault:
    b hard_fault
    .size hard_fault, . - hard_fault

    .type hang, %function
hang:
    b hang
    .size hang, . - hang

    .type start_systick, %function
start_systick:
    ldr r0, =0xE000E010
    movs r1, #99
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
    bx lr
    .size start_systick, . - start_systick

    .global reset
    .type reset, %function
reset:
#if CASE == 1 /* a read where there is no memory */
    ldr r0, =0x30000000
    ldr r1, [r0]
#elif CASE == 2 /* RCC's AHB1ENR: a register the model does not cover */
    ldr r0, =0x58000048
    ldr r1, [r0]
#elif CASE == 3 /* TIM2: a peripheral without a model */
    ldr r0, =0x40000000
    movs r1, #1
    str r1, [r0]
#elif CASE == 4
    nop
    .global bad
    .type bad, %function
bad:
    udf #0
    .size bad, . - bad
#elif CASE == 5 /* the FPU is still off */
    vmov s0, r0
#elif CASE == 6
    ldr r0, =0x08000100
    str r0, [r0]
#elif CASE == 7
    bl start_systick
spin:
    nop
    b spin
#elif CASE == 8
    bl start_systick
spin:
    nop
    b spin
#elif CASE == 9 /* nothing can wake the core */
    wfi
#endif
    nop
end:
    b end
    .size reset, . - reset

    .type systick, %function
systick:
#if CASE == 8
    ldr lr, =0xFFFFFFF5 /* no EXC_RETURN value */
#endif
    bx lr
    .size systick, . - systick
    .ltorg

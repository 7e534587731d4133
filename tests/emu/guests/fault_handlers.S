/* Faults taken through the vector table, each handler logging what the core set up for it and
   returning past the faulting instruction:
   1. an undefined instruction with UsageFault enabled: the UsageFault handler;
   2. a read where there is no memory with BusFault left disabled: HardFault, FORCED;
   3. a division by zero with DIV_0_TRP set: the UsageFault handler (DIVBYZERO);
   4. a division by zero with the trap cleared again: no fault, the quotient is 0.
   Each log entry is five words: the stacked PC, CFSR, HFSR, BFAR and IPSR. */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .word hang + 1 /* NMI */
    .word fault + 1 /* HardFault */
    .word hang + 1 /* MemManage */
    .word hang + 1 /* BusFault: never enabled */
    .word fault + 1 /* UsageFault */
    .rept 9
    .word hang + 1
    .endr

    .bss
    .global log, quotient, entries
log:
    .space 4 * 5 * 4
quotient:
    .space 4
entries:
    .space 4

    .text
    .type hang, %function
hang:
    b hang
    .size hang, . - hang

    .global fault
    .type fault, %function
fault:
    ldr r0, =0xE000ED28
    ldr r1, [r0]      /* CFSR */
    ldr r2, [r0, #4]  /* HFSR */
    ldr r3, [r0, #16] /* BFAR */
    str r1, [r0]      /* write-one-to-clear */
    str r2, [r0, #4]
    mrs r12, ipsr
    ldr r0, [sp, #24] /* the stacked PC: the faulting instruction */
    stmia r4!, {r0-r3, r12}
    /* Past it: 4 bytes for a 32-bit instruction, else 2. */
    ldrh r1, [r0]
    lsrs r1, r1, #11
    cmp r1, #0x1D
    ite hs
    addhs r0, r0, #4
    addlo r0, r0, #2
    str r0, [sp, #24]
    ldr r0, =entries
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr
    .size fault, . - fault

    .global reset
    .type reset, %function
reset:
    ldr r0, =entries
    movs r1, #0
    str r1, [r0]
    ldr r4, =log
    ldr r0, =0xE000ED24 /* SHCSR: USGFAULTENA */
    ldr r1, =0x00040000
    str r1, [r0]
    .global undefined_at
undefined_at:
    udf #0
    ldr r0, =0x30000000
    .global bad_read_at
bad_read_at:
    ldr r1, [r0]
    ldr r0, =0xE000ED14 /* CCR: DIV_0_TRP */
    ldr r1, [r0]
    orr r1, r1, #0x10
    str r1, [r0]
    movs r1, #7
    movs r2, #0
    .global divide_at
divide_at:
    udiv r3, r1, r2
    ldr r0, =0xE000ED14
    ldr r1, [r0]
    bic r1, r1, #0x10
    str r1, [r0]
    movs r1, #7
    movs r3, #5
    sdiv r3, r1, r2
    ldr r0, =quotient
    str r3, [r0]
    .global done
done:
    b done
    .size reset, . - reset
    .ltorg

/* A peripheral's interrupt line: USART1's transmit-empty interrupt (IRQ 36) is taken once the
   line is both armed (TXEIE in CR1) and enabled (NVIC), whichever comes last. First the NVIC
   enables the line, then CR1 arms it; then, with the line disabled, CR1 arms it again and the
   NVIC enables it last. The handler disarms the line and counts; `taken_while_disabled` keeps
   the count while the line was armed but disabled. */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .equ RCC_APB2ENR, 0x58000060
    .equ USART1, 0x40013800
    .equ ISER1, 0xE000E104
    .equ ICER1, 0xE000E184
    .equ CR1_ON, 0x09       /* UE, TE */
    .equ CR1_ARMED, 0x89    /* and TXEIE */
    .equ LINE, 1 << (36 - 32)

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 50
    .word fail + 1 /* exceptions 2 to 15, IRQ 0 to 35 */
    .endr
    .word usart1 + 1

    .text
    .type fail, %function
fail:
    b fail
    .size fail, . - fail

    /* Waits a while for the count to reach r5. */
    .type wait_for_count, %function
wait_for_count:
    movs r4, #200
1:  ldr r0, =count
    ldr r1, [r0]
    cmp r1, r5
    beq 2f
    subs r4, #1
    bne 1b
2:  bx lr
    .size wait_for_count, . - wait_for_count

    .global reset
    .type reset, %function
reset:
    ldr r0, =count
    movs r1, #0
    str r1, [r0]
    ldr r0, =RCC_APB2ENR
    mov r1, #(1 << 14)
    str r1, [r0]
    ldr r6, =USART1
    movs r1, #35
    str r1, [r6, #0x0C] /* BRR */
    movs r1, #CR1_ON
    str r1, [r6]

    /* Enabled, then armed. */
    ldr r0, =ISER1
    movs r1, #LINE
    str r1, [r0]
    movs r1, #CR1_ARMED
    str r1, [r6]
    movs r5, #1
    bl wait_for_count

    /* Armed while disabled, then enabled. */
    ldr r0, =ICER1
    movs r1, #LINE
    str r1, [r0]
    movs r1, #CR1_ARMED
    str r1, [r6]
    movs r5, #2
    bl wait_for_count
    ldr r0, =count
    ldr r1, [r0]
    ldr r0, =taken_while_disabled
    str r1, [r0]
    ldr r0, =ISER1
    movs r1, #LINE
    str r1, [r0]
    movs r5, #2
    bl wait_for_count
    .global done
done:
    b done
    .size reset, . - reset

    .type usart1, %function
usart1:
    ldr r0, =USART1
    movs r1, #CR1_ON
    str r1, [r0]
    ldr r0, =count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr
    .size usart1, . - usart1
    .ltorg

    .bss
    .global count, taken_while_disabled
count:
    .space 4
taken_while_disabled:
    .space 4

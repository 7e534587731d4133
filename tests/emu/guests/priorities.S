/* Priorities and pre-emption. The system timer's exception (priority 0x80) is pended from thread
   mode; its handler pends IRQ 5 (0x40, more urgent: it pre-empts at once) and IRQ 6 (0xC0: it
   waits until the system timer's handler returns). IRQ 7 is pended but never enabled. The
   handlers log their order: "S5s6". */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 13
    .word fail + 1
    .endr
    .word systick + 1 /* 15 */
    .rept 5
    .word fail + 1 /* IRQ 0 to 4 */
    .endr
    .word irq5 + 1
    .word irq6 + 1
    .word fail + 1 /* IRQ 7 */

    .macro log char
    ldr r0, =log_count
    ldr r1, [r0]
    ldr r2, =log
    movs r3, #\char
    strb r3, [r2, r1]
    adds r1, #1
    str r1, [r0]
    .endm

    .text
    .type fail, %function
fail:
    b fail
    .size fail, . - fail

    .global reset
    .type reset, %function
reset:
    ldr r0, =log_count
    movs r1, #0
    str r1, [r0]
    ldr r0, =0xE000ED23 /* SHPR3, SysTick's byte */
    movs r1, #0x80
    strb r1, [r0]
    ldr r0, =0xE000E405 /* IPR, IRQ 5's byte and IRQ 6's */
    movs r1, #0x40
    strb r1, [r0]
    movs r1, #0xC0
    strb r1, [r0, #1]
    ldr r0, =0xE000E100 /* ISER0: IRQ 5 and 6 */
    movs r1, #0x60
    str r1, [r0]
    ldr r0, =0xE000E200 /* ISPR0: IRQ 7, never enabled */
    movs r1, #0x80
    str r1, [r0]
    ldr r0, =0xE000ED04 /* ICSR.PENDSTSET */
    mov r1, #0x04000000
    str r1, [r0]
    isb
wait:
    ldr r0, =log_count
    ldr r1, [r0]
    cmp r1, #4
    blt wait
    ldr r0, =0xE000E200
    ldr r1, [r0]
    ldr r2, =pending_after
    str r1, [r2]
    .global done
done:
    b done
    .size reset, . - reset

    .type systick, %function
systick:
    log 'S'
    ldr r0, =0xE000E200
    movs r1, #0x60
    str r1, [r0]
    isb
    log 's'
    bx lr
    .size systick, . - systick

    .type irq5, %function
irq5:
    ldr r0, =irq5_exc_return
    str lr, [r0]
    log '5'
    bx lr
    .size irq5, . - irq5

    .type irq6, %function
irq6:
    log '6'
    bx lr
    .size irq6, . - irq6
    .ltorg

    .bss
    .global log, log_count, pending_after, irq5_exc_return
log_count:
    .space 4
log:
    .space 8
pending_after:
    .space 4
irq5_exc_return:
    .space 4

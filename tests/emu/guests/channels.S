/* The three ways a guest prints and times itself: semihosting calls, the ITM's stimulus port 0
   and the DWT's cycle counter, each also tried before it is switched on. It ends through
   semihosting's SYS_EXIT: as an application's exit (CASE 1) or a run-time error (CASE 2). */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 14
    .word hang + 1
    .endr

    .bss
    .global stderr_left, file_left, gated_cycles, loop_cycles
stderr_left:
    .space 4
file_left:
    .space 4
gated_cycles:
    .space 4
loop_cycles:
    .space 4

    .text
    .type hang, %function
hang:
    b hang
    .size hang, . - hang

    .global reset
    .type reset, %function
reset:
    /* Semihosting: a string, a character, a buffer to standard error, and one to a handle that
       was never opened. */
    movs r0, #4 /* SYS_WRITE0 */
    ldr r1, =greeting
    bkpt 0xab
    movs r0, #3 /* SYS_WRITEC */
    ldr r1, =letter
    bkpt 0xab
    movs r0, #5 /* SYS_WRITE */
    ldr r1, =to_stderr
    bkpt 0xab
    ldr r2, =stderr_left
    str r0, [r2]
    movs r0, #5
    ldr r1, =to_file
    bkpt 0xab
    ldr r2, =file_left
    str r0, [r2]

    /* ITM: a byte before the trace units are on, one while TCR is still locked, then a line
       sent as firmware does it (waiting while the port reads 0), a word and a halfword. */
    ldr r0, =0xE0000000 /* stimulus port 0 */
    movs r1, #'x'
    strb r1, [r0]
    ldr r3, =0xE000EDFC /* DEMCR */
    ldr r1, =0x01000000 /* TRCENA */
    str r1, [r3]
    ldr r4, =0xE0000E80 /* TCR */
    ldr r5, =0xE0000E00 /* TER */
    movs r1, #1
    str r1, [r4] /* ITMENA, lost: the unit is locked */
    str r1, [r5]
    movs r1, #'y'
    strb r1, [r0]
    ldr r6, =0xE0000FB0 /* LAR */
    ldr r1, =0xC5ACCE55
    str r1, [r6]
    movs r1, #1
    str r1, [r4]
    str r1, [r5]
    ldr r6, =itm_text
1:
    ldrb r1, [r6], #1
    cbz r1, 3f
2:
    ldr r2, [r0] /* FIFOREADY */
    cmp r2, #0
    beq 2b
    strb r1, [r0]
    b 1b
3:
    ldr r1, =0x44434241 /* "ABCD" */
    str r1, [r0]
    ldr r1, =0x0A21 /* "!\n" */
    strh r1, [r0]
    str r1, [r0, #4] /* port 1: not port 0's stream */

    /* The FPU on and used first, as in the firmware: the emulator watches every instruction only
       until the first floating-point one. */
    ldr r1, =0xE000ED88 /* CPACR */
    ldr r2, =0x00F00000
    str r2, [r1]
    vmov s0, r2

    /* DWT: CYCCNT does not count without TRCENA, then counts the cycles of a known loop. */
    movs r1, #0
    str r1, [r3]
    ldr r7, =0xE0001000 /* DWT_CTRL */
    str r1, [r7, #4] /* CYCCNT = 0 */
    movs r1, #1
    str r1, [r7] /* CYCCNTENA */
    nop
    nop
    nop
    ldr r1, [r7, #4]
    ldr r2, =gated_cycles
    str r1, [r2]
    ldr r1, =0x01000000
    str r1, [r3]
    .global timed_from
timed_from:
    ldr r8, [r7, #4]
    movs r2, #100
4:
    subs r2, #1
    bne 4b
    ldr r9, [r7, #4]
    sub r9, r9, r8
    ldr r2, =loop_cycles
    str r9, [r2]

    movs r0, #0x18 /* SYS_EXIT */
#if CASE == 1
    ldr r1, =0x20026 /* ApplicationExit */
#else
    ldr r1, =0x20023 /* RunTimeErrorUnknown */
#endif
    bkpt 0xab
    b hang
    .size reset, . - reset
    .ltorg

    .section .rodata
greeting:
    .asciz "hello from semihosting\n"
letter:
    .byte '!'
written:
    .ascii "written\n"
    .align 2
to_stderr:
    .word 2, written, 8
to_file:
    .word 5, written, 8
itm_text:
    .asciz "itm: "

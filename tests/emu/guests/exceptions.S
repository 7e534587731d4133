/* Exception entry and return: the system timer interrupts a thread that keeps known values in the
   registers the frame saves, through a vector table that VTOR selects. Three phases of three
   interrupts each: without an FPU context, with one (S0-S15 and FPSCR in use), and with the main
   stack 4 bytes off its 8-byte alignment. The thread waits in WFI; any register the handler
   clobbered and the frame did not restore sends it to `fail`, a branch to itself. The handler
   logs, per interrupt, its EXC_RETURN, the stacked xPSR and where the frame lies. */
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .equ VTOR, 0xE000ED08
    .equ CPACR, 0xE000ED88
    .equ SYST_CSR, 0xE000E010

    /* The table at reset sends every exception to fail: only VTOR's table has the handler. */
    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 14
    .word fail + 1
    .endr

    .text
    .type fail, %function
fail:
    b fail
    .size fail, . - fail

    .balign 512
table:
    .word 0x20030000
    .word reset + 1
    .rept 13
    .word fail + 1
    .endr
    .word systick + 1

    .macro check_core
    cmp r0, #0x10
    bne fail
    cmp r1, #0x11
    bne fail
    cmp r2, #0x12
    bne fail
    cmp r3, #0x13
    bne fail
    cmp r12, #0x1C
    bne fail
    ldr r5, =0x1E1E1E1F
    cmp lr, r5
    bne fail
    .endm

    .global reset
    .type reset, %function
reset:
    ldr r0, =count
    movs r1, #0
    str r1, [r0]
    ldr r0, =VTOR
    ldr r1, =table
    str r1, [r0]
    ldr r0, =CPACR
    ldr r1, [r0]
    orr r1, r1, #0x00F00000
    str r1, [r0]
    dsb
    isb
    ldr r0, =SYST_CSR
    movw r1, #199 /* an interrupt every 200 core clocks */
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]

    movs r0, #0x10
    movs r1, #0x11
    movs r2, #0x12
    movs r3, #0x13
    mov r12, #0x1C
    ldr lr, =0x1E1E1E1F
    ldr r4, =count
phase1:
    wfi
    check_core
    ldr r5, [r4]
    cmp r5, #3
    blt phase1

    vmov.f32 s0, #1.0
    vmov.f32 s1, #2.0
    vmov.f32 s14, #15.0
    vmov.f32 s15, #16.0
    ldr r6, =0x00C00000 /* round towards zero */
    vmsr fpscr, r6
phase2:
    wfi
    check_core
    vmov r6, s0
    ldr r7, =0x3F800000
    cmp r6, r7
    bne fail
    vmov r6, s15
    ldr r7, =0x41800000
    cmp r6, r7
    bne fail
    vmrs r6, fpscr
    and r6, r6, #0x00C00000
    cmp r6, #0x00C00000
    bne fail
    ldr r5, [r4]
    cmp r5, #6
    blt phase2

    sub sp, sp, #4
phase3:
    wfi
    check_core
    ldr r5, [r4]
    cmp r5, #9
    blt phase3
    add sp, sp, #4
    .global done
done:
    b done
    .size reset, . - reset

    .type systick, %function
systick:
    ldr r0, =count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r2, =exc_return_log
    str lr, [r2, r1, lsl #2]
    ldr r2, =stacked_xpsr_log
    ldr r3, [sp, #28]
    str r3, [r2, r1, lsl #2]
    ldr r2, =frame_log
    mov r3, sp
    str r3, [r2, r1, lsl #2]
    /* Clobber what the frame restores. */
    movs r0, #0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    mov r12, #0
    vmov.f32 s0, #-1.0
    vmov.f32 s15, #-1.0
    vmsr fpscr, r0
    bx lr
    .size systick, . - systick
    .ltorg

    .bss
    .global count, exc_return_log, stacked_xpsr_log, frame_log
    .type count, %object
count:
    .space 4
    .type exc_return_log, %object
exc_return_log:
    .space 40
    .type stacked_xpsr_log, %object
stacked_xpsr_log:
    .space 40
    .type frame_log, %object
frame_log:
    .space 40

/* An SVC taken with the main stack 4 bytes off its 8-byte alignment, no FPU context: with
   CCR.STKALIGN cleared (CASE 1) the frame goes right below the stack pointer; with it set as at
   reset (CASE 2) the frame is aligned down and the stacked xPSR's bit 9 says so. The handler logs
   where the frame lies and the stacked xPSR; the thread logs its stack pointer after the return. */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 9
    .word done + 1
    .endr
    .word svc_handler + 1
    .rept 4
    .word done + 1
    .endr

    .bss
    .global frame, stacked_xpsr, sp_after
frame:
    .space 4
stacked_xpsr:
    .space 4
sp_after:
    .space 4

    .text
    .type svc_handler, %function
svc_handler:
    ldr r0, =frame
    mov r1, sp
    str r1, [r0]
    ldr r1, [sp, #28]
    ldr r0, =stacked_xpsr
    str r1, [r0]
    bx lr
    .size svc_handler, . - svc_handler

    .global reset
    .type reset, %function
reset:
#if CASE == 1
    ldr r0, =0xE000ED14 /* CCR */
    ldr r1, [r0]
    bic r1, r1, #0x200 /* STKALIGN */
    str r1, [r0]
#endif
    ldr r0, =0x2002FFFC
    mov sp, r0
    svc #0
    mov r1, sp
    ldr r0, =sp_after
    str r1, [r0]
    .global done
done:
    b done
    .size reset, . - reset
    .ltorg

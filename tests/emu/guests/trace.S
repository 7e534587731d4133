/* Register accesses of each width in one straight run of code from reset, for --trace: a byte
   to SHPR3's top lane, a halfword to the upper half of NVIC_IPR0, words to NVIC_ISER0 and
   SHCSR. */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .vectors, "a"
    .word 0x20030000
    .word reset + 1
    .rept 14
    .word done + 1
    .endr

    .text
    .global reset
    .type reset, %function
reset:
    ldr r0, =0xE000E000
    movs r1, #0xF0
    .global byte_at
byte_at:
    strb r1, [r0, #0xD23]
    movw r1, #0x3020
    .global halfword_at
halfword_at:
    strh r1, [r0, #0x402]
    movs r1, #0x21
    .global word_at
word_at:
    str r1, [r0, #0x100]
    .global read_at
read_at:
    ldr r2, [r0, #0xD24]
    .global done
done:
    b done
    .size reset, . - reset
    .ltorg

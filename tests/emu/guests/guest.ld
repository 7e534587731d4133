/* Small guest programs for the emulator's tests: code and the vector table in flash, variables in
   SRAM1. Nothing clears or copies RAM: each program sets its own variables. */
ENTRY(reset)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 0x30000
}

SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } >FLASH
    .bss (NOLOAD) : { *(.bss*) } >RAM
}

/*
 * Memory layout of the micboard firmware on the STM32WB55RG, application core (CPU1).
 *
 * Flash: the image starts at the flash base, which the chip maps at address 0 when it boots from
 * flash, so the vector table there is the one in use. Of the 1 MB of flash the image may take the
 * lower 512 KB: the radio co-processor's firmware and its secure, write-protected area sit at the
 * top, below 1 MB, with a start that depends on the wireless stack installed. 512 KB stays clear
 * of every stack; the image itself needs a small fraction of it.
 *
 * RAM: SRAM1 only (192 KB). SRAM2a/2b above it are shared with the radio core and not used.
 * .data and .bss from the base upwards, then the heap from `end` upwards; the stack from the top
 * of SRAM1 downwards.
 */

ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
    RAM1  (xrw) : ORIGIN = 0x20000000, LENGTH = 0x30000
}

/* Initial main stack pointer, vector table entry 0: the end of SRAM1. */
_estack = ORIGIN(RAM1) + LENGTH(RAM1);

/* The least heap and stack the link must leave room for; neither is a limit at run time. */
_Min_Heap_Size = 0x200;
_Min_Stack_Size = 0x400;

SECTIONS
{
    /* The vector table, at the flash base. */
    .isr_vector :
    {
        KEEP(*(.isr_vector))
        . = ALIGN(4);
    } >FLASH

    .text :
    {
        . = ALIGN(4);
        *(.text)
        *(.text*)
        *(.glue_7)          /* Arm/Thumb interworking veneers */
        *(.glue_7t)
        *(.eh_frame)
        KEEP(*(.init))      /* _init and _fini, called by __libc_init_array and at exit */
        KEEP(*(.fini))
        . = ALIGN(4);
        _etext = .;
    } >FLASH

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata)
        *(.rodata*)
        . = ALIGN(4);
    } >FLASH

    /* Exception-unwinding tables (the toolchain's libraries carry some even without
       exceptions in our code). */
    .ARM.extab :
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } >FLASH

    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } >FLASH

    /* Initialiser and finaliser tables, run by __libc_init_array and __libc_fini_array. */
    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array*))
        __preinit_array_end = .;
    } >FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        __init_array_end = .;
    } >FLASH

    .fini_array :
    {
        . = ALIGN(4);
        __fini_array_start = .;
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array*))
        __fini_array_end = .;
    } >FLASH

    /* Initialised data: runs at the RAM base, stored in flash from _sidata on; Reset_Handler
       copies it word by word, so both ends lie on 4-byte boundaries. */
    _sidata = LOADADDR(.data);

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data)
        *(.data*)
        *(.RamFunc)
        *(.RamFunc*)
        . = ALIGN(4);
        _edata = .;
    } >RAM1 AT> FLASH

    /* Zero-initialised data, cleared word by word by Reset_Handler. Placed at _edata exactly, so
       that any padding an 8-byte aligned object needs lies inside .bss and gets cleared too. */
    .bss _edata :
    {
        _sbss = .;
        __bss_start__ = _sbss;
        *(.bss)
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
        __bss_end__ = _ebss;
    } >RAM1

    /* The heap starts at `end`, the first 8-byte boundary at or after _ebss. This section only
       reserves the least heap and stack: the link fails if RAM cannot hold them. */
    ._user_heap_stack :
    {
        . = ALIGN(8);
        end = .;
        _end = .;
        . = . + _Min_Heap_Size;
        . = . + _Min_Stack_Size;
        . = ALIGN(8);
    } >RAM1

    .ARM.attributes 0 : { *(.ARM.attributes) }
}

#!/usr/bin/env python3
"""Checks of the linked firmware image: vector table, lookup table image, memory layout.

Usage: check_image.py micboard.elf {vectors|lookup_table|layout}

Reads the ELF with the cross binutils and the flash contents from micboard.bin next to it (after
checking that the .bin is the ELF's flash image). Prints one line per check; fails if any fails.
"""

import pathlib
import subprocess
import sys
import tempfile

TOOLS = "arm-none-eabi-"
FLASH_BASE, FLASH_END = 0x08000000, 0x08000000 + 512 * 1024
RAM_BASE, RAM_END = 0x20000000, 0x20030000

CORE = ["_estack", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
        "BusFault_Handler", "UsageFault_Handler", None, None, None, None, "SVC_Handler",
        "DebugMon_Handler", None, "PendSV_Handler", "SysTick_Handler"]
IRQS = ["WWDG", "PVD_PVM", "TAMP_STAMP_LSECSS", "RTC_WKUP", "FLASH", "RCC", "EXTI0", "EXTI1",
        "EXTI2", "EXTI3", "EXTI4", *[f"DMA1_Channel{i}" for i in range(1, 8)], "ADC1", "USB_HP",
        "USB_LP", "C2SEV_PWR_C2H", "COMP", "EXTI9_5", "TIM1_BRK", "TIM1_UP_TIM16",
        "TIM1_TRG_COM_TIM17", "TIM1_CC", "TIM2", "PKA", "I2C1_EV", "I2C1_ER", "I2C3_EV", "I2C3_ER",
        "SPI1", "SPI2", "USART1", "LPUART1", "SAI1", "TSC", "EXTI15_10", "RTC_Alarm", "CRS",
        "PWR_SOTF_BLEACT_802ACT_RFPHASE", "IPCC_C1_RX", "IPCC_C1_TX", "HSEM", "LPTIM1", "LPTIM2",
        "LCD", "QUADSPI", "AES1", "AES2", "RNG", "FPU",
        *[f"DMA2_Channel{i}" for i in range(1, 8)], "DMAMUX1_OVR"]
VECTORS = CORE + [f"{irq}_IRQHandler" for irq in IRQS]
# Handlers the firmware defines; every other named entry must fall through to Default_Handler.
OWN = set(VECTORS[2:16]) - {None} | {"RCC_IRQHandler"}
PERIPHERAL_DEFAULT = set(range(16, 79)) - {21}

# Lookup table: entry x sums the three weight rows over the set bits of x (bit 0 first), fields
# packed at bits 0, 10 and 20.
ROWS = ([0, 1, 3, 6, 10, 15, 21, 28], [36, 42, 46, 48, 48, 46, 42, 36], [28, 21, 15, 10, 6, 3, 1, 0])


def stored_entry(x):
    fields = [sum(row[b] for b in range(8) if x >> b & 1) for row in ROWS]
    return fields[0] | fields[1] << 10 | fields[2] << 20


def tool(name, *args):
    return subprocess.run([TOOLS + name, *args], check=True, capture_output=True,
                          text=name != "objcopy").stdout


class Image:
    def __init__(self, elf):
        self.elf = elf
        self.sections = {}  # name: (size, vma, lma), in address order of the headers
        for line in tool("objdump", "-h", "-w", elf).splitlines():
            f = line.split(None, 7)
            if len(f) == 8 and f[0].isdigit() and "ALLOC" in f[7]:
                self.sections[f[1]] = (int(f[2], 16), int(f[3], 16), int(f[4], 16))
        # Global and weak symbols: value (a function's with its Thumb bit), size, type and binding.
        self.symbols, self.sizes, self.kinds = {}, {}, {}
        for line in tool("readelf", "-sW", elf).splitlines():
            f = line.split()
            if len(f) == 8 and f[0].endswith(":") and f[4] in ("GLOBAL", "WEAK"):
                self.symbols[f[7]], self.sizes[f[7]] = int(f[1], 16), int(f[2], 0)
                self.kinds[f[7]] = (f[3], f[4])
        self.bin_path = elf.with_suffix(".bin")
        self.flash = self.bin_path.read_bytes() if self.bin_path.exists() else b""

    def word(self, address):
        at = address - FLASH_BASE
        return int.from_bytes(self.flash[at:at + 4], "little") if at + 4 <= len(self.flash) else None

    def vector(self, n):
        return self.word(FLASH_BASE + 4 * n)

    def end(self, name):
        size, vma, _ = self.sections[name]
        return vma + size


def bin_matches_elf(img):
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "flash.bin"
        tool("objcopy", "-O", "binary", str(img.elf), str(out))
        return img.flash == out.read_bytes()


def vector_checks(img):
    sym, vec = img.symbols, img.vector
    default = sym.get("Default_Handler")
    return [
        ("micboard.bin is the ELF's flash image", lambda: bin_matches_elf(img)),
        ("g_pfnVectors: 79 words in .isr_vector at the flash base",
         lambda: sym["g_pfnVectors"] == FLASH_BASE and img.sections[".isr_vector"][:2] == (316, FLASH_BASE)),
        ("entry 0 is _estack = 0x20030000", lambda: vec(0) == RAM_END == sym["_estack"]),
        ("entry 1 is Reset_Handler", lambda: vec(1) == sym["Reset_Handler"]),
        ("reserved entries 7 to 10 and 13 are 0", lambda: all(vec(n) == 0 for n in (7, 8, 9, 10, 13))),
        ("every handler address is odd (Thumb)",
         lambda: all(vec(n) & 1 for n in range(1, 79) if VECTORS[n])),
        ("entries 2 to 78 hold the handler of their name (RCC_IRQHandler at 21)",
         lambda: VECTORS[21] == "RCC_IRQHandler"
         and all(vec(n) == sym.get(VECTORS[n]) for n in range(2, 79) if VECTORS[n])),
        ("exactly the 62 peripheral entries other than RCC lead to Default_Handler",
         lambda: {n for n in range(79) if vec(n) == default} == PERIPHERAL_DEFAULT),
        ("the core handlers and RCC_IRQHandler are functions of their own",
         lambda: all(img.kinds[name] == ("FUNC", "GLOBAL") and sym[name] != default for name in OWN)),
        ("Default_Handler is a branch to itself",
         lambda: img.word(default & ~1) & 0xFFFF == 0xE7FE),
    ]


def lookup_table_checks(img):
    sym, data = img.symbols, img.sections.get(".data", (0, 0, 0))
    address = sym.get("T_0_1_2", 0)
    load = address - data[1] + data[2]
    return [
        ("T_0_1_2: 256 words in .data",
         lambda: img.sizes.get("T_0_1_2") == 1024 and data[1] <= address < address + 1024 <= img.end(".data")),
        ("its image in flash holds the stored entries",
         lambda: [img.word(load + 4 * x) for x in range(256)] == [stored_entry(x) for x in range(256)]),
    ]


def layout_checks(img):
    s, secs = img.symbols, img.sections
    flash_order = [n for n in (".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM.exidx",
                               ".preinit_array", ".init_array", ".fini_array") if n in secs]

    def in_order():
        at = FLASH_BASE
        for name in flash_order:
            size, vma, lma = secs[name]
            if vma != lma or lma < at:
                return False
            at = lma + size
        size, vma, lma = secs[".data"]
        return (at <= lma and lma + size <= FLASH_END and vma == RAM_BASE
                and vma + size <= secs[".bss"][1] and img.end(".bss") <= s["end"] < s["_estack"])

    return [
        ("flash: .isr_vector at the base, then .text, .rodata, unwind tables, init/fini arrays, "
         "the .data image; RAM: .data at the base, then .bss, then the heap",
         lambda: flash_order[:3] == [".isr_vector", ".text", ".rodata"]
         and all(secs[n][0] for n in flash_order[:3])
         and {".init_array", ".fini_array"} <= set(flash_order) and in_order()),
        ("flash sections lie in the first 512 KB, RAM sections in SRAM1",
         lambda: all(FLASH_BASE <= lma and lma + size <= FLASH_END if lma < RAM_BASE
                     else RAM_BASE <= vma and vma + size <= RAM_END
                     for size, vma, lma in secs.values())),
        (".data runs from _sdata = the RAM base to _edata, stored from _sidata",
         lambda: (s["_sdata"], s["_edata"], s["_sidata"]) == (RAM_BASE, img.end(".data"), secs[".data"][2])),
        (".bss runs from _sbss = _edata to _ebss",
         lambda: s["_sbss"] == s["_edata"] == secs[".bss"][1] and s["_ebss"] == img.end(".bss")),
        ("_sidata, _sdata, _edata, _sbss, _ebss are 4-byte aligned",
         lambda: all(s[n] % 4 == 0 for n in ("_sidata", "_sdata", "_edata", "_sbss", "_ebss"))),
        ("end (and _end) is the first 8-byte boundary at or after _ebss",
         lambda: s["end"] == s["_end"] == (s["_ebss"] + 7) & ~7),
        ("_Min_Heap_Size = 0x200, _Min_Stack_Size = 0x400, reserved above end",
         lambda: (s["_Min_Heap_Size"], s["_Min_Stack_Size"]) == (0x200, 0x400)
         and img.end("._user_heap_stack") >= s["end"] + 0x600),
    ]


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests

GROUPS = {"vectors": vector_checks, "lookup_table": lookup_table_checks, "layout": layout_checks}


def main(argv):
    if len(argv) != 3 or argv[2] not in GROUPS:
        print(__doc__)
        return 2
    elf = pathlib.Path(argv[1])
    if not elf.exists():
        print(f"SKIP: no firmware image at {elf}; build it first: "
              "cmake --preset firmware && cmake --build --preset firmware")
        return SKIPPED
    img = Image(elf)
    if not img.flash:
        print(f"FAIL: no {img.bin_path.name} next to {elf.name}")
        return 1
    failed = 0
    for name, check in GROUPS[argv[2]](img):
        try:
            ok = bool(check())
        except (KeyError, TypeError) as e:  # a missing symbol or section, a word past the image
            ok = False
            name += f" ({type(e).__name__}: {e})"
        failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

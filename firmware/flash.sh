#!/bin/sh
# Programs the firmware image into the board's flash over an ST-LINK probe.
# Usage: flash.sh micboard.elf micboard.bin
#
# Both tools erase only the pages the image occupies. Never add a mass erase here: the radio
# co-processor's firmware and its protected area sit at the top of flash, and erasing them leaves
# the radio dead until they are installed again.
set -eu
elf=$1
bin=$2

if command -v openocd >/dev/null 2>&1; then
    exec openocd -f interface/stlink.cfg -f target/stm32wbx.cfg \
        -c "program {$elf} verify reset exit"
elif command -v st-flash >/dev/null 2>&1; then
    exec st-flash --reset write "$bin" 0x08000000
else
    echo "flash: neither openocd nor st-flash is installed; install one of them" \
         "(Debian packages openocd or stlink-tools) and run the flash target again" >&2
    exit 1
fi

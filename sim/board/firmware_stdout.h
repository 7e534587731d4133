// The process's standard output, routed through the firmware's own output hooks as the standard
// library does it on the chip.
#pragma once

namespace sim::host {

// Makes the process's standard output a line-buffered stream of BUFSIZ-like 1024 bytes whose
// every hand-over goes to the firmware's _write hook, as the standard library does on the chip.
void route_stdout_through_firmware();

// Flushes the firmware's standard output.
void flush_firmware_stdout();

} // namespace sim::host

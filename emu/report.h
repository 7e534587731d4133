// --report: what the emulated board saw, told on standard error after the run.
#pragma once

#include "board_harness.h"
#include "chip.h"

#include <ostream>

namespace emu {

// How long the run took, for its speed: on the clock on the wall, and on the processor (which
// a machine shared with other work does not stretch).
struct RunTime {
    double wall_seconds = 0;
    double cpu_seconds = 0;
};

void write_report(std::ostream& out, const Chip& chip, const BoardHarness& harness,
                  const RunTime& took);

} // namespace emu

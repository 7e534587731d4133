// --report: what the emulated board saw, told on standard error after the run.
#pragma once

#include "chip.h"

#include <ostream>

namespace emu {

// wall_seconds: how long the run took, for its speed.
void write_report(std::ostream& out, const Chip& chip, double wall_seconds);

} // namespace emu

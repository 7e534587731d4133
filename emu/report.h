// --report: what the emulated board saw, told on standard error after the run.
#pragma once

#include "chip.h"

#include <ostream>

namespace emu {

void write_report(std::ostream& out, const Chip& chip);

} // namespace emu

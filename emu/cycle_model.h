// An estimate of the Cortex-M4's cycles for a block of Thumb code, from the core's published
// instruction timings: one cycle for most instructions; two for a single load (one when it follows
// another single load or store, whose address phase it overlaps); 1 + N for LDRD, STRD (N = 2),
// LDM, STM, PUSH and POP (N registers); two for a multiply that accumulates into a 32-bit result;
// seven for a divide (2 to 12); three for a branch that is taken, which refills the pipeline.
// A conditional branch is taken when it jumps backwards (a loop), not when it jumps forwards.
// Memory is taken as having no wait states.
//
// The emulator counts one cycle per instruction for its clock; this estimate is reported beside the
// instruction counts only.
#pragma once

#include <cstdint>
#include <span>

namespace emu {

// The estimated cycles of the Thumb instructions in `code`.
uint32_t estimated_cycles(std::span<const uint8_t> code);

} // namespace emu

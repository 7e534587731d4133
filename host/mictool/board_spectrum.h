// The spectrum column as the board computes it, recomputed from a block's PCM column.
#pragma once

#include <array>
#include <cstdint>

#include "block.h"

namespace mictool {

// The 256 values the board prints in field 3 for these samples, bit for bit: the same single
// precision real FFT and magnitudes (micboard_dsp) on the same inputs.
std::array<float, kRows> board_spectrum(const std::array<std::int16_t, kRows>& pcm);

// Whether a value printed with %f, given in millionths, is `value` printed: within half a unit
// of the last printed digit, plus one millionth of the value as slack.
bool printed_matches(std::int64_t millionths, float value);

} // namespace mictool

// The spectrum column as the board computes it, recomputed from a block's PCM column, and how far
// a printed value may stand from it when another correct transform computed it.
#pragma once

#include <array>
#include <cstdint>

#include "block.h"

namespace mictool {

// The 256 values the board prints in field 3 for these samples: our single-precision real FFT
// and magnitudes (micboard_dsp) on the same inputs.
std::array<float, kRows> board_spectrum(const std::array<std::int16_t, kRows>& pcm);

// The most a printed value of any correct single-precision 256-point FFT and magnitude may stand
// from ours for a block with these samples, in the value's units, printing's rounding included.
class SpectrumTolerance {
  public:
    explicit SpectrumTolerance(const std::array<std::int16_t, kRows>& pcm);
    // Whether a value printed with %f, given in millionths, agrees with `expected`.
    bool matches(std::int64_t millionths, float expected) const;

  private:
    double transform_error_; // the part that grows with the block's energy
};

} // namespace mictool

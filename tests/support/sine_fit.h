// A least-squares fit of a sine of known frequency to a block of PCM samples.
#pragma once

#include <vector>

namespace test_support {

// The fit to the samples of a sine at frequency f (cycles per sample) plus what a block's start
// leaves behind: a constant and the high-pass filter's fading step, a^n. Returns the sine's
// amplitude and the RMS of the rest.
struct SineFit {
    double amplitude;
    double residual_rms;
};

SineFit fit_sine(const std::vector<double>& x, double f, double a);

} // namespace test_support

// The board's own response, from the microphone's bit stream to the printed PCM: sinc3
// decimation, mid-scale removal, the DC blocker and the gain, computed from the converter's
// definition and the settings in board.h (never fitted to measurements).
//
// H(f) is the printed sine (as a fraction of 32768) per sine of the bit stream (as a fraction of
// full scale, the stream read as +1 and -1), with the phase of the printed sine at the sample
// instants of a block against that of the stream at the first bit of each sample's 64. A reading
// divided by |H|^2 is the microphone's own.
#pragma once

#include <complex>
#include <vector>

namespace mictool {

// The converter's gain stage as a factor: the library's multiplier over its 0 dB value.
double converter_gain();

// H(f), f in Hz from 0 to half the PCM rate.
std::complex<double> board_response(double hz);

// |H(f)|^2, the board's power gain.
double board_power_gain(double hz);

// The power the decimation folds onto f from every frequency above half the PCM rate that
// aliases there, for a noise of flat density: sum over m != 0 of |H(m fs + f)|^2, fs the PCM
// rate. Removing the board's response lifts it with the reading.
double folded_power_gain(double hz);

// How much of a flat noise's reading may be the folded part, as a fraction of its own share: the
// band ends where folded_power_gain / |H|^2 reaches this, so that a white noise reads its density
// there at most 0.41 dB high, and the one-bit stream's shaped noise folded back from above half
// the PCM rate (the board's own floor) is lifted no further than that.
inline constexpr double kMaxFoldedShare = 0.1;

// The highest frequency the station measures noise at: where the folded share reaches
// kMaxFoldedShare, or half the PCM rate.
double band_top_hz();

// What refer_to_microphone divides each of `bins` bins by: |H|^2 at k * bin_hz, and 1 at bin 0,
// where the DC blocker's zero leaves nothing.
std::vector<double> removed_power_gains(double bin_hz, std::size_t bins);

// A power spectrum at bin spacing `bin_hz` (bin k at k * bin_hz) divided by
// removed_power_gains bin by bin: the microphone's spectrum.
std::vector<double> refer_to_microphone(const std::vector<double>& board_power, double bin_hz);

} // namespace mictool

// What one block shows before it is measured: whether the calibrator's tone is heard, whether the
// data line moves at all, and whether the board sent the same words again.
#pragma once

#include "block.h"

namespace mictool::station {

// The limits' tone is heard when a component within `window_hz` of `tone_hz` stands the
// analysis' tone margin above the noise, whether or not it is the strongest.
bool hears_tone(const Block& block, double tone_hz, double window_hz);

// How far from the limits' frequency a tone still counts as the calibrator's: three analysis
// bins beyond the frequency's own tolerance, so that a device that reads the tone off its
// limits is measured and fails, rather than waiting for a tone it already hears.
double tone_window_hz(double tolerance_hz);

// All 256 words 0x0000 or all 0xFFFF: the microphone's data line does not move.
bool stuck_words(const Block& block);

// The same 256 words as the block before: no live microphone repeats 4096 bits, so the board's
// capture is not running and it prints what its buffer held.
bool same_words(const Block& block, const Block& previous);

} // namespace mictool::station

/*
 * Judges a block by its spectrum, for a tone near a wanted frequency, and by its raw words, for a
 * line that does not move or a block sent twice. The functions keep nothing between calls, so the
 * caller holds the previous block.
 */
#include "stimulus.h"

#include <algorithm>
#include <cmath>

#include "block_analysis.h"
#include "faults.h"

namespace mictool::station {

bool hears_tone(const Block& block, double tone_hz, double window_hz) {
    AnalysisSettings settings; // unweighted over the default band, a tone expected
    const Metrics m = measure(block_power(block, settings.skip), settings);
    if (m.tone_margin_db < kToneMarginDb) {
        return false; // nothing stands out, so neither do the others
    }
    const auto near = [&](double hz) { return std::abs(hz - tone_hz) <= window_hz; };
    // The other components count too, or a stronger hum would hide the tone.
    return near(m.tone_hz) ||
           std::any_of(m.others.begin(), m.others.end(), [&](const Tone& t) { return near(t.hz); });
}

double tone_window_hz(double tolerance_hz) {
    return tolerance_hz + 3 * kBinHz;
}

bool stuck_words(const Block& block) {
    const auto all = [&](std::uint16_t w) {
        return std::all_of(block.word.begin(), block.word.end(),
                           [w](std::uint16_t x) { return x == w; });
    };
    return all(0x0000) || all(0xFFFF);
}

bool same_words(const Block& block, const Block& previous) {
    return block.word == previous.word;
}

} // namespace mictool::station

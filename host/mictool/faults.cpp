/*
 * Counts signs of a dead data line or a signal at the rails block by block, then turns the counts
 * into faults with a line of text each. SignalCensus::add runs once per block and only raises
 * counters; census_faults reads them afterwards and can be called at any point, as it changes
 * nothing. Captured words are judged over the whole block, PCM samples only after the start-up.
 */
#include "faults.h"

#include <algorithm>

#include <fmt/format.h>

namespace mictool {

const char* fault_name(FaultKind kind) {
    switch (kind) {
    case FaultKind::stuck_data_line:
        return "stuck-data-line";
    case FaultKind::overload:
        return "overload";
    case FaultKind::no_tone:
        return "no-tone";
    case FaultKind::several_tones:
        return "several-tones";
    }
    return "?";
}

// `skip` must not exceed the number of PCM samples in the block, as the start iterator is moved by
// it unchecked.
void SignalCensus::add(const Block& block, unsigned skip) {
    constexpr std::int16_t kLow = -32768;
    constexpr std::int16_t kHigh = 32767;
    ++blocks;
    const auto all_words = [&](std::uint16_t w) {
        return std::all_of(block.word.begin(), block.word.end(),
                           [w](std::uint16_t v) { return v == w; });
    };
    words_low += all_words(0x0000) ? 1 : 0;
    words_high += all_words(0xFFFF) ? 1 : 0;
    const auto first = block.pcm.begin() + skip;
    const auto rails = static_cast<std::uint64_t>(std::count_if(
        first, block.pcm.end(), [](std::int16_t s) { return s == kLow || s == kHigh; }));
    samples += block.pcm.end() - first;
    // all_of is true for an empty range, so without the first test a block skipped entirely would
    // count as pinned.
    const bool at_one_rail =
        first != block.pcm.end() &&
        (std::all_of(first, block.pcm.end(), [](std::int16_t s) { return s == kLow; }) ||
         std::all_of(first, block.pcm.end(), [](std::int16_t s) { return s == kHigh; }));
    pinned += at_one_rail ? 1 : 0;
    // A pinned block is a stuck line, not a signal too loud: its rails are no overload.
    if (!at_one_rail) {
        at_rails += rails;
        blocks_at_rails += rails > 0 ? 1 : 0;
    }
}

std::vector<Fault> census_faults(const SignalCensus& c) {
    std::vector<Fault> faults;
    if (c.words_low > 0 || c.words_high > 0) {
        // The more frequent pattern is the one named: 3 low and 5 high blocks report 0xFFFF in 5
        // blocks, and a tie reports 0x0000.
        const bool low = c.words_low >= c.words_high;
        faults.push_back(
            {FaultKind::stuck_data_line,
             fmt::format("the captured words are all 0x{} in {} of {} blocks: the "
                         "microphone's data line does not move",
                         low ? "0000" : "FFFF", low ? c.words_low : c.words_high, c.blocks),
             {}});
    } else if (c.pinned > 0) {
        faults.push_back(
            {FaultKind::stuck_data_line,
             fmt::format("the PCM is pinned at a rail in {} of {} blocks", c.pinned, c.blocks),
             {}});
    }
    // Tested apart from the stuck line, since some blocks may be pinned while others merely clip;
    // both faults are then returned, the stuck line first.
    if (c.at_rails > 0) {
        faults.push_back({FaultKind::overload,
                          fmt::format("{} of {} samples at the rails (-32768 or 32767) in {} of "
                                      "{} blocks",
                                      c.at_rails, c.samples, c.blocks_at_rails, c.blocks),
                          {}});
    }
    return faults;
}

} // namespace mictool

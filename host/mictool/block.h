// One block of the board's dump: 256 rows of captured PDM word, PCM sample and spectrum value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "board.h"

namespace mictool {

inline constexpr unsigned kRows = board::pcm_samples_per_block;

inline constexpr double kPcmRate = board::pcm_rate_hz;
// What WAV headers carry, as they hold whole hertz.
inline constexpr int kWavRate = 6048;

struct Block {
    std::array<std::uint16_t, kRows> word{};
    std::array<std::int16_t, kRows> pcm{};
    // Field 3 as printed: rows 0-127 magnitudes, then Re and Im of bins 64-127.
    std::array<double, kRows> spectrum{};
    // The block's bytes as received: its 256 lines and the empty line after them.
    std::string text;

    bool operator==(const Block&) const = default;
};

} // namespace mictool

// One block of the board's dump: 256 rows of captured PDM word, PCM sample and spectrum value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mictool {

inline constexpr unsigned kRows = 256;

// The PCM rate: the microphone clock (12 MHz / 31) decimated by 64.
inline constexpr double kPcmRate = 12e6 / 31.0 / 64.0;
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

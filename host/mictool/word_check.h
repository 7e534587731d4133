// The word column checked against the PCM column: the converter starts every block from a
// cleared history and takes four words per sample, so the block's first 64 samples follow from
// the 256 printed words alone.
#pragma once

#include <cstdint>
#include <span>

#include "block.h"

namespace mictool {

// Converts words as the board does, from a cleared history: pcm.size() samples (at most 256) from
// four times as many words.
void convert_as_the_board(std::span<const std::uint16_t> words, std::span<std::int16_t> pcm);

inline constexpr unsigned kWordCheckedSamples = kRows / 4;

// The first of samples 0-63 that the printed words, converted as the board converts them, do not
// give; kWordCheckedSamples when all agree.
unsigned first_word_mismatch(const Block& block);

} // namespace mictool

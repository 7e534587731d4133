// Sources of PDM capture words, as the board's capture port stores them: 16 one-bit samples per
// 16-bit word, the earliest in bit 15, words in time order. A set bit is +1, a clear bit -1, so a
// stream of ones is positive full scale.
//
// A source is pulled: the capture port (or a program writing a file) asks for the next words when
// it needs them, and lets simulated time pass with advance() when it doesn't.
#pragma once

#include "microphone/sigma_delta.h"
#include "microphone/signal.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace micboard::mic {

// The bit clock the board gives the microphone (board.h), Hz.
extern const double kBoardPdmRate;

inline constexpr unsigned kBitsPerWord = 16;

// 16 samples, earliest first, into a capture word: sample 0 in bit 15, sample 15 in bit 0.
constexpr std::uint16_t pack_word(std::span<const bool, kBitsPerWord> bits) {
    unsigned word = 0;
    for (bool b : bits) {
        word = (word << 1) | (b ? 1u : 0u);
    }
    return static_cast<std::uint16_t>(word);
}

// The inverse of pack_word.
constexpr std::array<bool, kBitsPerWord> unpack_word(std::uint16_t word) {
    std::array<bool, kBitsPerWord> bits{};
    for (unsigned i = 0; i < kBitsPerWord; ++i) {
        bits[i] = ((word >> (kBitsPerWord - 1 - i)) & 1u) != 0;
    }
    return bits;
}

class PdmSource {
  public:
    virtual ~PdmSource() = default;

    // Writes the next words to the front of `words`, in time order, and returns how many. Fewer
    // than words.size() only when the source has ended; 0 from then on.
    virtual std::size_t read(std::span<std::uint16_t> words) = 0;

    // Lets n words of simulated time pass undelivered; what follows is what read() would have
    // given after those n. Returns how many passed: fewer than n only when the source ended.
    virtual std::uint64_t advance(std::uint64_t n);

    // The next word, or nothing once the source has ended.
    std::optional<std::uint16_t> next_word();
};

// A microphone: a signal through the sigma-delta modulator. Never ends.
class ModulatedSource final : public PdmSource {
  public:
    // Without a design, takes the one for the signal's peak (design_for_peak).
    explicit ModulatedSource(std::unique_ptr<Signal> signal,
                             std::optional<ModulatorDesign> design = std::nullopt);

    // advance() runs the modulator too: the words that pass are generated and dropped.
    std::size_t read(std::span<std::uint16_t> words) override;

    const SigmaDelta& modulator() const { return modulator_; }

  private:
    std::unique_ptr<Signal> signal_;
    SigmaDelta modulator_;
    std::vector<double> samples_;
};

// A capture file replayed: its little-endian 16-bit words, in order, then the end.
class ReplaySource final : public PdmSource {
  public:
    // Throws std::runtime_error when the file can't be opened or holds an odd number of bytes.
    explicit ReplaySource(const std::filesystem::path& file);

    // Throws std::runtime_error when the file can no longer be read.
    std::size_t read(std::span<std::uint16_t> words) override;
    std::uint64_t advance(std::uint64_t n) override;

    std::uint64_t size() const { return size_; } // words in the file
    std::uint64_t remaining() const { return size_ - position_; }

  private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::vector<char> bytes_;
};

// Appends words to a capture file's bytes: little-endian, in order.
void append_words(std::vector<std::uint8_t>& bytes, std::span<const std::uint16_t> words);

} // namespace micboard::mic

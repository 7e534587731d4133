/*
 * Delivers PDM words, either made by running a signal through the modulator or read from a capture
 * file, and turns words back into a file's bytes. The base class builds advance() and next_word()
 * on read(), so a new source has to supply only that. In a replay, position_ and the stream's
 * offset, two bytes per word, must move together.
 */
#include "microphone/pdm_source.h"

#include "board.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace micboard::mic {

const double kBoardPdmRate = board::pdm_bit_rate_hz;

std::uint64_t PdmSource::advance(std::uint64_t n) {
    std::uint16_t scratch[256];
    std::uint64_t passed = 0;
    while (passed < n) {
        // The minimum is taken in 64 bits, before narrowing: n = 600 is read as 256, 256 and 88
        // words.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - passed, 256));
        const std::size_t got = read(std::span(scratch, want));
        passed += got;
        if (got < want) {
            break;
        }
    }
    return passed;
}

std::optional<std::uint16_t> PdmSource::next_word() {
    std::uint16_t word = 0;
    // The count alone marks the end, since 0 is a valid word.
    if (read(std::span(&word, 1)) == 0) {
        return std::nullopt;
    }
    return word;
}

namespace {

const std::unique_ptr<Signal>& checked(const std::unique_ptr<Signal>& signal) {
    if (!signal) {
        throw std::invalid_argument("a modulated source needs a signal");
    }
    return signal;
}

} // namespace

ModulatedSource::ModulatedSource(std::unique_ptr<Signal> signal,
                                 std::optional<ModulatorDesign> design)
    : signal_(std::move(signal)),
      modulator_(design ? *design : design_for_peak(checked(signal_)->peak())) {
    // With a design given, the initialiser above never looks at the signal, so a null one is
    // caught here.
    checked(signal_);
}

std::size_t ModulatedSource::read(std::span<std::uint16_t> words) {
    constexpr std::size_t kChunk = 256; // words per pass
    for (std::size_t done = 0; done < words.size();) {
        const std::size_t count = std::min(kChunk, words.size() - done);
        // Passes of at most 256 words keep this buffer to 4096 samples, however many words are
        // asked for.
        samples_.resize(count * kBitsPerWord);
        signal_->fill(samples_);
        for (std::size_t w = 0; w < count; ++w) {
            unsigned word = 0;
            for (unsigned b = 0; b < kBitsPerWord; ++b) {
                // Shifting left brings the first of the 16 samples to bit 15, as pack_word does.
                word = (word << 1) | (modulator_.step(samples_[w * kBitsPerWord + b]) ? 1u : 0u);
            }
            words[done + w] = static_cast<std::uint16_t>(word);
        }
        done += count;
    }
    return words.size();
}

ReplaySource::ReplaySource(const std::filesystem::path& file)
    : path_(file), in_(file, std::ios::binary) {
    if (!in_) {
        throw std::runtime_error(file.string() + ": cannot open");
    }
    in_.seekg(0, std::ios::end);
    const std::streamoff bytes = in_.tellg();
    in_.seekg(0, std::ios::beg);
    // tellg() gives -1 on failure.
    if (bytes < 0 || !in_) {
        throw std::runtime_error(file.string() + ": cannot find the file's size");
    }
    if (bytes % 2 != 0) {
        throw std::runtime_error(file.string() + ": odd number of bytes, not 16-bit words");
    }
    size_ = static_cast<std::uint64_t>(bytes) / 2;
}

std::size_t ReplaySource::read(std::span<std::uint16_t> words) {
    // At the end count is 0: nothing is read, the check below holds and 0 is returned without a
    // throw.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(words.size(), remaining()));
    bytes_.resize(count * 2);
    in_.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (static_cast<std::size_t>(in_.gcount()) != bytes_.size()) {
        throw std::runtime_error(path_.string() + ": read failed");
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Through unsigned char, because a signed char of 0x80 or more would spread its sign over
        // the upper bits. Bytes 0x34, 0x12 give 0x1234.
        const auto low = static_cast<unsigned char>(bytes_[2 * i]);
        const auto high = static_cast<unsigned char>(bytes_[2 * i + 1]);
        words[i] = static_cast<std::uint16_t>(low | (high << 8));
    }
    position_ += count;
    return count;
}

std::uint64_t ReplaySource::advance(std::uint64_t n) {
    // Cut to what is left: with 3 words remaining, advance(5) moves to the end and returns 3.
    const std::uint64_t passed = std::min(n, remaining());
    position_ += passed;
    in_.seekg(static_cast<std::streamoff>(position_ * 2), std::ios::beg);
    return passed;
}

void append_words(std::vector<std::uint8_t>& bytes, std::span<const std::uint16_t> words) {
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w & 0xffu));
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
}

} // namespace micboard::mic

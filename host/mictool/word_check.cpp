/*
 * Recomputes samples from a block's words with the pdm2pcm stream converter and compares them with
 * the block's own samples. convert_as_the_board() feeds the words in through an in-memory source
 * and collects the result in a sink of fixed size. A new converter is built for each call, so no
 * filter history carries over between blocks.
 */
#include "word_check.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "pdm_stream.h"

namespace mictool {
namespace {

// The words' bytes as the board stores them: each 16-bit word low byte first.
class WordBytes : public pdm2pcm::ByteSource {
  public:
    explicit WordBytes(std::span<const std::uint16_t> words) : words_(words) {}
    std::size_t read(std::span<std::uint8_t> buffer) override {
        std::size_t n = 0;
        // Words are delivered whole, so an odd last byte of the buffer stays unused. Once the
        // words run out the result is 0, which the converter takes as the end of the stream.
        for (; n + 1 < buffer.size() && next_ < words_.size(); n += 2, ++next_) {
            buffer[n] = static_cast<std::uint8_t>(words_[next_] & 0xFFu);
            buffer[n + 1] = static_cast<std::uint8_t>(words_[next_] >> 8);
        }
        return n;
    }

  private:
    std::span<const std::uint16_t> words_;
    std::size_t next_ = 0;
};

class Samples : public pdm2pcm::SampleSink {
  public:
    explicit Samples(std::span<std::int16_t> out) : out_(out) {}
    void write(std::span<const std::int16_t> frames) override {
        // Clipping to the space left drops surplus samples instead of writing past out_.
        const std::size_t n = std::min(frames.size(), out_.size() - written_);
        std::copy_n(frames.begin(), n, out_.begin() + static_cast<std::ptrdiff_t>(written_));
        written_ += n;
    }

  private:
    std::span<std::int16_t> out_;
    std::size_t written_ = 0;
};

} // namespace

void convert_as_the_board(std::span<const std::uint16_t> words, std::span<std::int16_t> pcm) {
    pdm2pcm::Settings board; // its defaults are board.h's
    board.block = static_cast<unsigned>(pcm.size());
    pdm2pcm::StreamConverter converter(board);
    // The input is limited to what pcm.size() samples consume: 64 samples at four words each take
    // 256 words.
    WordBytes source(words.first(std::min(words.size(), board::decimation / 16 * pcm.size())));
    Samples sink(pcm);
    converter.run(source, sink);
}

unsigned first_word_mismatch(const Block& block) {
    std::array<std::int16_t, kWordCheckedSamples> pcm{};
    convert_as_the_board(block.word, pcm);
    unsigned row = 0;
    while (row < kWordCheckedSamples && pcm[row] == block.pcm[row]) {
        ++row;
    }
    return row;
}

} // namespace mictool

// Streaming PDM-to-PCM conversion: reads PDM bytes block by block, converts every channel with its
// own library handle and hands interleaved 16-bit samples on, in memory that does not grow with the
// length of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board.h"
#include "pdm2pcm_glo.h"

namespace pdm2pcm {

enum class BitOrder { lsb, msb }; // lsb: bit 7 of a byte is the earliest sample
enum class Endianness { be, le }; // be: 16-bit words stored low byte first, high byte earliest

// The conversion settings; the defaults are the board's.
struct Settings {
    unsigned decimation = board::decimation;
    BitOrder bit_order =
        board::pdm_bit_order == PDM_FILTER_BIT_ORDER_LSB ? BitOrder::lsb : BitOrder::msb;
    Endianness endianness =
        board::pdm_endianness == PDM_FILTER_ENDIANNESS_BE ? Endianness::be : Endianness::le;
    std::uint32_t high_pass_tap = board::pdm_high_pass_tap; // a = tap / 2^31; 0: filter off
    int gain_db = board::pdm_gain_db;
    unsigned channels = 1; // channels interleaved byte by byte in the input
    unsigned block = 256;  // output samples per channel and library call
};

inline constexpr std::uint32_t kMaxHighPassTap = 0x7FFFFFFF; // a < 1, or the filter diverges
inline constexpr int kMinGainDb = -12;
inline constexpr int kMaxGainDb = 51;
inline constexpr unsigned kMaxChannels = 255;
inline constexpr unsigned kMaxBlock = 65535;

// The library's code for a decimation factor, or nothing for a factor it does not have.
std::optional<std::uint16_t> decimation_code(unsigned factor);

// Why `settings` cannot be used, in one line, or nothing when they can.
std::optional<std::string> settings_problem(const Settings& settings);

// Where PDM bytes come from. read() fills a prefix of `buffer` and returns its length, 0 only at
// the end of the stream; it throws ToolError when reading fails.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
};

// Where PCM samples go: whole frames, channels interleaved. Throws ToolError when writing fails.
class SampleSink {
  public:
    virtual ~SampleSink() = default;
    virtual void write(std::span<const std::int16_t> frames) = 0;
};

struct StreamTotals {
    std::uint64_t bytes_read = 0;
    std::uint64_t frames_written = 0; // output samples per channel
    std::uint64_t bytes_ignored = 0;  // trailing bytes that did not make a whole frame
};

// Bytes read (and the samples they give written) at a time, whatever the block: the kernel's calls
// are short, reads and writes are not.
inline constexpr std::size_t kIoBytes = std::size_t{1} << 20;

// Converts a whole PDM stream. Construction initialises one library handle per channel, which also
// sets the library-wide bit order: at most one converter may be in use at a time in a process.
class StreamConverter {
  public:
    // Throws std::invalid_argument with settings_problem()'s message for unusable settings.
    // Reads and writes in stretches of as many whole blocks as io_bytes holds, at least one.
    explicit StreamConverter(const Settings& settings, std::size_t io_bytes = kIoBytes);

    // Input bytes per output frame (all channels).
    std::size_t bytes_per_frame() const { return bytes_per_sample_ * channels_; }

    // Whole frames contained in `bytes` input bytes at the end of a stream.
    std::size_t whole_frames(std::size_t bytes) const;

    // Reads `source` to its end, converting block by block into `sink`; `progress` (optional) is
    // called after every stretch of blocks.
    StreamTotals run(ByteSource& source, SampleSink& sink,
                     const std::function<void(const StreamTotals&)>& progress = {});

  private:
    // Converts `frames` frames from `in` to `out` in one library call per channel.
    void convert(const std::uint8_t* in, std::int16_t* out, std::size_t frames);
    // Converts the whole blocks of input_'s first `bytes` bytes and, at the end of the stream, the
    // whole frames of a last short block; returns the frames written to output_.
    std::size_t convert_stretch(std::size_t bytes, bool end_of_stream);

    std::vector<PDM_Filter_Handler_t> handles_;
    PDM_Filter_Config_t config_{};
    std::size_t channels_;
    std::size_t block_;
    std::size_t bytes_per_sample_;
    bool paired_bytes_; // one big-endian channel: bytes are taken in 16-bit pairs
    // A stretch of whole blocks and its frames; left uninitialised, since every read and every
    // conversion writes before anything reads.
    std::unique_ptr<std::uint8_t[]> input_;
    std::span<std::uint8_t> input_span_;
    std::unique_ptr<std::int16_t[]> output_;
};

} // namespace pdm2pcm

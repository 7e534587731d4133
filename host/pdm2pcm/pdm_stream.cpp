/*
 * Converts interleaved PDM bytes into interleaved 16-bit samples with the PDM_Filter library,
 * using one filter handle per channel. run() fills the input buffer, convert_stretch() cuts it
 * into blocks, and convert() makes one library call per channel for each block. The handles carry
 * the filter history from call to call, so blocks must go through in stream order, and nothing
 * here clears it after construction: a converter serves a single stream. A buffer left partly
 * empty marks the end, and only then is a shorter block converted.
 */
#include "pdm_stream.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace pdm2pcm {

// An empty result means the factor is not supported; settings_problem() uses this as its list of
// valid factors.
std::optional<std::uint16_t> decimation_code(unsigned factor) {
    switch (factor) {
    case 16:
        return PDM_FILTER_DEC_FACTOR_16;
    case 24:
        return PDM_FILTER_DEC_FACTOR_24;
    case 32:
        return PDM_FILTER_DEC_FACTOR_32;
    case 48:
        return PDM_FILTER_DEC_FACTOR_48;
    case 64:
        return PDM_FILTER_DEC_FACTOR_64;
    case 80:
        return PDM_FILTER_DEC_FACTOR_80;
    case 128:
        return PDM_FILTER_DEC_FACTOR_128;
    default:
        return std::nullopt;
    }
}

// Returns the first problem found, or nothing when the settings are valid. The command line and
// the constructor both call it, so they enforce the same limits.
std::optional<std::string> settings_problem(const Settings& s) {
    if (!decimation_code(s.decimation)) {
        return fmt::format("decimation factor {} is not one of 16, 24, 32, 48, 64, 80, 128",
                           s.decimation);
    }
    if (s.gain_db < kMinGainDb || s.gain_db > kMaxGainDb) {
        return fmt::format("gain {} dB is outside {}..{} dB", s.gain_db, kMinGainDb, kMaxGainDb);
    }
    if (s.channels < 1 || s.channels > kMaxChannels) {
        return fmt::format("channel count {} is outside 1..{}", s.channels, kMaxChannels);
    }
    if (s.block < 1 || s.block > kMaxBlock) {
        return fmt::format("block of {} samples is outside 1..{}", s.block, kMaxBlock);
    }
    if (s.high_pass_tap > kMaxHighPassTap) {
        return fmt::format("high-pass tap {} is above {} (coefficient 1)", s.high_pass_tap,
                           kMaxHighPassTap);
    }
    // Every library call pairs bytes into 16-bit words afresh at its first byte, so with 3 bytes
    // per sample an odd block would break the pairing at each block boundary.
    if (s.decimation == 24 && s.channels == 1 && s.endianness == Endianness::be &&
        s.block % 2 != 0) {
        // A block of 5 samples is 15 bytes, which would split the eighth pair between two calls; 6
        // samples are 18 bytes, nine whole pairs.
        return fmt::format("decimation 24 with one big-endian channel needs an even block, not {}",
                           s.block);
    }
    return std::nullopt;
}

StreamConverter::StreamConverter(const Settings& settings, std::size_t io_bytes)
    : channels_(settings.channels), block_(settings.block),
      bytes_per_sample_(settings.decimation / 8),
      paired_bytes_(settings.channels == 1 && settings.endianness == Endianness::be) {
    // This comes before the dereferenced decimation code, the casts to 16 bits and the division by
    // the block size, all of which rely on valid settings.
    if (auto problem = settings_problem(settings)) {
        throw std::invalid_argument(*problem);
    }
    handles_.resize(channels_);
    config_.decimation_factor = *decimation_code(settings.decimation);
    config_.output_samples_number = static_cast<std::uint16_t>(block_);
    config_.mic_gain = static_cast<std::int16_t>(settings.gain_db);
    for (auto& handle : handles_) {
        handle.bit_order = settings.bit_order == BitOrder::lsb ? PDM_FILTER_BIT_ORDER_LSB
                                                               : PDM_FILTER_BIT_ORDER_MSB;
        handle.endianness = settings.endianness == Endianness::be ? PDM_FILTER_ENDIANNESS_BE
                                                                  : PDM_FILTER_ENDIANNESS_LE;
        handle.high_pass_tap = settings.high_pass_tap;
        // The channel count is the step from one byte or sample of a channel to its next, which
        // matches the starting offsets used in convert().
        handle.in_ptr_channels = static_cast<std::uint16_t>(channels_);
        handle.out_ptr_channels = static_cast<std::uint16_t>(channels_);
        if (PDM_Filter_Init(&handle) != 0 || PDM_Filter_setConfig(&handle, &config_) != 0) {
            throw std::logic_error("the conversion library refused checked settings");
        }
    }
    const std::size_t block_bytes = block_ * bytes_per_frame();
    // The buffer holds whole blocks and at least one, so a full buffer leaves no remainder. With
    // io_bytes 65536 and blocks of 3000 bytes it holds 21 blocks, or 63000 bytes.
    const std::size_t blocks = std::max<std::size_t>(1, io_bytes / block_bytes);
    input_ = std::make_unique_for_overwrite<std::uint8_t[]>(blocks * block_bytes);
    input_span_ = std::span(input_.get(), blocks * block_bytes);
    output_ = std::make_unique_for_overwrite<std::int16_t[]>(blocks * block_ * channels_);
}

std::size_t StreamConverter::whole_frames(std::size_t bytes) const {
    // With bytes taken in 16-bit pairs, a last odd byte has no place in time.
    const std::size_t usable = paired_bytes_ ? bytes & ~std::size_t{1} : bytes;
    // At decimation 24 with one big-endian channel, 10 bytes give 3 samples, but 9 bytes count as
    // 8 and give 2, because the ninth lacks its partner.
    return usable / bytes_per_frame();
}

void StreamConverter::convert(const std::uint8_t* in, std::int16_t* out, std::size_t frames) {
    // The library is configured again only when the count changes, which happens for a short last
    // block. Every handle must be told, since each is configured separately.
    if (frames != config_.output_samples_number) {
        // The filter history survives a new configuration.
        config_.output_samples_number = static_cast<std::uint16_t>(frames);
        for (auto& handle : handles_) {
            if (PDM_Filter_setConfig(&handle, &config_) != 0) {
                throw std::logic_error("the conversion library refused a new sample count");
            }
        }
    }
    // Channel k starts at byte k of the input and at sample k of the output.
    for (std::size_t k = 0; k < channels_; ++k) {
        if (PDM_Filter(in + k, out + k, &handles_[k]) != 0) {
            throw std::logic_error("the conversion library refused to convert");
        }
    }
}

std::size_t StreamConverter::convert_stretch(std::size_t bytes, bool end_of_stream) {
    const std::size_t block_bytes = block_ * bytes_per_frame();
    std::size_t frames = 0;
    std::size_t done = 0;
    for (; done + block_bytes <= bytes; done += block_bytes) {
        // frames counts samples per channel, hence the factor: with 2 channels and blocks of 64,
        // the second block's output starts at element 128.
        convert(input_.get() + done, output_.get() + frames * channels_, block_);
        frames += block_;
    }
    // A short block is the last one: it gets a call of its own, smaller sample count. At factor 24
    // with one big-endian channel and an odd count that call reads the high byte of the last word,
    // which whole_frames() leaves inside `bytes`.
    const std::size_t rest = end_of_stream ? whole_frames(bytes - done) : 0;
    if (rest > 0) {
        convert(input_.get() + done, output_.get() + frames * channels_, rest);
        frames += rest;
    }
    return frames;
}

StreamTotals StreamConverter::run(ByteSource& source, SampleSink& sink,
                                  const std::function<void(const StreamTotals&)>& progress) {
    StreamTotals totals;
    for (;;) {
        std::size_t filled = 0;
        // A source may return less than asked, as a pipe does, so reading goes on until the buffer
        // is full or the source returns 0. Without this loop a slow source would look like the end
        // of the stream.
        while (filled < input_span_.size()) {
            const std::size_t got = source.read(input_span_.subspan(filled));
            if (got == 0) {
                break;
            }
            filled += got;
        }
        totals.bytes_read += filled;

        // When the stream ends exactly with a full buffer, one more round reads nothing, converts
        // nothing and returns with no bytes ignored.
        const bool last = filled < input_span_.size();
        const std::size_t frames = convert_stretch(filled, last);
        if (frames > 0) {
            sink.write(std::span<const std::int16_t>(output_.get(), frames * channels_));
            totals.frames_written += frames;
        }
        if (last) {
            // Earlier buffers were converted whole, so only this one can leave bytes over. At
            // decimation 64 with one channel, 20 bytes make 2 samples and leave 4.
            totals.bytes_ignored = filled - frames * bytes_per_frame();
            return totals;
        }
        // The last buffer is not reported here; its totals reach the caller as the return value.
        if (progress) {
            progress(totals);
        }
    }
}

} // namespace pdm2pcm

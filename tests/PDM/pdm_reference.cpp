/*
 * Turns a packed 1-bit stream into 16-bit samples by direct summation. Each convert call puts its
 * bytes in time order, appends their bits to a history that is never trimmed, and then takes one
 * weighted sum per output sample. That history, the output counter and the two high-pass values
 * persist between calls, so calls must follow stream order and a new stream needs a new object.
 */
#include "pdm_reference.h"

#include <algorithm>
#include <cassert>

namespace pdm_ref {
namespace {

// Two's-complement wrap-around to 32 bits.
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int64_t cube(int64_t v) {
    return v * v * v;
}

std::vector<int64_t> convolve(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
    std::vector<int64_t> out(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            out[i + j] += a[i] * b[j];
        }
    }
    return out;
}

} // namespace

std::vector<int64_t> sinc3_taps(unsigned factor) {
    const std::vector<int64_t> box(factor, 1);
    // A box of 3 gives 1 2 3 2 1 and then 1 3 6 7 6 3 1, which is 3 * 3 - 2 = 7 taps.
    return convolve(convolve(box, box), box);
}

unsigned window_end(unsigned factor) {
    // Each value is below M, so the M bits a call adds per sample always reach the end of that
    // sample's window.
    switch (factor) {
    case 16:
        return 14;
    case 24:
        return 14;
    case 32:
        return 22;
    case 48:
        return 38;
    case 64:
        return 54;
    case 80:
        return 70;
    case 128:
        return 118;
    default:
        assert(false && "not a decimation factor");
        return 0;
    }
}

unsigned norm_shift(unsigned factor) {
    // For M = 24 this is 6912; 6912 << 14 = 113246208 fits in 2^27 and << 15 does not, so the
    // shift is 14.
    const int64_t half_scale = cube(factor) / 2;
    unsigned shift = 0;
    while ((half_scale << (shift + 1)) <= (int64_t{1} << 27)) {
        ++shift;
    }
    return shift;
}

std::vector<uint8_t> bytes_in_time(const Stream& stream, const uint8_t* data_in,
                                   std::size_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (std::size_t t = 0; t < bytes; ++t) {
        if (stream.in_channels != 1) {
            out[t] = data_in[t * stream.in_channels];
        } else if (stream.endianness == 1) {
            // Three bytes are read as 1, 0, 3, so with an odd count data_in must hold one byte
            // more.
            out[t] = data_in[t ^ 1u];
        } else {
            out[t] = data_in[t];
        }
    }
    return out;
}

Converter::Converter(const Stream& stream) : stream_(stream), taps_(sinc3_taps(stream.factor)) {}

std::vector<int16_t> Converter::convert(const uint8_t* data_in, std::size_t samples) {
    for (uint8_t byte : bytes_in_time(stream_, data_in, stream_.factor / 8 * samples)) {
        for (int i = 0; i < 8; ++i) {
            // LSB order: bit 7 is the earliest sample; MSB order: bit 0 is.
            const int bit = stream_.bit_order == 0 ? 7 - i : i;
            bits_.push_back(static_cast<uint8_t>((byte >> bit) & 1u));
        }
    }
    std::vector<int16_t> out;
    for (std::size_t i = 0; i < samples; ++i) {
        out.push_back(next_sample());
    }
    return out;
}

int16_t Converter::next_sample() {
    const int64_t m = stream_.factor;
    const int64_t last = m * static_cast<int64_t>(produced_) + window_end(stream_.factor);
    assert(last < static_cast<int64_t>(bits_.size()));
    ++produced_;

    int64_t s = 0;
    for (std::size_t j = 0; j < taps_.size(); ++j) {
        const int64_t t = last - static_cast<int64_t>(j);
        if (t >= 0) {
            s += taps_[j] * bits_[static_cast<std::size_t>(t)];
        }
    }
    const int64_t x = s - cube(m) / 2;

    int64_t v = x;
    if (stream_.hp_coefficient != 0) {
        const int32_t t = wrap32(int64_t{hp_state_} + x - hp_prev_input_);
        const int64_t r = (int64_t{t} * int64_t{stream_.hp_coefficient} + (int64_t{1} << 31)) >> 32;
        // The product was shifted by 32 but the coefficient is scaled by 2^31; doubling makes up
        // the difference and leaves the state even.
        hp_state_ = wrap32(r * 2);
        hp_prev_input_ = wrap32(x);
        v = hp_state_;
    }

    const int32_t z = wrap32(v * (int64_t{1} << norm_shift(stream_.factor)));
    const int64_t p = int64_t{stream_.gain_multiplier} * z;
    // Multiplier 2^22 makes this z / 4096, so positive full scale, 2^27, gives 32768 and needs the
    // clamp.
    const int64_t sample = (p + (int64_t{1} << 31)) >> 34;
    return static_cast<int16_t>(std::clamp<int64_t>(sample, -32768, 32767));
}

} // namespace pdm_ref

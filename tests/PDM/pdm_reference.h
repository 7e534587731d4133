// A slow reference converter for the PDM-to-PCM library, written from the filter's plain
// definition rather than from the kernels' table method.
//
// It unpacks the bits of one channel into time order, keeps every bit it has seen, and evaluates
// each output sample directly as the third-order moving sum of length M over those bits, followed
// by mid-scale removal, the optional high-pass filter and the output stage, all in 64-bit integers
// with explicit 32-bit wrap-around where the library wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdm_ref {

// The coefficients of (1 + z^-1 + ... + z^-(M-1))^3: 3M - 2 taps summing to M^3, obtained by
// convolving a box of length M with itself three times.
std::vector<int64_t> sinc3_taps(unsigned factor);

// Output n's window ends at bit M*n + window_end(M) of the stream (bit 0 is the first bit after
// PDM_Filter_Init); bits before bit 0 count as 0.
unsigned window_end(unsigned factor);

// The largest left shift that keeps M^3/2 within 2^27: the output stage's normalising shift.
unsigned norm_shift(unsigned factor);

// Description of one converted channel, as the library's handle and configuration describe it.
struct Stream {
    unsigned factor = 64;              // M: 16, 24, 32, 48, 64, 80 or 128
    uint16_t bit_order = 0;            // PDM_FILTER_BIT_ORDER_LSB (0) or _MSB (1)
    uint16_t endianness = 1;           // PDM_FILTER_ENDIANNESS_LE (0) or _BE (1)
    unsigned in_channels = 1;          // byte distance between two bytes of the channel
    uint32_t hp_coefficient = 0;       // a * 2^31; 0 switches the high-pass filter off
    int32_t gain_multiplier = 1 << 22; // the output stage's multiplier
};

// The bytes of one call in time order: `bytes` bytes of the channel read from data_in.
// Interleaved channels are read at the channel stride in memory order whatever the endianness;
// one big-endian channel is read as 16-bit words high byte first, pairing afresh at data_in.
std::vector<uint8_t> bytes_in_time(const Stream& stream, const uint8_t* data_in, std::size_t bytes);

class Converter {
  public:
    explicit Converter(const Stream& stream);

    // One conversion call of `samples` output samples: reads M/8 * samples bytes of the channel
    // from data_in, laid out as the stream describes, and returns the samples.
    std::vector<int16_t> convert(const uint8_t* data_in, std::size_t samples);

    int32_t hp_state() const { return hp_state_; }
    int32_t hp_prev_input() const { return hp_prev_input_; }

  private:
    int16_t next_sample();

    Stream stream_;
    std::vector<int64_t> taps_;
    std::vector<uint8_t> bits_; // every bit of the channel since the start, 0 or 1, in time order
    std::size_t produced_ = 0;  // output samples produced so far
    int32_t hp_state_ = 0;
    int32_t hp_prev_input_ = 0;
};

} // namespace pdm_ref

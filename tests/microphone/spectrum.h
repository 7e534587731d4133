// Measurement helpers for the microphone tests: spectra of PDM and PCM streams and the board's
// conversion settings.
#pragma once

#include "microphone/pdm_source.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mictest {

// Hann-windowed power spectrum of x (its size a power of two), bins 0 to N/2.
std::vector<double> hann_power_spectrum(std::span<const double> x);

struct ToneMeasurement {
    double amplitude;     // of a tone centred on the bin, full-scale units
    double snr_db;        // tone power against everything else from first_bin to last_bin
    std::size_t peak_bin; // largest bin from first_bin to last_bin
};

// The tone at `bin` (centred on it, so the window spreads it over bin-1..bin+1) against the
// noise from first_bin to last_bin. `x` is in full-scale units.
ToneMeasurement measure_tone(std::span<const double> x, std::size_t bin, std::size_t first_bin,
                             std::size_t last_bin);

// Converts PDM words to PCM with the board's settings (bit order LSB, endianness BE, high-pass
// tap 2122358088, decimation 64, gain 0 dB), 256 samples per call: 4 words per sample.
std::vector<std::int16_t> board_pcm(std::span<const std::uint16_t> words);

// The board converter's magnitude response at f (Hz): its sinc^3 of 64 at the PDM rate and its
// DC-blocking high-pass a (1 - z^-1) / (1 - a z^-1) at the PCM rate.
double board_response(double f, double pdm_rate);

// The words of a source, as +-1 samples in time order.
std::vector<double> bipolar_samples(std::span<const std::uint16_t> words);

// Names parameterised cases after their `name` field.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

} // namespace mictest

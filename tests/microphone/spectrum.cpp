/*
 * Turns PDM words into sample streams and measures a tone in them. Words are either expanded to
 * +-1 samples or run through the PDM filter library to PCM; both kinds of stream can then go
 * through the windowed FFT, from which the tone's amplitude, its signal-to-noise ratio and the
 * largest bin are read. The expected level of a converted tone comes from a closed formula. No
 * state is kept between calls, so each conversion starts with a cleared filter and its first
 * samples contain the settling.
 */
#include "spectrum.h"
#include "fft.h"

#include "pdm2pcm_glo.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace mictest {
namespace {

// A fraction of 2^31, about 0.9883. The filter takes the integer and board_response the quotient,
// so sharing it keeps measured and expected levels in step.
constexpr std::uint32_t kBoardHighPassTap = 2122358088;

} // namespace

std::vector<double> hann_power_spectrum(std::span<const double> x) {
    const std::size_t n = x.size();
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 6 & 5 is 4. Zero
    // would pass that test, so it is checked separately.
    if (n == 0 || (n & (n - 1)) != 0) {
        throw std::invalid_argument("spectrum length must be a power of two");
    }
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, makes the window periodic, which confines a centred tone to
        // three bins.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        a[i] = x[i] * w;
    }
    host_tools::fft(a);
    std::vector<double> power(n / 2 + 1);
    for (std::size_t i = 0; i < power.size(); ++i) {
        power[i] = std::norm(a[i]);
    }
    return power;
}

ToneMeasurement measure_tone(std::span<const double> x, std::size_t bin, std::size_t first_bin,
                             std::size_t last_bin) {
    const std::vector<double> p = hann_power_spectrum(x);
    double tone = 0;
    double noise = 0;
    std::size_t peak = first_bin;
    for (std::size_t i = first_bin; i <= last_bin; ++i) {
        // Written as i + 1 >= bin because bin - 1 would wrap around for bin 0.
        if (i + 1 >= bin && i <= bin + 1) {
            tone += p[i];
        } else {
            noise += p[i];
        }
        if (p[i] > p[peak]) {
            peak = i;
        }
    }
    // A centred tone of amplitude A gives |X| = A N / 4 at its bin under the Hann window.
    const double amplitude = 4.0 * std::sqrt(p[bin]) / static_cast<double>(x.size());
    return {amplitude, 10.0 * std::log10(tone / noise), peak};
}

std::vector<std::int16_t> board_pcm(std::span<const std::uint16_t> words) {
    constexpr std::size_t kSamplesPerCall = 256;
    constexpr std::size_t kWordsPerSample = 4;
    PDM_Filter_Handler_t handler{};
    handler.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    handler.endianness = PDM_FILTER_ENDIANNESS_BE;
    handler.high_pass_tap = kBoardHighPassTap;
    handler.in_ptr_channels = 1;
    handler.out_ptr_channels = 1;
    PDM_Filter_Config_t config{PDM_FILTER_DEC_FACTOR_64, kSamplesPerCall, 0};
    if (PDM_Filter_Init(&handler) != 0 || PDM_Filter_setConfig(&handler, &config) != 0) {
        throw std::runtime_error("converter set-up failed");
    }
    // Only whole calls of 1024 words are converted; a shorter tail is dropped.
    const std::size_t calls = words.size() / (kSamplesPerCall * kWordsPerSample);
    std::vector<std::int16_t> pcm(calls * kSamplesPerCall);
    for (std::size_t c = 0; c < calls; ++c) {
        PDM_Filter(words.data() + c * kSamplesPerCall * kWordsPerSample,
                   pcm.data() + c * kSamplesPerCall, &handler);
    }
    return pcm;
}

double board_response(double f, double pdm_rate) {
    constexpr double kM = 64;
    const double x = std::numbers::pi * f / pdm_rate;
    // At f = 0 the quotient would be 0 / 0; its limit is 1.
    const double sinc3 = f == 0 ? 1.0 : std::pow(std::sin(kM * x) / (kM * std::sin(x)), 3);
    const double a = kBoardHighPassTap / 2147483648.0;
    const std::complex<double> z = std::polar(1.0, 2.0 * kM * x); // at the PCM rate
    const std::complex<double> high_pass = a * (1.0 - 1.0 / z) / (1.0 - a / z);
    return std::abs(sinc3) * std::abs(high_pass);
}

std::vector<double> bipolar_samples(std::span<const std::uint16_t> words) {
    std::vector<double> out;
    out.reserve(words.size() * micboard::mic::kBitsPerWord);
    for (std::uint16_t w : words) {
        for (bool b : micboard::mic::unpack_word(w)) {
            out.push_back(b ? 1.0 : -1.0);
        }
    }
    return out;
}

} // namespace mictest

// Measurement of the microphone from the PCM column of the blocks.
//
// Each block is analysed on its own: the first `skip` samples (the converter's start-up) are
// left out, the DC and the high-pass filter's settling (c0 + c1 a^n, a the DC blocker's pole) are
// fitted by least squares and subtracted, the rest is windowed with a 4-term Blackman-Harris
// window and transformed, zero-padded, with a 512-point FFT in double precision. Blocks are not
// contiguous in time, so spectra are averaged by power, never joined.
//
// Powers are relative to a full-scale sine: a sine of amplitude 32768 is 1, i.e. 0 dBFS. Unless
// the settings ask for the board's levels, each block's spectrum is divided by the board's power
// response |H|^2 (board_response.h) before anything is measured, so that every figure is the
// microphone's own (a full-scale sine of its bit stream is 0 dBFS), and noise is measured up to
// band_top_hz() only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "block.h"
#include "faults.h"

namespace mictool {

inline constexpr unsigned kAnalysisFft = 512;
inline constexpr unsigned kAnalysisBins = kAnalysisFft / 2 + 1;
inline constexpr double kBinHz = kPcmRate / kAnalysisFft;
inline constexpr unsigned kDefaultSkip = 16;
inline constexpr unsigned kMaxSkip = 192;

enum class Weighting { Z, A };

struct Band {
    double lo = 100.0;
    double hi = kPcmRate / 2;
};

struct AnalysisSettings {
    unsigned skip = kDefaultSkip;
    Weighting weighting = Weighting::Z;
    Band band;
    // A quiet microphone: the noise level of the band is the measurement, no tone is expected.
    bool idle = false;
    // The board's PCM as printed, its response left in: what the station read before it removed
    // the board's response.
    bool board_levels = false;
};

// The band the settings measure noise in: `band`, ending at band_top_hz() unless the settings
// ask for the board's levels.
Band measured_band(const AnalysisSettings& settings);

// A-weighting in dB (IEC 61672), 0 dB at 1 kHz.
double a_weighting_db(double hz);

// Samples skip to 255 of a block with the fitted DC and high-pass settling taken off (fitted
// together with the block's strongest sine, so that a low tone's few cycles are not mistaken for
// either): the microphone's signal as the analysis sees it.
std::vector<double> settled(std::span<const double> samples, unsigned skip);
std::vector<double> settled(const Block& block, unsigned skip);

// What a block is multiplied by before its transform. Blackman-Harris keeps a tone's leakage out
// of the noise and the harmonics beside it. A reading of noise alone (idle) takes the rectangle:
// its bins are independent estimates, twice as many over a band as Blackman-Harris gives, and the
// A-weighted idle noise needs them, because the board's own floor rises towards the band's top
// and puts most of that noise into few bins (over 20 blocks it then repeats within about 0.2 dB
// rather than 0.3 to 0.4 dB). The fitted DC and settling are taken off first, so nothing strong
// lies outside the band to leak into it.
enum class Window { blackman_harris, rectangle };
Window window_for(const AnalysisSettings& settings);

// One-sided power spectrum of one block of 256 samples, kAnalysisBins values, bin k at
// k * kBinHz, unweighted; normalised by the window's power, so that noise reads its power
// whatever the window.
std::vector<double> block_power(std::span<const double> samples, unsigned skip,
                                Window kind = Window::blackman_harris);
std::vector<double> block_power(const Block& block, unsigned skip,
                                Window kind = Window::blackman_harris);

// One block's spectrum as the settings read it, through their window: the microphone's
// (block_power divided by the
// board's |H|^2), or with board_levels the board's.
std::vector<double> block_spectrum(const Block& block, const AnalysisSettings& settings);

// Power average of spectra.
class PowerAverage {
  public:
    void add(const std::vector<double>& power);
    std::vector<double> mean() const;
    unsigned count() const { return count_; }

  private:
    std::vector<double> sum_ = std::vector<double>(kAnalysisBins, 0.0);
    unsigned count_ = 0;
};

struct Harmonic {
    unsigned order;
    double hz;
    double power;        // measured harmonics only
    double alias_hz = 0; // beyond the band: where it appears in the PCM (its alias when it lies
                         // above half the PCM rate), not counted
};

struct Metrics {
    double tone_hz = 0;
    double tone = 0;      // power of the strongest component in the band
    double harmonics = 0; // the measured harmonics' power, noise under them taken off
    double noise = 0;     // the rest of the band, spread over all of it
    double band = 0;      // everything in the band
    double band_hz = 0;   // the band's width as analysed
    // H2 to H10: those up to the band's upper edge (or half the PCM rate) are measured; the rest
    // lie beyond and are listed in `beyond` with where they appear, counted nowhere.
    std::vector<Harmonic> harmonic;
    std::vector<Harmonic> beyond;
    // How far the tone stands above the noise in its own main lobe's bandwidth, dB.
    double tone_margin_db = 0;
    // Other components that stand kToneMarginDb above the noise and are no harmonic of the
    // tone, strongest first. Not counted as noise.
    std::vector<Tone> others;

    double level_dbfs() const;
    double band_level_dbfs() const;
    double snr_db() const;
    double thd_percent() const;
    double thd_db() const; // -inf when no harmonic stands above the noise
    double thd_n_percent() const;
    double thd_n_db() const;
    double sinad_db() const;
    double noise_dbfs() const;
    double noise_density_dbfs_hz() const;
};

// Measures a (weighted, averaged) spectrum from block_power. Throws ToolError (usage) when the
// band holds no bin to measure.
Metrics measure(const std::vector<double>& power, const AnalysisSettings& settings);

// The band's noise with no tone expected: everything in the band above the DC region, weighted,
// as power relative to a full-scale sine; `band_hz` its width.
double idle_noise(const std::vector<double>& power, const AnalysisSettings& settings,
                  double& band_hz);

// The spectrum with the settings' weighting applied.
std::vector<double> weighted(const std::vector<double>& power, Weighting weighting);

// The factor that makes a sine's peak bin read the sine's power (for pictures): a spectrum
// times this shows each tone at its level, and noise per bin of the window's bandwidth.
double peak_reading_scale(const AnalysisSettings& settings);

// A spectrum in dBFS as a sine reads its level (peak_reading_scale), floored at kFloorDb, as an
// empty bin has no level.
inline constexpr double kFloorDb = -160.0;
std::vector<double> peak_reading_db(const std::vector<double>& power,
                                    const AnalysisSettings& settings);

// The first and last bin of the band above the DC region; false when there is none.
bool measured_bins(const AnalysisSettings& settings, unsigned& first, unsigned& last);

// Bins on each side of a component's peak that hold its main lobe.
unsigned lobe_bins(unsigned skip);

double to_db(double power_ratio);

} // namespace mictool

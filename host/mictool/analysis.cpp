/*
 * Turns one block of PCM samples into a one-sided power spectrum and reads a tone, its harmonics
 * and the noise out of such a spectrum. block_power removes the fitted offset, windows, zero-pads
 * and transforms; PowerAverage adds up such spectra bin by bin; measure takes one, averaged or
 * not. Powers stay linear, relative to a full-scale sine, until the Metrics getters turn them into
 * decibels or percent. The skip given to measure must be the one the spectrum was made with, since
 * lobe_bins derives the lobe width from it.
 */
#include "analysis.h"
#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "exit_codes.h"

namespace mictool {
namespace {

// The converter's DC blocker: after start-up its output settles as a^n.
constexpr double kHighPassPole = 2122358088.0 / 2147483648.0;
constexpr double kFullScale = 32768.0;
constexpr unsigned kMaxHarmonic = 10;

// 4-term Blackman-Harris, periodic: sidelobes below -92 dB, main lobe +-4 bins of fs/length.
std::vector<double> window(unsigned length) {
    std::vector<double> w(length);
    for (unsigned n = 0; n < length; ++n) {
        const double x = 2.0 * std::numbers::pi * n / length;
        w[n] =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// Subtracts the least-squares fit of c0 + c1 a^n, n counted from the block's first sample.
void remove_settling(std::vector<double>& x, unsigned first) {
    double s1 = 0, su = 0, suu = 0, sx = 0, sxu = 0;
    std::vector<double> u(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The pole is about 0.9883, so a^n has only fallen to about 0.05 after 256 samples: the
        // settling spans the whole block and has to be fitted, as a skip alone could not drop it.
        u[i] = std::pow(kHighPassPole, static_cast<double>(first + i));
        s1 += 1;
        su += u[i];
        suu += u[i] * u[i];
        sx += x[i];
        sxu += x[i] * u[i];
    }
    // Cramer's rule on the two normal equations. det is zero for a single sample, so x needs at
    // least two.
    const double det = s1 * suu - su * su;
    const double c0 = (sx * suu - su * sxu) / det;
    const double c1 = (s1 * sxu - su * sx) / det;
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] -= c0 + c1 * u[i];
    }
}

double frequency(unsigned bin) {
    return bin * kBinHz;
}

} // namespace

double to_db(double power_ratio) {
    return 10.0 * std::log10(power_ratio);
}

double a_weighting_db(double hz) {
    const auto r = [](double f) {
        const double f2 = f * f;
        return 12194.0 * 12194.0 * f2 * f2 /
               ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                (f2 + 12194.0 * 12194.0));
    };
    return 20.0 * std::log10(r(hz) / r(1000.0));
}

bool measured_bins(const AnalysisSettings& settings, unsigned& first, unsigned& last) {
    // The 1e-9 keeps a band edge that falls on a bin from being lost to rounding: 12.0000000001
    // would otherwise round up to 13.
    first = std::max(lobe_bins(settings.skip),
                     static_cast<unsigned>(std::ceil(settings.band.lo / kBinHz - 1e-9)));
    last = std::min(kAnalysisBins - 1,
                    static_cast<unsigned>(std::floor(settings.band.hi / kBinHz + 1e-9)));
    return first <= last;
}

unsigned lobe_bins(unsigned skip) {
    // Half the window's main lobe, 4 bins of fs/length, counted in the finer bins of the padded
    // transform. With four times as many points as samples that is 16, and the extra bin makes 17.
    const double main_lobe = 4.0 * kAnalysisFft / (kRows - skip);
    return static_cast<unsigned>(std::ceil(main_lobe)) + 1;
}

double peak_reading_scale(unsigned skip) {
    const auto w = window(kRows - skip);
    double sum = 0;
    double squares = 0;
    for (double v : w) {
        sum += v;
        squares += v * v;
    }
    // block_power spreads a sine's power over its lobe, so the peak bin of a sine centred on it
    // reads only sum^2 / (kAnalysisFft * squares) of that power; this is the inverse.
    return kAnalysisFft * squares / (sum * sum);
}

std::vector<double> block_power(std::span<const double> samples, unsigned skip) {
    const unsigned length = kRows - skip;
    std::vector<double> x(samples.begin() + skip, samples.begin() + kRows);
    remove_settling(x, skip);
    const auto w = window(length);
    double w2 = 0;
    std::vector<std::complex<double>> spectrum(kAnalysisFft);
    for (unsigned n = 0; n < length; ++n) {
        spectrum[n] = x[n] * w[n];
        w2 += w[n] * w[n];
    }
    host_tools::fft(spectrum);
    // One-sided, so that a full-scale sine's bins add up to 1.
    const double scale = 1.0 / (kAnalysisFft * w2 * kFullScale * kFullScale / 2);
    std::vector<double> power(kAnalysisBins);
    for (unsigned k = 0; k < kAnalysisBins; ++k) {
        // DC and half the rate have no mirror bin; the others stand for two.
        const double both_sides = (k == 0 || k == kAnalysisFft / 2) ? 1.0 : 2.0;
        power[k] = both_sides * std::norm(spectrum[k]) * scale;
    }
    return power;
}

std::vector<double> block_power(const Block& block, unsigned skip) {
    std::array<double, kRows> samples{};
    std::copy(block.pcm.begin(), block.pcm.end(), samples.begin());
    return block_power(samples, skip);
}

void PowerAverage::add(const std::vector<double>& power) {
    for (unsigned k = 0; k < kAnalysisBins; ++k) {
        sum_[k] += power[k];
    }
    ++count_;
}

std::vector<double> PowerAverage::mean() const {
    std::vector<double> m(sum_);
    for (double& v : m) {
        // Before the first add the divisor is 1, which avoids 0/0.
        v /= std::max(count_, 1u);
    }
    return m;
}

std::vector<double> weighted(const std::vector<double>& power, Weighting weighting) {
    std::vector<double> p(power);
    if (weighting == Weighting::A) {
        p[0] = 0;
        for (unsigned k = 1; k < p.size(); ++k) {
            p[k] *= std::pow(10.0, a_weighting_db(frequency(k)) / 10.0);
        }
    }
    return p;
}

Metrics measure(const std::vector<double>& unweighted, const AnalysisSettings& settings) {
    const std::vector<double> p = weighted(unweighted, settings.weighting);
    const unsigned h = lobe_bins(settings.skip);
    unsigned first = 0;
    unsigned last = 0;
    if (!measured_bins(settings, first, last)) {
        throw ToolError(kExitUsage, fmt::format("the band {:.1f}-{:.1f} Hz holds nothing to "
                                                "measure above the DC region ({:.1f} Hz)",
                                                settings.band.lo, settings.band.hi, frequency(h)));
    }
    // The band itself may start inside the DC region: its bins there count, with the noise of
    // their neighbours.
    first = static_cast<unsigned>(std::ceil(settings.band.lo / kBinHz - 1e-9));
    // The lobes of DC (order 0), the tone (1) and its harmonics: bins that are never noise.
    struct Lobe {
        unsigned order;
        int lo;
        int hi;
        double sum = 0;      // all of the lobe: a component in the band counts whole
        unsigned bins = 0;   // all of the lobe
        unsigned inside = 0; // bins inside the band
    };
    std::vector<bool> taken(kAnalysisBins, false);
    std::vector<Lobe> lobes;
    const int band_first = static_cast<int>(first);
    const int band_last = static_cast<int>(last);
    // A bin goes to the first lobe that claims it, so the order of the calls matters: DC, then the
    // tone, then the harmonics from the second up. A later lobe that overlaps gets only what is
    // left, and no power counts twice.
    const auto claim = [&](unsigned order, int lo, int hi) {
        Lobe l{order, std::max(lo, 0), std::min(hi, static_cast<int>(kAnalysisBins) - 1)};
        for (int k = l.lo; k <= l.hi; ++k) {
            if (!taken[k]) {
                taken[k] = true;
                l.sum += p[k];
                ++l.bins;
                if (k >= band_first && k <= band_last) {
                    ++l.inside;
                }
            }
        }
        lobes.push_back(l);
    };
    const int lobe = static_cast<int>(h);
    claim(0, 0, lobe - 1);

    // kAnalysisBins stands for no peak yet. A free bin is sure to be found: measured_bins has just
    // confirmed one between h and last, and DC took only the bins below h.
    unsigned peak = kAnalysisBins;
    for (unsigned k = first; k <= last; ++k) {
        if (!taken[k] && (peak == kAnalysisBins || p[k] > p[peak])) {
            peak = k;
        }
    }

    Metrics m;
    // The frequency is the centre of the peak's unweighted lobe: exact for a lone sine, as the
    // zero-padded transform samples the window's spectrum without aliasing.
    double moment = 0;
    double mass = 0;
    for (unsigned k = peak > h ? peak - h : 0; k <= std::min(peak + h, kAnalysisBins - 1); ++k) {
        // Weighted powers would tilt the lobe and pull its centre off.
        moment += unweighted[k] * k;
        mass += unweighted[k];
    }
    m.tone_hz = mass > 0 ? moment / mass * kBinHz : frequency(peak);
    claim(1, static_cast<int>(peak) - lobe, static_cast<int>(peak) + lobe);
    for (unsigned order = 2; order <= kMaxHarmonic; ++order) {
        // Harmonics are placed from the refined frequency, since an error grows with the order: a
        // tone at bin 100.3 has its third at 300.9, bin 301, where three times the peak bin gives
        // 300.
        const double hz = m.tone_hz * order;
        if (hz > settings.band.hi || hz > kPcmRate / 2) {
            break;
        }
        const auto centre = static_cast<int>(std::lround(hz / kBinHz));
        claim(order, centre - lobe, centre + lobe);
    }

    double noise_sum = 0;
    unsigned noise_bins = 0;
    unsigned band_bins = 0;
    for (unsigned k = first; k <= last; ++k) {
        m.band += p[k];
        ++band_bins;
        if (!taken[k]) {
            noise_sum += p[k];
            ++noise_bins;
        }
    }
    m.band_hz = band_bins * kBinHz;
    const double mean_noise = noise_bins > 0 ? noise_sum / noise_bins : 0.0;
    // The noise under a lobe is that of the free bins beside it (the modulator's noise rises
    // towards half the rate), or the band's mean when there are none.
    const auto local_noise = [&](const Lobe& l) {
        double sum = 0;
        unsigned count = 0;
        for (int k = l.lo - lobe; k <= l.hi + lobe; ++k) {
            if (k >= band_first && k <= band_last && !taken[k]) {
                sum += p[k];
                ++count;
            }
        }
        return count > 0 ? sum / count : mean_noise;
    };
    m.noise = noise_sum;
    for (const Lobe& l : lobes) {
        const double per_bin = local_noise(l);
        // Claimed bins were left out of noise_sum; this adds the noise estimated under them, so
        // that m.noise covers the whole band, as m.band_hz does.
        m.noise += per_bin * l.inside;
        // The noise is taken off for the bins this lobe won, not for its full width, since sum
        // holds just those. Uneven noise can push the difference below zero.
        const double power = std::max(0.0, l.sum - per_bin * l.bins);
        if (l.order == 1) {
            // The smallest positive double in place of zero keeps the ratios to the tone from
            // dividing by zero. DC, order 0, reaches neither branch: only the noise under it
            // counts.
            m.tone = std::max(power, std::numeric_limits<double>::min());
        } else if (l.order >= 2) {
            m.harmonic.push_back({l.order, m.tone_hz * l.order, power});
            m.harmonics += power;
        }
    }
    return m;
}

double Metrics::level_dbfs() const {
    return to_db(tone);
}
double Metrics::band_level_dbfs() const {
    return to_db(band);
}
double Metrics::snr_db() const {
    return to_db(tone / noise);
}
double Metrics::thd_percent() const {
    return 100.0 * std::sqrt(harmonics / tone);
}
double Metrics::thd_db() const {
    return to_db(harmonics / tone);
}
double Metrics::thd_n_percent() const {
    // The total is the divisor, so the result stays at or below 100. A tone of 0.99 with 0.01 of
    // harmonics and noise gives sqrt(0.01), 10 percent, and thd_n_db gives -20 dB.
    return 100.0 * std::sqrt((harmonics + noise) / (tone + harmonics + noise));
}
double Metrics::thd_n_db() const {
    return to_db((harmonics + noise) / (tone + harmonics + noise));
}
double Metrics::sinad_db() const {
    return -thd_n_db();
}
double Metrics::noise_dbfs() const {
    return to_db(noise);
}
double Metrics::noise_density_dbfs_hz() const {
    return to_db(noise / band_hz);
}

} // namespace mictool

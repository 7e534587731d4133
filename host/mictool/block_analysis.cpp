#include "block_analysis.h"
#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "board_response.h"
#include "exit_status.h"
#include "least_squares.h"
#include "tool_error.h"

namespace mictool {
namespace {

// The converter's DC blocker: after start-up its output settles as a^n.
constexpr double kHighPassPole = board::pdm_high_pass_pole;
constexpr double kFullScale = 32768.0;
constexpr unsigned kMaxHarmonic = 10;
// A harmonic counts when its power stands at least this far above the noise in its lobe.
constexpr double kHarmonicMarginDb = 0.0;

// 4-term Blackman-Harris, periodic: sidelobes below -92 dB, main lobe +-4 bins of fs/length.
// The rectangle: every bin of fs/length an independent estimate of the noise.
std::vector<double> window(unsigned length, Window kind) {
    std::vector<double> w(length, 1.0);
    if (kind == Window::rectangle) {
        return w;
    }
    for (unsigned n = 0; n < length; ++n) {
        const double x = 2.0 * std::numbers::pi * n / length;
        w[n] =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// One-sided power spectrum of the samples through the window, zero-padded to the transform's
// length.
std::vector<double> windowed_power(const std::vector<double>& x, Window kind) {
    const auto length = static_cast<unsigned>(x.size());
    const auto w = window(length, kind);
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
        const double both_sides = (k == 0 || k == kAnalysisFft / 2) ? 1.0 : 2.0;
        power[k] = both_sides * std::norm(spectrum[k]) * scale;
    }
    return power;
}

// a^n for n = first, first + 1, ...: the shape of the DC blocker's settling over a block.
std::vector<double> settling_shape(unsigned first, std::size_t length) {
    std::vector<double> u(length);
    for (std::size_t i = 0; i < length; ++i) {
        u[i] = std::pow(kHighPassPole, static_cast<double>(first + i));
    }
    return u;
}

// The least-squares fit of c0 + c1 a^n + p cos(wn) + q sin(wn).
std::array<double, 4> fit_beside_sine(const std::vector<double>& x, const std::vector<double>& u,
                                      double w) {
    return least_squares<4>(x, [&](std::size_t n) {
        const double t = static_cast<double>(n);
        return std::array<double, 4>{1.0, u[n], std::cos(w * t), std::sin(w * t)};
    });
}

double residual_power(const std::vector<double>& x, const std::vector<double>& u, double w) {
    const auto c = fit_beside_sine(x, u, w);
    double sum = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n);
        const double e =
            x[n] - c[0] - c[1] * u[n] - c[2] * std::cos(w * t) - c[3] * std::sin(w * t);
        sum += e * e;
    }
    return sum;
}

// The frequency, in radians per sample, of the block's strongest sine: its bin, refined to the
// least residual of the joint fit within a bin either side (inside the main lobe, where the
// residual falls to one minimum). None when it lies so near DC that the fit could not tell it
// from a constant.
std::optional<double> strongest_sine(const std::vector<double>& x, const std::vector<double>& u) {
    const std::vector<double> p = windowed_power(x, Window::blackman_harris);
    const auto peak = static_cast<unsigned>(std::max_element(p.begin() + 1, p.end()) - p.begin());
    if (peak < 2 || peak + 1 >= kAnalysisBins) {
        return std::nullopt;
    }
    const double bin = 2.0 * std::numbers::pi / kAnalysisFft;
    // Golden-section search: 24 steps narrow two bins to 1e-5 of a bin.
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = (peak - 1) * bin;
    double hi = (peak + 1) * bin;
    double a = hi - g * (hi - lo);
    double b = lo + g * (hi - lo);
    double fa = residual_power(x, u, a);
    double fb = residual_power(x, u, b);
    for (int step = 0; step < 24; ++step) {
        if (fa < fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = residual_power(x, u, a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = residual_power(x, u, b);
        }
    }
    return (lo + hi) / 2;
}

// Subtracts the fitted DC and settling, c0 + c1 a^n (n counted from the block's first sample).
// They are fitted together with the block's strongest sine, whose share stays in place: over a
// few cycles (a 100 Hz tone makes four in a block) a sine is far from orthogonal to a constant
// and to a^n, and fitted alone they would take a part of it, larger or smaller with its phase at
// the block's start.
void remove_settling(std::vector<double>& x, unsigned first) {
    const std::vector<double> u = settling_shape(first, x.size());
    std::array<double, 2> c = least_squares<2>(x, [&](std::size_t n) {
        return std::array<double, 2>{1.0, u[n]};
    });
    std::vector<double> alone(x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        alone[i] -= c[0] + c[1] * u[i];
    }
    if (const auto w = strongest_sine(alone, u)) {
        const auto joint = fit_beside_sine(x, u, *w);
        c = {joint[0], joint[1]};
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] -= c[0] + c[1] * u[i];
    }
}

double frequency(unsigned bin) {
    return bin * kBinHz;
}

// What the spectrum was divided by: the board's power response, or nothing (1) when it was left
// as the board printed it.
struct RemovedGain {
    bool removed;
    std::vector<double> bins;

    explicit RemovedGain(const AnalysisSettings& settings)
        : removed(!settings.board_levels), bins(removed ? removed_power_gains(kBinHz, kAnalysisBins)
                                                        : std::vector<double>(kAnalysisBins, 1.0)) {
    }
    double at(double hz) const { return removed ? board_power_gain(hz) : 1.0; }
};

// Where a component of the microphone's output at `hz` appears in the PCM: the decimation folds
// everything onto 0 to half the PCM rate.
double alias_of(double hz) {
    const double r = std::fmod(hz, kPcmRate);
    return r <= kPcmRate / 2 ? r : kPcmRate - r;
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

Band measured_band(const AnalysisSettings& settings) {
    Band band = settings.band;
    if (!settings.board_levels) {
        band.hi = std::min(band.hi, band_top_hz());
    }
    return band;
}

bool measured_bins(const AnalysisSettings& settings, unsigned& first, unsigned& last) {
    const Band band = measured_band(settings);
    first = std::max(lobe_bins(settings.skip),
                     static_cast<unsigned>(std::ceil(band.lo / kBinHz - 1e-9)));
    last = std::min(kAnalysisBins - 1, static_cast<unsigned>(std::floor(band.hi / kBinHz + 1e-9)));
    return first <= last;
}

unsigned lobe_bins(unsigned skip) {
    const double main_lobe = 4.0 * kAnalysisFft / (kRows - skip);
    return static_cast<unsigned>(std::ceil(main_lobe)) + 1;
}

Window window_for(const AnalysisSettings& settings) {
    return settings.idle ? Window::rectangle : Window::blackman_harris;
}

double peak_reading_scale(const AnalysisSettings& settings) {
    const auto w = window(kRows - settings.skip, window_for(settings));
    double sum = 0;
    double squares = 0;
    for (double v : w) {
        sum += v;
        squares += v * v;
    }
    return kAnalysisFft * squares / (sum * sum);
}

std::vector<double> peak_reading_db(const std::vector<double>& power,
                                    const AnalysisSettings& settings) {
    const double scale = peak_reading_scale(settings);
    std::vector<double> db(power.size());
    for (std::size_t k = 0; k < power.size(); ++k) {
        db[k] = std::max(kFloorDb, to_db(power[k] * scale));
    }
    return db;
}

std::vector<double> settled(std::span<const double> samples, unsigned skip) {
    std::vector<double> x(samples.begin() + skip, samples.begin() + kRows);
    remove_settling(x, skip);
    return x;
}

std::vector<double> settled(const Block& block, unsigned skip) {
    std::array<double, kRows> samples{};
    std::copy(block.pcm.begin(), block.pcm.end(), samples.begin());
    return settled(samples, skip);
}

std::vector<double> block_power(std::span<const double> samples, unsigned skip, Window kind) {
    return windowed_power(settled(samples, skip), kind);
}

std::vector<double> block_power(const Block& block, unsigned skip, Window kind) {
    std::array<double, kRows> samples{};
    std::copy(block.pcm.begin(), block.pcm.end(), samples.begin());
    return block_power(samples, skip, kind);
}

std::vector<double> block_spectrum(const Block& block, const AnalysisSettings& settings) {
    std::vector<double> power = block_power(block, settings.skip, window_for(settings));
    return settings.board_levels ? power : refer_to_microphone(power, kBinHz);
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

namespace {

// The spectrum's bins in components (lobes of DC, the tone, its harmonics and other tones) and
// the free bins between them, which are the noise.
class LobeMap {
  public:
    struct Lobe {
        unsigned order; // 0 DC, 1 the tone, 2-10 harmonics, kOther another tone, kAlias a
                        // harmonic's alias
        int lo;
        int hi;
        double sum = 0;      // all of the lobe: a component in the band counts whole
        unsigned bins = 0;   // all of the lobe
        unsigned inside = 0; // bins inside the band
        // The lobe as the board printed it: sum of power times removed gain, and of the gains.
        double board_sum = 0;
        double gain_sum = 0;
        // The removed gain at the component's own frequency.
        double centre_gain = 1;
    };
    static constexpr unsigned kOther = 100;
    static constexpr unsigned kAlias = 200;

    // Components are searched from band_first to search_last, noise is counted from band_first
    // to noise_last: a tone stands out of the band's whole width, noise only where the board's
    // response removed leaves it readable.
    // `gain` is what each bin of `p` was divided by (the board's power response, or 1).
    LobeMap(const std::vector<double>& p, const std::vector<double>& gain, int band_first,
            int search_last, int noise_last, int half_width)
        : p_(p), gain_(gain), taken_(p.size(), false), reserved_(p.size(), false),
          first_(band_first), search_last_(search_last), last_(noise_last), half_(half_width) {}

    Lobe lobe_at(unsigned order, int centre) const {
        Lobe l = lobe_between(order, centre - half_, centre + half_);
        l.centre_gain = gain_[std::clamp(centre, 0, static_cast<int>(p_.size()) - 1)];
        return l;
    }
    Lobe lobe_between(unsigned order, int lo, int hi) const {
        Lobe l{order, std::max(lo, 0), std::min(hi, static_cast<int>(p_.size()) - 1)};
        for (int k = l.lo; k <= l.hi; ++k) {
            if (!taken_[k]) {
                l.sum += p_[k];
                ++l.bins;
                l.inside += k >= first_ && k <= last_ ? 1 : 0;
                l.board_sum += p_[k] * gain_[k];
                l.gain_sum += gain_[k];
            }
        }
        return l;
    }
    void claim(const Lobe& l) {
        for (int k = l.lo; k <= l.hi; ++k) {
            taken_[k] = true;
        }
        lobes_.push_back(l);
    }
    // Keeps a lobe's bins out of strongest_free() until release_all().
    void reserve(const Lobe& l) {
        for (int k = l.lo; k <= l.hi; ++k) {
            reserved_[k] = true;
        }
    }
    void release_all() { std::fill(reserved_.begin(), reserved_.end(), false); }
    // The strongest free bin of the band that is not reserved; -1 when there is none.
    int strongest_free() const {
        int peak = -1;
        for (int k = first_; k <= search_last_; ++k) {
            if (!taken_[k] && !reserved_[k] && (peak < 0 || p_[k] > p_[peak])) {
                peak = k;
            }
        }
        return peak;
    }
    // Mean power of the free bins of the band, and their sum and count.
    double free_mean(double* sum = nullptr, unsigned* count = nullptr) const {
        double s = 0;
        unsigned n = 0;
        for (int k = first_; k <= last_; ++k) {
            if (!taken_[k]) {
                s += p_[k];
                ++n;
            }
        }
        if (sum != nullptr) {
            *sum = s;
            *count = n;
        }
        return n > 0 ? s / n : 0.0;
    }
    // The noise per bin under a lobe: that of the free bins beside it (the modulator's noise
    // rises towards half the rate), or the band's mean when there are none.
    double local_noise(const Lobe& l) const {
        double sum = 0;
        unsigned count = 0;
        for (int k = l.lo - half_; k <= l.hi + half_; ++k) {
            const bool in_lobe = k >= l.lo && k <= l.hi;
            if (k > 0 && k < static_cast<int>(p_.size()) && !taken_[k] && !in_lobe) {
                sum += p_[k];
                ++count;
            }
        }
        return count > 0 ? sum / count : free_mean();
    }
    // The lobe's power above its noise, and how far it stands above that noise, in dB. A
    // component is one frequency: its lobe is taken as the board printed it (where the removed
    // gain changes across the lobe, near DC, dividing bin by bin would lift its low skirt) and
    // divided by the gain at its own frequency.
    double power_above_noise(const Lobe& l, double& margin_db) const {
        const double per_bin = local_noise(l);
        const double power = std::max(0.0, l.board_sum - per_bin * l.gain_sum) / l.centre_gain;
        margin_db = per_bin > 0 ? to_db(power / (per_bin * l.bins))
                                : (power > 0 ? std::numeric_limits<double>::infinity() : 0.0);
        return power;
    }
    const std::vector<Lobe>& lobes() const { return lobes_; }

  private:
    const std::vector<double>& p_;
    const std::vector<double>& gain_;
    std::vector<bool> taken_;
    std::vector<bool> reserved_;
    int first_;
    int search_last_;
    int last_;
    int half_;
    std::vector<Lobe> lobes_;
};

// The centre of a component's unweighted lobe: exact for a lone sine, as the zero-padded
// transform samples the window's spectrum without aliasing.
double centre_hz(const std::vector<double>& unweighted, const std::vector<double>& gain,
                 unsigned peak, unsigned h) {
    double moment = 0;
    double mass = 0;
    for (unsigned k = peak > h ? peak - h : 0; k <= std::min(peak + h, kAnalysisBins - 1); ++k) {
        moment += unweighted[k] * gain[k] * k;
        mass += unweighted[k] * gain[k];
    }
    return mass > 0 ? moment / mass * kBinHz : frequency(peak);
}

// Components beside the tone and its harmonics that stand out of the noise, strongest first,
// until the strongest free bin is noise.
void claim_other_tones(LobeMap& map, const std::vector<double>& unweighted, const RemovedGain& gain,
                       unsigned h, Metrics& m) {
    constexpr unsigned kMaxOthers = 8;
    while (m.others.size() < kMaxOthers) {
        const int peak = map.strongest_free();
        if (peak < 0) {
            return;
        }
        LobeMap::Lobe l = map.lobe_at(LobeMap::kOther, peak);
        const double hz = centre_hz(unweighted, gain.bins, static_cast<unsigned>(peak), h);
        l.centre_gain = gain.at(hz);
        double margin = 0;
        const double power = map.power_above_noise(l, margin);
        if (margin < kToneMarginDb) {
            return;
        }
        map.claim(l);
        m.others.push_back({hz, to_db(power)});
    }
}

} // namespace

Metrics measure(const std::vector<double>& unweighted, const AnalysisSettings& settings) {
    const std::vector<double> p = weighted(unweighted, settings.weighting);
    const unsigned h = lobe_bins(settings.skip);
    unsigned first = 0;
    unsigned last = 0;
    if (!measured_bins(settings, first, last)) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("the band {:.1f}-{:.1f} Hz holds nothing to "
                                                "measure above the DC region ({:.1f} Hz)",
                                                settings.band.lo, measured_band(settings).hi,
                                                frequency(h)));
    }
    // The band itself may start inside the DC region: its bins there count, with the noise of
    // their neighbours.
    first = static_cast<unsigned>(std::ceil(settings.band.lo / kBinHz - 1e-9));
    const auto search_last = std::min(
        kAnalysisBins - 1, static_cast<unsigned>(std::floor(settings.band.hi / kBinHz + 1e-9)));
    const int lobe = static_cast<int>(h);
    const RemovedGain gain(settings);
    LobeMap map(p, gain.bins, static_cast<int>(first), static_cast<int>(search_last),
                static_cast<int>(last), lobe);

    // The tone first: a low one's lobe reaches into the DC region, whose fitted DC and settling
    // are gone, and is the tone's; what the tone leaves of that region is DC.
    Metrics m;
    const auto peak = static_cast<unsigned>(map.strongest_free());
    m.tone_hz = centre_hz(unweighted, gain.bins, peak, h);
    LobeMap::Lobe tone = map.lobe_at(1, static_cast<int>(peak));
    tone.centre_gain = gain.at(m.tone_hz);
    map.claim(tone);
    map.claim(map.lobe_between(0, 0, lobe - 1));
    // Other tones first, so that a harmonic's lobe never takes a part of one; a component where
    // a harmonic falls is the harmonic.
    // Harmonics above the band's edge are named with where they appear; their lobes there are
    // theirs, neither noise nor another tone, and count nowhere.
    std::vector<std::pair<unsigned, int>> harmonic_bins;
    for (unsigned order = 2; order <= kMaxHarmonic; ++order) {
        const double hz = m.tone_hz * order;
        const bool measured = hz <= std::min(settings.band.hi, kPcmRate / 2);
        const double seen = alias_of(hz);
        if (!measured) {
            m.beyond.push_back({order, hz, 0.0, seen});
        }
        const unsigned kind = measured ? order : LobeMap::kAlias;
        harmonic_bins.emplace_back(kind, static_cast<int>(std::lround(seen / kBinHz)));
        map.reserve(map.lobe_at(kind, harmonic_bins.back().second));
    }
    claim_other_tones(map, unweighted, gain, h, m);
    map.release_all();
    for (const auto& [kind, bin] : harmonic_bins) {
        LobeMap::Lobe l = map.lobe_at(kind, bin);
        if (kind != LobeMap::kAlias) {
            l.centre_gain = gain.at(m.tone_hz * kind);
        }
        map.claim(l);
    }

    double noise_sum = 0;
    unsigned noise_bins = 0;
    map.free_mean(&noise_sum, &noise_bins);
    for (unsigned k = first; k <= last; ++k) {
        m.band += p[k];
    }
    m.band_hz = (last - first + 1) * kBinHz;
    m.noise = noise_sum;
    for (const LobeMap::Lobe& l : map.lobes()) {
        double margin = 0;
        const double power = map.power_above_noise(l, margin);
        m.noise += map.local_noise(l) * l.inside;
        if (l.order == 1) {
            m.tone = std::max(power, std::numeric_limits<double>::min());
            m.tone_margin_db = margin;
        } else if (l.order >= 2 && l.order <= kMaxHarmonic) {
            // Weaker than the noise in its own lobe, a reading is the noise's unevenness (the
            // floor rises steeply towards half the PCM rate, with neighbours on one side only).
            const double counted = margin >= kHarmonicMarginDb ? power : 0.0;
            m.harmonic.push_back({l.order, m.tone_hz * l.order, counted});
            m.harmonics += counted;
        }
    }
    return m;
}

double idle_noise(const std::vector<double>& power, const AnalysisSettings& settings,
                  double& band_hz) {
    unsigned first = 0;
    unsigned last = 0;
    if (!measured_bins(settings, first, last)) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("the band {:.1f}-{:.1f} Hz holds nothing to "
                                                "measure above the DC region",
                                                settings.band.lo, settings.band.hi));
    }
    const std::vector<double> p = weighted(power, settings.weighting);
    double sum = 0;
    for (unsigned k = first; k <= last; ++k) {
        sum += p[k];
    }
    band_hz = (last - first + 1) * kBinHz;
    return sum;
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

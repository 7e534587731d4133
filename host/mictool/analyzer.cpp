/*
 * Averages the spectra of a set of blocks, keeps a census of the same blocks beside them, and
 * turns the two into figures and a list of faults. Analyzer::add feeds both, result hands them to
 * analyze_spectrum, and analyze_block takes the same path with a single block. The census faults
 * come first in the list; spectrum_faults appends its own and decides whether r.tone is filled.
 */
#include "analyzer.h"

#include <algorithm>

#include <fmt/format.h>

namespace mictool {
namespace {

// The faults only the spectrum shows: the fundamental's level, no tone, several tones.
void spectrum_faults(AnalysisResult& r, const Metrics& m) {
    if (r.settings.idle) {
        return;
    }
    if (m.tone_margin_db < kToneMarginDb) {
        r.faults.push_back(
            {FaultKind::no_tone,
             fmt::format("no peak stands {:.0f} dB above the noise (the strongest, {:.2f} Hz, "
                         "{:.1f} dB): below the noise",
                         kToneMarginDb, m.tone_hz, m.tone_margin_db),
             {}});
        // Returning here leaves r.tone empty, which is how analyze_spectrum knows to keep the
        // noise from idle_noise.
        return;
    }
    // The census may have reported the overload already; has() keeps it to one entry. The tone is
    // still recorded.
    if (m.level_dbfs() > kOverloadDbfs && !r.has(FaultKind::overload)) {
        r.faults.push_back({FaultKind::overload,
                            fmt::format("the fundamental at {:+.2f} dBFS is above {:.0f} dBFS",
                                        m.level_dbfs(), kOverloadDbfs),
                            {}});
    }
    if (!m.others.empty()) {
        // The measured tone leads the list, so two others make it three tones.
        Fault f{FaultKind::several_tones, "", {{m.tone_hz, m.level_dbfs()}}};
        f.tones.insert(f.tones.end(), m.others.begin(), m.others.end());
        std::string list;
        for (const Tone& t : f.tones) {
            list += fmt::format("{}{:.2f} Hz at {:.2f} dBFS", list.empty() ? "" : ", ", t.hz,
                                t.level_dbfs);
        }
        f.detail = fmt::format("{} tones: {} (the first is measured)", f.tones.size(), list);
        r.faults.push_back(std::move(f));
    }
    r.tone = m;
}

} // namespace

double AnalysisResult::noise_dbfs() const {
    return to_db(noise);
}

double AnalysisResult::noise_density_dbfs_hz() const {
    return to_db(noise / noise_band_hz);
}

bool AnalysisResult::has(FaultKind kind) const {
    return std::any_of(faults.begin(), faults.end(),
                       [kind](const Fault& f) { return f.kind == kind; });
}

void Analyzer::add(const Block& block) {
    average_.add(block_spectrum(block, settings_));
    census_.add(block, settings_.skip);
}

AnalysisResult Analyzer::result() const {
    // With no block added there is nothing to measure: the figures stay 0 and the spectrum empty.
    if (average_.count() == 0) {
        AnalysisResult r;
        r.settings = settings_;
        r.census = census_;
        return r;
    }
    return analyze_spectrum(average_.mean(), census_, settings_);
}

AnalysisResult analyze_spectrum(std::vector<double> spectrum, const SignalCensus& census,
                                const AnalysisSettings& settings) {
    AnalysisResult r;
    r.settings = settings;
    r.blocks = census.blocks;
    r.census = census;
    r.spectrum = std::move(spectrum);
    r.faults = census_faults(census);
    // Computed in both modes, as the figure that stands when no tone is found. The call also fills
    // r.noise_band_hz, and throws when the band holds no bin above the DC region.
    r.noise = idle_noise(r.spectrum, settings, r.noise_band_hz);
    if (!settings.idle) {
        const Metrics m = measure(r.spectrum, settings);
        spectrum_faults(r, m);
        if (r.tone) {
            // Noise and width change together, as noise_density_dbfs_hz divides one by the other.
            r.noise = m.noise;
            r.noise_band_hz = m.band_hz;
        }
    }
    return r;
}

AnalysisResult analyze_block(const Block& block, const AnalysisSettings& settings) {
    Analyzer analyzer(settings);
    analyzer.add(block);
    return analyzer.result();
}

} // namespace mictool

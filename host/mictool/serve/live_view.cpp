#include "live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reports.h"

namespace mictool::serve {
namespace {

using nlohmann::json;

constexpr double kFullScale = 32768.0;
// A tone that moves by more than this is another tone (a block's peak wanders by a bin or so).
constexpr double kSameToneBins = 4.0;

// Two decimals are more than a screen shows and keep each result small.
double rounded(double value) {
    return std::round(value * 100.0) / 100.0;
}

json settings_json(const AnalysisSettings& s) {
    json j = analysis_settings_json(s);
    j.update(json{{"bin_hz", kBinHz}, {"level_unit", "dBFS"}});
    return j;
}

} // namespace

bool SignalKind::differs(const SignalKind& next) const {
    if (faults != next.faults || tone_hz.has_value() != next.tone_hz.has_value()) {
        return true;
    }
    return tone_hz && std::abs(*tone_hz - *next.tone_hz) > kSameToneBins * kBinHz;
}

SignalKind signal_kind(const AnalysisResult& result) {
    SignalKind kind;
    for (const Fault& f : result.faults) {
        // An overload is the level's, and a level step is the same signal: the meter's clip
        // light holds across it.
        if (f.kind != FaultKind::overload) {
            kind.faults.push_back(f.kind);
        }
    }
    if (result.tone) {
        kind.tone_hz = result.tone->tone_hz;
    }
    return kind;
}

Meter block_meter(const Block& block, const AnalysisResult& analysis, unsigned skip) {
    Meter meter;
    const double band = analysis.tone ? analysis.tone->band_level_dbfs() : analysis.noise_dbfs();
    meter.level_dbfs = std::max(kFloorDb, band);
    int peak = 0;
    for (unsigned i = skip; i < kRows; ++i) {
        const int sample = block.pcm[i];
        peak = std::max(peak, std::abs(sample));
        meter.clip = meter.clip || sample == -32768 || sample == 32767;
    }
    meter.peak_dbfs = peak > 0 ? 20.0 * std::log10(peak / kFullScale) : kFloorDb;
    return meter;
}

LiveView::LiveView(const LiveSettings& settings) : settings_(settings) {
    reset_holds();
}

void LiveView::reset_holds() {
    peak_hold_.assign(kAnalysisBins, 0.0);
    recent_.clear();
}

void LiveView::start_again() {
    reset_holds();
    averaged_ = 0;
    average_.assign(kAnalysisBins, 0.0);
    ++restarts_;
}

// The figures as every report gives them, and without a tone the band's noise A-weighted (dBFS,
// and dB(A) SPL when calibrated), as the station measures a quiet microphone.
json LiveView::figures_json(const AnalysisResult& result) const {
    json j = result_json(result, settings_.spl_offset_db);
    if (!result.tone && !result.has(FaultKind::stuck_data_line)) {
        AnalysisSettings idle = settings_.analysis;
        idle.idle = true;
        idle.weighting = Weighting::A;
        const double noise_a = analyze_spectrum(result.spectrum, result.census, idle).noise_dbfs();
        j["noise_a_dbfs"] = rounded(noise_a);
        if (settings_.spl_offset_db) {
            j["noise_db_spl_a"] = rounded(noise_a + *settings_.spl_offset_db);
        }
    }
    return j;
}

json LiveView::spectrum_db(const std::vector<double>& power) const {
    json values = json::array();
    for (double db :
         peak_reading_db(weighted(power, settings_.analysis.weighting), settings_.analysis)) {
        values.push_back(rounded(db));
    }
    return values;
}

json LiveView::meter_json(const Meter& meter) {
    recent_.push_back(meter);
    while (recent_.size() > std::max(settings_.hold_blocks, 1u)) {
        recent_.pop_front();
    }
    double held = kFloorDb;
    bool clip_held = false;
    for (const Meter& m : recent_) {
        held = std::max(held, m.peak_dbfs);
        clip_held = clip_held || m.clip;
    }
    return json{{"level_dbfs", rounded(meter.level_dbfs)},
                {"peak_dbfs", rounded(meter.peak_dbfs)},
                {"peak_hold_dbfs", rounded(held)},
                {"clip", meter.clip},
                {"clip_held", clip_held}};
}

json LiveView::add(const Block& block) {
    if (reset_requested_.exchange(false)) {
        reset_holds();
    }
    const AnalysisResult now = analyze_block(block, settings_.analysis);
    // Another part, or the same part become another signal: what was averaged and held is
    // not this signal's, and a dead part must never show a good one's tone.
    SignalKind kind = signal_kind(now);
    if (kind_ && kind_->differs(kind)) {
        start_again();
    }
    kind_ = std::move(kind);
    const std::vector<double>& power = now.spectrum;
    if (averaged_ < std::max(settings_.average_blocks, 1u)) {
        ++averaged_;
    }
    average_.resize(kAnalysisBins, 0.0);
    for (unsigned k = 0; k < kAnalysisBins; ++k) {
        average_[k] += (power[k] - average_[k]) / averaged_;
        peak_hold_[k] = std::max(peak_hold_[k], power[k]);
    }
    // The average's figures and spectrum faults are its own; what the words and samples show
    // (a stuck line, samples at the rails) is the newest block's.
    const AnalysisResult average = analyze_spectrum(average_, now.census, settings_.analysis);
    json result{{"block", blocks_++},
                {"settings", settings_json(settings_.analysis)},
                {"now", figures_json(now)},
                {"average", figures_json(average)},
                {"averaged_blocks", averaged_},
                {"restarts", restarts_},
                {"spectrum",
                 {{"now", spectrum_db(power)},
                  {"average", spectrum_db(average_)},
                  {"peak_hold", spectrum_db(peak_hold_)}}},
                {"waveform", block.pcm},
                {"meter", meter_json(block_meter(block, now, settings_.analysis.skip))}};
    return result;
}

json reading_status(const Tally& tally, std::optional<StopReason> stopped,
                    const std::string& source) {
    json status{
        {"source", source}, {"reading", !stopped.has_value()}, {"blocks", tally_json(tally)}};
    if (stopped) {
        status["stopped"] = stop_name(*stopped);
    }
    return status;
}

} // namespace mictool::serve

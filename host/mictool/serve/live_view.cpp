#include "live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reports.h"

namespace mictool::serve {
namespace {

using nlohmann::json;

constexpr double kFullScale = 32768.0;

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

json LiveView::spectrum_db(const std::vector<double>& power) const {
    json values = json::array();
    for (double db :
         peak_reading_db(weighted(power, settings_.analysis.weighting), settings_.analysis.skip)) {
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
    const AnalysisResult now = analyse_block(block, settings_.analysis);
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
    const AnalysisResult average = analyse_spectrum(average_, now.census, settings_.analysis);
    json result{{"block", blocks_++},
                {"settings", settings_json(settings_.analysis)},
                {"now", result_json(now, settings_.spl_offset_db)},
                {"average", result_json(average, settings_.spl_offset_db)},
                {"averaged_blocks", averaged_},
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

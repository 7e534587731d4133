#include "reports.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mictool {
namespace {

using nlohmann::json;

// JSON has no infinity: a quantity that does not exist (THD of a pure tone) is null.
json number(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

json rejected_json(const Tally& tally) {
    json by_reason = json::object();
    for (int i = 0; i < kRejectKinds; ++i) {
        by_reason[reject_name(static_cast<Reject>(i))] = tally.rejected[i];
    }
    return by_reason;
}

json tally_json(const Tally& tally) {
    return json{{"accepted", tally.accepted},
                {"rejected", tally.rejected_total()},
                {"rejected_by_reason", rejected_json(tally)},
                {"bytes", tally.bytes},
                {"lead_in_bytes", tally.lead_in},
                {"reconnects", tally.reconnects}};
}

std::string tally_text(const Tally& tally) {
    std::string text =
        fmt::format("{} accepted, {} rejected", tally.accepted, tally.rejected_total());
    std::string reasons;
    for (int i = 0; i < kRejectKinds; ++i) {
        if (tally.rejected[i] > 0) {
            reasons += fmt::format("{}{} {}", reasons.empty() ? "" : ", ",
                                   reject_name(static_cast<Reject>(i)), tally.rejected[i]);
        }
    }
    if (!reasons.empty()) {
        text += " (" + reasons + ")";
    }
    return text;
}

const char* weighting_name(Weighting w) {
    return w == Weighting::A ? "A" : "Z";
}

std::string method_text(const AnalysisSettings& s) {
    return fmt::format("samples {}-{} of each block (start-up skipped, DC and high-pass settling "
                       "fitted and removed), 4-term Blackman-Harris window, {}-point FFT, "
                       "spectra power-averaged",
                       s.skip, kRows - 1, kAnalysisFft);
}

std::string percent_and_db(double percent, double db) {
    if (!std::isfinite(db)) {
        return "0 % (below the noise)";
    }
    return fmt::format("{:.4g} % ({:.1f} dB)", percent, db);
}

} // namespace

bool snr_passes(const AnalysisReport& r) {
    return !r.limits.min_snr_db || r.metrics.snr_db() >= *r.limits.min_snr_db;
}

bool thd_passes(const AnalysisReport& r) {
    return !r.limits.max_thd_percent || r.metrics.thd_percent() <= *r.limits.max_thd_percent;
}

std::string analysis_report(const AnalysisReport& r, Format format) {
    const Metrics& m = r.metrics;
    const AnalysisSettings& s = r.settings;
    const bool pass = snr_passes(r) && thd_passes(r);
    if (format == Format::json) {
        json harmonics = json::array();
        for (const Harmonic& h : m.harmonic) {
            harmonics.push_back({{"order", h.order},
                                 {"frequency_hz", h.hz},
                                 {"level_dbfs", number(to_db(h.power))}});
        }
        json limits = json::object();
        if (r.limits.min_snr_db) {
            limits["min_snr_db"] = *r.limits.min_snr_db;
            limits["snr_pass"] = snr_passes(r);
        }
        if (r.limits.max_thd_percent) {
            limits["max_thd_percent"] = *r.limits.max_thd_percent;
            limits["thd_pass"] = thd_passes(r);
        }
        const json report{
            {"blocks", tally_json(r.tally)},
            {"sample_rate_hz", kPcmRate},
            {"wav_header_rate_hz", kWavRate},
            {"band_hz", {s.band.lo, s.band.hi}},
            {"weighting", weighting_name(s.weighting)},
            {"window", "blackman-harris-4"},
            {"skipped_samples", s.skip},
            {"fft_points", kAnalysisFft},
            {"level_reference", "full-scale sine (amplitude 32768) = 0 dBFS"},
            {"tone", {{"frequency_hz", m.tone_hz}, {"level_dbfs", number(m.level_dbfs())}}},
            {"band_level_dbfs", number(m.band_level_dbfs())},
            {"harmonics", harmonics},
            {"snr_db", number(m.snr_db())},
            {"thd_percent", number(m.thd_percent())},
            {"thd_db", number(m.thd_db())},
            {"thd_n_percent", number(m.thd_n_percent())},
            {"thd_n_db", number(m.thd_n_db())},
            {"sinad_db", number(m.sinad_db())},
            {"noise_floor_dbfs", number(m.noise_dbfs())},
            {"noise_density_dbfs_per_hz", number(m.noise_density_dbfs_hz())},
            {"limits", limits},
            {"pass", pass}};
        return report.dump(2) + "\n";
    }

    std::string text;
    auto line = [&](const char* label, const std::string& value) {
        text += fmt::format("{:<13}{}\n", label, value);
    };
    line("blocks",
         tally_text(r.tally) + fmt::format(", {} lead-in bytes skipped", r.tally.lead_in));
    line("band", fmt::format("{:.1f}-{:.1f} Hz, {} weighting (PCM rate {:.3f} Hz)", s.band.lo,
                             s.band.hi, weighting_name(s.weighting), kPcmRate));
    line("method", method_text(s));
    line("tone", fmt::format("{:.2f} Hz at {:.2f} dBFS (full-scale sine = 0 dBFS)", m.tone_hz,
                             m.level_dbfs()));
    std::string harmonics;
    for (const Harmonic& h : m.harmonic) {
        harmonics += h.power > 0 ? fmt::format("H{} {:.1f} dBFS  ", h.order, to_db(h.power))
                                 : fmt::format("H{} below the noise  ", h.order);
    }
    line("harmonics", harmonics.empty() ? "none in the band" : harmonics);
    line("SNR", fmt::format("{:.1f} dB", m.snr_db()));
    line("THD", percent_and_db(m.thd_percent(), m.thd_db()));
    line("THD+N", percent_and_db(m.thd_n_percent(), m.thd_n_db()));
    line("SINAD", fmt::format("{:.1f} dB", m.sinad_db()));
    line("noise floor", fmt::format("{:.1f} dBFS in the band ({:.1f} dBFS/Hz)", m.noise_dbfs(),
                                    m.noise_density_dbfs_hz()));
    line("band level", fmt::format("{:.2f} dBFS", m.band_level_dbfs()));
    if (r.limits.min_snr_db) {
        line("limit", fmt::format("SNR >= {} dB: {}", *r.limits.min_snr_db,
                                  snr_passes(r) ? "pass" : "FAIL"));
    }
    if (r.limits.max_thd_percent) {
        line("limit", fmt::format("THD <= {} %: {}", *r.limits.max_thd_percent,
                                  thd_passes(r) ? "pass" : "FAIL"));
    }
    if (r.limits.min_snr_db || r.limits.max_thd_percent) {
        line("result", pass ? "PASS" : "FAIL");
    }
    return text;
}

std::string monitor_line(unsigned block, const Metrics& m, const Tally& tally, Format format) {
    if (format == Format::json) {
        const json j{{"block", block},
                     {"level_dbfs", number(m.level_dbfs())},
                     {"peak_hz", m.tone_hz},
                     {"snr_db", number(m.snr_db())},
                     {"thd_percent", number(m.thd_percent())},
                     {"accepted", tally.accepted},
                     {"rejected", tally.rejected_total()}};
        return j.dump() + "\n";
    }
    return fmt::format("block {:>5}  level {:7.2f} dBFS  peak {:7.1f} Hz  SNR {:5.1f} dB  "
                       "THD {:8.4f} %  accepted {}  rejected {}\n",
                       block, m.level_dbfs(), m.tone_hz, m.snr_db(), m.thd_percent(),
                       tally.accepted, tally.rejected_total());
}

std::string no_block_message(const Tally& tally) {
    std::string text =
        fmt::format("no valid block in {} bytes: {}", tally.bytes, tally_text(tally));
    if (tally.lead_in > 0) {
        text += fmt::format("; {} bytes before the first empty line skipped (the stream may "
                            "start mid-block, so what comes before it never counts)",
                            tally.lead_in);
    }
    return text;
}

std::string capture_summary(const Tally& tally, StopReason stop, Format format) {
    if (format == Format::json) {
        json j = tally_json(tally);
        j["stopped"] = stop_name(stop);
        return j.dump(2) + "\n";
    }
    return fmt::format("blocks: {}; {} bytes, {} lead-in bytes skipped{}; stopped: {}\n",
                       tally_text(tally), tally.bytes, tally.lead_in,
                       tally.reconnects > 0 ? fmt::format(", {} reconnects", tally.reconnects) : "",
                       stop_name(stop));
}

} // namespace mictool

/*
 * Turns analysis results, block tallies and the end of a capture into text or JSON. A full report,
 * a monitor line and a capture summary each have a text and a JSON form, and the JSON forms are
 * put together from the same small builders, so a figure keeps its key and its null rule wherever
 * it appears. Pass or fail is decided in one set of functions that both forms ask. A full report
 * on zero accepted blocks stops at an error message, before any measured figure is read.
 */
#include "reports.h"

#include "board_response.h"
#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mictool {
namespace {

using nlohmann::json;

// JSON has no infinity: a quantity that does not exist (THD of a pure tone) is null.
json number(double value) {
    // NaN becomes null too, which add_tone_json uses to blank out figures that need a tone.
    return std::isfinite(value) ? json(value) : json(nullptr);
}

json rejected_json(const Tally& tally) {
    json by_reason = json::object();
    for (int i = 0; i < kRejectKinds; ++i) {
        by_reason[reject_name(static_cast<Reject>(i))] = tally.rejected[i];
    }
    return by_reason;
}

// Unlike the JSON, this names only the reasons that occurred, in brackets after the totals. With
// nothing rejected there are no brackets.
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

// Two lines, so that a report fits 80 columns.
std::string method_text(const AnalysisSettings& s) {
    // skip is also the index of the first sample used, so the range printed is inclusive at both
    // ends. The {:13} with an empty argument is an indent of 13 blanks, the width of the label
    // column in report_text.
    return fmt::format("samples {}-{} of each block (start-up skipped), DC and settling fitted\n"
                       "{:13}out, {} window, {}-point FFT, spectra power-averaged",
                       s.skip, kRows - 1, "",
                       window_for(s) == Window::rectangle ? "rectangular" : "Blackman-Harris",
                       kAnalysisFft);
}

std::string percent_and_db(double percent, double db) {
    // A share of zero has no finite dB value, so it is put in words. Otherwise 0.1 and -60 give
    // "0.1 % (-60.0 dB)".
    if (!std::isfinite(db)) {
        return "0 % (below the noise)";
    }
    return fmt::format("{:.4g} % ({:.1f} dB)", percent, db);
}

// Adds what only a full report states to the common settings. update() overwrites a key that is
// already there, so a name used here must not also be used in analysis_settings_json.
json settings_json(const AnalysisReport& r) {
    json j = analysis_settings_json(r.result.settings);
    const bool rectangle = window_for(r.result.settings) == Window::rectangle;
    j.update(json{{"window", rectangle ? "rectangle" : "blackman-harris-4"},
                  {"fft_points", kAnalysisFft},
                  {"wav_header_rate_hz", kWavRate},
                  {"word_check", r.word_check},
                  {"level_reference", "full-scale sine (amplitude 32768) = 0 dBFS"}});
    return j;
}

json tone_json(const Tone& t) {
    return json{{"frequency_hz", t.hz}, {"level_dbfs", number(t.level_dbfs)}};
}

json faults_json(const std::vector<Fault>& faults) {
    json list = json::array();
    for (const Fault& f : faults) {
        json j{{"kind", fault_name(f.kind)}, {"detail", f.detail}};
        // The "tones" key is there only for a fault that carries tones, so readers must not count
        // on it.
        if (!f.tones.empty()) {
            j["tones"] = json::array();
            for (const Tone& t : f.tones) {
                j["tones"].push_back(tone_json(t));
            }
        }
        list.push_back(j);
    }
    return list;
}

// ", 94.00 dB SPL" once calibrated.
std::string spl_text(double dbfs, std::optional<double> spl_offset_db) {
    // The offset is simply added: -26 dBFS with an offset of 120 gives 94.00 dB SPL.
    return spl_offset_db ? fmt::format(", {:.2f} dB SPL", dbfs + *spl_offset_db) : "";
}

// The tone's figures; all null when there is no tone. Calibrated, its level also in dB SPL.
void add_tone_json(json& j, const std::optional<Metrics>& tone,
                   std::optional<double> spl_offset_db) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    // A default Metrics stands in when there is no tone, so the code below can read m either way.
    // Its figures must not get out as measurements: `figure` swaps them for NaN, which number()
    // writes as null.
    const Metrics m = tone.value_or(Metrics{});
    const auto figure = [&](double v) { return number(tone ? v : none); };
    j["tone"] = tone ? tone_json({m.tone_hz, m.level_dbfs()}) : json(nullptr);
    // The only key here that depends on calibration. It sits inside "tone", which is null without
    // a tone, so both conditions are needed.
    if (tone && spl_offset_db) {
        j["tone"]["level_db_spl"] = number(m.level_dbfs() + *spl_offset_db);
    }
    json harmonics = json::array();
    for (const Harmonic& h : m.harmonic) {
        harmonics.push_back(
            {{"order", h.order}, {"frequency_hz", h.hz}, {"level_dbfs", number(to_db(h.power))}});
    }
    j["harmonics"] = harmonics;
    json beyond = json::array();
    for (const Harmonic& h : m.beyond) {
        beyond.push_back(
            {{"order", h.order}, {"frequency_hz", h.hz}, {"appears_at_hz", h.alias_hz}});
    }
    j["harmonics_beyond_band"] = beyond;
    j["snr_db"] = figure(m.snr_db());
    j["thd_percent"] = figure(m.thd_percent());
    j["thd_db"] = figure(m.thd_db());
    j["thd_n_percent"] = figure(m.thd_n_percent());
    j["thd_n_db"] = figure(m.thd_n_db());
    j["sinad_db"] = figure(m.sinad_db());
}

// A limit that was not set leaves no keys at all, so the object is empty when there are none.
json limits_json(const AnalysisReport& r) {
    json limits = json::object();
    if (r.limits.min_snr_db) {
        limits["min_snr_db"] = *r.limits.min_snr_db;
        limits["snr_pass"] = snr_passes(r);
    }
    if (r.limits.max_thd_percent) {
        limits["max_thd_percent"] = *r.limits.max_thd_percent;
        limits["thd_pass"] = thd_passes(r);
    }
    return limits;
}

json report_json(const AnalysisReport& r) {
    const AnalysisResult& a = r.result;
    // One input is written as a plain string, several as an array of strings; a reader has to
    // accept both.
    json j{{"input", r.inputs.size() == 1 ? json(r.inputs[0]) : json(r.inputs)},
           {"time", r.time},
           {"tool", "mictool"},
           {"version", host_tools::version()},
           {"settings", settings_json(r)},
           {"blocks", tally_json(r.tally)}};
    // Without an accepted block there are no figures to give. The report still carries its
    // settings and tally, and "pass" is present either way.
    if (a.blocks == 0) {
        j["error"] = no_block_message(r.tally);
        j["pass"] = false;
        return j;
    }
    // The result's keys are merged into the top level rather than nested under one of their own.
    j.update(result_json(a, r.spl_offset_db));
    j["limits"] = limits_json(r);
    j["pass"] = passes(r);
    return j;
}

using Line = std::function<void(const char*, const std::string&)>;

// Items after `head`, separated by `gap`, wrapped to the report's 80 columns (13 of them the
// label's).
std::string wrapped(std::string head, const std::vector<std::string>& items, const char* gap) {
    // Counts the characters on the current line only, without the 13 of the label column; the
    // limit of 67 is 80 less those 13.
    std::size_t column = head.size();
    for (const std::string& item : items) {
        const std::size_t width = (column > 0 ? std::strlen(gap) : 0) + item.size();
        // At column 60, an item of 8 characters and a gap of 1 would reach 69, so the line is
        // broken and the gap dropped. The test for column > 0 lets an item longer than a whole
        // line stand alone instead of adding an empty line before it.
        if (column > 0 && column + width > 67) {
            head += fmt::format("\n{:13}", "");
            column = 0;
        }
        head += (column > 0 ? gap : "") + item;
        column += (column > 0 ? std::strlen(gap) : 0) + item.size();
    }
    return head;
}

// "H4-H10 beyond the band, not counted: H4 4000 Hz at 2048 Hz, ...", wrapped.
std::string beyond_text(const std::vector<Harmonic>& beyond) {
    // `beyond` must not be empty, as front() and back() are read below; tone_text checks this
    // before it calls. The heading takes its range from the first and last entries, so they have
    // to be in rising order.
    std::vector<std::string> items;
    for (const Harmonic& h : beyond) {
        // When both frequencies are equal the harmonic shows up at its own place, and the "at"
        // part would only repeat it.
        items.push_back(h.alias_hz == h.hz
                            ? fmt::format("H{} {:.0f} Hz", h.order, h.hz)
                            : fmt::format("H{} {:.0f} Hz at {:.0f} Hz", h.order, h.hz, h.alias_hz));
    }
    return wrapped(
        fmt::format("H{}{} beyond the band, not counted:", beyond.front().order,
                    beyond.size() > 1 ? fmt::format("-H{}", beyond.back().order) : std::string()),
        items, " ");
}

void tone_text(const Metrics& m, std::optional<double> spl_offset_db, const Line& line) {
    line("tone", fmt::format("{:.2f} Hz at {:.2f} dBFS (full-scale sine = 0 dBFS){}", m.tone_hz,
                             m.level_dbfs(), spl_text(m.level_dbfs(), spl_offset_db)));
    std::vector<std::string> harmonics;
    for (const Harmonic& h : m.harmonic) {
        // A power of 0 has no level in dB, so it is put in words here, where the JSON has its
        // null.
        harmonics.push_back(h.power > 0 ? fmt::format("H{} {:.1f} dBFS", h.order, to_db(h.power))
                                        : fmt::format("H{} below the noise", h.order));
    }
    line("harmonics", harmonics.empty() ? "none in the band" : wrapped("", harmonics, "  "));
    if (!m.beyond.empty()) {
        // The empty label leaves the first column blank, so this reads as a continuation of the
        // harmonics above.
        line("", beyond_text(m.beyond));
    }
    line("SNR", fmt::format("{:.1f} dB", m.snr_db()));
    line("THD", percent_and_db(m.thd_percent(), m.thd_db()));
    line("THD+N", percent_and_db(m.thd_n_percent(), m.thd_n_db()));
    line("SINAD", fmt::format("{:.1f} dB", m.sinad_db()));
}

void limits_text(const AnalysisReport& r, const Line& line) {
    if (r.limits.min_snr_db) {
        line("limit", fmt::format("SNR >= {} dB: {}", *r.limits.min_snr_db,
                                  snr_passes(r) ? "pass" : "FAIL"));
    }
    if (r.limits.max_thd_percent) {
        line("limit", fmt::format("THD <= {} %: {}", *r.limits.max_thd_percent,
                                  thd_passes(r) ? "pass" : "FAIL"));
    }
    // The verdict appears only when there is something to judge: a limit or a fault. A plain
    // measurement gets no result line in text, though the JSON form still has "pass".
    if (r.limits.min_snr_db || r.limits.max_thd_percent || !r.result.faults.empty()) {
        line("result", passes(r) ? "PASS" : "FAIL");
    }
}

// What the figures are referred to, and why the band ends where it does.
std::string response_text(const AnalysisSettings& s) {
    if (s.board_levels) {
        return "the board's PCM as printed (its response left in: --board-levels)";
    }
    return fmt::format("the microphone's: the board's response removed (sinc3 decimation,\n"
                       "{:13}DC blocker, gain); noise up to {:.1f} Hz, where the decimator's\n"
                       "{:13}fold reaches a tenth of a flat noise's share",
                       "", band_top_hz(), "");
}

// Follows the same order of decisions as report_json: what was read, then either the error alone
// or all the figures.
std::string report_text(const AnalysisReport& r) {
    const AnalysisResult& a = r.result;
    const AnalysisSettings& s = a.settings;
    std::string text;
    // Pads the label to 13 characters. The indents in method_text, response_text and wrapped are
    // made to match, so a change of this width has to be made there too, along with the 67 in
    // wrapped.
    const Line line = [&](const char* label, const std::string& value) {
        text += fmt::format("{:<13}{}\n", label, value);
    };
    std::string names;
    for (const std::string& name : r.inputs) {
        names += (names.empty() ? "" : ", ") + name;
    }
    line("input", names);
    line("blocks",
         tally_text(r.tally) + fmt::format(", {} lead-in bytes skipped", r.tally.lead_in));
    if (a.blocks == 0) {
        line("error", no_block_message(r.tally));
        return text;
    }
    // The upper end comes from measured_band and not from s.band.hi, as in the JSON settings, so
    // both forms state the same band.
    line("band", fmt::format("{:.1f}-{:.1f} Hz, {} weighting (PCM rate {:.3f} Hz)", s.band.lo,
                             measured_band(s).hi, weighting_name(s.weighting), kPcmRate));
    line("response", response_text(s));
    line("method", method_text(s));
    for (const Fault& f : a.faults) {
        line("fault", fmt::format("{}: {}", fault_name(f.kind), f.detail));
    }
    if (a.tone) {
        tone_text(*a.tone, r.spl_offset_db, line);
    } else {
        // With the idle setting a missing tone is the expected outcome; otherwise it is a finding.
        line("tone", s.idle ? "none expected (idle)" : "none: below the noise");
    }
    line("noise floor", fmt::format("{:.1f} dBFS in the band ({:.1f} dBFS/Hz)", a.noise_dbfs(),
                                    a.noise_density_dbfs_hz()));
    if (a.tone) {
        line("band level", fmt::format("{:.2f} dBFS", a.tone->band_level_dbfs()));
    }
    limits_text(r, line);
    return text;
}

} // namespace

// Shared with code outside this file through the header; settings_json builds on it for full
// reports.
json analysis_settings_json(const AnalysisSettings& s) {
    return json{{"band_hz", {s.band.lo, measured_band(s).hi}},
                {"board_response", s.board_levels ? "included" : "removed"},
                {"noise_band_top_hz", band_top_hz()},
                {"weighting", weighting_name(s.weighting)},
                {"idle", s.idle},
                {"skipped_samples", s.skip},
                {"sample_rate_hz", kPcmRate}};
}

// Used for full reports and for the capture summary, so a key added here appears in both.
json tally_json(const Tally& tally) {
    return json{{"accepted", tally.accepted},
                {"rejected", tally.rejected_total()},
                {"rejected_by_reason", rejected_json(tally)},
                {"bytes", tally.bytes},
                {"lead_in_bytes", tally.lead_in},
                {"reconnects", tally.reconnects}};
}

// The measured part of a report without input, limits or verdict. It expects a result with at
// least one block; report_json returns before this when there are none.
json result_json(const AnalysisResult& a, std::optional<double> spl_offset_db) {
    json j{{"faults", faults_json(a.faults)}};
    add_tone_json(j, a.tone, spl_offset_db);
    j["noise_floor_dbfs"] = number(a.noise_dbfs());
    j["noise_density_dbfs_per_hz"] = number(a.noise_density_dbfs_hz());
    // With no tone the band holds nothing but noise, so the noise level is also the band's level
    // and the key keeps a meaning.
    j["band_level_dbfs"] = number(a.tone ? a.tone->band_level_dbfs() : a.noise_dbfs());
    return j;
}

// A limit that was not set passes. One that was set fails without a tone, since there is then no
// SNR to compare. The bound is inclusive: 60 dB meets a limit of 60, and a NaN fails.
bool snr_passes(const AnalysisReport& r) {
    if (!r.limits.min_snr_db) {
        return true;
    }
    return r.result.tone && r.result.tone->snr_db() >= *r.limits.min_snr_db;
}

// The same rules as for the SNR, with the bound on the other side: a THD equal to the limit still
// passes.
bool thd_passes(const AnalysisReport& r) {
    if (!r.limits.max_thd_percent) {
        return true;
    }
    return r.result.tone && r.result.tone->thd_percent() <= *r.limits.max_thd_percent;
}

// With no limits set, this comes down to at least one accepted block and no fault.
bool passes(const AnalysisReport& r) {
    return r.result.blocks > 0 && r.result.faults.empty() && snr_passes(r) && thd_passes(r);
}

std::string report_time() {
    std::time_t now = std::time(nullptr);
    // SOURCE_DATE_EPOCH, in seconds since 1970, replaces the clock so that a report can be
    // reproduced byte for byte. Unset or empty means the current time; text that does not start
    // with a number is read as 0.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
    }
    // Broken down as UTC, which the Z at the end of the format promises.
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The text takes 20 characters and the closing null for a four-digit year, so it fits.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One report is a JSON object, any other number an array, so no reports at all give "[]". In text,
// reports follow each other with a blank line between them, and none give an empty string.
std::string analysis_report(const std::vector<AnalysisReport>& reports, Format format,
                            bool one_line) {
    if (format == Format::json) {
        // For nlohmann's dump, -1 means compact on a single line and 2 means indented by two
        // blanks.
        const int indent = one_line ? -1 : 2;
        if (reports.size() == 1) {
            return report_json(reports[0]).dump(indent) + "\n";
        }
        json all = json::array();
        for (const AnalysisReport& r : reports) {
            all.push_back(report_json(r));
        }
        return all.dump(indent) + "\n";
    }
    std::string text;
    for (const AnalysisReport& r : reports) {
        text += (text.empty() ? "" : "\n") + report_text(r);
    }
    return text;
}

// One block's result as it comes in. The JSON form stays on a single line whatever it holds, so a
// stream of them can be read line by line; the text form may add lines for SPL and faults.
std::string monitor_line(unsigned block, const AnalysisResult& a, const Tally& tally, Format format,
                         std::optional<double> spl_offset_db) {
    if (format == Format::json) {
        json j{{"block", block},
               {"faults", faults_json(a.faults)},
               {"noise_floor_dbfs", number(a.noise_dbfs())},
               {"accepted", tally.accepted},
               {"rejected", tally.rejected_total()}};
        // Adds the same tone keys as a full report, null where there is no tone.
        add_tone_json(j, a.tone, spl_offset_db);
        return j.dump() + "\n";
    }
    std::string text = fmt::format("#{:<5} ", block);
    if (a.tone) {
        const Metrics& m = *a.tone;
        text += fmt::format("{:7.2f} dBFS {:7.1f} Hz  SNR {:5.1f} dB  THD {:7.3f} %",
                            m.level_dbfs(), m.tone_hz, m.snr_db(), m.thd_percent());
    } else {
        text += fmt::format("{:<45}", fmt::format("{}, noise {:.1f} dBFS",
                                                  a.settings.idle ? "idle" : "below the noise",
                                                  a.noise_dbfs()));
    }
    text += fmt::format("  ok {} bad {}\n", tally.accepted, tally.rejected_total());
    if (a.tone && spl_offset_db) { // on a line of its own: the first stays within 80 columns
        text += fmt::format("       {:.2f} dB SPL\n", a.tone->level_dbfs() + *spl_offset_db);
    }
    for (const Fault& f : a.faults) {
        std::string note = fmt::format("       fault {}: {}", fault_name(f.kind), f.detail);
        // Longer notes are cut to 76 bytes plus three dots, 79 in all, so they stay within 80
        // columns. A full report prints the detail uncut.
        if (note.size() > 79) {
            note = note.substr(0, 76) + "...";
        }
        text += note + "\n";
    }
    return text;
}

// The one wording for "nothing accepted", used by the text and the JSON report. The lead-in is
// explained only when bytes were in fact skipped, as it may be the reason why nothing was found.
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

// The JSON form is the tally plus the reason for stopping, and always has its reconnect count. The
// text form mentions reconnects only when there were some.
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

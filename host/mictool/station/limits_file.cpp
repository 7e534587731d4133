/*
 * Turns the text of a limits file into a checked LimitsFile and answers the questions a test later
 * puts to it. parse_limits fills one LimitsFile step by step, and the readers depend on that
 * order: the phases come before the tables, because each table is checked against has_phase.
 * Limits gather in one list from the tone table, the polarity phase and the limits table, and are
 * then sorted by quantity. Each reader reports a problem through Fields and relies on that call
 * not returning, so the lines after a check may take the value as good.
 */
#include "limits_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "block.h"
#include "exit_status.h"
#include "response_limits.h"
#include "sha256.h"
#include "toml_bounds.h"
#include "toml_fields.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

constexpr long long kMaxBlocks = 10000;
// The name is kept with every run: a line of a report, not a document.
constexpr std::size_t kMaxNameLength = 100;
constexpr long long kMaxSettleBlocks = 100;
constexpr double kMaxTimeoutS = 3600;
// A longer pattern is no device ID's description; the bound also keeps matching cheap.
constexpr std::size_t kMaxPatternLength = 200;

// The range is checked on the long long, before the cast, so that a negative or huge number is
// refused and does not wrap into some other unsigned count. The fallback passes through the same
// check.
unsigned block_count(const Fields& top, const std::string& key, long long low, long long high,
                     long long fallback) {
    const long long n = top.has(key) ? top.integer(key) : fallback;
    if (n < low || n > high) {
        top.fail(key, fmt::format("give {} to {} blocks", low, high));
    }
    return static_cast<unsigned>(n);
}

void read_run(const Fields& top, LimitsFile& file) {
    file.min_blocks = block_count(top, "min_blocks", 1, kMaxBlocks, 3);
    file.max_blocks = block_count(top, "max_blocks", 1, kMaxBlocks, 20);
    // The fallbacks take part in this check: a file that gives only max_blocks = 2 is refused,
    // since min_blocks is then 3.
    if (file.min_blocks > file.max_blocks) {
        top.fail("min_blocks", fmt::format("min_blocks {} is above max_blocks {}", file.min_blocks,
                                           file.max_blocks));
    }
    file.settle_blocks = block_count(top, "settle_blocks", 0, kMaxSettleBlocks, 1);
    if (top.has("stimulus_timeout")) {
        file.stimulus_timeout_s = top.number("stimulus_timeout");
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused as well. 3600 itself is accepted, 0 is not.
        if (!(file.stimulus_timeout_s > 0 && file.stimulus_timeout_s <= kMaxTimeoutS)) {
            top.fail("stimulus_timeout",
                     fmt::format("give more than 0 and at most {:g} seconds", kMaxTimeoutS));
        }
    }
    if (top.has("decision")) {
        const std::string decision = top.string("decision");
        if (decision != "simple" && decision != "guarded") {
            top.fail("decision", "give \"simple\" or \"guarded\"");
        }
        file.decision = decision == "guarded" ? Decision::guarded : Decision::simple;
    }
    if (top.has("device_id")) {
        file.device_id = top.string("device_id");
        if (file.device_id.empty() || file.device_id.size() > kMaxPatternLength) {
            top.fail("device_id",
                     fmt::format("give a pattern of 1 to {} characters", kMaxPatternLength));
        }
        // Compiled only to learn whether the pattern is valid, then dropped. A bad one is thus
        // reported here under its key, and not when accepts_id compiles the text again for a
        // device.
        try {
            std::regex pattern(file.device_id);
        } catch (const std::regex_error& e) {
            top.fail("device_id", fmt::format("not a regular expression: {}", e.what()));
        }
    }
}

// The phases keep the order in which the file lists them, which is the order the test plan is made
// from.
std::vector<Phase> read_phases(const Fields& top) {
    const toml::value& v = top.value("phases");
    if (!v.is_array() || v.as_array().empty()) {
        top.fail("phases", "give a list of phases, such as [\"tone\", \"idle\"]");
    }
    std::vector<Phase> phases;
    for (const toml::value& item : v.as_array()) {
        // The type is looked at first, so that a number or a table in the list gets the same
        // message as an unknown phase name.
        const auto phase = item.is_string() ? phase_from_name(item.as_string().str) : std::nullopt;
        if (!phase) {
            top.fail_at(item, "phases",
                        "each phase is \"tone\", \"idle\", \"response\" or \"polarity\"");
        }
        if (std::find(phases.begin(), phases.end(), *phase) != phases.end()) {
            top.fail_at(item, "phases", fmt::format("\"{}\" is named twice", phase_name(*phase)));
        }
        phases.push_back(*phase);
    }
    return phases;
}

// Reads one table of [limits]. The file must already hold its phases, because the last check asks
// whether the quantity can be measured at all.
Limit read_limit(const Fields& limits, const std::string& name, const LimitsFile& file) {
    const auto q = quantity_from_key(name);
    // An unknown name leaves q empty, which equals no quantity, so it passes these two tests and
    // reaches the message that lists the known names. Frequency and polarity are refused because
    // read_tone and read_response add their limits, and a second one here would compete with it.
    if (q == Quantity::frequency) {
        limits.fail(name, "the frequency's limits are [tone] frequency and tolerance");
    }
    if (q == Quantity::polarity) {
        limits.fail(name, "the polarity's limit is fixed: within 90 degrees of the right phase");
    }
    if (!q) {
        std::string names;
        for (Quantity known : kAllQuantities) {
            if (known != Quantity::frequency && known != Quantity::polarity) {
                names += fmt::format("{}{}", names.empty() ? "" : ", ", key(known));
            }
        }
        limits.fail(name, fmt::format("unknown quantity (known: {})", names));
    }
    const Fields f = limits.table(name);
    f.only({"unit", "min", "max", "repeatability"});
    Limit limit{*q, Unit::db, f.optional_number("min"), f.optional_number("max"),
                f.optional_number("repeatability")};
    if (limit.repeatability && !(*limit.repeatability > 0)) {
        f.fail("repeatability", "give one block's standard deviation, above 0");
    }
    const std::string unit = f.string("unit");
    const auto units = units_of(*q);
    const auto parsed = unit_from_name(unit);
    // The unit must exist and also be one of this quantity's own: a known unit of another quantity
    // is refused with the list of those allowed.
    if (!parsed || std::find(units.begin(), units.end(), *parsed) == units.end()) {
        std::string allowed;
        for (Unit u : units) {
            allowed += fmt::format("{}\"{}\"", allowed.empty() ? "" : " or ", unit_name(u));
        }
        f.fail("unit",
               fmt::format("\"{}\" is not a unit of {} (give {})", unit, label(*q), allowed));
    }
    limit.unit = *parsed;
    // bounds_text counts on this: with no min it reads max without looking.
    if (!limit.min && !limit.max) {
        f.fail("max", "give min, max or both");
    }
    // Equal bounds are allowed and leave a single passing value.
    if (limit.min && limit.max && *limit.min > *limit.max) {
        f.fail("min", fmt::format("min {} is above max {}", *limit.min, *limit.max));
    }
    // A missing min counts as 0 here, so a percentage with only a max passes.
    if (limit.unit == Unit::percent && limit.min.value_or(0) < 0) {
        f.fail("min", "a percentage is never negative");
    }
    // Every phase the quantity needs must be run. The datasheet SNR, for one, is the tone's level
    // less the idle noise, so with either phase left out its limit would never get a value to
    // judge.
    for (Phase p : phases_of(*q)) {
        if (!file.has_phase(p)) {
            limits.fail(name, fmt::format("measured in the {} phase, which `phases` does not name",
                                          phase_name(p)));
        }
    }
    return limit;
}

// Without a tone phase a [tone] table is an error and not ignored, so that a file cannot state a
// tone that nothing checks.
void read_tone(const Fields& top, LimitsFile& file) {
    if (!file.has_phase(Phase::tone)) {
        if (top.has("tone")) {
            top.fail("tone", "there is no tone phase in `phases`");
        }
        return;
    }
    const Fields tone = top.table("tone");
    tone.only({"frequency", "tolerance"});
    file.tone_hz = tone.number("frequency");
    file.tolerance_hz = tone.number("tolerance");
    // Half the sample rate is the highest frequency that samples can represent, and it is itself
    // excluded.
    if (file.tone_hz <= 0 || file.tone_hz >= kPcmRate / 2) {
        tone.fail("frequency",
                  fmt::format("give a frequency between 0 and {:.2f} Hz", kPcmRate / 2));
    }
    if (file.tolerance_hz < 0) {
        tone.fail("tolerance", "a tolerance is never negative");
    }
    // The tolerance becomes an ordinary pair of bounds: 1000 Hz with a tolerance of 5 gives 995 to
    // 1005 Hz. It has no repeatability, yet may_stop_early lets the frequency stop a phase.
    file.limits.push_back({Quantity::frequency, Unit::hz, file.tone_hz - file.tolerance_hz,
                           file.tone_hz + file.tolerance_hz, std::nullopt});
}

// The response and polarity phases' tables: each there when, and only when, its phase is.
void read_response(const Fields& top, LimitsFile& file) {
    // Compares the phase's presence with the table's, so either one without the other fails, each
    // with its own message. The result tells the caller whether there is a table to read.
    const auto table_of = [&](Phase phase, const char* name) {
        if (file.has_phase(phase) != top.has(name)) {
            top.fail(name, file.has_phase(phase)
                               ? fmt::format("the {} phase needs a [{}] table", name, name)
                               : fmt::format("there is no {} phase in `phases`", name));
        }
        return file.has_phase(phase);
    };
    if (table_of(Phase::response, "response")) {
        file.response = read_response_plan(top.table("response"));
    }
    if (table_of(Phase::polarity, "polarity")) {
        file.polarity = read_polarity_plan(top.table("polarity"));
        // This limit is fixed and comes with the phase; read_limit refuses one from the file.
        file.limits.push_back({Quantity::polarity, Unit::degree, -90.0, 90.0, std::nullopt});
    }
}

} // namespace

// The pointer is into `limits` and lasts only until that list changes. It is null for a quantity
// without a limit.
const Limit* LimitsFile::find(Quantity q) const {
    const auto it =
        std::find_if(limits.begin(), limits.end(), [q](const Limit& l) { return l.quantity == q; });
    return it == limits.end() ? nullptr : &*it;
}

bool may_stop_early(const Limit& limit) {
    return limit.repeatability || limit.quantity == Quantity::frequency ||
           limit.quantity == Quantity::polarity;
}

// With min_blocks 3 and max_blocks 20, a THD limit without repeatability is listed; with both at
// 20 the list is empty, whatever the limits say.
std::vector<Quantity> LimitsFile::without_repeatability() const {
    std::vector<Quantity> lacking;
    for (const Limit& limit : limits) {
        if (min_blocks < max_blocks && !may_stop_early(limit)) {
            lacking.push_back(limit.quantity);
        }
    }
    return lacking;
}

bool LimitsFile::has_phase(Phase p) const {
    return std::find(phases.begin(), phases.end(), p) != phases.end();
}

// One limit in dB SPL is enough, as the block values are relative to full scale until a
// calibration ties them to sound pressure.
bool LimitsFile::needs_calibration() const {
    return std::any_of(limits.begin(), limits.end(),
                       [](const Limit& l) { return l.unit == Unit::db_spl; });
}

LimitsFile parse_limits(std::string_view text, const std::string& file_name) {
    const toml::value doc = parse_toml(text, file_name);
    const Fields top(doc, file_name, "");
    // An unknown key is refused before anything is read, so a misspelt optional key cannot
    // silently leave its default in force.
    top.only({"name", "min_blocks", "max_blocks", "settle_blocks", "stimulus_timeout", "device_id",
              "decision", "phases", "tone", "response", "polarity", "limits", "calibration_max_age",
              "calibration_max_drift", "golden"});
    LimitsFile file;
    file.file_name = file_name;
    file.text = std::string(text);
    file.sha256 = host_tools::sha256_hex(text);
    file.name = top.string("name");
    if (file.name.empty()) {
        top.fail("name", "give the limits a name");
    }
    if (file.name.size() > kMaxNameLength) {
        top.fail("name", fmt::format("longer than {} characters", kMaxNameLength));
    }
    // Compared as unsigned, because where char is signed the bytes of a UTF-8 letter are negative
    // and would count as control characters. Line breaks and tabs are refused.
    if (std::any_of(file.name.begin(), file.name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        top.fail("name", "a name is one line of printable text");
    }
    read_run(top, file);
    file.calibration = read_calibration_rules(top);
    // Must come before the tone, response and limits tables, which all ask has_phase.
    file.phases = read_phases(top);
    read_tone(top, file);
    read_response(top, file);
    if (top.has("limits")) {
        const Fields limits = top.table("limits");
        // In the file's order, so that the first problem in the file is the one reported.
        std::vector<std::pair<unsigned, std::string>> names;
        for (const auto& [name, value] : limits.self().as_table()) {
            names.emplace_back(value.location().line(), name);
        }
        // Sorted by line, then by name for tables that share a line; the parsed table itself need
        // not keep the file's order.
        std::sort(names.begin(), names.end());
        for (const auto& entry : names) {
            file.limits.push_back(read_limit(limits, entry.second, file));
        }
    }
    // From here on the order is that of the Quantity enum, whatever the order in the file. The
    // golden rules are read after this, against the complete list.
    std::sort(file.limits.begin(), file.limits.end(),
              [](const Limit& a, const Limit& b) { return a.quantity < b.quantity; });
    if (top.has("golden")) {
        file.golden = read_golden_rules(top.table("golden"), file);
    }
    return file;
}

std::string read_text_file(const std::string& path) {
    // Binary mode keeps the bytes as stored, line ends included, so that the SHA-256 taken of the
    // text is that of the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    }
    // One byte past the largest station file is enough to refuse it: an endless input
    // (/dev/zero, a pipe) is never read to the end.
    std::string text(kMaxStationFileBytes + 1, '\0');
    // A file shorter than the buffer sets the fail and end flags, which is the normal case; only
    // bad() means a real read error. gcount() then gives the length to keep, 0 for an empty file.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw host_tools::ToolError(host_tools::kExitNoInput, fmt::format("cannot read {}", path));
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The whole ID must match: "MIC-[0-9]{4}" takes MIC-0042 and refuses MIC-00421.
bool LimitsFile::accepts_id(const std::string& id) const {
    return device_id.empty() || std::regex_match(id, std::regex(device_id));
}

// Both bounds belong to the passing range, and a missing bound limits nothing. A NaN is outside as
// soon as there is one bound.
bool within(const Limit& limit, double value) {
    return (!limit.min || value >= *limit.min) && (!limit.max || value <= *limit.max);
}

// Needs at least one bound. {:g} drops trailing zeros, so -27.0 and -25.0 read "-27 .. -25" before
// the unit.
std::string bounds_text(const Limit& limit) {
    const char* unit = unit_name(limit.unit);
    if (limit.min && limit.max) {
        return fmt::format("{:g} .. {:g} {}", *limit.min, *limit.max, unit);
    }
    return limit.min ? fmt::format(">= {:g} {}", *limit.min, unit)
                     : fmt::format("<= {:g} {}", *limit.max, unit);
}

} // namespace mictool::station

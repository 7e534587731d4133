/*
 * Judges a golden run into a record, then renders such records as the operator's screen, as JSON
 * or as a plain list. Judging leaves its outcome in the record, and the renderers work from the
 * record alone, without the rules or the run's verdict. Screen and list share one rounded wording
 * of a value against its bounds, while the JSON carries the full numbers.
 */
#include "golden_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "screen.h"
#include "terminal_text.h"
#include "uncertainty.h"

namespace mictool::station {
namespace {

// The unit comes as text from the record; a name that matches no unit still prints, with 2
// decimals.
int decimals_of(const std::string& unit) {
    const auto u = unit_from_name(unit);
    return u ? printed_decimals(*u) : 2;
}

// "-26.02 ± 0.04 dBFS, expected -26.00 ± 0.30"
std::string value_text(const GoldenValueRecord& v) {
    // One precision serves the value, its uncertainty and its bounds, so they compare digit for
    // digit. The rounding is for print only: pass was settled on the full numbers.
    const int d = decimals_of(v.unit);
    const std::string read = !v.value        ? "not measured"
                             : v.uncertainty ? fmt::format("{:.{}f} \u00b1 {:.{}f} {}", *v.value, d,
                                                           *v.uncertainty, d, v.unit)
                                             : fmt::format("{:.{}f} {}", *v.value, d, v.unit);
    return fmt::format("{}, expected {:.{}f} \u00b1 {:.{}f}", read, v.expected, d, v.deviation, d);
}

// What is left of the allowance, negative once out of bounds: with expected -26.0 and deviation
// 0.3, a reading of -26.02 leaves 0.28 and one of -26.35 leaves -0.05.
std::optional<double> margin(const GoldenValueRecord& v) {
    if (!v.value) {
        return std::nullopt;
    }
    return v.deviation - std::abs(*v.value - v.expected);
}

} // namespace

// Fills only verdict, reason and values. Faults and values are appended, so the record must come
// in with both empty.
void judge_golden(const GoldenRules& rules, const Verdict& verdict, GoldenCheckRecord& record) {
    // Leaves before any value is judged, so an aborted record gains a reason but no values.
    if (verdict.outcome == Outcome::aborted) {
        record.verdict = "aborted";
        record.reason = verdict.abort_reason;
        return;
    }
    bool pass = verdict.faults.empty();
    for (const Fault& f : verdict.faults) {
        record.reason +=
            fmt::format("{}{}: {}", record.reason.empty() ? "" : ", ", phase_name(f.phase), f.name);
    }
    for (const GoldenValue& g : rules.values) {
        GoldenValueRecord v{key(g.quantity), unit_name(g.unit), std::nullopt, std::nullopt,
                            g.expected,      g.deviation,       false};
        // Only a row without at_hz answers for the quantity; its rows that carry one are passed
        // over.
        const auto row = std::find_if(verdict.rows.begin(), verdict.rows.end(), [&](const Row& r) {
            return r.quantity == g.quantity && !r.at_hz;
        });
        // A missing row, an empty value, NaN or infinity leaves the value unset and pass false, so
        // an unmeasured quantity fails the check rather than dropping out of it.
        if (row != verdict.rows.end() && row->value && std::isfinite(*row->value)) {
            v.value = row->value;
            v.uncertainty = row->uncertainty();
            v.pass = std::abs(*v.value - g.expected) <= g.deviation;
        }
        pass = pass && v.pass;
        record.values.push_back(v);
    }
    // The reason lists faults only: a check that failed just on a value out of bounds keeps an
    // empty one.
    record.verdict = pass ? "pass" : "fail";
}

std::string golden_screen(const GoldenCheckRecord& c, const std::string& recorded) {
    std::string text = fmt::format("\ngolden check of {}\n", host_tools::terminal_text(c.device));
    for (const GoldenValueRecord& v : c.values) {
        text +=
            fmt::format("  {:<14} {:<48} {}\n", v.quantity, value_text(v), v.pass ? "ok" : "OUT");
    }
    if (!c.reason.empty()) {
        text += fmt::format("  {}: {}\n", c.verdict == "aborted" ? "aborted" : "faults",
                            host_tools::terminal_text(c.reason));
    }
    text += "\n" + large_type(c.verdict == "pass"   ? "PASS"
                              : c.verdict == "fail" ? "FAIL"
                                                    : "ABORTED");
    text += c.verdict == "pass"   ? "\ngolden device in its bounds: the line goes on\n"
            : c.verdict == "fail" ? "\ngolden device out of its bounds: the station is STOPPED; "
                                    "it tests no device until the golden device passes again\n"
                                  : "\ngolden run aborted: no check made; measure it again\n";
    return text + recorded + "\n";
}

nlohmann::json golden_json(const GoldenCheckRecord& c) {
    using nlohmann::json;
    // An absent number becomes JSON null, so a reader can tell it from a measured 0.
    const auto number = [](const std::optional<double>& x) { return x ? json(*x) : json(); };
    json j{{"golden", true},
           {"record", c.id},
           {"device", c.device},
           {"verdict", c.verdict},
           {"time_utc", c.time_utc},
           {"station", c.station},
           {"operator", c.operator_name},
           {"limits_name", c.limits_name},
           {"reason", c.reason},
           {"quantities", json::array()},
           {"faults", json::array()}};
    for (const GoldenValueRecord& v : c.values) {
        j["quantities"].push_back({{"quantity", v.quantity},
                                   {"unit", v.unit},
                                   {"value", number(v.value)},
                                   {"uncertainty", number(v.uncertainty)},
                                   {"expected", v.expected},
                                   {"deviation", v.deviation},
                                   {"min", v.expected - v.deviation},
                                   {"max", v.expected + v.deviation},
                                   {"margin", number(margin(v))},
                                   {"pass", v.pass}});
    }
    return j;
}

std::string golden_list_json(const std::vector<GoldenCheckRecord>& checks) {
    nlohmann::json j = nlohmann::json::array();
    for (const GoldenCheckRecord& c : checks) {
        j.push_back(golden_json(c));
    }
    // Indented by 2 and always an array, so no checks gives [] rather than empty output.
    return j.dump(2) + "\n";
}

std::string golden_list_text(const std::vector<GoldenCheckRecord>& checks) {
    std::string text =
        fmt::format("{} golden check{}\n", checks.size(), checks.size() == 1 ? "" : "s");
    for (const GoldenCheckRecord& c : checks) {
        text += fmt::format(
            "{:>5} {} {} {} {} {}{}\n", c.id, c.time_utc, host_tools::terminal_text(c.station),
            host_tools::terminal_text(c.device), host_tools::terminal_text(c.limits_name),
            c.verdict, c.reason.empty() ? "" : ": " + host_tools::terminal_text(c.reason));
        for (const GoldenValueRecord& v : c.values) {
            text +=
                fmt::format("      {} {} {}\n", v.quantity, value_text(v), v.pass ? "ok" : "OUT");
        }
    }
    return text;
}

} // namespace mictool::station

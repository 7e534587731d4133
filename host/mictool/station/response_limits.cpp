/*
 * Turns the two tables of the limits file into plans. Each reader first refuses unknown keys, then
 * copies the values, and last has the plan checked as a whole, so that a problem is reported
 * against a key of the file. Optional keys that are absent leave the plan's own defaults.
 */
#include "response_limits.h"

#include <cmath>

#include <fmt/format.h>

namespace mictool::station {
namespace {

constexpr long long kMaxStepBlocks = 1000;
constexpr std::size_t kMaxSteps = 100;

// The items of an array of arrays of `size` numbers; fails at the first that is not one.
std::vector<std::vector<double>> rows_of(const Fields& f, const std::string& key, std::size_t size,
                                         const char* what) {
    const toml::value& v = f.value(key);
    // The type is tested first because as_array() throws toml's own error on anything else,
    // without the message given here.
    if (!v.is_array() || v.as_array().empty() || v.as_array().size() > kMaxSteps) {
        f.fail(key, fmt::format("give a list of 1 to {} [{}]", kMaxSteps, what));
    }
    std::vector<std::vector<double>> rows;
    for (const toml::value& item : v.as_array()) {
        if (!item.is_array() || item.as_array().size() != size) {
            f.fail_at(item, key, fmt::format("each item is [{}]", what));
        }
        std::vector<double> row;
        for (const toml::value& n : item.as_array()) {
            // Integers are taken as well, so 1000 and 1000.0 read alike. TOML also allows inf and
            // nan, which are refused here so that the callers' comparisons and casts see finite
            // numbers only.
            if (!(n.is_integer() || (n.is_floating() && std::isfinite(n.as_floating())))) {
                f.fail_at(n, key, fmt::format("each item is [{}], finite numbers", what));
            }
            row.push_back(n.is_integer() ? static_cast<double>(n.as_integer()) : n.as_floating());
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

response::ResponsePlan read_response_plan(const Fields& f) {
    f.only({"reference", "steps", "mask"});
    response::ResponsePlan plan;
    if (f.has("reference")) {
        plan.reference_hz = f.number("reference");
    }
    for (const auto& row : rows_of(f, "steps", 2, "frequency, blocks")) {
        // Counts arrive as doubles: 3.0 passes, 2.5 fails the floor test, and 0 or 1001 the range.
        // Checking before the cast matters, as converting a negative or too large double to
        // unsigned is undefined.
        if (row[1] != std::floor(row[1]) || row[1] < 1 || row[1] > kMaxStepBlocks) {
            f.fail("steps",
                   fmt::format("step {:g} Hz: give 1 to {} blocks", row[0], kMaxStepBlocks));
        }
        plan.steps.push_back({row[0], static_cast<unsigned>(row[1])});
    }
    // Without a mask the plan's mask gets no rows here; an empty list in the file is an error from
    // rows_of instead.
    if (f.has("mask")) {
        for (const auto& row : rows_of(f, "mask", 3, "frequency, min dB, max dB")) {
            plan.mask.push_back({row[0], row[1], row[2]});
        }
    }
    // Checked only once steps and mask are both in. The message's first word picks the key to
    // blame, and "mask" is named only when the file has one; all else, a bad reference included,
    // is reported at "steps".
    if (const auto problem = response::plan_problem(plan)) {
        f.fail(f.has("mask") && problem->starts_with("mask") ? "mask" : "steps", *problem);
    }
    return plan;
}

response::PolarityPlan read_polarity_plan(const Fields& f) {
    f.only({"frequency", "second", "phase"});
    response::PolarityPlan plan;
    plan.fundamental_hz = f.number("frequency");
    if (f.has("second")) {
        plan.second_db = f.number("second");
    }
    if (f.has("phase")) {
        plan.phase_deg = f.number("phase");
    }
    // Problems with the second harmonic or phase are also reported at "frequency", the one key
    // read without asking whether it is there.
    if (const auto problem = response::polarity_problem(plan)) {
        f.fail("frequency", *problem);
    }
    return plan;
}

} // namespace mictool::station

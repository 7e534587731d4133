/*
 * Reads the golden device's table of a limits file into rules, refusing it at the first problem
 * found. The device is checked first, then the interval, then the values, each against the limit
 * of its quantity, so the limits must be read before this runs. The code counts on a failed check
 * not returning: what follows uses the checked value at once.
 */
#include "golden_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "device_id.h"
#include "limits_file.h"

namespace mictool::station {
namespace {

constexpr long long kMaxRuns = 100000;
constexpr double kMaxHours = 24.0 * 366; // a year: a longer interval is no interval

GoldenValue read_value(const Fields& golden, const std::string& name, const LimitsFile& file) {
    const auto q = quantity_from_key(name);
    if (!q) {
        golden.fail(name, "neither device, every_runs, every_hours nor a quantity");
    }
    // The limit supplies the unit, which the golden table itself never states; without one the
    // numbers would have no meaning.
    const Limit* limit = file.find(*q);
    if (limit == nullptr) {
        golden.fail(name, fmt::format("the limits judge no {}: a golden value is read in the "
                                      "unit of its limit",
                                      label(*q)));
    }
    const Fields f = golden.table(name);
    f.only({"expected", "deviation"});
    GoldenValue v{*q, limit->unit, f.number("expected"), f.number("deviation")};
    // Written as a negation so that NaN is refused along with 0 and negative numbers.
    if (!(v.deviation > 0)) {
        f.fail("deviation",
               fmt::format("give how far from expected, in {}, more than 0", unit_name(v.unit)));
    }
    return v;
}

void read_interval(const Fields& golden, GoldenRules& rules) {
    if (golden.has("every_runs")) {
        const long long n = golden.integer("every_runs");
        // Checked while still signed and wide: the cast below would turn -1 into a huge count.
        if (n < 1 || n > kMaxRuns) {
            golden.fail("every_runs", fmt::format("give 1 to {} runs", kMaxRuns));
        }
        rules.every_runs = static_cast<unsigned>(n);
    }
    if (golden.has("every_hours")) {
        rules.every_hours = golden.number("every_hours");
        if (!(*rules.every_hours > 0 && *rules.every_hours <= kMaxHours)) {
            golden.fail("every_hours",
                        fmt::format("give more than 0 and at most {:g} hours", kMaxHours));
        }
    }
    if (!rules.every_runs && !rules.every_hours) {
        golden.fail("every_runs", "give every_runs, every_hours or both: when the golden device "
                                  "is measured again");
    }
}

} // namespace

GoldenRules read_golden_rules(const Fields& golden, const LimitsFile& file) {
    GoldenRules rules;
    rules.device = golden.string("device");
    // Exactly as a scan of it would read, or the operator could never scan it.
    const auto id = clean_device_id(rules.device, file);
    if (const auto* refused = std::get_if<IdRefused>(&id)) {
        golden.fail("device", "not a device ID these limits accept: " + refused->why);
    }
    // GoldenWatch::is_golden compares whole strings, so an ID that differs from its cleaned form
    // would never match a scan.
    if (std::get<std::string>(id) != rules.device) {
        golden.fail("device", "give the ID without spaces around it");
    }
    read_interval(golden, rules);
    // In the file's order, so that the first problem in the file is the one reported.
    std::vector<std::pair<unsigned, std::string>> names;
    // Whatever is not one of the three known keys is taken for a quantity, so a misspelt key is
    // refused in read_value.
    for (const auto& [name, value] : golden.self().as_table()) {
        if (name != "device" && name != "every_runs" && name != "every_hours") {
            names.emplace_back(value.location().line(), name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const auto& entry : names) {
        rules.values.push_back(read_value(golden, entry.second, file));
    }
    if (rules.values.empty()) {
        golden.fail("device", "give the golden device's values, as [golden.sensitivity] with "
                              "expected and deviation");
    }
    // Now by quantity, the order in which judge_golden records the values and the screen prints
    // them.
    std::sort(rules.values.begin(), rules.values.end(),
              [](const GoldenValue& a, const GoldenValue& b) { return a.quantity < b.quantity; });
    return rules;
}

} // namespace mictool::station

#include "yield.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calibration_checks.h"
#include "exit_status.h"
#include "file_writers.h"
#include "tool_error.h"

#include "plots.h"
#include "quantity.h"
#include "run_selection.h"

namespace mictool::station {
namespace {

// 1 for a passed run, else 0, as SQL.
constexpr const char* kPassed = "CASE WHEN r.verdict = 'pass' THEN 1 ELSE 0 END";
// Passed runs, all runs and aborted runs, as SQL columns.
const std::string kRunCounts = fmt::format(
    "coalesce(sum({}), 0), count(*), coalesce(sum(CASE WHEN r.verdict = 'aborted' THEN 1 ELSE 0 "
    "END), 0)",
    kPassed);

// The counts of kRunCounts from `row`, from its column `at` on.
YieldGroup run_counts(const SqlRow& row, int at) {
    YieldGroup g;
    g.passed = static_cast<unsigned>(row.integer(at));
    g.aborted = static_cast<unsigned>(row.integer(at + 2));
    g.runs = static_cast<unsigned>(row.integer(at + 1)) - g.aborted;
    return g;
}

// The counts of the runs that `where` selects: the suspect runs, or their devices' other runs
// (SQL of our own, no parameters), left out of the store's summary.
void count_runs(SqlLink& link, const std::string& where, Yield& y) {
    link.query(fmt::format("SELECT {} FROM runs r WHERE {}", kRunCounts, where), {},
               [&](const SqlRow& row) {
                   const YieldGroup g = run_counts(row, 0);
                   y.passed = g.passed;
                   y.aborted = g.aborted;
                   y.runs = g.runs;
               });
}

// A device is judged by its first and its latest verdict (aborted runs judge nothing): the
// least and the greatest of 2 id + passed carry them in their lowest bit, so that one pass
// over the runs' summary index finds both.
void count_devices(SqlLink& link, const std::string& where, Yield& y) {
    link.query(fmt::format("SELECT count(*), coalesce(sum(first_pass), 0), "
                           "coalesce(sum(last_pass), 0) FROM (SELECT min(2 * r.id + {0}) % 2 AS "
                           "first_pass, max(2 * r.id + {0}) % 2 AS last_pass FROM runs r WHERE "
                           "{1} AND r.verdict <> 'aborted' GROUP BY r.device) d",
                           kPassed, where),
               {}, [&](const SqlRow& row) {
                   y.devices = static_cast<unsigned>(row.integer(0));
                   y.first_pass = static_cast<unsigned>(row.integer(1));
                   y.final_pass = static_cast<unsigned>(row.integer(2));
               });
}

void count_failures(SqlLink& link, const std::string& where, Yield& y) {
    link.query("SELECT r.first_failure, count(*) AS n FROM runs r WHERE " + where +
                   " AND r.verdict IN ('fail', 'conditional-fail') GROUP BY r.first_failure",
               {}, [&](const SqlRow& row) {
                   y.pareto.emplace_back(row.text(0), static_cast<unsigned>(row.integer(1)));
               });
}

// One quantity's sums as its values arrive in run order; the squares about its first value,
// which lies among the others.
struct Accumulator {
    QuantityCapability q;
    std::int64_t latest_run = 0; // whose limits count
    ValueSums sums;
    double previous = 0.0;

    void add(double v, std::int64_t run) {
        if (sums.n == 0) {
            sums.shift = v;
        } else {
            sums.moving_range_sum += std::abs(v - previous);
        }
        ++sums.n;
        sums.sum += v;
        sums.sum_squares += (v - sums.shift) * (v - sums.shift);
        previous = v;
        latest_run = run;
    }
};

// One quantity's sums as the running summary keeps them: quantity, unit, n, sum, sum of squares
// about the shift, sum of moving ranges, shift, latest run.
Accumulator accumulator_of(const SqlRow& row) {
    Accumulator a;
    a.q.quantity = row.text(0);
    a.q.unit = row.text(1);
    a.sums.n = static_cast<std::size_t>(row.integer(2));
    a.sums.sum = row.real(3);
    a.sums.sum_squares = row.real(4);
    a.sums.moving_range_sum = row.real(5);
    a.sums.shift = row.real(6);
    a.latest_run = row.integer(7);
    return a;
}

// The quantity's limits as its latest run (in `a`) had them, and its capability against them.
QuantityCapability measured(SqlLink& link, Accumulator& a) {
    std::tie(a.q.min, a.q.max) = run_limits(link, a.latest_run, a.q.quantity);
    a.q.capability = capability(a.sums, a.q.min, a.q.max);
    return std::move(a.q);
}

// Each quantity's capability over its values in run order, against its latest run's limits.
void measure_capability(SqlLink& link, std::vector<Accumulator> all, Yield& y) {
    for (Accumulator& a : all) {
        y.quantities.push_back(measured(link, a));
    }
}

// Each quantity's capability over the selected runs, its values added in run order (the
// quantities those the running summary has seen, in its order); and, when asked for, the
// histograms of the same values, each quantity's read once for both.
void measure_selected(SqlLink& link, const RunSelection& s, Yield& y,
                      std::vector<Histogram>* drawn) {
    std::vector<Accumulator> all;
    link.query("SELECT quantity, unit FROM summary_values ORDER BY quantity, unit", {},
               [&](const SqlRow& row) {
                   all.emplace_back();
                   all.back().q.quantity = row.text(0);
                   all.back().q.unit = row.text(1);
               });
    const ValueRead read = value_read(s);
    for (Accumulator& a : all) {
        const bool keep = drawn != nullptr && drawn_quantity(a.q.quantity, a.q.unit);
        std::vector<double> values;
        each_selected_value(link, s, a.q.quantity, a.q.unit, read,
                            [&](std::int64_t run, double value) {
                                a.add(value, run);
                                if (keep) {
                                    values.push_back(value);
                                }
                            });
        if (a.sums.n == 0) {
            continue;
        }
        const QuantityCapability& q = y.quantities.emplace_back(measured(link, a));
        if (keep) {
            drawn->push_back({q.quantity, q.unit, q.min, q.max, values.size(),
                              bins_of(std::move(values), q.min, q.max)});
        }
    }
    if (drawn != nullptr) {
        std::sort(drawn->begin(), drawn->end(), histogram_order);
    }
}

// The yield of the runs a filter selects, read from the runs and their values.
void yield_of_runs(SqlLink& link, const RunFilter& filter, Yield& y,
                   std::vector<Histogram>* drawn) {
    const RunSelection s = select_runs(link, filter);
    y.runs = s.runs;
    y.passed = s.passed;
    y.aborted = s.aborted;
    y.devices = s.devices;
    y.first_pass = s.first_pass;
    y.final_pass = s.final_pass;
    y.pareto.assign(s.failures.begin(), s.failures.end());
    measure_selected(link, s, y, drawn);
}

// The whole store's counts as its summary keeps them.
void summary_counts(SqlLink& link, Yield& y) {
    std::map<std::string, unsigned> failures;
    link.query("SELECT verdict, first_failure, runs FROM summary_verdicts", {},
               [&](const SqlRow& row) {
                   const std::string verdict = row.text(0);
                   const auto n = static_cast<unsigned>(row.integer(2));
                   (verdict == "aborted" ? y.aborted : y.runs) += n;
                   y.passed += verdict == "pass" ? n : 0;
                   if (verdict == "fail" || verdict == "conditional-fail") {
                       failures[row.text(1)] += n;
                   }
               });
    link.query("SELECT devices, first_pass, final_pass FROM summary_device_totals", {},
               [&](const SqlRow& row) {
                   y.devices = static_cast<unsigned>(row.integer(0));
                   y.first_pass = static_cast<unsigned>(row.integer(1));
                   y.final_pass = static_cast<unsigned>(row.integer(2));
               });
    y.pareto.assign(failures.begin(), failures.end());
}

// The devices that have a suspect run.
std::string with_suspect_runs() {
    return "(SELECT r.device FROM runs r WHERE " + suspect_sql() + ")";
}

// The summary's counts less those of the runs suspect now; their devices judged again by
// their other runs.
void leave_out_suspect_counts(SqlLink& link, Yield& y) {
    Yield suspect;
    count_runs(link, suspect_sql(), suspect);
    count_failures(link, suspect_sql(), suspect);
    y.runs -= suspect.runs;
    y.passed -= suspect.passed;
    y.aborted -= suspect.aborted;
    for (const auto& [name, n] : suspect.pareto) {
        const std::string& failed = name; // clang 14 captures no structured binding
        const auto at = std::find_if(y.pareto.begin(), y.pareto.end(),
                                     [&](const auto& p) { return p.first == failed; });
        if (at != y.pareto.end()) {
            at->second -= n;
        }
    }
    link.query("SELECT count(*), coalesce(sum(first_key % 2), 0), coalesce(sum(last_key % 2), "
               "0) FROM summary_devices WHERE device IN " +
                   with_suspect_runs(),
               {}, [&](const SqlRow& row) {
                   y.devices -= static_cast<unsigned>(row.integer(0));
                   y.first_pass -= static_cast<unsigned>(row.integer(1));
                   y.final_pass -= static_cast<unsigned>(row.integer(2));
               });
    Yield judged;
    count_devices(link, "r.device IN " + with_suspect_runs() + " AND " + not_suspect_sql(), judged);
    y.devices += judged.devices;
    y.first_pass += judged.first_pass;
    y.final_pass += judged.final_pass;
}

// Most failures first, then by name in byte order (never a server's collation, so that the
// summary and the runs give one order); none of those left out entirely.
void sort_pareto(Yield& y) {
    std::erase_if(y.pareto, [](const auto& p) { return p.second == 0; });
    std::sort(y.pareto.begin(), y.pareto.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
}

// Each quantity's sums as the summary keeps them, in run order.
std::vector<Accumulator> summary_sums(SqlLink& link) {
    std::vector<Accumulator> all;
    link.query("SELECT quantity, unit, n, sum, sum_squares, moving_range_sum, shift, last_run "
               "FROM summary_values ORDER BY quantity, unit",
               {}, [&](const SqlRow& row) { all.push_back(accumulator_of(row)); });
    return all;
}

struct ChainPoint {
    std::int64_t run = 0;
    double value = 0.0;
};

// The value of a quantity in run order just before or after `run`, aborted runs passed over.
std::optional<ChainPoint> neighbour(SqlLink& link, const QuantityCapability& q, std::int64_t run,
                                    bool after) {
    std::optional<ChainPoint> found;
    link.query(fmt::format("SELECT m.run_id, m.value FROM measurements m WHERE m.quantity = $1 "
                           "AND m.unit = $2 AND m.value IS NOT NULL AND m.run_id {} $3 AND "
                           "(SELECT r.verdict FROM runs r WHERE r.id = m.run_id) <> 'aborted' "
                           "ORDER BY m.run_id {} LIMIT 1",
                           after ? ">" : "<", after ? "ASC" : "DESC"),
               {q.quantity, q.unit, run}, [&](const SqlRow& row) {
                   found = ChainPoint{row.integer(0), row.real(1)};
               });
    return found;
}

// The sums less the values of the runs suspect now: each stretch of suspect values taken out
// of the chain of moving ranges, its neighbours joined by one range.
void leave_out_suspect_values(SqlLink& link, Accumulator& a) {
    std::vector<ChainPoint> suspect;
    link.query("SELECT m.run_id, m.value FROM measurements m JOIN runs r ON r.id = m.run_id "
               "WHERE m.quantity = $1 AND m.unit = $2 AND m.value IS NOT NULL AND r.verdict <> "
               "'aborted' AND " +
                   suspect_sql() + " ORDER BY m.run_id",
               {a.q.quantity, a.q.unit}, [&](const SqlRow& row) {
                   suspect.push_back({row.integer(0), row.real(1)});
               });
    std::optional<ChainPoint> before; // the value before the stretch
    std::optional<ChainPoint> after;  // the value after the last suspect one
    for (std::size_t i = 0; i < suspect.size(); ++i) {
        const ChainPoint& s = suspect[i];
        if (i == 0 || !after || after->run != s.run) {
            before = neighbour(link, a.q, s.run, false);
            a.sums.moving_range_sum -= before ? std::abs(s.value - before->value) : 0.0;
        }
        after = neighbour(link, a.q, s.run, true);
        a.sums.moving_range_sum -= after ? std::abs(after->value - s.value) : 0.0;
        const bool stretch_ends =
            i + 1 == suspect.size() || !after || after->run != suspect[i + 1].run;
        if (stretch_ends && before && after) {
            a.sums.moving_range_sum += std::abs(after->value - before->value);
        }
        if (!after) {
            a.latest_run = before ? before->run : 0;
        }
        --a.sums.n;
        a.sums.sum -= s.value;
        a.sums.sum_squares -= (s.value - a.sums.shift) * (s.value - a.sums.shift);
    }
}

// The whole store's yield from its summary, the runs suspect now left out.
void yield_of_store(SqlLink& link, Yield& y) {
    summary_counts(link, y);
    std::vector<Accumulator> all = summary_sums(link);
    if (link.single("SELECT 1 FROM runs r WHERE " + suspect_sql() + " LIMIT 1")) {
        leave_out_suspect_counts(link, y);
        for (Accumulator& a : all) {
            leave_out_suspect_values(link, a);
        }
        std::erase_if(all, [](const Accumulator& a) { return a.sums.n == 0; });
    }
    measure_capability(link, std::move(all), y);
}

std::string optional_text(const std::optional<double>& v, const char* format = "{:.4g}") {
    return v ? fmt::format(fmt::runtime(format), *v) : "";
}

nlohmann::json optional_json(const std::optional<double>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string value_or_na(const std::optional<double>& v, const char* format) {
    return v ? fmt::format(fmt::runtime(format), *v) : "n/a";
}

std::string index_text(const CapabilityIndex& i, const char* format = "{:.2f}") {
    return value_or_na(i.value, format);
}

std::string interval_text(const Capability& c, const char* format) {
    return c.cpk_low ? fmt::format(fmt::runtime(format), *c.cpk_low, *c.cpk_high) : "n/a";
}

// Why indices are n/a, those with one reason named together: "Cp, Cpk, Ppk n/a: no limits".
std::string missing_text(const Capability& c) {
    std::vector<std::pair<std::string, std::string>> reasons; // reason, the indices it keeps
    for (const auto& [name, index] :
         {std::pair{"Cp", &c.cp}, std::pair{"Cpk", &c.cpk}, std::pair{"Ppk", &c.ppk}}) {
        if (index->value) {
            continue;
        }
        const std::string& missing = index->missing; // clang 14 captures no structured binding
        const auto same = std::find_if(reasons.begin(), reasons.end(),
                                       [&](const auto& r) { return r.first == missing; });
        if (same == reasons.end()) {
            reasons.emplace_back(index->missing, name);
        } else {
            same->second += fmt::format(", {}", name);
        }
    }
    std::string text;
    for (const auto& [reason, names] : reasons) {
        text += fmt::format("{}{} n/a: {}", text.empty() ? "" : "; ", names, reason);
    }
    return text;
}

nlohmann::json missing_json(const Capability& c) {
    nlohmann::json missing = nlohmann::json::object();
    for (const auto& [name, index] :
         {std::pair{"cp", &c.cp}, std::pair{"cpk", &c.cpk}, std::pair{"ppk", &c.ppk}}) {
        if (!index->value) {
            missing[name] = index->missing;
        }
    }
    return missing;
}

Yield yield_reading(const ResultsDb& db, const RunFilter& filter, std::vector<Histogram>* drawn) {
    Yield y;
    try {
        const SqlSnapshot snapshot = db.snapshot();
        if (selects_all(filter)) {
            yield_of_store(db.link(), y);
            if (drawn != nullptr) {
                *drawn = histograms(db, filter);
            }
        } else {
            yield_of_runs(db.link(), filter, y, drawn);
        }
        sort_pareto(y);
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the runs: {}", e.what()));
    }
    return y;
}

} // namespace

Yield yield_of(const ResultsDb& db, const RunFilter& filter) {
    return yield_reading(db, filter, nullptr);
}

Yield yield_of(const ResultsDb& db, const RunFilter& filter, std::vector<Histogram>& histograms) {
    return yield_reading(db, filter, &histograms);
}

double yield_percent(unsigned part, unsigned whole) {
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

std::vector<YieldGroup> yield_groups(const ResultsDb& db, const RunFilter& filter, GroupBy by,
                                     std::size_t most) {
    std::vector<SqlValue> params;
    const std::string where =
        filter_sql(filter, params, FilterUse::summary) + " AND " + not_suspect_sql();
    // An hour is the first 13 characters of the time: "2025-01-31T12".
    const char* group = by == GroupBy::hour ? "substr(r.time_utc, 1, 13)" : "r.station";
    params.emplace_back(static_cast<std::int64_t>(most));
    std::vector<YieldGroup> groups;
    try {
        db.link().query(fmt::format("SELECT {0}, {1} FROM runs r WHERE {2} GROUP BY {0} ORDER BY "
                                    "{0} DESC LIMIT ${3}",
                                    group, kRunCounts, where, params.size()),
                        params, [&](const SqlRow& row) {
                            YieldGroup g = run_counts(row, 1);
                            g.name = row.text(0);
                            groups.push_back(std::move(g));
                        });
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the runs: {}", e.what()));
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

std::string yield_text(const Yield& y) {
    std::string text = fmt::format(
        "runs {}, passed {} ({:.1f} %), failed {}; aborted {} (not in the yield)\n"
        "devices {}: first-pass yield {:.1f} %, final yield {:.1f} %\n",
        y.runs, y.passed, yield_percent(y.passed, y.runs), y.runs - y.passed, y.aborted, y.devices,
        yield_percent(y.first_pass, y.devices), yield_percent(y.final_pass, y.devices));
    text += "failures by what failed first:";
    if (y.pareto.empty()) {
        text += " none";
    }
    for (const auto& [name, count] : y.pareto) {
        text += fmt::format(" {} {}", name, count);
    }
    text += "\n";
    text +=
        fmt::format("{:<14} {:<7} {:>6} {:>10} {:>9} {:>9} {:>6} {:>6} {:>15} {:>6}\n", "quantity",
                    "unit", "n", "mean", "sigma", "limits", "Cp", "Cpk", "Cpk 95 % CI", "Ppk");
    std::string notes;
    for (const QuantityCapability& q : y.quantities) {
        const Capability& c = q.capability;
        text += fmt::format(
            "{:<14} {:<7} {:>6} {:>10.4g} {:>9.3g} {:>9} {:>6} {:>6} {:>15} {:>6}\n", q.quantity,
            q.unit, c.n, c.mean, c.sigma_within,
            fmt::format("{}..{}", optional_text(q.min), optional_text(q.max)), index_text(c.cp),
            index_text(c.cpk), interval_text(c, "{:.2f}..{:.2f}"), index_text(c.ppk));
        if (const std::string missing = missing_text(c); !missing.empty()) {
            notes += fmt::format("  {} ({}): {}\n", q.quantity, q.unit, missing);
        }
    }
    return text + notes;
}

std::string yield_csv(const Yield& y) {
    std::string text =
        fmt::format("runs,passed,aborted,devices,first_pass,final_pass\n"
                    "{},{},{},{},{},{}\n\nfirst_failure,runs\n",
                    y.runs, y.passed, y.aborted, y.devices, y.first_pass, y.final_pass);
    for (const auto& [name, count] : y.pareto) {
        text += fmt::format("{},{}\n", csv_field(name), count);
    }
    text += "\nquantity,unit,n,mean,sigma_within,sigma_overall,min,max,cp,cpk,cpk_low,cpk_high,"
            "ppk,n/a\n";
    for (const QuantityCapability& q : y.quantities) {
        const Capability& c = q.capability;
        text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", csv_field(q.quantity),
                            csv_field(q.unit), c.n, c.mean, c.sigma_within, c.sigma_overall,
                            optional_text(q.min, "{}"), optional_text(q.max, "{}"),
                            index_text(c.cp, "{}"), index_text(c.cpk, "{}"),
                            value_or_na(c.cpk_low, "{}"), value_or_na(c.cpk_high, "{}"),
                            index_text(c.ppk, "{}"), csv_field(missing_text(c)));
    }
    return text;
}

std::string yield_json(const Yield& y) {
    nlohmann::json pareto = nlohmann::json::array();
    for (const auto& [name, count] : y.pareto) {
        pareto.push_back({{"first_failure", name}, {"runs", count}});
    }
    nlohmann::json quantities = nlohmann::json::array();
    for (const QuantityCapability& q : y.quantities) {
        const Capability& c = q.capability;
        quantities.push_back({{"quantity", q.quantity},
                              {"unit", q.unit},
                              {"n", c.n},
                              {"mean", c.mean},
                              {"sigma_within", c.sigma_within},
                              {"sigma_overall", c.sigma_overall},
                              {"min", optional_json(q.min)},
                              {"max", optional_json(q.max)},
                              {"cp", optional_json(c.cp.value)},
                              {"cpk", optional_json(c.cpk.value)},
                              {"cpk_95", {optional_json(c.cpk_low), optional_json(c.cpk_high)}},
                              {"ppk", optional_json(c.ppk.value)},
                              {"n/a", missing_json(c)}});
    }
    return nlohmann::json{
               {"runs", y.runs},       {"passed", y.passed},         {"aborted", y.aborted},
               {"devices", y.devices}, {"first_pass", y.first_pass}, {"final_pass", y.final_pass},
               {"pareto", pareto},     {"quantities", quantities}}
               .dump(2) +
           "\n";
}

} // namespace mictool::station

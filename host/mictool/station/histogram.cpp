#include "histogram.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "calibration_checks.h"
#include "exit_status.h"
#include "plots.h"
#include "quantity.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

constexpr unsigned kBins = 20;

// The values of one quantity in one unit: `where` extended, its two values appended.
std::string of_quantity(const std::string& where, std::vector<SqlValue>& params,
                        const Histogram& h) {
    params.push_back(h.quantity);
    params.push_back(h.unit);
    return measured_values_sql(where) +
           fmt::format(" AND m.quantity = ${} AND m.unit = ${}", params.size() - 1, params.size());
}

// The quantities and units measured, with how many values and their extremes; only what this
// program measures (a database is data, never commands for gnuplot).
std::vector<std::pair<Histogram, ValueSpread>> spreads(SqlLink& link, const std::string& where,
                                                       const std::vector<SqlValue>& params) {
    std::vector<std::pair<Histogram, ValueSpread>> found;
    std::vector<std::int64_t> latest; // each one's latest run, whose limits count
    link.query("SELECT m.quantity, m.unit, count(*), min(m.value), max(m.value), max(m.run_id)" +
                   measured_values_sql(where) +
                   " GROUP BY m.quantity, m.unit ORDER BY m.quantity, m.unit",
               params, [&](const SqlRow& row) {
                   if (!quantity_from_key(row.text(0)) || !unit_from_name(row.text(1))) {
                       return;
                   }
                   Histogram h;
                   h.quantity = row.text(0);
                   h.unit = row.text(1);
                   h.n = static_cast<std::size_t>(row.integer(2));
                   ValueSpread s;
                   s.lowest = row.real(3);
                   s.highest = row.real(4);
                   found.emplace_back(h, s);
                   latest.push_back(row.integer(5));
               });
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Named references, not a structured binding: clang 14 lets no lambda capture one.
        auto& h = found[i].first;
        auto& s = found[i].second;
        link.query("SELECT min, max FROM measurements WHERE run_id = $1 AND quantity = $2",
                   {latest[i], h.quantity}, [&](const SqlRow& row) {
                       h.min = s.min = row.optional_real(0);
                       h.max = s.max = row.optional_real(1);
                   });
    }
    return found;
}

double median(SqlLink& link, const std::string& where, std::vector<SqlValue> params,
              const Histogram& h) {
    const std::string values = of_quantity(where, params, h);
    params.push_back(static_cast<std::int64_t>(h.n / 2));
    double value = 0.0;
    link.query(
        fmt::format("SELECT m.value{} ORDER BY m.value LIMIT 1 OFFSET ${}", values, params.size()),
        params, [&](const SqlRow& row) { value = row.real(0); });
    return value;
}

// The values counted by bin, the index computed as in Bins::add and clamped to one bin below
// and one above the range, so that a few rows come back however the values spread.
void count(SqlLink& link, const std::string& where, std::vector<SqlValue> params, Histogram& h) {
    const std::string values = of_quantity(where, params, h);
    const std::size_t at = params.size();
    params.push_back(h.bins.first_edge);
    params.push_back(h.bins.width);
    params.push_back(static_cast<double>(h.bins.counts.size()));
    link.query(fmt::format("SELECT CASE WHEN bin < 0 THEN -1 WHEN bin >= ${2} THEN ${2} ELSE bin "
                           "END AS clamped, count(*) FROM (SELECT floor((m.value - ${0}) / ${1}) "
                           "AS bin{3}) b GROUP BY clamped",
                           at + 1, at + 2, at + 3, values),
               params, [&](const SqlRow& row) {
                   h.bins.add(row.real(0), static_cast<unsigned>(row.integer(1)));
               });
}

} // namespace

void Bins::add(double at, unsigned n) {
    if (at < 0) {
        below += n;
    } else if (at >= static_cast<double>(counts.size())) {
        // Without limits the range ends at the largest value, which the last bin holds.
        (limited ? above : counts.back()) += n;
    } else {
        counts[static_cast<std::size_t>(at)] += n;
    }
}

Bins lay_bins(const ValueSpread& s) {
    constexpr unsigned kBetweenLimits = 10; // bins between two limits
    constexpr unsigned kOutside = 5;        // bins beyond a limit
    constexpr unsigned kInside = 15;        // bins on the inner side of a lone limit
    Bins b;
    b.limited = s.min || s.max;
    unsigned bins = kBins;
    if (s.min && s.max && *s.max > *s.min) {
        b.width = (*s.max - *s.min) / kBetweenLimits;
        b.first_edge = *s.min - kOutside * b.width;
        bins = kBetweenLimits + 2 * kOutside;
    } else if (s.min || s.max) {
        const double limit = s.min ? *s.min : *s.max;
        const double spread = std::abs(s.median - limit);
        b.width = spread > 0 ? spread / (kInside / 3.0) : std::max(std::abs(limit) * 0.01, 0.1);
        b.first_edge = s.min ? limit - kOutside * b.width : limit - kInside * b.width;
        bins = kOutside + kInside;
    } else {
        const double lo = s.lowest;
        const double hi = s.highest;
        b.width = hi > lo ? (hi - lo) / kBins : std::max(std::abs(lo) * 0.01, 0.1);
        b.first_edge = hi > lo ? lo : lo - b.width * kBins / 2;
    }
    b.counts.assign(bins, 0);
    return b;
}

Bins histogram_bins(const Distribution& d) {
    std::vector<double> sorted = d.values;
    std::sort(sorted.begin(), sorted.end());
    Bins b = lay_bins({sorted.front(), sorted.back(), sorted[sorted.size() / 2], d.min, d.max});
    for (double v : d.values) {
        b.add(std::floor((v - b.first_edge) / b.width));
    }
    return b;
}

Histogram histogram_of(const Distribution& d) {
    return {d.quantity, d.unit, d.min, d.max, d.values.size(), histogram_bins(d)};
}

std::vector<Histogram> histograms(const ResultsDb& db, const RunFilter& filter) {
    std::vector<SqlValue> params;
    // Suspect runs wait for their confirmation outside the histograms, as outside the yield.
    const std::string where =
        filter_sql(filter, params, FilterUse::summary) + " AND " + not_suspect_sql();
    std::vector<Histogram> all;
    try {
        for (auto& [h, spread] : spreads(db.link(), where, params)) {
            // Only a lone limit needs the median, to size its bins.
            if (spread.min.has_value() != spread.max.has_value()) {
                spread.median = median(db.link(), where, params, h);
            }
            h.bins = lay_bins(spread);
            count(db.link(), where, params, h);
            all.push_back(std::move(h));
        }
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the runs: {}", e.what()));
    }
    return all;
}

std::string histogram_script(const Histogram& h) {
    const Bins& b = h.bins;
    const double lo = b.first_edge - 1.5 * b.width; // room for the bars of values beyond
    const double hi = b.last_edge() + 1.5 * b.width;
    // Runs are whole: ticks at whole numbers, about ten of them at most.
    const unsigned most =
        std::max({*std::max_element(b.counts.begin(), b.counts.end()), b.below, b.above});
    const unsigned tick = std::max(1u, (most + 9) / 10);
    std::string script =
        fmt::format("set title {} noenhanced\nset xlabel {} noenhanced\nset ylabel 'runs'\n"
                    "set grid\n"
                    "set style fill solid 0.6\nset boxwidth {} absolute\nset xrange [{}:{}]\n"
                    "set yrange [0:{}]\nset ytics {}\nunset key\n",
                    gnuplot_string(fmt::format("{} of {} runs", h.quantity, h.n)),
                    gnuplot_string(h.unit), b.width * 0.9, lo, hi, most * 1.15 + 0.5, tick);
    for (const auto& limit : {h.min, h.max}) {
        if (limit) {
            script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead front lw 2 "
                                  "lc rgb '#cc0000'\n",
                                  *limit);
        }
    }
    script += "$runs << EOD\n";
    for (std::size_t i = 0; i < b.counts.size(); ++i) {
        script += fmt::format("{} {}\n", b.first_edge + (i + 0.5) * b.width, b.counts[i]);
    }
    script += fmt::format("EOD\n$beyond << EOD\n{} {}\n{} {}\nEOD\n", b.first_edge - b.width,
                          b.below, b.last_edge() + b.width, b.above);
    for (const auto& [count, x, side] : {std::tuple{b.below, b.first_edge - b.width, "below"},
                                         std::tuple{b.above, b.last_edge() + b.width, "above"}}) {
        if (count > 0) {
            script += fmt::format("set label '{} {}' at {}, first {} left\n", count, side,
                                  x - b.width / 2, count + most * 0.06);
        }
    }
    script += "plot $runs using 1:2 with boxes lc rgb '#3366aa', "
              "$beyond using 1:2 with boxes lc rgb '#999999'\n";
    return script;
}

} // namespace mictool::station

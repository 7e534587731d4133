#include "histogram.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "exit_status.h"
#include "plots.h"
#include "quantity.h"
#include "run_selection.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

constexpr unsigned kBins = 20;

// The quantities and units ever measured, from the running summary's few rows; only those drawn.
std::vector<std::pair<std::string, std::string>> measured_quantities(SqlLink& link) {
    std::vector<std::pair<std::string, std::string>> found;
    link.query("SELECT quantity, unit FROM summary_values", {}, [&](const SqlRow& row) {
        if (drawn_quantity(row.text(0), row.text(1))) {
            found.emplace_back(row.text(0), row.text(1));
        }
    });
    std::sort(found.begin(), found.end()); // as histogram_order
    return found;
}

// The quantity's selected values in run order (one quantity's values held at a time); the
// latest run among them, whose limits count.
std::int64_t read_values(SqlLink& link, const RunSelection& s, ValueRead read, Distribution& d) {
    std::int64_t latest = 0;
    each_selected_value(link, s, d.quantity, d.unit, read, [&](std::int64_t run, double value) {
        d.values.push_back(value);
        latest = run;
    });
    return latest;
}

} // namespace

bool drawn_quantity(const std::string& quantity, const std::string& unit) {
    return quantity_from_key(quantity) && unit_from_name(unit);
}

bool histogram_order(const Histogram& a, const Histogram& b) {
    // Byte order on both engines, whatever the server's collation.
    return std::tie(a.quantity, a.unit) < std::tie(b.quantity, b.unit);
}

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
    return bins_of(d.values, d.min, d.max);
}

Bins bins_of(std::vector<double> values, std::optional<double> min, std::optional<double> max) {
    // Only the median put in its place (linear time), not every value sorted.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    Bins b = lay_bins({*lowest, *highest, *middle, min, max});
    for (double v : values) {
        b.add(std::floor((v - b.first_edge) / b.width));
    }
    return b;
}

Histogram histogram_of(const Distribution& d) {
    return {d.quantity, d.unit, d.min, d.max, d.values.size(), histogram_bins(d)};
}

std::vector<Histogram> histograms(const ResultsDb& db, const RunFilter& filter) {
    std::vector<Histogram> all;
    try {
        const SqlSnapshot snapshot = db.snapshot();
        // The runs selected once for every quantity, suspect runs left out as from the yield.
        const RunSelection s = select_runs(db.link(), filter);
        const ValueRead read = value_read(s);
        for (const auto& [quantity, unit] : measured_quantities(db.link())) {
            Distribution d{quantity, unit, {}, std::nullopt, std::nullopt};
            const std::int64_t latest = read_values(db.link(), s, read, d);
            if (d.values.empty()) {
                continue;
            }
            std::tie(d.min, d.max) = run_limits(db.link(), latest, quantity);
            const std::size_t n = d.values.size();
            all.push_back(
                {quantity, unit, d.min, d.max, n, bins_of(std::move(d.values), d.min, d.max)});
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

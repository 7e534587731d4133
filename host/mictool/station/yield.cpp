#include "yield.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "plots.h"
#include "quantity.h"

namespace mictool::station {
namespace {

constexpr unsigned kBins = 20;

} // namespace

double Yield::pass_percent() const {
    return runs == 0 ? 0.0 : 100.0 * passed / runs;
}

Yield yield_of(const std::vector<RunRecord>& runs) {
    Yield y;
    for (const RunRecord& r : runs) {
        if (r.aborted) {
            ++y.aborted;
            continue;
        }
        ++y.runs;
        y.passed += r.pass ? 1 : 0;
        for (const MeasurementRecord& m : r.measurements) {
            if (!m.pass) {
                ++y.failed_quantities[m.quantity];
            }
        }
        // A fault counts once per run, whichever phases it came from.
        std::set<std::string> names;
        for (const FaultRecord& f : r.faults) {
            names.insert(f.name);
        }
        for (const std::string& name : names) {
            ++y.faults[name];
        }
    }
    return y;
}

std::string yield_text(const Yield& y) {
    std::string text = fmt::format("runs {}, passed {} ({:.1f} %), failed {}\n", y.runs, y.passed,
                                   y.pass_percent(), y.runs - y.passed);
    text += fmt::format("aborted {}\n", y.aborted);
    const auto list = [&](const char* title, const std::map<std::string, unsigned>& counts) {
        text += title;
        if (counts.empty()) {
            text += " none";
        }
        for (const auto& [name, count] : counts) {
            text += fmt::format(" {} {}", name, count);
        }
        text += "\n";
    };
    list("out of limits:", y.failed_quantities);
    list("faults:", y.faults);
    return text;
}

std::vector<Distribution> distributions(const std::vector<RunRecord>& runs) {
    std::vector<Distribution> all;
    for (const RunRecord& r : runs) {
        for (const MeasurementRecord& m : r.measurements) {
            // Only what this program measures reaches gnuplot: a database is data, not commands.
            if (!m.value || !quantity_from_key(m.quantity) || !unit_from_name(m.unit)) {
                continue;
            }
            auto it = std::find_if(all.begin(), all.end(), [&](const Distribution& d) {
                return d.quantity == m.quantity && d.unit == m.unit;
            });
            if (it == all.end()) {
                all.push_back({m.quantity, m.unit, {}, {}, {}});
                it = all.end() - 1;
            }
            it->values.push_back(*m.value);
            it->min = m.min;
            it->max = m.max;
        }
    }
    return all;
}

std::string histogram_script(const Distribution& d) {
    double lo = *std::min_element(d.values.begin(), d.values.end());
    double hi = *std::max_element(d.values.begin(), d.values.end());
    for (const auto& limit : {d.min, d.max}) {
        if (limit) {
            lo = std::min(lo, *limit);
            hi = std::max(hi, *limit);
        }
    }
    const double pad = hi > lo ? (hi - lo) * 0.1 : std::max(std::abs(lo) * 0.01, 0.5);
    lo -= pad;
    hi += pad;
    const double width = (hi - lo) / kBins;
    std::vector<unsigned> counts(kBins, 0);
    for (double v : d.values) {
        const auto bin = static_cast<unsigned>((v - lo) / width);
        ++counts[std::min(bin, kBins - 1)];
    }
    // Runs are whole: ticks at whole numbers, about ten of them at most.
    const unsigned most = *std::max_element(counts.begin(), counts.end());
    const unsigned tick = std::max(1u, (most + 9) / 10);
    std::string script =
        fmt::format("set title {} noenhanced\nset xlabel {} noenhanced\nset ylabel 'runs'\n"
                    "set grid\n"
                    "set style fill solid 0.6\nset boxwidth {} absolute\nset xrange [{}:{}]\n"
                    "set yrange [0:*]\nset ytics {}\nunset key\n",
                    gnuplot_string(fmt::format("{} of {} runs", d.quantity, d.values.size())),
                    gnuplot_string(d.unit), width * 0.9, lo, hi, tick);
    for (const auto& limit : {d.min, d.max}) {
        if (limit) {
            script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead lw 2 "
                                  "lc rgb '#cc0000'\n",
                                  *limit);
        }
    }
    script += "$runs << EOD\n";
    for (unsigned b = 0; b < kBins; ++b) {
        script += fmt::format("{} {}\n", lo + (b + 0.5) * width, counts[b]);
    }
    script += "EOD\nplot $runs using 1:2 with boxes lc rgb '#3366aa'\n";
    return script;
}

} // namespace mictool::station

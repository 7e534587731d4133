#include "spc_chart.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calibration_checks.h"
#include "exit_status.h"
#include "file_writers.h"
#include "plots.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// The rules completed at point i, as "1;4".
std::string rules_at(const IndividualsChart& c, std::size_t i) {
    std::string rules;
    for (const RuleViolation& v : c.violations) {
        if (v.at == i) {
            rules += fmt::format("{}{}", rules.empty() ? "" : ";", v.rule);
        }
    }
    return rules;
}

} // namespace

QuantityChart quantity_chart(const ResultsDb& db, const RunFilter& filter,
                             const std::string& quantity, std::optional<std::size_t> last) {
    QuantityChart q;
    q.quantity = quantity;
    std::vector<double> values;
    try {
        std::vector<SqlValue> params;
        // Suspect runs wait for their confirmation off the chart, as outside the yield.
        const std::string where = filter_sql(filter, params) + " AND " + not_suspect_sql();
        const std::string measured = " FROM measurements m JOIN runs r ON r.id = m.run_id WHERE " +
                                     where +
                                     fmt::format(" AND m.quantity = ${}", params.size() + 1) +
                                     " AND r.verdict <> 'aborted' AND m.value IS NOT NULL";
        params.push_back(quantity);
        db.link().query("SELECT m.unit" + measured + " ORDER BY m.run_id DESC LIMIT 1", params,
                        [&](const SqlRow& row) { q.unit = row.text(0); });
        if (q.unit.empty()) {
            throw host_tools::ToolError(host_tools::kExitNoInput,
                                        fmt::format("no run measured {}", quantity));
        }
        params.push_back(q.unit);
        std::string selected = "SELECT r.id, r.time_utc, r.device, m.value" + measured +
                               fmt::format(" AND m.unit = ${}", params.size());
        if (last) {
            // The latest values, read newest first and put back in run order.
            params.emplace_back(static_cast<std::int64_t>(*last));
            selected = fmt::format("SELECT * FROM ({} ORDER BY m.run_id DESC LIMIT ${}) x",
                                   selected, params.size());
        }
        db.link().query(selected + " ORDER BY 1", params, [&](const SqlRow& row) {
            q.points.push_back({row.integer(0), row.text(1), row.text(2)});
            values.push_back(row.real(3));
        });
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the runs: {}", e.what()));
    }
    q.chart = individuals_chart(std::move(values));
    return q;
}

std::string chart_text(const QuantityChart& q) {
    const IndividualsChart& c = q.chart;
    std::string text = fmt::format(
        "{} ({}), {} runs\nindividuals: centre {:.4g}, limits {:.4g} to {:.4g} (sigma {:.4g} "
        "from the average moving range)\nmoving ranges: centre {:.4g}, upper limit {:.4g}\n",
        q.quantity, q.unit, c.values.size(), c.center, c.lower, c.upper, c.sigma,
        c.moving_range_center, c.moving_range_upper);
    if (c.violations.empty()) {
        return text + "Western Electric rules: none broken\n";
    }
    text += "Western Electric rules broken:\n";
    for (const RuleViolation& v : c.violations) {
        const ChartPoint& p = q.points[v.at];
        text += fmt::format("  run {} ({}, {}) {:.4g}: rule {}, {}, {}\n", p.run, p.time_utc,
                            host_tools::terminal_text(p.device), c.values[v.at], v.rule,
                            rule_text(v.rule), v.above ? "above" : "below");
    }
    return text;
}

std::string chart_csv(const QuantityChart& q) {
    std::string text = "run,time_utc,device,value,moving_range,rules\n";
    for (std::size_t i = 0; i < q.points.size(); ++i) {
        const ChartPoint& p = q.points[i];
        text += fmt::format(
            "{},{},{},{},{},{}\n", p.run, p.time_utc, csv_field(p.device), q.chart.values[i],
            i > 0 ? fmt::format("{}", q.chart.moving_ranges[i - 1]) : "", rules_at(q.chart, i));
    }
    return text;
}

std::string chart_json(const QuantityChart& q) {
    const IndividualsChart& c = q.chart;
    nlohmann::json points = nlohmann::json::array();
    for (std::size_t i = 0; i < q.points.size(); ++i) {
        points.push_back({{"run", q.points[i].run},
                          {"time_utc", q.points[i].time_utc},
                          {"device", q.points[i].device},
                          {"value", c.values[i]}});
    }
    nlohmann::json violations = nlohmann::json::array();
    for (const RuleViolation& v : c.violations) {
        violations.push_back({{"rule", v.rule},
                              {"text", rule_text(v.rule)},
                              {"run", q.points[v.at].run},
                              {"side", v.above ? "above" : "below"}});
    }
    return nlohmann::json{{"quantity", q.quantity},
                          {"unit", q.unit},
                          {"center", c.center},
                          {"sigma", c.sigma},
                          {"lower", c.lower},
                          {"upper", c.upper},
                          {"moving_range_center", c.moving_range_center},
                          {"moving_range_upper", c.moving_range_upper},
                          {"points", points},
                          {"violations", violations}}
               .dump(2) +
           "\n";
}

std::string chart_script(const QuantityChart& q) {
    const IndividualsChart& c = q.chart; // two values at least
    std::string script =
        fmt::format("set multiplot layout 2,1 title {} noenhanced\nset grid\nunset key\n"
                    "set xlabel 'run'\n$points << EOD\n",
                    gnuplot_string(fmt::format("{} over {} runs", q.quantity, c.values.size())));
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        script += fmt::format("{} {} {} {}\n", q.points[i].run, c.values[i],
                              i > 0 ? fmt::format("{}", c.moving_ranges[i - 1]) : "NaN",
                              rules_at(c, i).empty() ? "NaN" : fmt::format("{}", c.values[i]));
    }
    const auto line = [](double y) {
        return fmt::format("graph 0, first {0} to graph 1, first {0} nohead", y);
    };
    // The limits always in sight, however far inside them the values stay.
    const auto [low, high] = std::minmax_element(c.values.begin(), c.values.end());
    const double bottom = std::min(*low, c.lower);
    const double top = std::max(*high, c.upper);
    const double pad = top > bottom ? (top - bottom) * 0.08 : 0.5;
    const double ranges_top = std::max(
        c.moving_range_upper, *std::max_element(c.moving_ranges.begin(), c.moving_ranges.end()));
    script += fmt::format("EOD\nset xrange [{}:{}]\nset ylabel {} noenhanced\n"
                          "set yrange [{}:{}]\n",
                          q.points.front().run - 0.5, q.points.back().run + 0.5,
                          gnuplot_string(q.unit), bottom - pad, top + pad);
    script += fmt::format("set arrow 1 from {} lw 2 lc rgb '#339933'\n", line(c.center));
    script += fmt::format("set arrow 2 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.lower));
    script += fmt::format("set arrow 3 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.upper));
    script += "plot $points using 1:2 with linespoints pt 7 ps 0.6 lc rgb '#3366aa', "
              "'' using 1:4 with points pt 6 ps 1.8 lw 2 lc rgb '#cc0000'\n";
    script += fmt::format("unset arrow\nset ylabel 'moving range'\nset yrange [0:{}]\n",
                          ranges_top > 0 ? ranges_top * 1.1 : 1.0);
    script +=
        fmt::format("set arrow 1 from {} lw 2 lc rgb '#339933'\n", line(c.moving_range_center));
    script +=
        fmt::format("set arrow 2 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.moving_range_upper));
    script += "plot $points using 1:3 with linespoints pt 7 ps 0.6 lc rgb '#3366aa'\n"
              "unset multiplot\n";
    return script;
}

} // namespace mictool::station

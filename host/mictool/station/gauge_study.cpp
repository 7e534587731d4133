/*
 * Turns recorded runs into balanced studies, one for each quantity, and prints them as text, CSV
 * or JSON. gauge_study reads the measurements in one query and groups them by quantity, device and
 * appraiser; only when all rows are in does study_of cut each group to a full grid and pass it to
 * gauge_rr. The three printers work from the finished GaugeReport alone and do not touch the
 * store. A quantity that could not be studied stays in the report with an empty result, which each
 * printer shows in its own way.
 */
#include "gauge_study.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calibration_checks.h"
#include "exit_status.h"
#include "terminal_text.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// The rows of one quantity as they come from the query, before balancing. The devices are listed
// apart from the map because the map sorts them by name and would lose their order.
struct Measured {
    std::string unit;
    std::optional<double> min, max;
    // device -> appraiser index -> values in run order; devices in order of first appearance
    std::vector<std::string> devices;
    std::map<std::string, std::map<std::size_t, std::vector<double>>> values;
};

// The name that tells one appraiser from another: station S1 with operator Ann gives "S1", "Ann"
// or "S1 / Ann".
std::string appraiser_of(Appraiser by, const std::string& station, const std::string& op) {
    switch (by) {
    case Appraiser::station:
        return station;
    case Appraiser::operator_name:
        return op;
    case Appraiser::both:
        break;
    }
    return station + " / " + op;
}

// Drops the devices that lack an appraiser, then cuts the rest to the shortest series. If two
// appraisers ran device A 3 and 2 times and device B 4 and 3 times, trials is 2 and the study
// holds 2 * 2 * 2 = 8 values.
QuantityStudy study_of(const std::string& quantity, const Measured& m, std::size_t appraisers) {
    QuantityStudy q;
    q.quantity = quantity;
    q.unit = m.unit;
    q.min = m.min;
    q.max = m.max;
    std::vector<const std::string*> parts;
    // Starts above any real count so that the first series sets it; the return on empty parts
    // below keeps this start value out of the study.
    std::size_t trials = SIZE_MAX;
    for (const std::string& device : m.devices) {
        const auto& by = m.values.at(device);
        // An appraiser has an entry here only after at least one value, so the number of entries
        // shows whether the device is complete.
        if (by.size() != appraisers) {
            ++q.parts_left_out;
            continue;
        }
        parts.push_back(&device);
        for (const auto& [appraiser, values] : by) {
            trials = std::min(trials, values.size());
        }
    }
    if (parts.empty()) {
        return q;
    }
    GaugeStudy s{parts.size(), appraisers, trials, {}};
    for (const std::string* device : parts) {
        // The inner map runs by appraiser index, so each device lays out its appraisers in the
        // same order. GaugeStudy::at finds a value by position alone and would mix appraisers up
        // otherwise.
        for (const auto& [appraiser, values] : m.values.at(*device)) {
            s.values.insert(s.values.end(), values.begin(),
                            values.begin() + static_cast<std::ptrdiff_t>(trials));
        }
    }
    q.parts = s.parts;
    q.appraisers = s.appraisers;
    q.trials = s.trials;
    q.result = gauge_rr(s, q.min, q.max);
    return q;
}

std::string percent(const std::optional<double>& p) {
    return p ? fmt::format("{:.1f} %", *p) : "n/a";
}

} // namespace

GaugeReport gauge_study(const ResultsDb& db, const RunFilter& filter, Appraiser by) {
    GaugeReport report;
    std::map<std::string, Measured> measured;
    std::map<std::string, std::size_t> appraiser_index;
    try {
        std::vector<SqlValue> params;
        // filter_sql fills params while it writes the condition, so the text and the parameters
        // belong together.
        const std::string where = filter_sql(filter, params);
        db.link().query(
            "SELECT m.quantity, m.unit, m.min, m.max, r.device, r.station, r.operator, m.value "
            "FROM measurements m JOIN runs r ON r.id = m.run_id WHERE " +
                where +
                // A suspect run's value may carry the calibrator's drift, which the study
                // would read as the gauge's own spread; confirmed, it counts again.
                " AND r.verdict <> 'aborted' AND " + not_suspect_sql() +
                " AND m.value IS NOT NULL ORDER BY m.quantity, r.id",
            params, [&](const SqlRow& row) {
                Measured& m = measured[row.text(0)];
                // An empty unit marks an entry that operator[] has just made. On a change of unit
                // the values gathered so far are dropped: with units a, a, b in run order only the
                // third row is studied.
                if (m.unit.empty() || m.unit != row.text(1)) {
                    // One study, one unit: a change of unit starts it again.
                    m = Measured();
                    m.unit = row.text(1);
                }
                // Overwritten by each row. As the rows of a quantity come in run order, the latest
                // run's limits remain, and a limit missing there is missing in the study too.
                m.min = row.optional_real(2);
                m.max = row.optional_real(3);
                const std::string appraiser = appraiser_of(by, row.text(5), row.text(6));
                // The index offered is the list's present size, and a new name is appended at
                // once, so an index is also the name's place in report.appraisers. A known name
                // keeps its old index.
                const auto [at, added] =
                    appraiser_index.try_emplace(appraiser, report.appraisers.size());
                if (added) {
                    report.appraisers.push_back(appraiser);
                }
                const std::string device = row.text(4);
                // Has to come before the operator[] below, which creates the device's entry and
                // would make this test fail to see a new device.
                if (!m.values.contains(device)) {
                    m.devices.push_back(device);
                }
                m.values[device][at->second].push_back(row.real(7));
            });
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the runs: {}", e.what()));
    }
    if (measured.empty()) {
        throw host_tools::ToolError(host_tools::kExitNoInput, "no run measured anything to study");
    }
    // The number of appraisers is known only now, after the last row. It counts those of the whole
    // report, so a device enters a quantity's study only if each of them measured that quantity on
    // it.
    for (const auto& [quantity, m] : measured) {
        report.quantities.push_back(study_of(quantity, m, report.appraisers.size()));
    }
    return report;
}

std::string gauge_text(const GaugeReport& r) {
    std::string text = fmt::format("gauge R&R, {} appraiser{}:", r.appraisers.size(),
                                   r.appraisers.size() == 1 ? "" : "s");
    for (const std::string& a : r.appraisers) {
        text += " " + host_tools::terminal_text(a);
    }
    text += "\n";
    for (const QuantityStudy& q : r.quantities) {
        text += fmt::format("{} ({}): {} parts x {} appraisers x {} trials", q.quantity, q.unit,
                            q.parts, q.appraisers, q.trials);
        if (q.parts_left_out > 0) {
            text += fmt::format(", {} parts left out (not measured by every appraiser)",
                                q.parts_left_out);
        }
        // Ends the quantity's line here, since the figures below need a result.
        if (!q.result) {
            text += ": too few parts or trials, or no spread, to study\n";
            continue;
        }
        const GaugeRr& g = *q.result;
        text += fmt::format(
            "\n  repeatability (EV) {:.4g}, reproducibility (AV) {:.4g}, GRR {:.4g}, part "
            "variation {:.4g}, total {:.4g} (standard deviations)\n  %GRR of the total "
            "{}, of the tolerance {}, ndc {}: {}\n",
            g.repeatability, g.reproducibility, g.grr, g.part_variation, g.total_variation,
            percent(g.percent_of_total), percent(g.percent_of_tolerance),
            g.distinct_categories ? fmt::to_string(*g.distinct_categories) : "n/a",
            g.verdict ? gauge_verdict_name(*g.verdict) : "n/a");
    }
    return text;
}

std::string gauge_csv(const GaugeReport& r) {
    std::string csv = "quantity,unit,parts,appraisers,trials,parts_left_out,repeatability,"
                      "reproducibility,grr,part_variation,total_variation,percent_of_total,"
                      "percent_of_tolerance,ndc,verdict\n";
    // 17 significant digits let a reader get the same double back; a missing value becomes an
    // empty field.
    auto number = [](const std::optional<double>& x) {
        return x ? fmt::format("{:.17g}", *x) : std::string();
    };
    for (const QuantityStudy& q : r.quantities) {
        csv += fmt::format("{},{},{},{},{},{}", q.quantity, q.unit, q.parts, q.appraisers, q.trials,
                           q.parts_left_out);
        if (const auto& g = q.result) {
            csv +=
                fmt::format(",{},{},{},{},{},{},{},{},{}\n", number(g->repeatability),
                            number(g->reproducibility), number(g->grr), number(g->part_variation),
                            number(g->total_variation), number(g->percent_of_total),
                            number(g->percent_of_tolerance),
                            g->distinct_categories ? fmt::to_string(*g->distinct_categories) : "",
                            g->verdict ? gauge_verdict_name(*g->verdict) : "");
        } else {
            // Nine empty fields, one for each column from repeatability to verdict, keep the row
            // as long as the header.
            csv += ",,,,,,,,,\n";
        }
    }
    return csv;
}

std::string gauge_json(const GaugeReport& r) {
    nlohmann::json j{{"appraisers", r.appraisers}, {"quantities", nlohmann::json::array()}};
    // A missing number is written as null, so its key is still there to be read.
    auto number = [](const std::optional<double>& x) {
        return x ? nlohmann::json(*x) : nlohmann::json();
    };
    for (const QuantityStudy& q : r.quantities) {
        nlohmann::json e{{"quantity", q.quantity}, {"unit", q.unit},
                         {"parts", q.parts},       {"appraisers", q.appraisers},
                         {"trials", q.trials},     {"parts_left_out", q.parts_left_out},
                         {"min", number(q.min)},   {"max", number(q.max)}};
        // Without a result these keys are left out altogether, while a single missing figure
        // within a result is null.
        if (const auto& g = q.result) {
            e["repeatability"] = g->repeatability;
            e["reproducibility"] = g->reproducibility;
            e["grr"] = g->grr;
            e["part_variation"] = g->part_variation;
            e["total_variation"] = g->total_variation;
            e["percent_of_total"] = number(g->percent_of_total);
            e["percent_of_tolerance"] = number(g->percent_of_tolerance);
            e["ndc"] =
                g->distinct_categories ? nlohmann::json(*g->distinct_categories) : nlohmann::json();
            e["verdict"] =
                g->verdict ? nlohmann::json(gauge_verdict_name(*g->verdict)) : nlohmann::json();
        }
        j["quantities"].push_back(std::move(e));
    }
    return j.dump(2) + "\n";
}

} // namespace mictool::station

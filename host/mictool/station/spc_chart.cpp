#include "spc_chart.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "calibration_checks.h"
#include "exit_status.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

host_tools::ToolError unreadable(const SqlError& e) {
    return host_tools::ToolError(host_tools::kExitNoInput,
                                 fmt::format("cannot read the runs: {}", e.what()));
}

// The conditions that select the chart's runs (suspect ones wait for their confirmation off
// the chart, as outside the yield), their values appended to `params`.
std::string chart_runs(const RunFilter& filter, std::vector<SqlValue>& params, FilterUse use) {
    return filter_sql(filter, params, use) + " AND " + not_suspect_sql();
}

// The unit of the latest selected run that measured the quantity; ToolError (66) when none did.
std::string latest_unit(SqlLink& link, const RunFilter& filter, const std::string& quantity) {
    std::vector<SqlValue> params;
    const std::string where = chart_runs(filter, params, FilterUse::summary);
    params.push_back(quantity);
    std::string unit;
    link.query(fmt::format("SELECT m.unit{} AND m.quantity = ${} ORDER BY m.run_id DESC LIMIT 1",
                           measured_values_sql(where), params.size()),
               params, [&](const SqlRow& row) { unit = row.text(0); });
    if (unit.empty()) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("no run measured {}", quantity));
    }
    return unit;
}

// The chart's points in run order: run, time, device and value; up to run `through` when given.
std::string points_sql(const RunFilter& filter, const std::string& quantity,
                       const std::string& unit, std::optional<std::int64_t> through,
                       std::vector<SqlValue>& params) {
    std::string sql = "SELECT r.id, r.time_utc, r.device, m.value FROM measurements m JOIN runs "
                      "r ON r.id = m.run_id WHERE " +
                      chart_runs(filter, params, FilterUse::rows);
    params.push_back(quantity);
    params.push_back(unit);
    sql += fmt::format(" AND m.quantity = ${} AND m.unit = ${} AND r.verdict <> 'aborted' AND "
                       "m.value IS NOT NULL",
                       params.size() - 1, params.size());
    if (through) {
        params.push_back(*through);
        sql += fmt::format(" AND m.run_id <= ${}", params.size());
    }
    return sql;
}

ChartPoint point_of(const SqlRow& row) {
    return {row.integer(0), row.text(1), row.text(2)};
}

} // namespace

QuantityChart quantity_chart(const ResultsDb& db, const RunFilter& filter,
                             const std::string& quantity, std::optional<std::size_t> last) {
    const SqlSnapshot snapshot = db.snapshot(); // the unit is that of the runs read
    QuantityChart q;
    q.quantity = quantity;
    std::vector<double> values;
    try {
        q.unit = latest_unit(db.link(), filter, quantity);
        std::vector<SqlValue> params;
        std::string selected = points_sql(filter, quantity, q.unit, std::nullopt, params);
        if (last) {
            // The latest values, read newest first and put back in run order.
            params.emplace_back(static_cast<std::int64_t>(*last));
            selected = fmt::format("SELECT * FROM ({} ORDER BY m.run_id DESC LIMIT ${}) x",
                                   selected, params.size());
        }
        db.link().query(selected + " ORDER BY 1", params, [&](const SqlRow& row) {
            q.points.push_back(point_of(row));
            values.push_back(row.real(3));
        });
    } catch (const SqlError& e) {
        throw unreadable(e);
    }
    q.chart = individuals_chart(std::move(values));
    return q;
}

namespace {

ChartHead chart_head(const ResultsDb& db, const RunFilter& filter, const std::string& quantity) {
    ChartHead head;
    head.quantity = quantity;
    // Summed in run order as individuals_chart sums them, so that the lines are the same.
    double sum = 0.0;
    double moving_range_sum = 0.0;
    double previous = 0.0;
    try {
        head.unit = latest_unit(db.link(), filter, quantity);
        std::vector<SqlValue> params;
        const std::string where = chart_runs(filter, params, FilterUse::summary);
        params.push_back(quantity);
        params.push_back(head.unit);
        db.link().stream(
            fmt::format("SELECT m.value, m.run_id{} AND m.quantity = ${} AND m.unit = ${} "
                        "ORDER BY m.run_id",
                        measured_values_sql(where), params.size() - 1, params.size()),
            params, [&](const SqlRow& row) {
                const double v = row.real(0);
                if (head.n == 0) {
                    head.lowest = head.highest = v;
                    head.first_run = row.integer(1);
                } else {
                    const double range = std::abs(v - previous);
                    moving_range_sum += range;
                    head.highest_range = std::max(head.highest_range, range);
                }
                head.lowest = std::min(head.lowest, v);
                head.highest = std::max(head.highest, v);
                head.last_run = row.integer(1);
                sum += v;
                previous = v;
                ++head.n;
            });
    } catch (const SqlError& e) {
        throw unreadable(e);
    }
    head.lines = chart_lines(head.n, sum, moving_range_sum);
    return head;
}

} // namespace

ChartReading::ChartReading(const ResultsDb& db, const RunFilter& filter,
                           const std::string& quantity)
    : db_(db), filter_(filter), snapshot_(db.snapshot()), head_(chart_head(db, filter, quantity)) {}

void ChartReading::each_entry(const std::function<void(const ChartEntry&)>& each) const {
    // The snapshot shows the points the head was read from; the bound is said all the same, so
    // that the query reads no further than the head's last run.
    const ChartHead& head = head_;
    std::vector<SqlValue> params;
    const std::string sql =
        points_sql(filter_, head.quantity, head.unit, head.last_run, params) + " ORDER BY 1";
    RuleWatch watch(head.lines.center, head.lines.sigma);
    ChartEntry entry;
    bool first = true;
    try {
        db_.link().stream(sql, params, [&](const SqlRow& row) {
            const double v = row.real(3);
            entry.moving_range = first ? std::nullopt : std::optional(std::abs(v - entry.value));
            entry.point = point_of(row);
            entry.value = v;
            // Values that never move break no rule.
            entry.rules = head.lines.sigma > 0 ? watch.next(v) : std::vector<RuleViolation>{};
            first = false;
            each(entry);
        });
    } catch (const SqlError& e) {
        throw unreadable(e);
    }
}

} // namespace mictool::station

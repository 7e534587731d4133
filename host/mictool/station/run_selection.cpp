#include "run_selection.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "calibration_checks.h"

namespace mictool::station {
namespace {

// A device's first and latest verdict: the least and the greatest of 2 id + passed over its
// selected runs with a verdict (as the store's summary keeps them).
struct DeviceKeys {
    std::string device;
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool any = false;

    void add(std::int64_t key) {
        first = any ? std::min(first, key) : key;
        last = any ? std::max(last, key) : key;
        any = true;
    }
};

void count_device(const DeviceKeys& d, RunSelection& s) {
    if (d.any) {
        ++s.devices;
        s.first_pass += static_cast<unsigned>(d.first % 2);
        s.final_pass += static_cast<unsigned>(d.last % 2);
    }
}

// Runs added since the store's greatest id was read are selected too.
void mark(std::vector<bool>& bits, std::int64_t run) {
    const auto at = static_cast<std::size_t>(run);
    if (at >= bits.size()) {
        bits.resize(std::max(at + 1, 2 * bits.size()));
    }
    bits[at] = true;
}

// The selected runs' ids in ascending order, a batch at a time.
void each_batch(const RunSelection& s, std::size_t size,
                const std::function<void(const std::vector<std::int64_t>&)>& each) {
    std::vector<std::int64_t> batch;
    for (std::size_t run = 0; run < s.judged.size(); ++run) {
        if (s.judged[run]) {
            batch.push_back(static_cast<std::int64_t>(run));
        }
        if (batch.size() == size || (run + 1 == s.judged.size() && !batch.empty())) {
            each(batch);
            batch.clear();
        }
    }
}

void read_by_run(SqlLink& link, const RunSelection& s, const std::string& quantity,
                 const std::string& unit, const std::function<void(std::int64_t, double)>& each) {
    // Few enough parameters for either engine; a batch is a few index lookups per run.
    constexpr std::size_t kBatch = 500;
    each_batch(s, kBatch, [&](const std::vector<std::int64_t>& runs) {
        std::vector<SqlValue> params{quantity, unit};
        std::string list;
        for (const std::int64_t run : runs) {
            params.emplace_back(run);
            list += fmt::format("{}${}", list.empty() ? "" : ", ", params.size());
        }
        link.query("SELECT run_id, value FROM measurements WHERE quantity = $1 AND unit = $2 "
                   "AND value IS NOT NULL AND run_id IN (" +
                       list + ") ORDER BY run_id",
                   params, [&](const SqlRow& row) { each(row.integer(0), row.real(1)); });
    });
}

} // namespace

RunSelection select_runs(SqlLink& link, const RunFilter& filter) {
    std::vector<SqlValue> params;
    const std::string where =
        filter_sql(filter, params, FilterUse::summary) + " AND " + not_suspect_sql();
    RunSelection s;
    const std::int64_t greatest_id =
        std::stoll(link.single("SELECT coalesce(max(id), 0) FROM runs").value());
    s.judged.resize(static_cast<std::size_t>(greatest_id) + 1);
    DeviceKeys current;
    // In device order, which the summary index gives without a sort: one device's keys at a
    // time.
    link.stream("SELECT r.id, r.device, r.verdict, r.first_failure FROM runs r WHERE " + where +
                    " ORDER BY r.device",
                params, [&](const SqlRow& row) {
                    const std::string verdict = row.text(2);
                    if (verdict == "aborted") {
                        ++s.aborted;
                        return;
                    }
                    std::string device = row.text(1);
                    if (!current.any || device != current.device) {
                        count_device(current, s);
                        current = {std::move(device), 0, 0, false};
                    }
                    const std::int64_t id = row.integer(0);
                    const bool passed = verdict == "pass";
                    current.add(2 * id + (passed ? 1 : 0));
                    mark(s.judged, id);
                    s.first_run = s.runs == 0 ? id : std::min(s.first_run, id);
                    s.last_run = std::max(s.last_run, id);
                    ++s.runs;
                    s.passed += passed ? 1 : 0;
                    if (verdict == "fail" || verdict == "conditional-fail") {
                        ++s.failures[row.text(3)];
                    }
                });
    count_device(current, s);
    return s;
}

ValueRead value_read(const RunSelection& s) {
    // Looking a run's value up costs about as much as reading this many index entries in order.
    constexpr std::int64_t kLookupCost = 16;
    return s.runs * kLookupCost < s.last_run - s.first_run ? ValueRead::by_run
                                                           : ValueRead::whole_index;
}

void each_selected_value(SqlLink& link, const RunSelection& s, const std::string& quantity,
                         const std::string& unit, ValueRead read,
                         const std::function<void(std::int64_t run, double value)>& each) {
    if (read == ValueRead::by_run) {
        read_by_run(link, s, quantity, unit, each);
        return;
    }
    // The quantity's index in run order on both engines, no sort; a time window's runs are a
    // stretch of it.
    link.stream("SELECT run_id, value FROM measurements WHERE quantity = $1 AND unit = $2 AND "
                "value IS NOT NULL AND run_id BETWEEN $3 AND $4 ORDER BY run_id",
                {quantity, unit, s.first_run, s.last_run}, [&](const SqlRow& row) {
                    const std::int64_t run = row.integer(0);
                    if (s.holds(run)) {
                        each(run, row.real(1));
                    }
                });
}

std::pair<std::optional<double>, std::optional<double>> run_limits(SqlLink& link, std::int64_t run,
                                                                   const std::string& quantity) {
    std::pair<std::optional<double>, std::optional<double>> limits;
    link.query("SELECT min, max FROM measurements WHERE run_id = $1 AND quantity = $2",
               {run, quantity}, [&](const SqlRow& row) {
                   limits = {row.optional_real(0), row.optional_real(1)};
               });
    return limits;
}

} // namespace mictool::station

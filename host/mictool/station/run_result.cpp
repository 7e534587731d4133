/*
 * Turns the facts of one finished run into the record the store keeps and the JSON object reported
 * for it. Both forms walk the same verdict rows, faults and phase uses. The limits, verdict and
 * read pointers must be set, as they are followed untested; only the calibration may be null. The
 * JSON takes the store's id as an argument, so recording comes first when that id is to be
 * reported.
 */
#include "run_result.h"

#include "command_line.h"

namespace mictool::station {

RunRecord record_of(const RunFacts& f) {
    RunRecord r;
    r.uuid = f.uuid;
    r.device = f.device;
    r.station = f.station;
    r.operator_name = f.operator_name;
    r.time_utc = f.started_utc;
    r.tool_version = host_tools::version();
    r.limits_name = f.limits->name;
    r.limits_file = f.limits->file_name;
    r.limits_sha256 = f.limits->sha256;
    r.limits_text = f.limits->text;
    if (f.calibration != nullptr) {
        r.dbfs_per_pa = f.calibration->dbfs_per_pa;
        r.calibration_text = f.calibration->text;
    }
    // The order of rows and faults is kept because first_failure takes the first fault, else the
    // first row that did not pass. Keys must differ within a run: the store's primary key is run
    // and quantity.
    for (const Row& row : f.verdict->rows) {
        MeasurementRecord m;
        m.quantity = row_key(row);
        m.unit = unit_name(row.unit);
        m.value = row.value;
        if (row.limit) {
            m.min = row.limit->min;
            m.max = row.limit->max;
        }
        m.pass = row.pass;
        m.uncertainty = row.uncertainty();
        r.measurements.push_back(m);
    }
    for (const Fault& fault : f.verdict->faults) {
        r.faults.push_back({phase_name(fault.phase), fault.name, fault.detail});
    }
    for (const PhaseUse& use : f.read->used) {
        r.phases.push_back({phase_name(use.phase), use.measured, use.rejected});
    }
    r.raw_capture = f.raw_capture;
    // One outcome becomes three flags. A conditional fail gives pass false, aborted false,
    // conditional true, so first_failure still names what failed.
    r.pass = f.verdict->outcome == Outcome::pass;
    r.aborted = f.verdict->outcome == Outcome::aborted;
    r.conditional = f.verdict->outcome == Outcome::conditional_fail;
    r.abort_reason = f.verdict->abort_reason;
    return r;
}

nlohmann::json json_of(const RunFacts& f, std::int64_t record_id) {
    using nlohmann::json;
    const Verdict& v = *f.verdict;
    json j = {{"device", f.device},
              {"decision", f.limits->decision == Decision::guarded ? "guarded" : "simple"},
              {"run", f.uuid},
              {"verdict", outcome_name(v.outcome)},
              {"started_utc", f.started_utc},
              {"seconds", f.seconds},
              {"record", record_id}};
    if (v.outcome == Outcome::aborted) {
        j["reason"] = v.abort_reason;
    }
    // Set to an array up front, so that a run without rows reports [] rather than lacking the key.
    j["quantities"] = json::array();
    for (const Row& row : v.rows) {
        // An empty optional becomes null, so the key stays present.
        const auto number = [](const std::optional<double>& x) {
            return x ? json(*x) : json(nullptr);
        };
        json q = {{"quantity", row_key(row)},
                  {"unit", unit_name(row.unit)},
                  {"value", number(row.value)},
                  {"uncertainty", number(row.uncertainty())},
                  {"pass", row.pass}};
        // Without a limit these four keys are absent, not null.
        if (row.limit) {
            q["min"] = number(row.limit->min);
            q["max"] = number(row.limit->max);
            q["margin"] = number(row.margin());
            q["conditional"] = row.conditional;
        }
        j["quantities"].push_back(q);
    }
    j["faults"] = json::array();
    for (const Fault& fault : v.faults) {
        j["faults"].push_back(
            {{"phase", phase_name(fault.phase)}, {"fault", fault.name}, {"detail", fault.detail}});
    }
    j["phases"] = json::array();
    for (const PhaseUse& use : f.read->used) {
        j["phases"].push_back({{"phase", phase_name(use.phase)},
                               {"blocks", use.measured},
                               {"skipped", use.skipped},
                               {"rejected", use.rejected},
                               {"seconds", use.seconds},
                               {"sure", use.sure}});
    }
    // Left out when nothing was kept, where the record holds an empty string.
    if (!f.raw_capture.empty()) {
        j["raw_capture"] = f.raw_capture;
    }
    return j;
}

} // namespace mictool::station

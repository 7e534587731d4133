/*
 * Turns run records into a text table, CSV or a JSON array. RunsListing builds the output in
 * pieces: header() first, then row() for each run, then footer(), so a caller can write runs out
 * as they arrive instead of holding them all. Its row count decides the JSON separators and
 * closing, so one listing serves one output and its calls must keep that order. The whole-vector
 * functions go through the same listing and give the same text.
 */
#include "results_export.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_writers.h"
#include "quantity.h"
#include "terminal_text.h"

namespace mictool::station {
namespace {

using nlohmann::json;

// Six significant digits, so 0.12345678 becomes 0.123457. An absent value gives an empty field,
// which keeps it distinct from a measured 0.
std::string number_field(const std::optional<double>& v) {
    return v ? fmt::format("{:.6g}", *v) : "";
}

// An absent value stays in the object as null, so every measurement has the same keys. Unlike the
// CSV, the number is not rounded to six digits.
json optional_json(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

// Returns the first match, or null when the run did not measure the quantity. The pointer leads
// into `run.measurements` and is valid only while that vector lives unchanged.
const MeasurementRecord* find(const RunRecord& run, const std::string& quantity) {
    const auto it =
        std::find_if(run.measurements.begin(), run.measurements.end(),
                     [&](const MeasurementRecord& m) { return m.quantity == quantity; });
    return it == run.measurements.end() ? nullptr : &*it;
}

// What failed: the quantities out of their limits, then the faults.
std::string failures(const RunRecord& run) {
    // An aborted run shows its reason alone, even if it also holds failed measurements or faults.
    if (run.aborted) {
        return run.abort_reason;
    }
    std::string text;
    for (const MeasurementRecord& m : run.measurements) {
        if (!m.pass) {
            text += fmt::format("{}{}", text.empty() ? "" : ", ", m.quantity);
        }
    }
    for (const FaultRecord& f : run.faults) {
        text += fmt::format("{}{} ({})", text.empty() ? "" : ", ", f.name, f.phase);
    }
    return text;
}

// The widths must match those in table_row. They are minimums: a longer value is not cut but
// pushes the rest of its line to the right.
std::string table_header() {
    return fmt::format("{:>5}  {:<20}  {:<16}  {:<12}  {:<7}  {:<7}  {}\n", "run", "time (UTC)",
                       "device", "station", "verdict", "check", "failed");
}

std::string table_row(const RunRecord& r) {
    // The order of the tests matters: `conditional` is looked at only for a run that neither
    // passed nor aborted. The short forms fit the seven-character column, which "conditional-fail"
    // would overflow.
    return fmt::format("{:>5}  {:<20}  {:<16}  {:<12}  {:<7}  {:<7}  {}\n", r.id, r.time_utc,
                       host_tools::terminal_text(r.device), host_tools::terminal_text(r.station),
                       r.pass          ? "pass"
                       : r.aborted     ? "aborted"
                       : r.conditional ? "COND"
                                       : "FAIL",
                       r.suspect ? "SUSPECT" : "", host_tools::terminal_text(failures(r)));
}

std::string csv_header() {
    std::string text = "run,time_utc,device,station,operator,tool_version,limits_name,"
                       "limits_sha256,calibration_dbfs_per_pa,verdict,faults,uuid,abort_reason";
    // Four columns for each known quantity, in the order of kAllQuantities. csv_row walks the same
    // list, so the names stay above their values.
    for (Quantity q : kAllQuantities) {
        text += fmt::format(",{0},{0}_u,{0}_unit,{0}_pass", key(q));
    }
    return text + ",suspect\n";
}

std::string csv_row(const RunRecord& r) {
    // Joined as "phase:name;phase:name", so that any number of faults fills one column.
    std::string faults;
    for (const FaultRecord& f : r.faults) {
        faults += fmt::format("{}{}:{}", faults.empty() ? "" : ";", f.phase, f.name);
    }
    std::string text =
        fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{}", r.id, r.time_utc, csv_field(r.device),
                    csv_field(r.station), csv_field(r.operator_name), csv_field(r.tool_version),
                    csv_field(r.limits_name), r.limits_sha256, number_field(r.dbfs_per_pa),
                    verdict_name(r), csv_field(faults), r.uuid, csv_field(r.abort_reason));
    for (Quantity q : kAllQuantities) {
        const MeasurementRecord* m = find(r, key(q));
        // Four commas make four empty fields, so a quantity that was not measured does not shift
        // the columns after it.
        text += m == nullptr ? ",,,,"
                             : fmt::format(",{},{},{},{}", number_field(m->value),
                                           number_field(m->uncertainty), m->unit, m->pass ? 1 : 0);
    }
    return text + (r.suspect ? ",1\n" : ",0\n");
}

// nlohmann::json sorts object keys by name, so the order written here does not show in the output.
// Without a calibration factor, "calibration" is null and the calibration text is left out.
json run_json(const RunRecord& r) {
    json measurements = json::array();
    for (const MeasurementRecord& m : r.measurements) {
        measurements.push_back({{"quantity", m.quantity},
                                {"unit", m.unit},
                                {"value", optional_json(m.value)},
                                {"uncertainty", optional_json(m.uncertainty)},
                                {"min", optional_json(m.min)},
                                {"max", optional_json(m.max)},
                                {"pass", m.pass}});
    }
    json faults = json::array();
    for (const FaultRecord& f : r.faults) {
        faults.push_back({{"phase", f.phase}, {"fault", f.name}, {"detail", f.detail}});
    }
    return {{"run", r.id},
            {"time_utc", r.time_utc},
            {"device", r.device},
            {"station", r.station},
            {"operator", r.operator_name},
            {"tool_version", r.tool_version},
            {"limits",
             {{"name", r.limits_name},
              {"file", r.limits_file},
              {"sha256", r.limits_sha256},
              {"text", r.limits_text}}},
            {"calibration",
             r.dbfs_per_pa ? json{{"dbfs_per_pa", *r.dbfs_per_pa}, {"text", r.calibration_text}}
                           : json(nullptr)},
            {"measurements", measurements},
            {"faults", faults},
            {"uuid", r.uuid},
            {"verdict", verdict_name(r)},
            {"abort_reason", r.abort_reason},
            {"raw_capture", r.raw_capture},
            {"suspect", r.suspect}};
}

// A run as an element of the array that dump(2) writes: indented by one level.
std::string json_element(const RunRecord& r) {
    const std::string array = json::array({run_json(r)}).dump(2); // "[\n  {...}\n]"
    // Drops "[\n" in front and "\n]" behind, two characters each, hence size() - 4. The element
    // keeps its indent and has no newline at its end; row() and footer() supply those.
    return array.substr(2, array.size() - 4);
}

std::string whole(const std::vector<RunRecord>& runs, ExportFormat format) {
    RunsListing listing(format);
    std::string text = listing.header();
    for (const RunRecord& r : runs) {
        text += listing.row(r);
    }
    return text + listing.footer();
}

} // namespace

std::string RunsListing::header() const {
    switch (format_) {
    case ExportFormat::csv:
        return csv_header();
    case ExportFormat::json:
        return "[";
    case ExportFormat::text:
        break;
    }
    // Text is handled after the switch, so every path returns a string.
    return table_header();
}

// The count goes up before it is tested, so 1 means the first row. The comma goes in front of each
// later element, because a row cannot know whether another follows.
std::string RunsListing::row(const RunRecord& run) {
    ++rows_;
    switch (format_) {
    case ExportFormat::csv:
        return csv_row(run);
    case ExportFormat::json:
        return (rows_ == 1 ? "\n" : ",\n") + json_element(run);
    case ExportFormat::text:
        break;
    }
    return table_row(run);
}

std::string RunsListing::footer() const {
    if (format_ == ExportFormat::json) {
        // With no rows the header's "[" is still open on its line, giving "[]"; otherwise the last
        // element's line must be ended first.
        return rows_ == 0 ? "]\n" : "\n]\n";
    }
    return "";
}

std::string runs_table(const std::vector<RunRecord>& runs) {
    return whole(runs, ExportFormat::text);
}

std::string runs_csv(const std::vector<RunRecord>& runs) {
    return whole(runs, ExportFormat::csv);
}

std::string runs_json(const std::vector<RunRecord>& runs) {
    return whole(runs, ExportFormat::json);
}

} // namespace mictool::station

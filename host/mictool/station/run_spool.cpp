/*
 * Turns each run record into one JSON text and holds it as a row of a local SQLite table until the
 * results store takes it. keep() inserts a row, forward() reads the rows back in order, hands each
 * to the store and deletes it, and waiting() counts them. A RunSpool holds just the path and
 * nothing stays open between calls, so the file is the state they share. to_text and from_text are
 * a pair: a field changed in one must change in the other.
 */
#include "run_spool.h"

#include <filesystem>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mictool::station {
namespace {

using nlohmann::json;

constexpr int kBusyTimeoutMs = 5000;
// SQLite numbers seq itself, one above the greatest in the table, which gives the forwarding
// order. The UNIQUE uuid is what lets keep() ignore a run already there.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY, "
                                "uuid TEXT NOT NULL UNIQUE, record TEXT NOT NULL)";

// A missing value is written as null, so it stays distinct from a measured 0.
json optional_json(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

std::optional<double> optional_of(const json& j) {
    return j.is_null() ? std::nullopt : std::optional(j.get<double>());
}

std::string to_text(const RunRecord& r) {
    json measurements = json::array();
    for (const MeasurementRecord& m : r.measurements) {
        // Stored by position, without names: from_text reads indexes 0 to 6 in this order, so a
        // new field can go only at the end, where a shorter, older array is told by its size.
        measurements.push_back({m.quantity, m.unit, optional_json(m.value), optional_json(m.min),
                                optional_json(m.max), m.pass, optional_json(m.uncertainty)});
    }
    json faults = json::array();
    for (const FaultRecord& f : r.faults) {
        faults.push_back({f.phase, f.name, f.detail});
    }
    json phases = json::array();
    for (const PhaseRecord& p : r.phases) {
        phases.push_back({p.phase, p.blocks, p.rejected});
    }
    return json{{"uuid", r.uuid},
                {"device", r.device},
                {"station", r.station},
                {"operator", r.operator_name},
                {"time_utc", r.time_utc},
                {"tool_version", r.tool_version},
                {"limits_name", r.limits_name},
                {"limits_file", r.limits_file},
                {"limits_sha256", r.limits_sha256},
                {"limits_text", r.limits_text},
                {"dbfs_per_pa", optional_json(r.dbfs_per_pa)},
                {"calibration_text", r.calibration_text},
                {"measurements", measurements},
                {"faults", faults},
                {"phases", phases},
                {"raw_capture", r.raw_capture},
                {"pass", r.pass},
                {"aborted", r.aborted},
                {"conditional", r.conditional},
                {"abort_reason", r.abort_reason}}
        .dump();
}

// at() throws on a missing key, as parse() does on broken text; forward() turns both into a
// ToolError and leaves the row in the spool.
RunRecord from_text(const std::string& text) {
    const json j = json::parse(text);
    RunRecord r;
    r.uuid = j.at("uuid");
    r.device = j.at("device");
    r.station = j.at("station");
    r.operator_name = j.at("operator");
    r.time_utc = j.at("time_utc");
    r.tool_version = j.at("tool_version");
    r.limits_name = j.at("limits_name");
    r.limits_file = j.at("limits_file");
    r.limits_sha256 = j.at("limits_sha256");
    r.limits_text = j.at("limits_text");
    r.dbfs_per_pa = optional_of(j.at("dbfs_per_pa"));
    r.calibration_text = j.at("calibration_text");
    for (const json& m : j.at("measurements")) {
        // A run spooled by an older station carries no uncertainty.
        r.measurements.push_back({m.at(0), m.at(1), optional_of(m.at(2)), optional_of(m.at(3)),
                                  optional_of(m.at(4)), m.at(5),
                                  m.size() > 6 ? optional_of(m.at(6)) : std::nullopt});
    }
    for (const json& f : j.at("faults")) {
        r.faults.push_back({f.at(0), f.at(1), f.at(2)});
    }
    for (const json& p : j.at("phases")) {
        r.phases.push_back({p.at(0), p.at(1), p.at(2)});
    }
    r.raw_capture = j.at("raw_capture");
    r.pass = j.at("pass");
    r.aborted = j.at("aborted");
    // A record without this key reads as false instead of failing the whole run.
    r.conditional = j.value("conditional", false);
    r.abort_reason = j.at("abort_reason");
    return r;
}

SQLite::Database open_spool(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    // Run at each opening, so whichever call comes first creates the table.
    db.exec(kSchema);
    return db;
}

} // namespace

std::string default_spool(const std::string& store) {
    return is_postgresql(store) ? "micboard-spool.sqlite" : store + ".spool";
}

void RunSpool::keep(const RunRecord& run) const {
    try {
        SQLite::Database db = open_spool(path_);
        // Keeping the same UUID twice leaves the first record as it is and raises no error.
        SQLite::Statement s(db, "INSERT OR IGNORE INTO spool (uuid, record) VALUES (?, ?)");
        s.bind(1, run.uuid);
        s.bind(2, to_text(run));
        s.exec();
    } catch (const SQLite::Exception& e) {
        throw host_tools::ToolError(
            host_tools::kExitCannotWrite,
            fmt::format("cannot keep the run in the spool {} either: {}", path_, e.what()));
    }
}

std::size_t RunSpool::waiting() const {
    // Opening a missing file read-only would throw, so no file counts as no runs.
    if (!std::filesystem::exists(path_)) {
        return 0;
    }
    try {
        // Read-only, so that counting creates neither the file nor the table.
        SQLite::Database db(path_, SQLite::OPEN_READONLY, kBusyTimeoutMs);
        return static_cast<std::size_t>(db.execAndGet("SELECT count(*) FROM spool").getInt64());
    } catch (const SQLite::Exception& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read the spool {}: {}", path_, e.what()));
    }
}

std::size_t RunSpool::forward(ResultsDb& store) const {
    if (!std::filesystem::exists(path_)) {
        return 0;
    }
    std::size_t forwarded = 0;
    try {
        SQLite::Database db = open_spool(path_);
        for (;;) {
            // Asked anew each turn, after the row before it is gone, so the loop ends when the
            // table is empty and also takes runs added meanwhile.
            SQLite::Statement next(db, "SELECT seq, record FROM spool ORDER BY seq LIMIT 1");
            if (!next.executeStep()) {
                break;
            }
            const std::int64_t seq = next.getColumn(0).getInt64();
            // Stored first, then let go: a forwarding cut short between the two is tried again,
            // and the store knows the UUID.
            store.add(from_text(next.getColumn(1).getString()));
            // Commits by itself, so a failure on a later run does not bring back the ones already
            // forwarded.
            SQLite::Statement done(db, "DELETE FROM spool WHERE seq = ?");
            done.bind(1, seq);
            done.exec();
            ++forwarded;
        }
    } catch (const SQLite::Exception& e) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    fmt::format("cannot read the spool {}: {}", path_, e.what()));
    } catch (const json::exception& e) {
        throw host_tools::ToolError(
            host_tools::kExitCannotWrite,
            fmt::format("the spool {} holds a damaged run: {}", path_, e.what()));
    }
    return forwarded;
}

} // namespace mictool::station

#include "results_db.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "exit_codes.h"
#include "results_schema.h"

namespace mictool::station {
namespace {

constexpr int kBusyTimeoutMs = 5000;

void bind_optional(SQLite::Statement& s, int index, const std::optional<double>& value) {
    if (value) {
        s.bind(index, *value);
    } else {
        s.bind(index);
    }
}

std::optional<double> optional_column(const SQLite::Column& c) {
    return c.isNull() ? std::nullopt : std::optional<double>(c.getDouble());
}

// The 100-byte header of an SQLite file, read without opening it as a database, so that a file
// we refuse is left exactly as it was (no journal switched, nothing written beside it).
struct FileHeader {
    bool sqlite = false;
    std::uint32_t user_version = 0;
    std::uint32_t application_id = 0;
    bool wal = false;
};

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

FileHeader read_header(const std::string& path) {
    FileHeader h;
    std::array<unsigned char, 100> bytes{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return h;
    }
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    static constexpr char kMagic[] = "SQLite format 3";
    h.sqlite = whole && std::equal(kMagic, kMagic + sizeof kMagic, bytes.begin());
    h.user_version = big_endian(&bytes[60]);
    h.application_id = big_endian(&bytes[68]);
    h.wal = bytes[18] == 2;
    return h;
}

bool wal_beside(const std::string& path) {
    return std::filesystem::exists(path + "-wal");
}

// A URI that opens the file for reading only. With no write-ahead log beside it the file is
// complete, and opening it as immutable keeps SQLite from creating one (and its index) on a
// read-only share or, as root, anywhere.
std::string read_only_uri(const std::string& path) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        } else {
            uri += c;
        }
    }
    return uri + (wal_beside(path) ? "?mode=ro" : "?mode=ro&immutable=1");
}

std::unique_ptr<SQLite::Database> open_read_only(const std::string& path) {
    return std::make_unique<SQLite::Database>(
        read_only_uri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI, kBusyTimeoutMs);
}

enum class Kind { empty, ours, foreign };

// What a database holds, asked of the database itself (within a transaction when recording).
Kind kind_of(SQLite::Database& db) {
    const int application_id = db.execAndGet("PRAGMA application_id").getInt();
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    if (application_id == kApplicationId) {
        return Kind::ours;
    }
    if (application_id != 0) {
        return Kind::foreign;
    }
    const int objects = db.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
    if (version == 0 && objects == 0) {
        return Kind::empty;
    }
    // Our first schema did not mark its files yet: known by its version and its tables.
    const int tables = db.execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                     "name IN ('runs', 'measurements', 'faults')")
                           .getInt();
    return version == 1 && tables == 3 ? Kind::ours : Kind::foreign;
}

ToolError not_ours(const std::string& path, int code) {
    return ToolError(code,
                     fmt::format("{}: not a results database of mictool; left untouched", path));
}

// Refuses, before anything is written to it, a file that is neither new and empty nor ours.
void check_ours_untouched(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) || std::filesystem::file_size(path, error) == 0) {
        return;
    }
    const FileHeader header = read_header(path);
    if (!header.sqlite || (header.application_id != 0 &&
                           header.application_id != static_cast<std::uint32_t>(kApplicationId))) {
        throw not_ours(path, kExitCannotWrite);
    }
    // A file in WAL mode cannot be opened for writing without writing beside it, so it is
    // looked into first. Any other file is judged inside the transaction that would change it
    // (where a database another station is creating this moment is seen whole or not at all).
    if (header.application_id == 0 && header.wal) {
        auto db = open_read_only(path);
        if (kind_of(*db) == Kind::foreign) {
            throw not_ours(path, kExitCannotWrite);
        }
    }
}

void migrate(SQLite::Database& db, const std::string& path) {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (kind_of(db) == Kind::foreign) {
        throw not_ours(path, kExitCannotWrite);
    }
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    if (version > kSchemaVersion) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("{}: made by a newer mictool (schema version {}, this one "
                                    "knows up to {})",
                                    path, version, kSchemaVersion));
    }
    for (int v = version; v < kSchemaVersion; ++v) {
        db.exec(sqlite_migration(v));
    }
    if (version < kSchemaVersion) {
        db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
        db.exec(fmt::format("PRAGMA application_id = {}", kApplicationId));
    }
    transaction.commit();
}

void insert_children(SQLite::Database& db, const RunRecord& run, std::int64_t id) {
    SQLite::Statement m(db, "INSERT INTO measurements (run_id, quantity, unit, value, min, max, "
                            "pass) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const MeasurementRecord& r : run.measurements) {
        m.bind(1, id);
        m.bind(2, r.quantity);
        m.bind(3, r.unit);
        bind_optional(m, 4, r.value);
        bind_optional(m, 5, r.min);
        bind_optional(m, 6, r.max);
        m.bind(7, r.pass ? 1 : 0);
        m.exec();
        m.reset();
    }
    SQLite::Statement f(db,
                        "INSERT INTO faults (run_id, phase, fault, detail) VALUES (?, ?, ?, ?)");
    for (const FaultRecord& r : run.faults) {
        f.bind(1, id);
        f.bind(2, r.phase);
        f.bind(3, r.name);
        f.bind(4, r.detail);
        f.exec();
        f.reset();
    }
    SQLite::Statement p(db,
                        "INSERT INTO phases (run_id, phase, blocks, rejected) VALUES (?, ?, ?, ?)");
    for (const PhaseRecord& r : run.phases) {
        p.bind(1, id);
        p.bind(2, r.phase);
        p.bind(3, static_cast<std::int64_t>(r.blocks));
        p.bind(4, static_cast<std::int64_t>(r.rejected));
        p.exec();
        p.reset();
    }
}

void load_children(SQLite::Database& db, RunRecord& run) {
    SQLite::Statement m(db, "SELECT quantity, unit, value, min, max, pass FROM measurements "
                            "WHERE run_id = ? ORDER BY rowid");
    m.bind(1, run.id);
    while (m.executeStep()) {
        run.measurements.push_back({m.getColumn(0).getString(), m.getColumn(1).getString(),
                                    optional_column(m.getColumn(2)),
                                    optional_column(m.getColumn(3)),
                                    optional_column(m.getColumn(4)), m.getColumn(5).getInt() != 0});
    }
    SQLite::Statement f(db, "SELECT phase, fault, detail FROM faults WHERE run_id = ? "
                            "ORDER BY rowid");
    f.bind(1, run.id);
    while (f.executeStep()) {
        run.faults.push_back(
            {f.getColumn(0).getString(), f.getColumn(1).getString(), f.getColumn(2).getString()});
    }
    SQLite::Statement p(db, "SELECT phase, blocks, rejected FROM phases WHERE run_id = ? "
                            "ORDER BY rowid");
    p.bind(1, run.id);
    while (p.executeStep()) {
        run.phases.push_back({p.getColumn(0).getString(),
                              static_cast<unsigned>(p.getColumn(1).getInt64()),
                              static_cast<unsigned>(p.getColumn(2).getInt64())});
    }
}

} // namespace

const char* verdict_name(const RunRecord& run) {
    return run.aborted ? "aborted" : run.pass ? "pass" : "fail";
}

std::string new_run_uuid() {
    std::random_device entropy;
    std::array<unsigned char, 16> b{};
    for (unsigned char& byte : b) {
        byte = static_cast<unsigned char>(entropy());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // the RFC 4122 variant
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        text += fmt::format("{}{:02x}", (i == 4 || i == 6 || i == 8 || i == 10) ? "-" : "", b[i]);
    }
    return text;
}

namespace {

std::unique_ptr<SQLite::Database> open_once_for_recording(const std::string& path) {
    check_ours_untouched(path);
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    migrate(*db, path);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}

// Stations that open one new database at once meet while it is being created and switched to
// WAL. SQLite refuses some of those meetings at once instead of waiting (a lock upgrade that
// could deadlock), so a busy database is opened again, until the same bounded wait has passed.
std::unique_ptr<SQLite::Database> open_for_recording(const std::string& path) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            return open_once_for_recording(path);
        } catch (const SQLite::Exception& e) {
            const int code = e.getErrorCode() & 0xff;
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

} // namespace

ResultsDb::ResultsDb(const std::string& path, Access access) : path_(path) {
    const bool create = access == Access::record;
    if (!create && !std::filesystem::exists(path)) {
        throw ToolError(kExitNoInput, fmt::format("no results database {}", path));
    }
    try {
        if (!create) {
            // Reading writes nothing: a copy on a read-only share will do.
            db_ = open_read_only(path);
            const int version = db_->execAndGet("PRAGMA user_version").getInt();
            if (kind_of(*db_) != Kind::ours || version != kSchemaVersion) {
                throw ToolError(kExitNoInput,
                                fmt::format("{}: not a results database of this mictool (schema "
                                            "version {}, this one reads {})",
                                            path, version, kSchemaVersion));
            }
            return;
        }
        db_ = open_for_recording(path);
    } catch (const SQLite::Exception& e) {
        throw ToolError(create ? kExitCannotWrite : kExitNoInput,
                        fmt::format("cannot open the results database {}: {}", path, e.what()));
    }
}

ResultsDb::~ResultsDb() = default;

std::int64_t ResultsDb::add(const RunRecord& run) {
    try {
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        const std::string uuid = run.uuid.empty() ? new_run_uuid() : run.uuid;
        // A run forwarded again (its first forwarding committed, but the answer was lost) is
        // the same run: it is stored once.
        SQLite::Statement known(*db_, "SELECT id FROM runs WHERE uuid = ?");
        known.bind(1, uuid);
        if (known.executeStep()) {
            return known.getColumn(0).getInt64();
        }
        SQLite::Statement s(*db_,
                            "INSERT INTO runs (uuid, device, station, operator, time_utc, "
                            "tool_version, limits_name, limits_file, limits_sha256, limits_text, "
                            "calibration_dbfs_per_pa, calibration_text, verdict, abort_reason, "
                            "raw_capture, first_failure) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, uuid);
        s.bind(2, run.device);
        s.bind(3, run.station);
        s.bind(4, run.operator_name);
        s.bind(5, run.time_utc);
        s.bind(6, run.tool_version);
        s.bind(7, run.limits_name);
        s.bind(8, run.limits_file);
        s.bind(9, run.limits_sha256);
        s.bind(10, run.limits_text);
        bind_optional(s, 11, run.dbfs_per_pa);
        s.bind(12, run.calibration_text);
        s.bind(13, verdict_name(run));
        s.bind(14, run.abort_reason);
        s.bind(15, run.raw_capture);
        s.bind(16, first_failure(run));
        s.exec();
        const std::int64_t id = db_->getLastInsertRowid();
        insert_children(*db_, run, id);
        transaction.commit();
        return id;
    } catch (const SQLite::Exception& e) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot record the run in {}: {}", path_, e.what()));
    }
}

std::vector<RunRecord> ResultsDb::runs(const RunFilter& filter) const {
    try {
        SQLite::Statement s(*db_,
                            "SELECT id, uuid, device, station, operator, time_utc, tool_version, "
                            "limits_name, limits_file, limits_sha256, limits_text, "
                            "calibration_dbfs_per_pa, calibration_text, verdict, abort_reason, "
                            "raw_capture FROM runs "
                            "WHERE (?1 IS NULL OR device = ?1) AND (?2 IS NULL OR time_utc >= ?2) "
                            "AND (?3 IS NULL OR verdict = ?3) ORDER BY id");
        if (filter.device) {
            s.bind(1, *filter.device);
        }
        if (filter.since) {
            s.bind(2, *filter.since);
        }
        if (filter.verdict) {
            s.bind(3, *filter.verdict);
        }
        std::vector<RunRecord> runs;
        while (s.executeStep()) {
            RunRecord r;
            r.id = s.getColumn(0).getInt64();
            r.uuid = s.getColumn(1).getString();
            r.device = s.getColumn(2).getString();
            r.station = s.getColumn(3).getString();
            r.operator_name = s.getColumn(4).getString();
            r.time_utc = s.getColumn(5).getString();
            r.tool_version = s.getColumn(6).getString();
            r.limits_name = s.getColumn(7).getString();
            r.limits_file = s.getColumn(8).getString();
            r.limits_sha256 = s.getColumn(9).getString();
            r.limits_text = s.getColumn(10).getString();
            r.dbfs_per_pa = optional_column(s.getColumn(11));
            r.calibration_text = s.getColumn(12).getString();
            const std::string verdict = s.getColumn(13).getString();
            r.pass = verdict == "pass";
            r.aborted = verdict == "aborted";
            r.abort_reason = s.getColumn(14).getString();
            r.raw_capture = s.getColumn(15).getString();
            load_children(*db_, r);
            runs.push_back(std::move(r));
        }
        return runs;
    } catch (const SQLite::Exception& e) {
        throw ToolError(kExitNoInput, fmt::format("cannot read {}: {}", path_, e.what()));
    }
}

} // namespace mictool::station

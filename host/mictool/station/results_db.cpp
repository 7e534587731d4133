#include "results_db.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "calibration_checks.h"
#include "exit_status.h"
#include "postgres_link.h"
#include "results_schema.h"
#include "sqlite_link.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr std::int64_t kMigrationLock = kApplicationId;

SqlValue optional_value(const std::optional<double>& v) {
    return v ? SqlValue(*v) : SqlValue();
}

// The 100-byte header of an SQLite file, read without opening it as a database, so that a file
// we refuse is left exactly as it was (no journal switched, nothing written beside it).
struct FileHeader {
    bool sqlite = false;
    bool wal = false; // write-ahead-log mode
    std::uint32_t user_version = 0;
    std::uint32_t application_id = 0;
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
    h.wal = bytes[18] == 2;
    h.user_version = big_endian(&bytes[60]);
    h.application_id = big_endian(&bytes[68]);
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

// True when this user may write the file and make files beside it.
bool may_write_beside(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return ::access(path.c_str(), W_OK) == 0 &&
           ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

// A store of ours is read with SQLite's locks wherever they can be taken: opened as immutable,
// a reading would miss a station's runs still in its log, and a station closing during the
// reading would fold its log into the file under it (pages changing mid-query: wrong figures,
// or "malformed"). The connection itself writes nothing, and the last one to close removes the
// log and its index, so nothing stays beside the file. A copy on a read-only share, or anything
// not ours (never opened for writing, even to roll a journal back), is opened read-only.
std::unique_ptr<SQLite::Database> open_for_reading(const std::string& path) {
    if (read_header(path).application_id == static_cast<std::uint32_t>(kApplicationId) &&
        may_write_beside(path)) {
        return std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE, kBusyTimeoutMs);
    }
    return open_read_only(path);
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

host_tools::ToolError newer(const std::string& where, int version, int code) {
    return host_tools::ToolError(
        code, fmt::format("{}: made by a newer mictool (schema version {}, this one "
                          "knows up to {})",
                          where, version, kSchemaVersion));
}

host_tools::ToolError not_ours(const std::string& path, int code) {
    return host_tools::ToolError(
        code, fmt::format("{}: not a results database of mictool; left untouched", path));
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
        throw not_ours(path, host_tools::kExitCannotWrite);
    }
    // A file in WAL mode cannot be opened for writing without writing beside it, so it is
    // looked into first. Any other file is judged inside the transaction that would change it
    // (where a database another station is creating this moment is seen whole or not at all).
    if (header.application_id == 0 && header.wal) {
        auto db = open_read_only(path);
        if (kind_of(*db) == Kind::foreign) {
            throw not_ours(path, host_tools::kExitCannotWrite);
        }
    }
}

void migrate_sqlite(SQLite::Database& db, const std::string& path) {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (kind_of(db) == Kind::foreign) {
        throw not_ours(path, host_tools::kExitCannotWrite);
    }
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    if (version > kSchemaVersion) {
        throw newer(path, version, host_tools::kExitCannotWrite);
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

std::unique_ptr<SQLite::Database> open_once_for_recording(const std::string& path) {
    check_ours_untouched(path);
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kBusyTimeoutMs);
    // Made (in a rollback journal, which stations opening a new file at once wait on) and
    // checked before anything else changes: then readers and writers share it in WAL mode.
    migrate_sqlite(*db, path);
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

std::unique_ptr<SqlLink> open_sqlite(const std::string& path, bool create) {
    if (!create && !std::filesystem::exists(path)) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("no results database {}", path));
    }
    try {
        if (!create) {
            // Reading changes nothing: a copy on a read-only share will do.
            auto db = open_for_reading(path);
            const int version = db->execAndGet("PRAGMA user_version").getInt();
            if (kind_of(*db) != Kind::ours || version != kSchemaVersion) {
                throw host_tools::ToolError(
                    host_tools::kExitNoInput,
                    fmt::format("{}: not a results database of this mictool (schema "
                                "version {}, this one reads {})",
                                path, version, kSchemaVersion));
            }
            return std::make_unique<SqliteLink>(std::move(db));
        }
        return std::make_unique<SqliteLink>(open_for_recording(path));
    } catch (const SQLite::Exception& e) {
        const std::string message =
            fmt::format("cannot open the results database {}: {}", path, e.what());
        if (create && sqlite_error(e).kind() == SqlError::Kind::unreachable) {
            throw StoreUnreachable(message);
        }
        throw host_tools::ToolError(
            create ? host_tools::kExitCannotWrite : host_tools::kExitNoInput, message);
    }
}

// The schema version of a PostgreSQL store: 0 when it holds nothing, nullopt when it holds
// tables of another program's.
std::optional<int> postgres_version(SqlLink& link) {
    if (link.single("SELECT to_regclass('micboard_schema') IS NOT NULL") == "t") {
        return std::stoi(link.single("SELECT max(version) FROM micboard_schema "
                                     "WHERE application = 'micboard results'")
                             .value_or("0"));
    }
    if (link.single("SELECT to_regclass('runs') IS NOT NULL") == "t") {
        return std::nullopt;
    }
    return 0;
}

// True when this login may change the store's tables (their owner's role, or a superuser): a
// station's role may add records but never change the schema.
bool owns_store(SqlLink& link) {
    return link.single("SELECT pg_has_role(current_user, c.relowner, 'USAGE') FROM pg_class c "
                       "WHERE c.oid = to_regclass('runs')") == "t";
}

void migrate_postgres(SqlLink& link, const std::string& where) {
    SqlTransaction transaction(link);
    // Stations that open a new store at once make it once: the first waits for nobody, the
    // others find it made.
    link.query("SELECT pg_advisory_xact_lock($1)", {kMigrationLock}, [](const SqlRow&) {});
    const std::optional<int> version = postgres_version(link);
    if (!version) {
        throw not_ours(where, host_tools::kExitCannotWrite);
    }
    if (*version > kSchemaVersion) {
        throw newer(where, *version, host_tools::kExitCannotWrite);
    }
    if (*version > 0 && *version < kSchemaVersion && !owns_store(link)) {
        throw host_tools::ToolError(
            host_tools::kExitCannotWrite,
            fmt::format("{}: the store is at schema version {} and this mictool needs {}; only "
                        "its owner may bring it up to date: mictool db init --db URL, run as "
                        "the owner",
                        where, *version, kSchemaVersion));
    }
    for (int v = *version; v < kSchemaVersion;) {
        const Migration m = postgres_migration(v);
        link.script(m.sql);
        v = m.to;
    }
    transaction.commit();
}

std::unique_ptr<SqlLink> open_postgres(const std::string& where, bool create) {
    if (carries_password(where)) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    "--db: give the password in libpq's password file "
                                    "(~/.pgpass, PGPASSFILE) or PGPASSWORD, not on the command "
                                    "line");
    }
    try {
        auto link = std::make_unique<PostgresLink>(where);
        if (create) {
            migrate_postgres(*link, where);
            return link;
        }
        const std::optional<int> version = postgres_version(*link);
        if (version != kSchemaVersion) {
            throw host_tools::ToolError(
                host_tools::kExitNoInput,
                fmt::format("the PostgreSQL store is not a results database of this "
                            "mictool (schema version {}, this one reads {})",
                            version.value_or(-1), kSchemaVersion));
        }
        return link;
    } catch (const SqlError& e) {
        // libpq's message names the server, never a password (there is none on the line).
        const std::string message = fmt::format("cannot open the PostgreSQL store: {}", e.what());
        if (e.kind() == SqlError::Kind::unreachable) {
            if (create) {
                throw StoreUnreachable(message);
            }
            throw host_tools::ToolError(host_tools::kExitNoInput, message);
        }
        throw host_tools::ToolError(
            create ? host_tools::kExitCannotWrite : host_tools::kExitNoInput, message);
    }
}

void insert_children(SqlLink& link, const RunRecord& run, std::int64_t id) {
    const auto none = [](const SqlRow&) {};
    for (const MeasurementRecord& r : run.measurements) {
        link.query("INSERT INTO measurements (run_id, quantity, unit, value, min, max, pass, "
                   "uncertainty) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                   {id, r.quantity, r.unit, optional_value(r.value), optional_value(r.min),
                    optional_value(r.max), std::int64_t{r.pass ? 1 : 0},
                    optional_value(r.uncertainty)},
                   none);
    }
    for (const FaultRecord& r : run.faults) {
        link.query("INSERT INTO faults (run_id, phase, fault, detail) VALUES ($1, $2, $3, $4)",
                   {id, r.phase, r.name, r.detail}, none);
    }
    for (const PhaseRecord& r : run.phases) {
        link.query("INSERT INTO phases (run_id, phase, blocks, rejected) VALUES ($1, $2, $3, $4)",
                   {id, r.phase, std::int64_t{r.blocks}, std::int64_t{r.rejected}}, none);
    }
}

void load_children(SqlLink& link, RunRecord& run) {
    link.query("SELECT quantity, unit, value, min, max, pass, uncertainty FROM measurements "
               "WHERE run_id = $1 ORDER BY rowid",
               {run.id}, [&](const SqlRow& m) {
                   run.measurements.push_back({m.text(0), m.text(1), m.optional_real(2),
                                               m.optional_real(3), m.optional_real(4),
                                               m.integer(5) != 0, m.optional_real(6)});
               });
    link.query("SELECT phase, fault, detail FROM faults WHERE run_id = $1 ORDER BY rowid", {run.id},
               [&](const SqlRow& f) {
                   run.faults.push_back({f.text(0), f.text(1), f.text(2)});
               });
    link.query("SELECT phase, blocks, rejected FROM phases WHERE run_id = $1 ORDER BY rowid",
               {run.id}, [&](const SqlRow& p) {
                   run.phases.push_back({p.text(0), static_cast<unsigned>(p.integer(1)),
                                         static_cast<unsigned>(p.integer(2))});
               });
}

// A run's own columns, in the order the listing selects them.
RunRecord run_of_row(const SqlRow& s) {
    RunRecord r;
    r.id = s.integer(0);
    r.uuid = s.text(1);
    r.device = s.text(2);
    r.station = s.text(3);
    r.operator_name = s.text(4);
    r.time_utc = s.text(5);
    r.tool_version = s.text(6);
    r.limits_name = s.text(7);
    r.limits_file = s.text(8);
    r.limits_sha256 = s.text(9);
    r.limits_text = s.text(10);
    r.dbfs_per_pa = s.optional_real(11);
    r.calibration_text = s.text(12);
    const std::string verdict = s.text(13);
    r.pass = verdict == "pass";
    r.aborted = verdict == "aborted";
    r.conditional = verdict == "conditional-fail";
    r.abort_reason = s.text(14);
    r.raw_capture = s.text(15);
    return r;
}

std::optional<std::int64_t> run_with_uuid(SqlLink& link, const std::string& uuid) {
    const auto id = link.single("SELECT id FROM runs WHERE uuid = $1", {uuid});
    return id ? std::optional(std::stoll(*id)) : std::nullopt;
}

std::int64_t insert_run(SqlLink& link, const RunRecord& run, const std::string& uuid) {
    SqlTransaction transaction(link);
    // A run forwarded again (its first forwarding committed, but the answer was lost) is the
    // same run: it is stored once.
    if (const auto known = run_with_uuid(link, uuid)) {
        return *known;
    }
    const auto id = link.single(
        "INSERT INTO runs (uuid, device, station, operator, time_utc, tool_version, limits_name, "
        "limits_file, limits_sha256, limits_text, calibration_dbfs_per_pa, calibration_text, "
        "verdict, abort_reason, raw_capture, first_failure) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) "
        "RETURNING id",
        {uuid, run.device, run.station, run.operator_name, run.time_utc, run.tool_version,
         run.limits_name, run.limits_file, run.limits_sha256, run.limits_text,
         optional_value(run.dbfs_per_pa), run.calibration_text, std::string(verdict_name(run)),
         run.abort_reason, run.raw_capture, first_failure(run)});
    insert_children(link, run, std::stoll(id.value()));
    transaction.commit();
    return std::stoll(*id);
}

} // namespace

const char* verdict_name(const RunRecord& run) {
    return run.aborted       ? "aborted"
           : run.pass        ? "pass"
           : run.conditional ? "conditional-fail"
                             : "fail";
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

ResultsDb::ResultsDb(const std::string& where, Access access) : where_(where) {
    const bool create = access == Access::record;
    link_ = is_postgresql(where) ? open_postgres(where, create) : open_sqlite(where, create);
    if (is_postgresql(where_)) {
        where_ = "the PostgreSQL store";
    }
}

ResultsDb::~ResultsDb() = default;

void ResultsDb::init(const std::string& where, const std::string& station_role) {
    ResultsDb db(where, Access::record);
    if (db.engine() == Engine::postgresql) {
        try {
            db.link().script(postgres_station_role(station_role));
        } catch (const SqlError& e) {
            throw host_tools::ToolError(
                host_tools::kExitCannotWrite,
                fmt::format("cannot grant the station role {}: {}", station_role, e.what()));
        }
    }
}

std::int64_t ResultsDb::add(const RunRecord& run) {
    const std::string uuid = run.uuid.empty() ? new_run_uuid() : run.uuid;
    try {
        try {
            return insert_run(*link_, run, uuid);
        } catch (const SqlError& e) {
            // Two stations forwarding one run at once: the second finds it stored.
            if (e.kind() == SqlError::Kind::refused) {
                if (const auto known = run_with_uuid(*link_, uuid)) {
                    return *known;
                }
            }
            throw;
        }
    } catch (const SqlError& e) {
        const std::string message =
            fmt::format("cannot record the run in {}: {}", where_, e.what());
        if (e.kind() == SqlError::Kind::unreachable) {
            throw StoreUnreachable(message);
        }
        throw host_tools::ToolError(host_tools::kExitCannotWrite, message);
    }
}

bool selects_all(const RunFilter& f) {
    return !f.device && !f.since && !f.verdict && !f.until && !f.station && !f.operator_name &&
           !f.limits;
}

std::string filter_sql(const RunFilter& filter, std::vector<SqlValue>& params, FilterUse use) {
    std::string sql = "TRUE";
    // A summary reads the summary index whole: its narrow entries are read faster than SQLite
    // (which keeps no statistics) would look up the wide rows that the time or station index
    // finds; `|| ''` keeps it from choosing those indexes, on both engines.
    const char* unindexed = use == FilterUse::summary ? " || ''" : "";
    const auto add = [&](const std::optional<std::string>& value, const char* column,
                         const char* comparison) {
        if (value) {
            params.push_back(*value);
            sql += fmt::format(" AND r.{}{} {} ${}", column,
                               std::string_view(column) == "device" ? "" : unindexed, comparison,
                               params.size());
        }
    };
    add(filter.device, "device", "=");
    add(filter.station, "station", "=");
    add(filter.operator_name, "operator", "=");
    add(filter.limits, "limits_name", "=");
    add(filter.verdict, "verdict", "=");
    add(filter.since, "time_utc", ">=");
    // A day runs to its end: every time of that day sorts between the day and the day + "U".
    std::optional<std::string> until = filter.until;
    if (until && until->size() == 10) {
        *until += "U";
    }
    add(until, "time_utc", "<=");
    return sql;
}

std::string measured_values_sql(const std::string& where) {
    // The unary plus keeps SQLite from looking each selected run's values up by run (one
    // search per run) instead of reading the quantities' index in order.
    return " FROM measurements m WHERE m.value IS NOT NULL AND +m.run_id IN (SELECT r.id FROM "
           "runs r WHERE " +
           where + " AND r.verdict <> 'aborted')";
}

SqlSnapshot ResultsDb::snapshot() const {
    try {
        return SqlSnapshot(*link_);
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read {}: {}", where_, e.what()));
    }
}

std::vector<RunRecord> ResultsDb::runs(const RunFilter& filter,
                                       std::optional<std::size_t> last) const {
    std::vector<RunRecord> runs;
    each_run(filter, last, [&](const RunRecord& r) { runs.push_back(r); });
    return runs;
}

void ResultsDb::each_run(const RunFilter& filter, std::optional<std::size_t> last,
                         const std::function<void(const RunRecord&)>& each) const {
    // Read a page of runs at a time (each run's values in further queries, which one
    // connection cannot interleave with a query still sending rows), so that a listing of
    // every run holds only a page.
    constexpr std::int64_t kPage = 256;
    const SqlSnapshot snapshot = this->snapshot(); // the pages and the suspect marks agree
    try {
        std::vector<SqlValue> params;
        std::string selected = "SELECT * FROM runs r WHERE " + filter_sql(filter, params);
        if (last) {
            params.emplace_back(static_cast<std::int64_t>(*last));
            selected += fmt::format(" ORDER BY r.id DESC LIMIT ${}", params.size());
        }
        const std::string page = fmt::format(
            "SELECT id, uuid, device, station, operator, time_utc, tool_version, limits_name, "
            "limits_file, limits_sha256, limits_text, calibration_dbfs_per_pa, "
            "calibration_text, verdict, abort_reason, raw_capture FROM ({}) r WHERE id > ${} "
            "ORDER BY id LIMIT {}",
            selected, params.size() + 1, kPage);
        const std::set<std::int64_t> suspect = suspect_runs(*this);
        std::vector<RunRecord> runs;
        std::int64_t after = 0;
        do {
            runs.clear();
            std::vector<SqlValue> page_params = params;
            page_params.emplace_back(after);
            link_->query(page, page_params,
                         [&](const SqlRow& s) { runs.push_back(run_of_row(s)); });
            for (RunRecord& r : runs) {
                load_children(*link_, r);
                r.suspect = suspect.count(r.id) > 0;
                each(r);
                after = r.id;
            }
        } while (runs.size() == static_cast<std::size_t>(kPage));
    } catch (const SqlError& e) {
        throw host_tools::ToolError(host_tools::kExitNoInput,
                                    fmt::format("cannot read {}: {}", where_, e.what()));
    }
}

} // namespace mictool::station

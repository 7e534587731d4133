/*
 * Runs the store's statements on one SQLite database. A query has its $n parameters renamed, its
 * values bound by position, and its rows shown one at a time through a view of the running
 * statement. SQLite's exceptions leave script and query as SqlError, sorted by whether a later try
 * may succeed, while rollback swallows them. Transactions are plain scripts on the same
 * connection, so whatever runs on it between begin and commit belongs to them.
 */
#include "sqlite_link.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace mictool::station {
namespace {

// A view of the statement's current step, not a copy: one object serves the whole result, and a
// callback must take the values it wants before it returns.
class SqliteRow final : public SqlRow {
  public:
    explicit SqliteRow(SQLite::Statement& s) : s_(s) {}
    bool null(int column) const override { return s_.getColumn(column).isNull(); }
    std::string text(int column) const override { return s_.getColumn(column).getString(); }
    std::int64_t integer(int column) const override { return s_.getColumn(column).getInt64(); }
    double real(int column) const override { return s_.getColumn(column).getDouble(); }

  private:
    SQLite::Statement& s_;
};

// "$n" as SQLite's "?n": the same number, whatever order the parameters first appear in.
std::string numbered_parameters(const std::string& sql) {
    std::string out = sql;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '$' && out[i + 1] >= '1' && out[i + 1] <= '9') {
            out[i] = '?';
        }
    }
    return out;
}

} // namespace

SqlError sqlite_error(const std::exception& e) {
    const auto* s = dynamic_cast<const SQLite::Exception*>(&e);
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY. An exception of another type counts as a plain error, hence refused.
    const int code = s != nullptr ? (s->getErrorCode() & 0xFF) : SQLITE_ERROR;
    const bool later = code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_FULL ||
                       code == SQLITE_IOERR || code == SQLITE_CANTOPEN;
    return SqlError(later ? SqlError::Kind::unreachable : SqlError::Kind::refused, e.what());
}

SqliteLink::SqliteLink(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
// Defined here because the header only declares SQLite::Database, and unique_ptr needs the
// complete type to delete it.
SqliteLink::~SqliteLink() = default;

void SqliteLink::begin() {
    script("BEGIN IMMEDIATE");
}

void SqliteLink::commit() {
    script("COMMIT");
}

void SqliteLink::rollback() noexcept {
    try {
        db_->exec("ROLLBACK");
    } catch (const std::exception&) {
        // Nothing was open, or SQLite rolled back by itself.
    }
}

void SqliteLink::begin_snapshot() {
    // A deferred transaction takes its snapshot at its first read, here: in WAL mode it then
    // keeps reading that state while writers go on appending to the log.
    script("BEGIN");
    query("SELECT count(*) FROM sqlite_master", {}, [](const SqlRow&) {});
}

void SqliteLink::script(const std::string& sql) {
    try {
        db_->exec(sql);
    } catch (const SQLite::Exception& e) {
        throw sqlite_error(e);
    }
}

void SqliteLink::query(const std::string& sql, const std::vector<SqlValue>& params,
                       const std::function<void(const SqlRow&)>& each_row) {
    try {
        SQLite::Statement s(*db_, numbered_parameters(sql));
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] is bound to ?1.
            const int index = static_cast<int>(i + 1);
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        s.bind(index);
                    } else {
                        s.bind(index, v);
                    }
                },
                params[i]);
        }
        const SqliteRow row(s);
        while (s.executeStep()) {
            each_row(row);
        }
    } catch (const SQLite::Exception& e) {
        // Only SQLite's exceptions are translated; another type thrown by each_row passes through
        // unchanged.
        throw sqlite_error(e);
    }
}

} // namespace mictool::station

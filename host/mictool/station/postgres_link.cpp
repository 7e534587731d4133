#include "postgres_link.h"

#include <charconv>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <libpq-fe.h>

namespace mictool::station {
namespace {

constexpr const char* kConnectTimeoutSeconds = "5";

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresRow final : public SqlRow {
  public:
    PostgresRow(PGresult* r, int row) : r_(r), row_(row) {}
    bool null(int column) const override { return PQgetisnull(r_, row_, column) != 0; }
    std::string text(int column) const override { return PQgetvalue(r_, row_, column); }
    std::int64_t integer(int column) const override {
        return std::strtoll(PQgetvalue(r_, row_, column), nullptr, 10);
    }
    double real(int column) const override {
        // The server prints the shortest text that reads back to the same double.
        return std::strtod(PQgetvalue(r_, row_, column), nullptr);
    }

  private:
    PGresult* r_;
    int row_;
};

std::string parameter_text(const SqlValue& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return x;
            } else if constexpr (std::is_same_v<T, double>) {
                return fmt::format("{}", x); // shortest text that reads back exactly
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else {
                return "";
            }
        },
        v);
}

// A lost connection (or one never made) is worth trying again later; anything the server
// answered with an error is not.
// libpq's message as one line: its lines (a hint indented under the error) joined by "; ".
std::string one_line(const char* message) {
    std::string text;
    bool line_break = false;
    for (const char* c = message; *c != '\0'; ++c) {
        if (*c == '\n') {
            line_break = true;
        } else if (!(line_break && (*c == '\t' || *c == ' '))) {
            text += line_break ? "; " : "";
            text += *c;
            line_break = false;
        }
    }
    return text;
}

SqlError error_of(pg_conn* conn, const PGresult* r) {
    const bool lost = PQstatus(conn) != CONNECTION_OK;
    const char* message = r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn);
    return SqlError(lost ? SqlError::Kind::unreachable : SqlError::Kind::refused,
                    one_line(message));
}

// A statement's parameters as libpq takes them: texts, a null pointer for NULL.
class ParameterTexts {
  public:
    explicit ParameterTexts(const std::vector<SqlValue>& params) {
        texts_.reserve(params.size());
        for (const SqlValue& p : params) {
            texts_.push_back(parameter_text(p));
            values_.push_back(std::holds_alternative<std::monostate>(p) ? nullptr
                                                                        : texts_.back().c_str());
        }
    }
    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }

  private:
    std::vector<std::string> texts_; // reserved whole: the pointers into it stay valid
    std::vector<const char*> values_;
};

// The cursor that stream reads; one at a time, as a connection sends one result at a time.
constexpr const char* kCursor = "mictool_rows";

// Reads and drops what is left of a result being sent.
void drain(pg_conn* conn) {
    while (Result r{PQgetResult(conn)}) {
    }
}

void send_fetch(pg_conn* conn, const std::string& fetch) {
    if (PQsendQuery(conn, fetch.c_str()) == 0) {
        throw error_of(conn, nullptr);
    }
}

// The batch of the FETCH sent last, read whole: the connection is free for the next.
Result fetched(pg_conn* conn) {
    Result batch(PQgetResult(conn));
    drain(conn);
    if (!batch || PQresultStatus(batch.get()) != PGRES_TUPLES_OK) {
        throw error_of(conn, batch.get());
    }
    return batch;
}

} // namespace

PostgresLink::PostgresLink(const std::string& connection) {
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {kConnectTimeoutSeconds, "mictool", connection.c_str(), nullptr};
    // expand_dbname: the string is read as a URI or key=value pairs; what it names wins over
    // the defaults listed before it.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        SqlError e(SqlError::Kind::unreachable,
                   conn_ != nullptr ? one_line(PQerrorMessage(conn_)) : "out of memory");
        PQfinish(conn_);
        throw e;
    }
    // A cursor's query is planned for all its rows, as a query's is: stream reads them all.
    script("SET client_min_messages = warning; SET cursor_tuple_fraction = 1.0");
}

PostgresLink::~PostgresLink() {
    PQfinish(conn_);
}

void PostgresLink::begin() {
    script("BEGIN ISOLATION LEVEL READ COMMITTED");
}

void PostgresLink::commit() {
    script("COMMIT");
}

void PostgresLink::rollback() noexcept {
    if (PQstatus(conn_) == CONNECTION_OK) {
        PQclear(PQexec(conn_, "ROLLBACK"));
    }
}

void PostgresLink::begin_snapshot() {
    // The snapshot is taken by the transaction's first statement, here.
    script("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    script("SELECT 1");
}

void PostgresLink::script(const std::string& sql) {
    const Result r(PQexec(conn_, sql.c_str()));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw error_of(conn_, r.get());
    }
}

void PostgresLink::query(const std::string& sql, const std::vector<SqlValue>& params,
                         const std::function<void(const SqlRow&)>& each_row) {
    const ParameterTexts p(params);
    const Result r(
        PQexecParams(conn_, sql.c_str(), p.count(), nullptr, p.values(), nullptr, nullptr, 0));
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw error_of(conn_, r.get());
    }
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        each_row(PostgresRow(r.get(), row));
    }
}

void PostgresLink::stream(const std::string& sql, const std::vector<SqlValue>& params,
                          const std::function<void(const SqlRow&)>& each_row) {
    // A cursor lives in a transaction: the caller's, else one of its own.
    const bool own = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    if (own) {
        script("BEGIN READ ONLY");
    }
    const std::string fetch = fmt::format("FETCH {} FROM {}", kBatchRows, kCursor);
    try {
        query(fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", kCursor, sql), params,
              [](const SqlRow&) {});
        send_fetch(conn_, fetch);
        for (int rows = kBatchRows; rows == kBatchRows;) {
            const Result batch = fetched(conn_);
            rows = PQntuples(batch.get());
            // The server reads the next batch while this one is handed over.
            if (rows == kBatchRows) {
                send_fetch(conn_, fetch);
            }
            for (int row = 0; row < rows; ++row) {
                each_row(PostgresRow(batch.get(), row));
            }
        }
        script(fmt::format("CLOSE {}", kCursor));
    } catch (...) {
        // The link stays usable: the cursor closed with the transaction, or alone within the
        // caller's (whose statements fail anyway once the server has refused one of them).
        drain(conn_); // a batch sent for
        if (own) {
            rollback();
        } else if (PQstatus(conn_) == CONNECTION_OK) {
            PQclear(PQexec(conn_, fmt::format("CLOSE {}", kCursor).c_str()));
        }
        throw;
    }
    if (own) {
        commit();
    }
}

} // namespace mictool::station

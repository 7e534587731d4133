// One connection to a results store, whichever engine holds it (an SQLite file or a PostgreSQL
// server): statements with parameters $1..$n, rows read column by column. The store's queries
// are written once on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace mictool::station {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class SqlRow {
  public:
    virtual ~SqlRow() = default;
    virtual bool null(int column) const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    std::optional<double> optional_real(int column) const {
        return null(column) ? std::nullopt : std::optional(real(column));
    }
};

enum class Engine { sqlite, postgresql };

// Why a statement failed: `unreachable` when the store could not be reached or was busy beyond
// the bounded wait (worth trying again later), `refused` for everything else.
class SqlError : public std::runtime_error {
  public:
    enum class Kind { unreachable, refused };
    SqlError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class SqlLink {
  public:
    virtual ~SqlLink() = default;
    virtual Engine engine() const = 0;
    // A transaction that takes the write lock at once (so that readers of a version see it).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // A read transaction whose statements all see the state of its first read (SqlSnapshot
    // begins it, and ends it with rollback).
    virtual void begin_snapshot() = 0;
    // Statements without parameters, any number of them.
    virtual void script(const std::string& sql) = 0;
    virtual void query(const std::string& sql, const std::vector<SqlValue>& params,
                       const std::function<void(const SqlRow&)>& each_row) = 0;
    // As query, the rows handed over as they arrive and never all held at once, for results
    // as long as the store (SQLite steps through its rows either way). `each_row` must not use
    // the link: a connection sends one result at a time.
    virtual void stream(const std::string& sql, const std::vector<SqlValue>& params,
                        const std::function<void(const SqlRow&)>& each_row) {
        query(sql, params, each_row);
    }

    // The first column of the first row, when there is one.
    std::optional<std::string> single(const std::string& sql,
                                      const std::vector<SqlValue>& params = {});

  private:
    friend class SqlSnapshot;
    int snapshots_ = 0; // SqlSnapshots open on the link: the outermost begins and ends it
};

// Rolls back unless committed.
class SqlTransaction {
  public:
    explicit SqlTransaction(SqlLink& link) : link_(link) { link_.begin(); }
    ~SqlTransaction() {
        if (!done_) {
            link_.rollback();
        }
    }
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void commit() {
        link_.commit();
        done_ = true;
    }

  private:
    SqlLink& link_;
    bool done_ = false;
};

// Every statement on the link while it lives sees one state of the store, the one its first
// read found, however many statements a summary takes and whatever stations write meanwhile
// (they are never blocked: PostgreSQL's snapshots and SQLite's write-ahead log leave readers
// and writers apart). Nested ones share the outermost's.
class SqlSnapshot {
  public:
    explicit SqlSnapshot(SqlLink& link) : link_(link) {
        if (link_.snapshots_ == 0) {
            try {
                link_.begin_snapshot();
            } catch (...) {
                link_.rollback(); // begun, perhaps, but not read
                throw;
            }
        }
        ++link_.snapshots_;
    }
    ~SqlSnapshot() {
        if (--link_.snapshots_ == 0) {
            link_.rollback(); // nothing was written
        }
    }
    SqlSnapshot(const SqlSnapshot&) = delete;
    SqlSnapshot& operator=(const SqlSnapshot&) = delete;

  private:
    SqlLink& link_;
};

// True for what names a PostgreSQL server: a "postgresql://" or "postgres://" URI, or a libpq
// connection string that starts with host=, hostaddr=, dbname=, user=, port= or service=.
// Anything else names an SQLite file.
bool is_postgresql(const std::string& where);

// True when a PostgreSQL connection string carries a password (which belongs in libpq's
// password file or environment, never on a command line).
bool carries_password(const std::string& where);

} // namespace mictool::station

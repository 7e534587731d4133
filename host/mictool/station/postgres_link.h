// The results store's link to a PostgreSQL server (libpq). The password, when the server asks
// for one, comes from libpq's password file or environment.
#pragma once

#include <memory>
#include <string>

#include "sql_link.h"

struct pg_conn;

namespace mictool::station {

class PostgresLink final : public SqlLink {
  public:
    // SqlError (unreachable) when the server cannot be reached or refuses the login.
    explicit PostgresLink(const std::string& connection);
    ~PostgresLink() override;
    Engine engine() const override { return Engine::postgresql; }
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    void begin_snapshot() override;
    void script(const std::string& sql) override;
    void query(const std::string& sql, const std::vector<SqlValue>& params,
               const std::function<void(const SqlRow&)>& each_row) override;
    // Through a cursor, fetched a batch at a time (in a read-only transaction of its own when
    // none is open), the next batch asked for before this one is handed over so that the
    // server reads on meanwhile: libpq holds two batches at most, and a row costs a batch's
    // share of a round trip.
    void stream(const std::string& sql, const std::vector<SqlValue>& params,
                const std::function<void(const SqlRow&)>& each_row) override;

    // Measured on a million runs: 1000 to 10000 take the same time; larger batches cost
    // mictool more in memory allocation, smaller more round trips.
    static constexpr int kBatchRows = 3000;

  private:
    pg_conn* conn_;
};

} // namespace mictool::station

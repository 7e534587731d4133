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
    // In libpq's single-row mode: one row at a time comes from the server.
    void stream(const std::string& sql, const std::vector<SqlValue>& params,
                const std::function<void(const SqlRow&)>& each_row) override;

  private:
    pg_conn* conn_;
};

} // namespace mictool::station

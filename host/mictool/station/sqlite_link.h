// The results store's link to an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "sql_link.h"

namespace SQLite {
class Database;
}

namespace mictool::station {

class SqliteLink final : public SqlLink {
  public:
    explicit SqliteLink(std::unique_ptr<SQLite::Database> db);
    ~SqliteLink() override;
    Engine engine() const override { return Engine::sqlite; }
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    void begin_snapshot() override;
    void script(const std::string& sql) override;
    void query(const std::string& sql, const std::vector<SqlValue>& params,
               const std::function<void(const SqlRow&)>& each_row) override;
    SQLite::Database& database() { return *db_; }

  private:
    std::unique_ptr<SQLite::Database> db_;
};

// SQLite's error as the store's: busy or locked beyond the wait, or a full disk, is worth
// trying again later.
SqlError sqlite_error(const std::exception& e);

} // namespace mictool::station

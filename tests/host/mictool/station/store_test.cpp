// The results store, one table of cases run against both engines: an SQLite file and a
// PostgreSQL server (started for the tests; MICBOARD_TEST_POSTGRES names the file that holds
// its URL, and MICBOARD_NO_POSTGRES=1 alone lets its cases be skipped).
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exit_codes.h"
#include "postgres_link.h"
#include "results_db.h"
#include "support.h"

namespace {

using namespace mictool::station;
namespace fs = std::filesystem;
constexpr auto kRecord = ResultsDb::Access::record;
constexpr auto kRead = ResultsDb::Access::read;

// The test server's administrator URL, or "" when no server is wanted.
std::string server_url() {
    const char* no_server = std::getenv("MICBOARD_NO_POSTGRES");
    if (no_server != nullptr && std::string(no_server) == "1") {
        return "";
    }
    const char* file = std::getenv("MICBOARD_TEST_POSTGRES");
    std::string url;
    if (file != nullptr) {
        std::ifstream in(file);
        std::getline(in, url);
    }
    if (url.empty()) {
        ADD_FAILURE() << "no test PostgreSQL server: MICBOARD_TEST_POSTGRES names no URL file "
                         "(set MICBOARD_NO_POSTGRES=1 to skip on purpose)";
    }
    return url;
}

// The URL with its database name replaced.
std::string with_database(const std::string& url, const std::string& name) {
    return url.substr(0, url.rfind('/') + 1) + name;
}

// A new, empty store: a file in the scratch directory, or a database of its own on the server.
std::string new_store(Engine engine, const fs::path& dir) {
    static std::atomic<int> count{0};
    const std::string name = fmt::format("store_{}_{}", ::getpid(), count++);
    if (engine == Engine::sqlite) {
        return (dir / (name + ".sqlite")).string();
    }
    const std::string admin = server_url();
    PostgresLink(admin).script("CREATE DATABASE " + name);
    return with_database(admin, name);
}

RunRecord run(const std::string& device, bool pass) {
    RunRecord r;
    r.device = device;
    r.station = "bench-1";
    r.operator_name = "ann";
    r.time_utc = "2025-01-30T10:00:00Z";
    r.tool_version = "0.1.0";
    r.limits_name = "MEMS";
    r.limits_file = "l.toml";
    r.limits_sha256 = std::string(64, 'a');
    r.limits_text = "name = \"MEMS\"\n";
    r.dbfs_per_pa = -26.123456789012345; // every digit of a double survives
    r.calibration_text = "dbfs_per_pa = -26.123456789012345\n";
    r.measurements = {{"sensitivity", "dBFS", 0.1 + 0.2, -27.0, -25.0, pass},
                      {"noise", "dBFS", std::nullopt, std::nullopt, -80.0, false}};
    r.faults = {{"tone", "clipped", "2 samples at full scale, 'quoted' and \\ back"}};
    r.phases = {{"tone", 20, 1}, {"idle", 20, 0}};
    r.raw_capture = "raw/x.log";
    r.pass = pass;
    return r;
}

class StoreTest : public mictool_test::ScratchDir, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        if (GetParam() == Engine::postgresql && server_url().empty()) {
            GTEST_SKIP() << "MICBOARD_NO_POSTGRES=1";
        }
        where_ = new_store(GetParam(), dir_);
    }
    std::string where_;
};

TEST_P(StoreTest, RunReadBackAsWritten) {
    RunRecord written = run("A1", false);
    written.uuid = new_run_uuid();
    {
        ResultsDb db(where_, kRecord);
        EXPECT_EQ(db.add(written), 1);
        EXPECT_EQ(db.add(written), 1); // forwarded twice: stored once
        RunRecord aborted = run("A2", false);
        aborted.aborted = true;
        aborted.abort_reason = "no stimulus";
        EXPECT_EQ(db.add(aborted), 2);
    }
    const auto runs = ResultsDb(where_, kRead).runs({});
    ASSERT_EQ(runs.size(), 2u);
    const RunRecord& r = runs[0];
    EXPECT_EQ(r.uuid, written.uuid);
    EXPECT_EQ(r.dbfs_per_pa, written.dbfs_per_pa);
    EXPECT_EQ(r.calibration_text, written.calibration_text);
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_EQ(r.measurements[0].quantity, "sensitivity"); // in the order written
    EXPECT_EQ(r.measurements[0].value, 0.1 + 0.2);
    EXPECT_FALSE(r.measurements[1].value);
    EXPECT_FALSE(r.measurements[1].min);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0].detail, written.faults[0].detail);
    ASSERT_EQ(r.phases.size(), 2u);
    EXPECT_EQ(r.phases[1].phase, "idle");
    EXPECT_EQ(r.raw_capture, "raw/x.log");
    EXPECT_FALSE(r.pass);
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(runs[1].aborted);
    EXPECT_EQ(runs[1].abort_reason, "no stimulus");
    EXPECT_EQ(ResultsDb(where_, kRead).runs({std::nullopt, std::nullopt, "aborted"}).size(), 1u);
}

TEST_P(StoreTest, RecordsRefuseEveryChange) {
    ResultsDb db(where_, kRecord);
    db.add(run("A1", false));
    const bool sqlite = GetParam() == Engine::sqlite;
    for (const std::string sql : {
             "UPDATE runs SET verdict = 'pass'",
             "DELETE FROM runs",
             "UPDATE measurements SET pass = 1",
             "DELETE FROM measurements",
             "UPDATE faults SET fault = 'none'",
             "DELETE FROM faults",
             "UPDATE phases SET blocks = 1",
             "DELETE FROM phases",
             sqlite ? "REPLACE INTO measurements (run_id, quantity, unit, value, pass) "
                      "VALUES (1, 'noise', 'dBFS', -90, 1)"
                    : "TRUNCATE runs, measurements, faults, phases",
             "INSERT INTO measurements (run_id, quantity, unit, value, pass) VALUES "
             "(1, 'noise', 'dBFS', -90, 1) ON CONFLICT (run_id, quantity) DO UPDATE SET pass = 1",
         }) {
        try {
            db.link().script(sql);
            ADD_FAILURE() << "taken: " << sql;
        } catch (const SqlError& e) {
            EXPECT_NE(std::string(e.what()).find("never changed"), std::string::npos)
                << sql << ": " << e.what();
        }
    }
    const auto runs = ResultsDb(where_, kRead).runs({});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].pass);
    EXPECT_FALSE(runs[0].measurements[1].pass);
    EXPECT_EQ(runs[0].faults[0].name, "clipped");
}

TEST_P(StoreTest, SchemaMadeOnceAndAnotherProgramsTablesRefused) {
    ResultsDb(where_, kRecord).add(run("A1", true));
    ResultsDb(where_, kRecord).add(run("A2", true)); // a second open makes nothing again
    EXPECT_EQ(ResultsDb(where_, kRead).runs({}).size(), 2u);

    const std::string other = new_store(GetParam(), dir_);
    {
        // Another program's table named as one of ours.
        std::unique_ptr<SqlLink> link;
        if (GetParam() == Engine::sqlite) {
            test_support::run_process({"/usr/bin/sqlite3", other, "CREATE TABLE runs (x)"});
        } else {
            PostgresLink(other).script("CREATE TABLE runs (x INTEGER)");
        }
    }
    for (const auto access : {kRecord, kRead}) {
        try {
            ResultsDb db(other, access);
            ADD_FAILURE() << "opened another program's store";
        } catch (const mictool::ToolError& e) {
            EXPECT_EQ(e.code(),
                      access == kRecord ? mictool::kExitCannotWrite : mictool::kExitNoInput);
        }
    }
}

TEST_P(StoreTest, StationsWritingAtOnceLoseNothingAndDuplicateNothing) {
    constexpr int kStations = 8;
    constexpr int kRuns = 50;
    ResultsDb(where_, kRecord); // made before, as `db init` does on a line
    std::vector<pid_t> children;
    for (int s = 0; s < kStations; ++s) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            try {
                ResultsDb db(where_, kRecord);
                for (int r = 0; r < kRuns; ++r) {
                    db.add(run(fmt::format("S{}-{}", s, r), r % 3 != 0));
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "station %d: %s\n", s, e.what());
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto runs = ResultsDb(where_, kRead).runs({});
    std::set<std::string> devices;
    std::set<std::string> uuids;
    std::size_t measurements = 0;
    for (const RunRecord& r : runs) {
        devices.insert(r.device);
        uuids.insert(r.uuid);
        measurements += r.measurements.size();
    }
    EXPECT_EQ(runs.size(), std::size_t{kStations * kRuns});
    EXPECT_EQ(devices.size(), std::size_t{kStations * kRuns});
    EXPECT_EQ(uuids.size(), std::size_t{kStations * kRuns});
    EXPECT_EQ(measurements, std::size_t{2 * kStations * kRuns});
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(Engine::sqlite, Engine::postgresql),
                         [](const auto& engine) {
                             return engine.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
                         });

// On the server, stations log in as roles granted the station role: they add and read records
// and can change none, not even by privileges an owner would have.
TEST(PostgresStationRole, MayAddAndReadButNeverChangeOrDelete) {
    const std::string admin = server_url();
    if (admin.empty()) {
        GTEST_SKIP() << "MICBOARD_NO_POSTGRES=1";
    }
    const std::string store = new_store(Engine::postgresql, fs::temp_directory_path());
    ResultsDb::init(store, "micboard_station");
    ResultsDb::init(store, "micboard_station"); // again: nothing new, no error
    const std::string login = fmt::format("bench_{}", ::getpid());
    PostgresLink(admin).script(fmt::format("CREATE ROLE {} LOGIN IN ROLE micboard_station", login));
    std::string as_station = store;
    as_station.replace(as_station.find("micboard_admin"), std::string("micboard_admin").size(),
                       login);
    ResultsDb db(as_station, kRecord);
    EXPECT_EQ(db.add(run("A1", true)), 1);
    for (const char* sql :
         {"UPDATE runs SET verdict = 'fail'", "DELETE FROM measurements", "TRUNCATE faults",
          "DROP TABLE phases", "ALTER TABLE runs DISABLE TRIGGER runs_no_change"}) {
        EXPECT_THROW(db.link().script(sql), SqlError) << sql;
    }
    EXPECT_EQ(ResultsDb(as_station, kRead).runs({}).size(), 1u);
}

TEST(PostgresStore, PasswordOnTheCommandLineRefused) {
    for (const char* where : {"postgresql://ann:secret@127.0.0.1:1/x",
                              "host=127.0.0.1 port=1 password=secret dbname=x"}) {
        try {
            ResultsDb db(where, kRecord);
            ADD_FAILURE() << where;
        } catch (const mictool::ToolError& e) {
            EXPECT_EQ(e.code(), mictool::kExitUsage);
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

} // namespace

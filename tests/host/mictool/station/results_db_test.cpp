// The results database: a run read back as recorded, filters, records that cannot be changed,
// and a schema from a newer program refused.
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "exit_codes.h"
#include "results_db.h"
#include "support.h"

namespace {

using namespace mictool::station;
constexpr auto kRecord = ResultsDb::Access::record;
constexpr auto kRead = ResultsDb::Access::read;

RunRecord run(const std::string& device, const std::string& time, bool pass) {
    RunRecord r;
    r.device = device;
    r.station = "line 1";
    r.operator_name = "ann";
    r.time_utc = time;
    r.tool_version = "0.1.0";
    r.limits_name = "MEMS";
    r.limits_file = "l.toml";
    r.limits_sha256 = std::string(64, 'a');
    r.limits_text = "name = \"MEMS\"\n";
    r.dbfs_per_pa = pass ? std::optional(-26.25) : std::nullopt;
    r.calibration_text = pass ? "dbfs_per_pa = -26.25\n" : "";
    r.measurements = {{"sensitivity", "dBFS", -26.2, -27.0, -25.0, true},
                      {"noise", "dBFS", std::nullopt, std::nullopt, -80.0, false}};
    if (!pass) {
        r.faults = {{"tone", "stuck-data-line", "every captured word is 0x0000"}};
    }
    r.pass = pass;
    return r;
}

class ResultsDbTest : public mictool_test::ScratchDir {
  protected:
    std::string db_path() const { return path("r.sqlite").string(); }
};

TEST_F(ResultsDbTest, RunsReadBackAsRecordedAndFiltered) {
    {
        ResultsDb db(db_path(), kRecord);
        EXPECT_EQ(db.add(run("A1", "2025-01-30T10:00:00Z", true)), 1);
        EXPECT_EQ(db.add(run("B2", "2025-01-31T10:00:00Z", false)), 2);
        EXPECT_EQ(db.add(run("A1", "2025-02-01T09:00:00Z", false)), 3);
    }
    const ResultsDb db(db_path(), kRead);
    const auto all = db.runs({});
    ASSERT_EQ(all.size(), 3u);
    const RunRecord expected = run("B2", "2025-01-31T10:00:00Z", false);
    const RunRecord& b = all[1];
    EXPECT_EQ(b.device, expected.device);
    EXPECT_EQ(b.operator_name, "ann");
    EXPECT_EQ(b.limits_text, expected.limits_text);
    EXPECT_FALSE(b.dbfs_per_pa);
    ASSERT_EQ(b.measurements.size(), 2u);
    EXPECT_EQ(b.measurements[0].value, -26.2);
    EXPECT_EQ(b.measurements[0].min, -27.0);
    EXPECT_FALSE(b.measurements[1].value);
    EXPECT_FALSE(b.measurements[1].pass);
    ASSERT_EQ(b.faults.size(), 1u);
    EXPECT_EQ(b.faults[0].name, "stuck-data-line");
    EXPECT_EQ(all[0].dbfs_per_pa, -26.25);

    const struct {
        RunFilter filter;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {{"A1", std::nullopt, std::nullopt}, {1, 3}},
        {{std::nullopt, "2025-01-31", std::nullopt}, {2, 3}},
        {{std::nullopt, "2025-01-31T10:00:01Z", std::nullopt}, {3}},
        {{std::nullopt, std::nullopt, false}, {2, 3}},
        {{"A1", std::nullopt, true}, {1}},
        {{"nobody", std::nullopt, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> ids;
        for (const RunRecord& r : db.runs(c.filter)) {
            ids.push_back(r.id);
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(ResultsDbTest, RecordsAreNeverChangedOrDeleted) {
    ResultsDb(db_path(), kRecord).add(run("A1", "2025-01-30T10:00:00Z", false));
    SQLite::Database raw(db_path(), SQLite::OPEN_READWRITE);
    for (const char* sql : {"UPDATE runs SET verdict = 'pass'", "DELETE FROM runs",
                            "UPDATE measurements SET pass = 1", "DELETE FROM measurements",
                            "DELETE FROM faults", "UPDATE faults SET fault = 'x'"}) {
        EXPECT_THROW(raw.exec(sql), SQLite::Exception) << sql;
    }
    EXPECT_EQ(raw.execAndGet("SELECT verdict FROM runs").getString(), "fail");
    EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), kSchemaVersion);
}

TEST_F(ResultsDbTest, MissingOrNewerDatabaseRefused) {
    try {
        ResultsDb db(db_path(), kRead);
        FAIL() << "opened a database that does not exist";
    } catch (const mictool::ToolError& e) {
        EXPECT_EQ(e.code(), mictool::kExitNoInput);
    }
    EXPECT_FALSE(std::filesystem::exists(db_path()));
    {
        SQLite::Database raw(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec("PRAGMA user_version = 99");
    }
    for (const auto access : {kRecord, kRead}) {
        try {
            ResultsDb db(db_path(), access);
            FAIL() << "opened a newer schema";
        } catch (const mictool::ToolError& e) {
            EXPECT_EQ(e.code(),
                      access == kRecord ? mictool::kExitCannotWrite : mictool::kExitNoInput);
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
        }
    }
}

} // namespace

// The results database: a run read back as recorded, filters, records that cannot be changed
// or replaced, files that are not ours refused untouched, an older schema brought up to date,
// reading that writes nothing, and a new database opened by many stations at once.
#include <filesystem>
#include <numeric>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "exit_status.h"
#include "recorded_run.h"
#include "results_db.h"
#include "results_schema.h"
#include "run_in_children.h"
#include "support.h"
#include "tool_error.h"
#include "yield.h"

namespace {

using namespace mictool::station;
namespace fs = std::filesystem;
// Puts ResultsDb through a database file in the fixture's directory: records built by run() and
// aborted_run() go in through a kRecord handle and are read back through a kRead handle, while the
// sqlite3 command line client plays the outside program that makes foreign files, tries forbidden
// changes and dumps tables. Refusals arrive as ToolError, and most are checked by exit code.
// Scopes matter here: a handle closes at the end of its block or statement, and the last one to
// close folds SQLite's log into the file, which the files_beside() checks count on.
constexpr auto kRecord = ResultsDb::Access::record;
constexpr auto kRead = ResultsDb::Access::read;

// Builds a finished run whose pass flag decides the calibration, the fault and the verdict. The
// two measurements are the same either way, and other tests lean on them: the page test counts two
// per run, and the migration test puts -26.2 into its mean.
RunRecord run(const std::string& device, const std::string& time, bool pass) {
    RunRecord r = mictool_test::recorded_run(device, "line 1", time);
    r.dbfs_per_pa = pass ? std::optional(-26.25) : std::nullopt;
    r.calibration_text = pass ? "dbfs_per_pa = -26.25\n" : "";
    // The fields are quantity, unit, value, min, max and pass. The noise row has neither value nor
    // lower limit, so writing and reading empty columns is exercised by passing and failing runs
    // alike.
    r.measurements = {{"sensitivity", "dBFS", -26.2, -27.0, -25.0, true},
                      {"noise", "dBFS", std::nullopt, std::nullopt, -80.0, false}};
    if (!pass) {
        r.faults = {{"tone", "stuck-data-line", "every captured word is 0x0000"}};
    }
    // Twenty blocks with one rejected in the tone phase, so that the two counts cannot be swapped
    // unnoticed on the way back.
    r.phases = {{"tone", 20, 1}, {"idle", 20, 0}};
    r.pass = pass;
    return r;
}

// Starts from a failing run, so there is no calibration and pass is false. The aborted flag must
// still set it apart from a failure: the filter cases expect the verdict "fail" to leave this run
// out.
RunRecord aborted_run(const std::string& device, const std::string& time) {
    RunRecord r = run(device, time, false);
    r.measurements.clear();
    r.faults.clear();
    r.aborted = true;
    r.abort_reason = "no stimulus within 10 s";
    r.raw_capture = "raw/abc.log";
    return r;
}

// Returns 0 when the call throws nothing, so comparing with a nonzero code also catches a file
// that was wrongly accepted. An exception of another type passes through and fails the test.
template <typename Call>
int exit_code_of(Call&& call) {
    try {
        call();
    } catch (const host_tools::ToolError& e) {
        return e.code();
    }
    return 0;
}

class ResultsDbTest : public mictool_test::ScratchDir {
  protected:
    std::string db_path() const { return path("r.sqlite").string(); }
    // SQLite keeps -wal and -shm beside a database in write-ahead mode and -journal beside one in
    // rollback mode. Finding one means that a connection is open or that something was left
    // behind.
    bool files_beside() const {
        return fs::exists(db_path() + "-wal") || fs::exists(db_path() + "-shm") ||
               fs::exists(db_path() + "-journal");
    }
    // What a plain SQLite client prints for a command (sqlite3 -bail), and how it ended.
    test_support::ProcessResult sqlite3(const std::string& sql) const {
        // The client creates a missing file, which the foreign database cases rely on to make
        // theirs.
        return test_support::run_process({"/usr/bin/sqlite3", "-bail", db_path(), sql});
    }
};

TEST_F(ResultsDbTest, RunsReadBackAsRecordedAndFiltered) {
    {
        // The ids returned by add() are pinned to 1 to 4 because the filter table below names the
        // runs by them.
        ResultsDb db(db_path(), kRecord);
        EXPECT_EQ(db.add(run("A1", "2025-01-30T10:00:00Z", true)), 1);
        RunRecord by_bob = run("B2", "2025-01-31T10:00:00Z", false);
        by_bob.operator_name = "bob";
        EXPECT_EQ(db.add(by_bob), 2);
        RunRecord at_line_2 = run("A1", "2025-02-01T09:00:00Z", false);
        at_line_2.station = "line 2";
        EXPECT_EQ(db.add(at_line_2), 3);
        EXPECT_EQ(db.add(aborted_run("C3", "2025-02-02T09:00:00Z")), 4);
    }
    const ResultsDb db(db_path(), kRead);
    const auto all = db.runs({});
    ASSERT_EQ(all.size(), 4u);
    const RunRecord expected = run("B2", "2025-01-31T10:00:00Z", false);
    // Run 2 is at index 1, as a listing goes by ascending id. It is the one with a fault, a
    // missing calibration and a changed operator.
    const RunRecord& b = all[1];
    EXPECT_EQ(b.device, expected.device);
    EXPECT_EQ(b.operator_name, "bob");
    EXPECT_EQ(b.limits_text, expected.limits_text);
    // A missing number must come back as empty and not as 0, which would be a valid reading.
    EXPECT_FALSE(b.dbfs_per_pa);
    ASSERT_EQ(b.measurements.size(), 2u);
    EXPECT_EQ(b.measurements[0].value, -26.2);
    EXPECT_EQ(b.measurements[0].min, -27.0);
    EXPECT_FALSE(b.measurements[1].value);
    EXPECT_FALSE(b.measurements[1].pass);
    ASSERT_EQ(b.faults.size(), 1u);
    EXPECT_EQ(b.faults[0].name, "stuck-data-line");
    ASSERT_EQ(b.phases.size(), 2u);
    EXPECT_EQ(b.phases[0].phase, "tone");
    EXPECT_EQ(b.phases[0].blocks, 20u);
    EXPECT_EQ(b.phases[0].rejected, 1u);
    EXPECT_FALSE(b.pass);
    EXPECT_FALSE(b.aborted);
    EXPECT_EQ(all[0].dbfs_per_pa, -26.25);
    EXPECT_TRUE(all[0].pass);
    EXPECT_TRUE(all[3].aborted);
    EXPECT_EQ(all[3].abort_reason, "no stimulus within 10 s");
    EXPECT_EQ(all[3].raw_capture, "raw/abc.log");
    std::set<std::string> uuids;
    for (const RunRecord& r : all) {
        EXPECT_EQ(r.uuid.size(), 36u) << r.uuid;
        // A UUID's text is 32 hex digits and 4 dashes, 36 in all. Index 14 opens the third group
        // (8 + 1 + 4 + 1 = 14), where the version digit stands.
        EXPECT_EQ(r.uuid[14], '4') << r.uuid; // version 4
        uuids.insert(r.uuid);
    }
    EXPECT_EQ(uuids.size(), all.size());

    const struct {
        void (*filter)(RunFilter&);
        std::vector<std::int64_t> ids;
    } cases[] = {
        {[](RunFilter& f) { f.device = "A1"; }, {1, 3}},
        {[](RunFilter& f) { f.since = "2025-01-31"; }, {2, 3, 4}},
        {[](RunFilter& f) { f.since = "2025-01-31T10:00:01Z"; }, {3, 4}},
        {[](RunFilter& f) { f.until = "2025-01-31"; }, {1, 2}}, // to the day's end
        {[](RunFilter& f) { f.until = "2025-01-31T09:59:59Z"; }, {1}},
        {[](RunFilter& f) {
             // Both ends count as whole days: run 3, at 09:00 on 1 February, is still inside, and
             // run 4 on the next day is outside.
             f.since = "2025-01-31";
             f.until = "2025-02-01";
         },
         {2, 3}},
        {[](RunFilter& f) { f.verdict = "fail"; }, {2, 3}},
        {[](RunFilter& f) { f.verdict = "aborted"; }, {4}},
        {[](RunFilter& f) {
             // Fields combine by "and": A1 alone gives runs 1 and 3, and the verdict leaves run 1.
             f.device = "A1";
             f.verdict = "pass";
         },
         {1}},
        {[](RunFilter& f) { f.station = "line 2"; }, {3}},
        {[](RunFilter& f) { f.operator_name = "bob"; }, {2}},
        {[](RunFilter& f) { f.limits = "MEMS"; }, {1, 2, 3, 4}},
        {[](RunFilter& f) { f.limits = "other"; }, {}},
        {[](RunFilter& f) { f.device = "nobody"; }, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> ids;
        RunFilter filter;
        c.filter(filter);
        for (const RunRecord& r : db.runs(filter)) {
            ids.push_back(r.id);
        }
        // Comparing vectors checks the order as well as the choice of runs.
        EXPECT_EQ(ids, c.ids);
    }
}

// The uuid identifies a run, so adding the same record again returns the first id and stores
// nothing. The next run getting id + 1 shows that the repeat used up no id either.
TEST_F(ResultsDbTest, ARunForwardedTwiceIsStoredOnce) {
    RunRecord r = run("A1", "2025-01-30T10:00:00Z", true);
    // Set before the first add so that both calls carry the same uuid.
    r.uuid = new_run_uuid();
    ResultsDb db(db_path(), kRecord);
    const std::int64_t id = db.add(r);
    EXPECT_EQ(db.add(r), id);
    EXPECT_EQ(db.add(run("A1", "2025-01-30T10:00:01Z", true)), id + 1);
    EXPECT_EQ(db.runs({}).size(), 2u);
}

// REPLACE removes the clashing row without firing delete triggers unless recursive_triggers is on,
// and it is off by default. Guarding UPDATE and DELETE is therefore not enough; the insert itself
// has to be refused. The statement with id + 1 avoids the clash on id and collides through the
// uuid instead.
TEST_F(ResultsDbTest, RecordsAreNeverChangedReplacedOrDeleted) {
    ResultsDb(db_path(), kRecord).add(run("A1", "2025-01-30T10:00:00Z", false));
    // The rowid is dumped for the child tables because a row deleted and inserted again could
    // otherwise look the same.
    const std::string dump_sql = "SELECT * FROM runs; SELECT rowid, * FROM measurements; "
                                 "SELECT rowid, * FROM faults; SELECT rowid, * FROM phases;";
    const std::string before = sqlite3(dump_sql).out;
    // Without this check a failing client would give two empty dumps, and the comparison at the
    // end would hold for nothing.
    ASSERT_NE(before.find("stuck-data-line"), std::string::npos) << before;
    // What any SQLite client could try, each with the row's own key so that only a trigger can
    // stop it.
    for (const char* sql : {
             "UPDATE runs SET verdict = 'pass'",
             "DELETE FROM runs",
             "INSERT OR REPLACE INTO runs SELECT id, uuid, device, station, operator, time_utc, "
             "tool_version, limits_name, limits_file, limits_sha256, limits_text, "
             "calibration_dbfs_per_pa, calibration_text, 'pass', abort_reason, raw_capture, "
             "first_failure FROM runs",
             "REPLACE INTO runs SELECT id + 1, uuid, device, station, operator, time_utc, "
             "tool_version, limits_name, limits_file, limits_sha256, limits_text, "
             "calibration_dbfs_per_pa, calibration_text, 'pass', abort_reason, raw_capture, "
             "first_failure FROM runs",
             "INSERT INTO runs SELECT * FROM runs WHERE true ON CONFLICT (id) DO UPDATE SET "
             "verdict = 'pass'",
             "UPDATE measurements SET pass = 1",
             "DELETE FROM measurements",
             "INSERT OR REPLACE INTO measurements VALUES (1, 'noise', 'dBFS', -90, NULL, -80, 1, "
             "NULL)",
             "REPLACE INTO measurements VALUES (1, 'sensitivity', 'dBFS', -26, -27, -25, 1, NULL)",
             "DELETE FROM faults",
             "UPDATE faults SET fault = 'x'",
             "INSERT OR REPLACE INTO faults (rowid, run_id, phase, fault, detail) "
             "VALUES (1, 1, 'tone', 'none', '')",
             "UPDATE phases SET blocks = 1",
             "DELETE FROM phases",
             "REPLACE INTO phases VALUES (1, 'tone', 1, 0)",
         }) {
        const auto result = sqlite3(sql);
        EXPECT_NE(result.exit_code, 0) << sql;
        // The trigger's own words are required, since a typing error in the SQL or an ordinary
        // constraint would also end with a nonzero code.
        EXPECT_NE(result.err.find("never changed"), std::string::npos) << sql << result.err;
    }
    EXPECT_EQ(sqlite3(dump_sql).out, before);
    // Write-ahead mode is stored in the file, so a plain client opening it later reports wal too.
    EXPECT_EQ(sqlite3("PRAGMA journal_mode; PRAGMA user_version; PRAGMA application_id").out,
              fmt::format("wal\n{}\n{}\n", kSchemaVersion, kApplicationId));
}

TEST_F(ResultsDbTest, FilesNotOursRefusedUntouched) {
    // A case has either sql or bytes, and the other is nullptr.
    const struct {
        const char* what;
        const char* sql; // made with the plain client; nullptr: the bytes below
        const char* bytes;
    } cases[] = {
        {"a text file", nullptr, "device,verdict\nA1,pass\n"},
        {"another program's database", "CREATE TABLE notes (text TEXT);", nullptr},
        {"another program's WAL database",
         "PRAGMA journal_mode = WAL; CREATE TABLE notes (text TEXT); INSERT INTO notes "
         "VALUES ('x');",
         nullptr},
        {"another program's mark", "PRAGMA application_id = 42;", nullptr},
        {"a version 1 without our tables", "PRAGMA user_version = 1; CREATE TABLE runs (x);",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db_path());
        if (c.sql != nullptr) {
            ASSERT_EQ(sqlite3(c.sql).exit_code, 0);
        } else {
            test_support::write_text(db_path(), c.bytes);
        }
        // The client must have folded its log by now, even for the WAL case. Then the main file
        // holds the whole content, and whatever appears beside it later comes from ResultsDb.
        ASSERT_FALSE(files_beside());
        const std::string before = test_support::read_text(db_path());
        // The same refusal has two exit codes: a station that wants to record cannot write, while
        // a reader has no input.
        EXPECT_EQ(exit_code_of([&] { ResultsDb(db_path(), kRecord); }),
                  host_tools::kExitCannotWrite);
        EXPECT_EQ(exit_code_of([&] { ResultsDb(db_path(), kRead); }), host_tools::kExitNoInput);
        // The bytes are compared, not the rows, because merely switching a database to write-ahead
        // mode would change its header.
        EXPECT_EQ(test_support::read_text(db_path()), before);
        EXPECT_FALSE(files_beside());
    }
    // A new, empty file is a new database.
    fs::remove(db_path());
    test_support::write_text(db_path(), "");
    // Zero bytes are a valid empty SQLite database, unlike the text file above, so the schema is
    // set up and numbering starts at 1.
    EXPECT_EQ(ResultsDb(db_path(), kRecord).add(run("A1", "2025-01-30T10:00:00Z", true)), 1);
}

// Builds a version 1 file by hand, opens it for recording, and checks that old and new rows end up
// with the same columns, uuids and summary.
TEST_F(ResultsDbTest, VersionOneDatabaseBroughtUpToDateOnce) {
    {
        SQLite::Database raw(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Migrations are numbered from 0, so step 0 alone gives the version 1 tables.
        raw.exec(sqlite_migration(0));
        raw.exec("PRAGMA user_version = 1");
        // Run 1 passed; run 2 failed on a fault and every quantity (a dead part); run 3 failed
        // on its second quantity.
        for (int id = 1; id <= 3; ++id) {
            // The 13 values are matched to the version 1 columns by position. The id also serves
            // as the day after a fixed 0, so it must stay a single digit.
            raw.exec(fmt::format("INSERT INTO runs VALUES ({}, 'D{}', 's', 'o', "
                                 "'2025-01-0{}T00:00:00Z', '0.1', 'L', 'l.toml', 'h', 't', NULL, "
                                 "'', '{}')",
                                 id, id, id, id == 1 ? "pass" : "fail"));
        }
        // Seven values per row, one fewer than the current table takes, as the inserts in the test
        // of unchangeable records show.
        raw.exec("INSERT INTO measurements VALUES (1, 'sensitivity', 'dBFS', -26, -27, -25, 1), "
                 "(2, 'sensitivity', 'dBFS', NULL, -27, -25, 0), "
                 "(2, 'noise', 'dBFS', NULL, NULL, -80, 0), "
                 "(3, 'sensitivity', 'dBFS', -26, -27, -25, 1), "
                 "(3, 'thd', '%', 2, NULL, 1, 0)");
        // Run 2 also has failed quantities, yet its first_failure must become this fault: faults
        // come before measurements. Run 3 has no fault, so its first failed quantity, thd, is
        // taken.
        raw.exec("INSERT INTO faults VALUES (2, 'tone', 'stuck-data-line', '')");
    }
    {
        ResultsDb db(db_path(), kRecord);
        EXPECT_EQ(db.add(run("D4", "2025-01-04T00:00:00Z", true)), 4);
    }
    ResultsDb(db_path(), kRecord); // a second open migrates nothing
    // The client separates columns with a bar and prints an empty value as nothing, hence
    // "1|pass||36" for a run without a failure. Four distinct uuids show that the old rows did not
    // share one.
    const auto table = sqlite3("SELECT id, verdict, first_failure, length(uuid) FROM runs; "
                               "SELECT count(DISTINCT uuid) FROM runs; PRAGMA user_version; "
                               "PRAGMA application_id");
    EXPECT_EQ(table.out, fmt::format("1|pass||36\n2|fail|stuck-data-line|36\n3|fail|thd|36\n"
                                     "4|pass||36\n4\n{}\n{}\n",
                                     kSchemaVersion, kApplicationId))
        << table.err;
    const auto runs = ResultsDb(db_path(), kRead).runs({});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2].measurements.size(), 2u);
    // The whole store's summary, made by the migration from the three runs before it and kept
    // by the triggers for the fourth: 4 runs, 2 passed, each device once; sensitivity -26, -26
    // and -26.2 (the dead part has none): mean -78.2 / 3, moving ranges 0 and 0.2.
    const Yield y = yield_of(ResultsDb(db_path(), kRead), {});
    // Four devices with one run each mean no retests, so first_pass and final_pass both equal the
    // 2 passed runs.
    EXPECT_EQ((std::vector{y.runs, y.passed, y.aborted, y.devices, y.first_pass, y.final_pass}),
              (std::vector{4u, 2u, 0u, 4u, 2u, 2u}));
    using Pareto = std::vector<std::pair<std::string, unsigned>>;
    // A failed run counts once, under its first failure: run 2's failed sensitivity and noise do
    // not appear.
    EXPECT_EQ(y.pareto, (Pareto{{"stuck-data-line", 1}, {"thd", 1}}));
    // Noise has no entry because its rows, in runs 2 and 4, hold no value.
    ASSERT_EQ(y.quantities.size(), 2u); // sensitivity, thd
    const Capability& c = y.quantities[0].capability;
    EXPECT_EQ(y.quantities[0].quantity, "sensitivity");
    EXPECT_EQ(c.n, 3u);
    EXPECT_NEAR(c.mean, -78.2 / 3, 1e-12);
    // The mean of the moving ranges 0 and 0.2 is 0.1, and 1.128 is the usual divisor for ranges of
    // two neighbouring values. The result depends on the order of the runs: with -26.2 in the
    // middle both ranges would be 0.2.
    EXPECT_NEAR(c.sigma_within, 0.1 / 1.128, 1e-12);
}

// A listing is read a page at a time: every run once, in order, across the pages' edges, and
// the latest runs as the latest.
TEST_F(ResultsDbTest, EveryRunListedOnceAcrossPages) {
    constexpr std::int64_t kRuns = 600; // more than two pages
    {
        ResultsDb db(db_path(), kRecord);
        for (std::int64_t i = 1; i <= kRuns; ++i) {
            // The runs share one timestamp, so the order expected below can come from the id but
            // not from the time.
            db.add(run(fmt::format("D{}", i), "2025-01-30T10:00:00Z", i % 2 == 0));
        }
    }
    const ResultsDb db(db_path(), kRead);
    const auto ids = [&](std::optional<std::size_t> last) {
        std::vector<std::int64_t> listed;
        db.each_run({}, last, [&](const RunRecord& r) {
            // Checked per run so that rows lost or attached twice at a page's edge show up.
            EXPECT_EQ(r.measurements.size(), 2u);
            listed.push_back(r.id);
        });
        return listed;
    };
    std::vector<std::int64_t> expected(kRuns);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(ids(std::nullopt), expected);
    // The last 300 of 600 are ids 301 to 600, still listed oldest first.
    EXPECT_EQ(ids(300), std::vector(expected.begin() + 300, expected.end()));
}

TEST_F(ResultsDbTest, ReadingWritesNothingBesideTheFile) {
    {
        ResultsDb db(db_path(), kRecord);
        db.add(run("A1", "2025-01-30T10:00:00Z", true));
    }
    ASSERT_FALSE(files_beside()); // the last writer folded its log into the file
    // Without write permission on the directory, SQLite cannot create its side files, so a reader
    // that needs them fails here.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ResultsDb(db_path(), kRead).runs({}).size(), 1u);
    EXPECT_FALSE(files_beside());
    // Given back because the writer below has to create its log in this directory.
    fs::permissions(dir_, fs::perms::owner_all);
    // While a station has it open, its log is read too.
    ResultsDb writer(db_path(), kRecord);
    writer.add(run("A2", "2025-01-30T10:00:01Z", true));
    // The writer is still open, so its log has not been folded by a last close; a reader looking
    // at the main file alone could miss A2.
    EXPECT_EQ(ResultsDb(db_path(), kRead).runs({}).size(), 2u);
}

// A reading opened while no station had the store open still goes by the stations that open
// it afterwards: it sees the runs in their log, and a station closing (folding its log into the
// file) changes nothing under a reading's snapshot.
TEST_F(ResultsDbTest, ReadingOpenedBeforeAStationWritesGoesByItsLog) {
    ResultsDb(db_path(), kRecord).add(run("A1", "2025-01-30T10:00:00Z", true));
    ASSERT_FALSE(files_beside());
    const ResultsDb reader(db_path(), kRead);
    {
        ResultsDb writer(db_path(), kRecord);
        writer.add(run("A2", "2025-01-30T10:00:01Z", true));
        EXPECT_EQ(reader.runs({}).size(), 2u); // the run still in the station's log
        // The snapshot lasts as long as this variable. Runs 3 and 4 are added while it is held,
        // and the reader must go on seeing 2.
        const auto snapshot = reader.snapshot();
        EXPECT_EQ(reader.runs({}).size(), 2u);
        writer.add(run("A3", "2025-01-30T10:00:02Z", true));
        {
            ResultsDb closing(db_path(), kRecord);
            closing.add(run("A4", "2025-01-30T10:00:03Z", true));
        }
        EXPECT_EQ(reader.runs({}).size(), 2u);
    }
    // Leaving the block released the snapshot first and then closed the writer, so the same reader
    // now sees the four runs.
    EXPECT_EQ(reader.runs({}).size(), 4u);
}

TEST_F(ResultsDbTest, MissingOrNewerDatabaseRefused) {
    EXPECT_EQ(exit_code_of([&] { ResultsDb(db_path(), kRead); }), host_tools::kExitNoInput);
    // A plain SQLite open for writing would have created the file; a reader must not leave an
    // empty database behind.
    EXPECT_FALSE(fs::exists(db_path()));
    ResultsDb(db_path(), kRecord);
    ASSERT_EQ(sqlite3("PRAGMA user_version = 99").exit_code, 0);
    for (const auto access : {kRecord, kRead}) {
        try {
            ResultsDb db(db_path(), access);
            FAIL() << "opened a newer schema";
        } catch (const host_tools::ToolError& e) {
            EXPECT_EQ(e.code(),
                      access == kRecord ? host_tools::kExitCannotWrite : host_tools::kExitNoInput);
            // The message has to name the version that was found, not just refuse.
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ResultsDbTest, StationsOpeningOneNewDatabaseAtOnceRecordEveryRunOnce) {
    constexpr int kStations = 8;
    constexpr int kRuns = 5;
    // A race over creating the schema may not show in one attempt, so it is run five times from
    // nothing.
    for (int round = 0; round < 5; ++round) {
        fs::remove(db_path());
        // The side files go too, since a log left from the last round does not belong to the new
        // database. Removing a missing file is no error.
        fs::remove(db_path() + "-wal");
        fs::remove(db_path() + "-shm");
        const auto failures = test_support::run_in_children(kStations, [&](int s) {
            // Opened inside the child because an SQLite connection must not be carried across a
            // fork.
            ResultsDb db(db_path(), kRecord);
            for (int r = 0; r < kRuns; ++r) {
                db.add(run(fmt::format("S{}-{}", s, r), "2025-01-30T10:00:00Z", true));
            }
        });
        EXPECT_EQ(failures, std::vector<std::string>{}) << "round " << round;
        const auto runs = ResultsDb(db_path(), kRead).runs({});
        std::set<std::string> devices;
        for (const RunRecord& r : runs) {
            devices.insert(r.device);
        }
        EXPECT_EQ(runs.size(), std::size_t{kStations * kRuns}) << "round " << round;
        // 8 stations with 5 runs give 40 distinct names, S0-0 to S7-4. The count alone would miss
        // one run lost and another stored twice; the set would then hold 39.
        EXPECT_EQ(devices.size(), std::size_t{kStations * kRuns}) << "round " << round;
    }
}

} // namespace

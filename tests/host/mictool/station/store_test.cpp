// The results store, one table of cases run against both engines: an SQLite file and a
// PostgreSQL server (started for the tests; MICBOARD_TEST_POSTGRES names the file that holds
// its URL, and MICBOARD_NO_POSTGRES=1 alone lets its cases be skipped).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "calibration_checks.h"
#include "exit_status.h"
#include "golden_checks.h"
#include "histogram.h"
#include "postgres_link.h"
#include "recorded_run.h"
#include "results_db.h"
#include "results_schema.h"
#include "run_in_children.h"
#include "run_recorder.h"
#include "run_selection.h"
#include "run_spool.h"
#include "run_summary.h"
#include "spc_chart.h"
#include "sqlite_link.h"
#include "support.h"
#include "tool_error.h"
#include "yield.h"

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
    RunRecord r = mictool_test::recorded_run(device, "bench-1", "2025-01-30T10:00:00Z");
    r.dbfs_per_pa = -26.123456789012345; // every digit of a double survives
    r.calibration_text = "dbfs_per_pa = -26.123456789012345\n";
    r.measurements = {{"sensitivity", "dBFS", 0.1 + 0.2, -27.0, -25.0, pass, 0.04},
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

// The latest runs a filter selects, in the order they were recorded: the latest two of
// bench-1's three (the bench-2 run between them recorded later than the first).
TEST_P(StoreTest, LatestRunsListedInRecordedOrder) {
    {
        ResultsDb db(where_, kRecord);
        for (const char* device : {"L1", "L2", "X", "L3"}) {
            RunRecord r = run(device, true);
            r.station = device[0] == 'X' ? "bench-2" : "bench-1";
            db.add(r);
        }
    }
    RunFilter bench1;
    bench1.station = "bench-1";
    const auto devices = [&](const RunFilter& filter, std::optional<std::size_t> last) {
        std::vector<std::string> found;
        for (const RunRecord& r : ResultsDb(where_, kRead).runs(filter, last)) {
            found.push_back(r.device);
        }
        return found;
    };
    using Devices = std::vector<std::string>;
    EXPECT_EQ(devices(bench1, 2), (Devices{"L2", "L3"}));
    EXPECT_EQ(devices({}, 3), (Devices{"L2", "X", "L3"}));
    EXPECT_EQ(devices({}, 10), (Devices{"L1", "L2", "X", "L3"}));
    EXPECT_EQ(devices({}, std::nullopt), (Devices{"L1", "L2", "X", "L3"}));
}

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
    EXPECT_EQ(r.measurements[0].uncertainty, 0.04);
    EXPECT_FALSE(r.measurements[1].value);
    EXPECT_FALSE(r.measurements[1].uncertainty);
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
    RunFilter aborted_only;
    aborted_only.verdict = "aborted";
    EXPECT_EQ(ResultsDb(where_, kRead).runs(aborted_only).size(), 1u);
}

// A guarded decision's conditional fail is a verdict of its own in the record and the filter,
// and a run not passed in the yield, its quantity in the Pareto.
TEST_P(StoreTest, ConditionalFailRecordedAsSuchAndNotPassed) {
    {
        ResultsDb db(where_, kRecord);
        db.add(run("C1", true));
        RunRecord conditional = run("C2", false);
        conditional.faults.clear();
        conditional.measurements[1].pass = true;
        conditional.conditional = true;
        db.add(conditional);
    }
    const ResultsDb db(where_, kRead);
    const auto with_verdict = [&](const char* verdict) {
        RunFilter f;
        f.verdict = verdict;
        std::vector<std::string> devices;
        for (const RunRecord& r : db.runs(f)) {
            devices.push_back(r.device);
        }
        return devices;
    };
    EXPECT_EQ(with_verdict("conditional-fail"), std::vector<std::string>{"C2"});
    EXPECT_TRUE(with_verdict("fail").empty());
    EXPECT_TRUE(db.runs({})[1].conditional);
    const Yield y = yield_of(db, {});
    EXPECT_EQ(y.runs, 2u);
    EXPECT_EQ(y.passed, 1u);
    EXPECT_EQ(y.first_pass, 1u);
    using Pareto = std::vector<std::pair<std::string, unsigned>>;
    EXPECT_EQ(y.pareto, (Pareto{{"sensitivity", 1}}));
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
                    : "TRUNCATE runs, measurements, faults, phases, run_marks, calibration_checks",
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
        } catch (const host_tools::ToolError& e) {
            EXPECT_EQ(e.code(),
                      access == kRecord ? host_tools::kExitCannotWrite : host_tools::kExitNoInput);
        }
    }
}

TEST_P(StoreTest, StationsWritingAtOnceLoseNothingAndDuplicateNothing) {
    constexpr int kStations = 8;
    constexpr int kRuns = 50;
    ResultsDb(where_, kRecord); // made before, as `db init` does on a line
    const auto spool_of = [&](int station) {
        return path(fmt::format("spool-{}", station)).string();
    };
    const auto failures = test_support::run_in_children(kStations, [&](int s) {
        // As a station records: a run the store does not take within the bounded wait (eight
        // writers on a loaded machine can starve one) waits in its spool.
        RunRecorder station(where_, spool_of(s));
        for (int r = 0; r < kRuns; ++r) {
            station.record(run(fmt::format("S{}-{}", s, r), r % 3 != 0));
        }
    });
    EXPECT_EQ(failures, std::vector<std::string>{});
    ResultsDb store(where_, kRecord);
    for (int s = 0; s < kStations; ++s) {
        RunSpool(spool_of(s)).forward(store);
    }
    const auto runs = store.runs({});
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

// A history built by hand (run order = time order):
//   D1 fails on sensitivity (-28, below -27), passes on retest (-26);
//   D2 passes (-26.5); D3 passes (-25.5) at bench-2, then fails on noise alone (-26) there;
//   D4 is aborted; D5 is dead: a stuck data line, every quantity failed and unmeasured.
// Devices judged 4 (D4 has no verdict): first pass D2, D3 = 2; final pass D1, D2 = 2.
// Runs 6 with a verdict, 3 passed, 1 aborted. First failures: noise 1, sensitivity 1,
// stuck-data-line 1 (a dead part is one failure).
// Sensitivity over -27..-25 in run order: -28, -26, -26.5, -25.5, -26: mean -132 / 5 = -26.4;
// moving ranges 2, 0.5, 1, 0.5: average 1, within sigma 1 / 1.128; Cp = 2 * 1.128 / 6 = 0.376;
// Cpk = min(1.4, 0.6) * 1.128 / 3 = 0.2256.
TEST_P(StoreTest, YieldByDeviceParetoAndCapabilityFromTheDatabase) {
    const auto device_run = [](const std::string& device, double sensitivity, bool noise_ok) {
        RunRecord r = run(device, false);
        r.faults.clear();
        r.measurements = {
            {"sensitivity", "dBFS", sensitivity, -27.0, -25.0,
             sensitivity >= -27.0 && sensitivity <= -25.0},
            {"noise", "dBFS", noise_ok ? -85.0 : -70.0, std::nullopt, -80.0, noise_ok}};
        r.pass = r.measurements[0].pass && noise_ok;
        return r;
    };
    RunRecord aborted = run("D4", false);
    aborted.aborted = true;
    RunRecord dead = run("D5", false);
    dead.measurements = {{"sensitivity", "dBFS", std::nullopt, -27.0, -25.0, false},
                         {"noise", "dBFS", std::nullopt, std::nullopt, -80.0, false}};
    dead.faults = {{"tone", "stuck-data-line", ""}, {"idle", "stuck-data-line", ""}};
    RunRecord d3a = device_run("D3", -25.5, true);
    RunRecord d3b = device_run("D3", -26.0, false);
    d3a.station = d3b.station = "bench-2";
    {
        ResultsDb db(where_, kRecord);
        for (const RunRecord& r : {device_run("D1", -28.0, true), device_run("D1", -26.0, true),
                                   device_run("D2", -26.5, true), d3a, d3b, aborted, dead}) {
            db.add(r);
        }
    }
    const ResultsDb db(where_, kRead);
    const Yield y = yield_of(db, {});
    EXPECT_EQ(y.runs, 6u);
    EXPECT_EQ(y.passed, 3u);
    EXPECT_EQ(y.aborted, 1u);
    EXPECT_EQ(y.devices, 4u);
    EXPECT_EQ(y.first_pass, 2u);
    EXPECT_EQ(y.final_pass, 2u);
    using Pareto = std::vector<std::pair<std::string, unsigned>>;
    EXPECT_EQ(y.pareto, (Pareto{{"noise", 1}, {"sensitivity", 1}, {"stuck-data-line", 1}}));
    const auto sensitivity =
        std::find_if(y.quantities.begin(), y.quantities.end(),
                     [](const QuantityCapability& q) { return q.quantity == "sensitivity"; });
    ASSERT_NE(sensitivity, y.quantities.end());
    const Capability& c = sensitivity->capability;
    EXPECT_EQ(c.n, 5u);
    EXPECT_NEAR(c.mean, -26.4, 1e-12);
    EXPECT_NEAR(c.sigma_within, 1.0 / 1.128, 1e-12);
    EXPECT_NEAR(c.cp.value.value_or(0), 0.376, 1e-9);
    EXPECT_NEAR(c.cpk.value.value_or(0), 0.2256, 1e-9);

    RunFilter bench2;
    bench2.station = "bench-2";
    const Yield b = yield_of(db, bench2);
    EXPECT_EQ(b.runs, 2u);
    EXPECT_EQ(b.devices, 1u);
    EXPECT_EQ(b.first_pass, 1u);
    EXPECT_EQ(b.final_pass, 0u);
}

// Five runs with one sensitivity, -26.1 (its sums round, so sigma need not be exactly zero), and
// a noise that spreads against one limit: sensitivity has no index in any format, and says
// why; noise has Cpk and Ppk, and Cp n/a for its one limit.
TEST_P(StoreTest, CapabilityOfValuesWithoutSpreadIsNotAvailableInEveryFormat) {
    {
        ResultsDb db(where_, kRecord);
        for (const double noise : {-85.0, -84.0, -86.0, -85.0, -83.0}) {
            RunRecord r = run("E", true);
            r.faults.clear();
            r.measurements = {{"sensitivity", "dBFS", -26.1, -27.0, -25.0, true},
                              {"noise", "dBFS", noise, std::nullopt, -80.0, true}};
            db.add(r);
        }
    }
    const Yield y = yield_of(ResultsDb(where_, kRead), {});
    const std::string text = yield_text(y);
    EXPECT_NE(text.find("sensitivity (dBFS): Cp, Cpk, Ppk n/a: no spread"), std::string::npos)
        << text;
    EXPECT_NE(text.find("noise (dBFS): Cp n/a: one limit only"), std::string::npos) << text;

    const std::string csv = yield_csv(y);
    const auto row = [&](const std::string& quantity) {
        const auto at = csv.find("\n" + quantity + ",dBFS,5,");
        return at == std::string::npos ? "" : csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(row("sensitivity").find(",-27,-25,n/a,n/a,n/a,n/a,n/a,\"Cp, Cpk, Ppk n/a: no spread"),
              std::string::npos)
        << csv;
    EXPECT_NE(row("noise").find(",-80,n/a,"), std::string::npos) << csv;
    EXPECT_NE(row("noise").find(",Cp n/a: one limit only"), std::string::npos) << csv;

    const auto json = nlohmann::json::parse(yield_json(y));
    for (const auto& q : json["quantities"]) {
        SCOPED_TRACE(q.dump());
        if (q["quantity"] == "sensitivity") {
            for (const char* index : {"cp", "cpk", "ppk"}) {
                EXPECT_TRUE(q[index].is_null());
                EXPECT_EQ(q["n/a"][index].get<std::string>().rfind("no spread", 0), 0u);
            }
        } else {
            EXPECT_TRUE(q["cpk"].is_number() && q["ppk"].is_number());
            EXPECT_EQ(q["n/a"], (nlohmann::json{{"cp", "one limit only"}}));
        }
    }
}

// The histograms counted by the database, bin by bin, as the hand-worked bins of the values:
//   sensitivity over -27..-25: bins of 0.2 from -28; -26.05 in bin 9, -25.95 and -25.9 in bin
//   10, -100 below the range and -23.5 above it;
//   noise under a lone -80 with the median at -86: bins of 1.2 from -98; -88 is 10 / 1.2 = 8.3
//   bins up (bin 8), -86 exactly 10 (bin 10), -84.5 11.25 (bin 11).
// An aborted run's values, and a run at another station under that filter, are not counted;
// nor is a quantity this program does not measure.
TEST_P(StoreTest, HistogramsCountedByTheDatabase) {
    const auto measured = [](double sensitivity, std::optional<double> noise) {
        RunRecord r = run("H", true);
        r.measurements = {{"sensitivity", "dBFS", sensitivity, -27.0, -25.0, true},
                          {"noise", "dBFS", noise, std::nullopt, -80.0, true},
                          {"$(touch pwned)", "dBFS", 1.0, std::nullopt, std::nullopt, true}};
        return r;
    };
    {
        ResultsDb db(where_, kRecord);
        db.add(measured(-26.05, -88.0));
        db.add(measured(-25.95, -86.0));
        db.add(measured(-25.9, -84.5));
        db.add(measured(-100.0, std::nullopt));
        db.add(measured(-23.5, std::nullopt));
        RunRecord aborted = measured(-26.05, -88.0);
        aborted.aborted = true;
        db.add(aborted);
        RunRecord elsewhere = measured(-26.05, -88.0);
        elsewhere.station = "bench-2";
        db.add(elsewhere);
    }
    RunFilter bench1;
    bench1.station = "bench-1";
    const auto all = histograms(ResultsDb(where_, kRead), bench1);
    ASSERT_EQ(all.size(), 2u);
    const Histogram& noise = all[0];
    EXPECT_EQ(noise.quantity, "noise");
    EXPECT_EQ(noise.n, 3u);
    EXPECT_EQ(noise.max, -80.0);
    EXPECT_DOUBLE_EQ(noise.bins.width, 1.2);
    EXPECT_DOUBLE_EQ(noise.bins.first_edge, -98.0);
    std::vector<unsigned> expected(20, 0);
    expected[8] = expected[10] = expected[11] = 1;
    EXPECT_EQ(noise.bins.counts, expected);
    EXPECT_EQ(noise.bins.below + noise.bins.above, 0u);

    const Histogram& sensitivity = all[1];
    EXPECT_EQ(sensitivity.quantity, "sensitivity");
    EXPECT_EQ(sensitivity.n, 5u);
    EXPECT_DOUBLE_EQ(sensitivity.bins.first_edge, -28.0);
    expected.assign(20, 0);
    expected[9] = 1;
    expected[10] = 2;
    EXPECT_EQ(sensitivity.bins.counts, expected);
    EXPECT_EQ(sensitivity.bins.below, 1u);
    EXPECT_EQ(sensitivity.bins.above, 1u);
}

// Sensitivity in run order: -26.0 and -26.2 alternating (nine runs), then -25.0. The mean is
// -259.8 / 10 = -25.98; the moving ranges 0.2 (eight) and 1.0 average 2.6 / 9, so sigma =
// 2.6 / 9 / 1.128 = 0.2561 and the upper line -25.98 + 3 sigma = -25.21: the last run is beyond
// it (rule 1), and the nine before it all lie below the centre (rule 4 at the 8th and 9th).
// An aborted run and an older run in dB SPL stay off the chart.
TEST_P(StoreTest, ControlChartOfAQuantityOverTheRuns) {
    {
        ResultsDb db(where_, kRecord);
        RunRecord spl = run("OLD", true);
        spl.measurements = {{"sensitivity", "dB SPL", 120.0, std::nullopt, std::nullopt, true}};
        db.add(spl);
        for (int i = 0; i < 10; ++i) {
            RunRecord r = run(fmt::format("C{}", i), true);
            r.measurements = {{"sensitivity", "dBFS",
                               i == 9       ? -25.0
                               : i % 2 == 0 ? -26.0
                                            : -26.2,
                               -27.0, -25.0, true}};
            db.add(r);
            if (i == 4) {
                RunRecord aborted = run("AB", false);
                aborted.aborted = true;
                aborted.measurements = {{"sensitivity", "dBFS", -40.0, -27.0, -25.0, false}};
                db.add(aborted);
            }
        }
    }
    const QuantityChart q = quantity_chart(ResultsDb(where_, kRead), {}, "sensitivity");
    EXPECT_EQ(q.unit, "dBFS");
    ASSERT_EQ(q.points.size(), 10u);
    EXPECT_EQ(q.points.front().device, "C0");
    EXPECT_EQ(q.points.back().device, "C9");
    EXPECT_NEAR(q.chart.center, -25.98, 1e-12);
    EXPECT_NEAR(q.chart.sigma, 2.6 / 9 / 1.128, 1e-12);
    ASSERT_EQ(q.chart.violations.size(), 3u);
    EXPECT_EQ(q.chart.violations[0].rule, 4);
    EXPECT_EQ(q.chart.violations[0].at, 7u);
    EXPECT_FALSE(q.chart.violations[0].above);
    EXPECT_EQ(q.chart.violations[1].rule, 4);
    EXPECT_EQ(q.chart.violations[1].at, 8u);
    EXPECT_EQ(q.chart.violations[2].rule, 1);
    EXPECT_EQ(q.chart.violations[2].at, 9u);
    EXPECT_TRUE(q.chart.violations[2].above);
    EXPECT_THROW(quantity_chart(ResultsDb(where_, kRead), {}, "thd"), host_tools::ToolError);

    // The latest four values alone: C6 to C9, their mean (-26.0 - 26.2 - 26.0 - 25.0) / 4.
    const QuantityChart latest = quantity_chart(ResultsDb(where_, kRead), {}, "sensitivity", 4);
    ASSERT_EQ(latest.points.size(), 4u);
    EXPECT_EQ(latest.points.front().device, "C6");
    EXPECT_EQ(latest.points.back().device, "C9");
    EXPECT_NEAR(latest.chart.center, -25.8, 1e-12);
}

// A reading holds one state of the store while a station writes, never blocking it: a run
// added meanwhile is seen once the reading (and every reading nested in it) has ended.
TEST_P(StoreTest, SnapshotHoldsOneStateWhileAStationWrites) {
    ResultsDb station(where_, kRecord); // open throughout, as a station's store is
    station.add(run("S1", true));
    const ResultsDb reader(where_, kRead);
    const auto runs = [&] { return reader.link().single("SELECT count(*) FROM runs"); };
    {
        const SqlSnapshot outer = reader.snapshot();
        EXPECT_EQ(runs(), "1");
        EXPECT_EQ(station.add(run("S2", true)), 2); // within the bounded wait: not spooled
        {
            const SqlSnapshot inner = reader.snapshot();
            EXPECT_EQ(runs(), "1");
        }
        EXPECT_EQ(runs(), "1");
    }
    EXPECT_EQ(runs(), "2");
}

// The chart's two passes read one state: runs marked suspect between them stay on the chart
// that its lines were computed from. Sensitivity C0 to C8 alternating -26.0 and -26.2, C9
// -25.0, as in the chart above: rule 4 at the 8th and 9th points, rule 1 at the 10th. C8 and C9
// marked suspect meanwhile would leave eight points and only the first of those rules; the next
// chart leaves them out: its mean (4 * -26.0 + 4 * -26.2) / 8.
TEST_P(StoreTest, ChartDrawnFromTheStateItsReadingBegan) {
    ResultsDb station(where_, kRecord);
    for (int i = 0; i < 10; ++i) {
        RunRecord r = run(fmt::format("C{}", i), true);
        r.calibration_text = i < 8 ? "A" : "B";
        r.measurements = {{"sensitivity", "dBFS",
                           i == 9       ? -25.0
                           : i % 2 == 0 ? -26.0
                                        : -26.2,
                           -27.0, -25.0, true}};
        station.add(r);
    }
    const ResultsDb reader(where_, kRead);
    std::vector<std::string> devices;
    std::vector<std::pair<std::size_t, int>> rules; // point, rule
    {
        const ChartReading reading(reader, {}, "sensitivity");
        CheckRecord drift;
        drift.time_utc = "2025-01-30T12:00:00Z";
        drift.calibration_text = "B";
        drift.drift_db = 0.6;
        drift.max_drift_db = 0.5;
        ASSERT_EQ(record_check(station, drift).suspect.size(), 2u);
        EXPECT_EQ(reading.head().n, 10u);
        EXPECT_NEAR(reading.head().lines.center, -25.98, 1e-12);
        reading.each_entry([&](const ChartEntry& e) {
            for (const RuleViolation& v : e.rules) {
                rules.emplace_back(devices.size(), v.rule);
            }
            devices.push_back(e.point.device);
        });
    }
    EXPECT_EQ(devices.size(), 10u);
    EXPECT_EQ(devices.back(), "C9");
    using Rules = std::vector<std::pair<std::size_t, int>>;
    EXPECT_EQ(rules, (Rules{{7, 4}, {8, 4}, {9, 1}}));
    const QuantityChart next = quantity_chart(reader, {}, "sensitivity");
    EXPECT_EQ(next.points.size(), 8u);
    EXPECT_NEAR(next.chart.center, -26.1, 1e-12);
}

// The numbers 1 to $1, and each divided by 7 (a real that needs every digit).
constexpr const char* kNumbers =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) SELECT i, "
    "CAST(i AS DOUBLE PRECISION) / 7 FROM n WHERE i <= $1";
constexpr std::int64_t kBatch = PostgresLink::kBatchRows;

// How many of the numbers 1 to n a stream hands over, each checked to come once, in order and
// exact; the reader throws at `stop_at`.
std::int64_t streamed(SqlLink& link, std::int64_t n, std::int64_t stop_at = 0) {
    std::int64_t next = 1;
    link.stream(kNumbers, {n}, [&](const SqlRow& row) {
        if (next == stop_at) {
            throw std::runtime_error("enough");
        }
        EXPECT_EQ(row.integer(0), next);
        EXPECT_EQ(row.real(1), static_cast<double>(next) / 7) << next;
        ++next;
    });
    return next - 1;
}

// Rows streamed in batches arrive each once and in order, however many batches they fill. A
// reader that stops by throwing, or a statement the store refuses, leaves the link usable: for
// another stream in the same snapshot (the cursor closed), and for writing (no transaction of
// the stream's left open).
TEST_P(StoreTest, StreamHandsOverEveryRowOnceInOrder) {
    ResultsDb db(where_, kRecord);
    for (const std::int64_t n : {std::int64_t{0}, kBatch, 2 * kBatch + kBatch / 2}) {
        EXPECT_EQ(streamed(db.link(), n), n);
    }
    EXPECT_THROW(streamed(db.link(), 2 * kBatch, kBatch + 5), std::runtime_error);
    {
        const SqlSnapshot snapshot(db.link());
        EXPECT_THROW(streamed(db.link(), 2 * kBatch, kBatch + 5), std::runtime_error);
        EXPECT_EQ(streamed(db.link(), kBatch + 1), kBatch + 1);
    }
    try {
        db.link().stream("SELECT x FROM no_such_table", {}, [](const SqlRow&) {});
        ADD_FAILURE() << "streamed from no table";
    } catch (const SqlError& e) {
        EXPECT_EQ(e.kind(), SqlError::Kind::refused);
    }
    EXPECT_EQ(db.add(run("W", true)), 1);
}

// Runs counted by the hour of their time (a run at 10:59:59 in the hour of 10) and by station,
// aborted runs apart; the latest hours alone when fewer are asked for.
TEST_P(StoreTest, YieldGroupedByHourAndByStation) {
    struct Made {
        const char* time;
        const char* station;
        char verdict; // pass, fail, aborted
    };
    {
        ResultsDb db(where_, kRecord);
        for (const Made& m : {Made{"2025-01-30T09:59:59Z", "bench-1", 'p'},
                              Made{"2025-01-30T10:00:00Z", "bench-2", 'f'},
                              Made{"2025-01-30T10:30:00Z", "bench-1", 'p'},
                              Made{"2025-01-30T10:59:59Z", "bench-2", 'a'},
                              Made{"2025-01-31T10:00:00Z", "bench-1", 'f'}}) {
            RunRecord r = run("D1", m.verdict == 'p');
            r.time_utc = m.time;
            r.station = m.station;
            r.aborted = m.verdict == 'a';
            db.add(r);
        }
    }
    const ResultsDb db(where_, kRead);
    using Group = std::tuple<std::string, unsigned, unsigned, unsigned>; // runs, passed, aborted
    const auto groups = [&](GroupBy by, std::size_t most) {
        std::vector<Group> found;
        for (const YieldGroup& g : yield_groups(db, {}, by, most)) {
            found.emplace_back(g.name, g.runs, g.passed, g.aborted);
        }
        return found;
    };
    using Groups = std::vector<Group>;
    EXPECT_EQ(groups(GroupBy::hour, 24), (Groups{{"2025-01-30T09", 1, 1, 0},
                                                 {"2025-01-30T10", 2, 1, 1},
                                                 {"2025-01-31T10", 1, 0, 0}}));
    EXPECT_EQ(groups(GroupBy::hour, 2),
              (Groups{{"2025-01-30T10", 2, 1, 1}, {"2025-01-31T10", 1, 0, 0}}));
    EXPECT_EQ(groups(GroupBy::station, 12), (Groups{{"bench-1", 3, 2, 0}, {"bench-2", 1, 0, 1}}));
}

// The chart from the command line: drawn by gnuplot, its figures in JSON; a quantity that
// mictool does not measure is a usage error.
TEST(ControlChartCommand, DrawsTheChartAndRefusesAnUnknownQuantity) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("store-chart-{}", ::getpid());
    fs::create_directories(dir);
    const std::string db = (dir / "r.sqlite").string();
    {
        ResultsDb store(db, kRecord);
        for (double v : {-26.0, -26.5, -25.5}) {
            RunRecord r = run("C", true);
            r.measurements = {{"sensitivity", "dBFS", v, -27.0, -25.0, true}};
            store.add(r);
        }
    }
    const auto chart =
        test_support::run_process({MICTOOL_BIN, "results", "--db", db, "--chart", "sensitivity",
                                   "--format", "json", "--plots", (dir / "pics").string()});
    EXPECT_EQ(chart.exit_code, 0) << chart.err;
    EXPECT_NE(chart.out.find("\"center\": -26.0,"), std::string::npos) << chart.out;
    EXPECT_GT(fs::file_size(dir / "pics" / "sensitivity-chart.png"), 1000u);
    const auto unknown =
        test_support::run_process({MICTOOL_BIN, "results", "--db", db, "--chart", "loudness"});
    EXPECT_EQ(unknown.exit_code, host_tools::kExitUsage) << unknown.err;
    fs::remove_all(dir);
}

// A run the store has already (its forwarding committed, the spool not yet told) is not
// stored again, and a spool forwarded twice forwards nothing the second time.
TEST_P(StoreTest, SpoolForwardsEachRunExactlyOnce) {
    const RunSpool spool(path("spool.sqlite").string());
    std::vector<RunRecord> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(run(fmt::format("K{}", i), true));
        kept.back().uuid = new_run_uuid();
        spool.keep(kept.back());
    }
    spool.keep(kept[0]); // kept twice: waits once
    EXPECT_EQ(spool.waiting(), 3u);
    ResultsDb store(where_, kRecord);
    store.add(kept[1]);
    EXPECT_EQ(spool.forward(store), 3u);
    EXPECT_EQ(spool.forward(store), 0u);
    EXPECT_EQ(spool.waiting(), 0u);
    const auto runs = store.runs({});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].device, "K1");
    EXPECT_EQ(runs[1].uuid, kept[0].uuid);
    EXPECT_EQ(runs[2].measurements.size(), 2u);
}

// A drifted calibration check marks exactly the runs measured with its calibration since the
// last good check; the marks are records, listed, kept out of the yield until confirmed.
TEST_P(StoreTest, DriftedCheckMarksTheRunsSinceTheLastGoodCheck) {
    ResultsDb db(where_, kRecord);
    const auto add = [&](const char* device, const char* calibration) {
        RunRecord r = run(device, true);
        r.calibration_text = calibration;
        return db.add(r);
    };
    const auto check = [&](double drift) {
        CheckRecord c;
        c.time_utc = "2025-01-30T12:00:00Z";
        c.station = "bench-1";
        c.operator_name = "ann";
        c.calibration_text = "A";
        c.level_dbfs = -26 + drift;
        c.drift_db = drift;
        c.max_drift_db = 0.5;
        return record_check(db, c);
    };
    const std::int64_t first = add("D1", "A");
    add("D2", "B"); // another station's calibration
    const CheckOutcome drifted_first = check(0.6);
    EXPECT_FALSE(drifted_first.good);
    EXPECT_EQ(drifted_first.suspect, std::vector{first}); // no good check yet: since the start
    const CheckOutcome good = check(-0.5);                // at the bound: good
    EXPECT_TRUE(good.good);
    EXPECT_TRUE(good.suspect.empty());
    const std::int64_t after = add("D3", "A");
    add("D4", "B");
    const std::int64_t last = add("D5", "A");
    const CheckOutcome drifted = check(-0.8);
    EXPECT_EQ(drifted.suspect, (std::vector{after, last}));
    EXPECT_EQ(suspect_runs(db), (std::set{first, after, last}));

    const auto listed_suspect = [&] {
        std::vector<std::string> devices;
        for (const RunRecord& r : ResultsDb(where_, kRead).runs({})) {
            if (r.suspect) {
                devices.push_back(r.device);
            }
        }
        return devices;
    };
    EXPECT_EQ(listed_suspect(), (std::vector<std::string>{"D1", "D3", "D5"}));
    EXPECT_EQ(yield_of(db, {}).runs, 2u);
    confirm_suspect(db, {after}, "2025-01-30T13:00:00Z", "eve");
    EXPECT_EQ(listed_suspect(), (std::vector<std::string>{"D1", "D5"}));
    EXPECT_EQ(yield_of(db, {}).runs, 3u);
    // A run that is not suspect (now) is not confirmed, and nothing of the list is.
    try {
        confirm_suspect(db, {last, after}, "2025-01-30T13:00:00Z", "eve");
        ADD_FAILURE() << "confirmed a run that is not suspect";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), 64);
    }
    EXPECT_EQ(suspect_runs(db), (std::set{first, last}));
    // A later drift marks a confirmed run again.
    check(0.9);
    EXPECT_EQ(suspect_runs(db), (std::set{first, after, last}));
    for (const std::string sql :
         {"UPDATE run_marks SET mark = 'confirmed'", "DELETE FROM run_marks",
          "UPDATE calibration_checks SET good = 1", "DELETE FROM calibration_checks"}) {
        try {
            db.link().script(sql);
            ADD_FAILURE() << "taken: " << sql;
        } catch (const SqlError& e) {
            EXPECT_NE(std::string(e.what()).find("never changed"), std::string::npos) << sql;
        }
    }
}

// A check of a calibration that drifted beyond its bound.
CheckOutcome drifted(ResultsDb& db, const char* calibration) {
    CheckRecord drift;
    drift.time_utc = "2025-01-30T12:00:00Z";
    drift.calibration_text = calibration;
    drift.drift_db = 0.6;
    drift.max_drift_db = 0.5;
    return record_check(db, drift);
}

// Suspect runs leave the whole store's yield (read from its summary), a station's (read from
// the runs), the histograms and the chart alike, and come back when confirmed. Sensitivity in
// run order, by calibration: 1 D1 -26.0 B; 2 D2 -28.0 A (fails); 3 D2 -26.5 B; 4 D3 -25.5 A;
// 5 D3 -29.0 A (fails); 6 D4 -26.9 B; 7 D5 -26.0 A, under limits -30..-20. Calibration A drifts:
// runs 2, 4, 5 and 7 are suspect. Left: -26.0, -26.5, -26.9, three devices passed, mean
// -79.4 / 3, moving ranges 0.5 and 0.4, under run 6's limits -27..-25: Cp = 2 / (6 * 0.45 /
// 1.128). Run 5 confirmed: -26.0, -26.5, -29.0, -26.9, mean -27.1, moving ranges 0.5, 2.5 and
// 2.1; D3 fails first and last; its sensitivity the one failure.
TEST_P(StoreTest, SuspectRunsLeftOutOfEveryFigureUntilConfirmed) {
    ResultsDb db(where_, kRecord);
    std::vector<std::int64_t> ids;
    for (const auto& [device, value, calibration] :
         {std::tuple{"D1", -26.0, "B"}, std::tuple{"D2", -28.0, "A"}, std::tuple{"D2", -26.5, "B"},
          std::tuple{"D3", -25.5, "A"}, std::tuple{"D3", -29.0, "A"}, std::tuple{"D4", -26.9, "B"},
          std::tuple{"D5", -26.0, "A"}}) {
        const bool pass = value >= -27.0;
        RunRecord r = run(device, pass);
        r.faults.clear();
        r.calibration_text = calibration;
        r.measurements = {{"sensitivity", "dBFS", value, -27.0, -25.0, pass}};
        if (ids.size() == 6) {
            r.measurements[0].min = -30.0;
            r.measurements[0].max = -20.0;
        }
        ids.push_back(db.add(r));
    }
    ASSERT_EQ(drifted(db, "A").suspect.size(), 4u);

    RunFilter station;
    station.station = "bench-1"; // every run, but read from the runs rather than the summary
    const auto expect = [&](const std::vector<unsigned>& counts, std::size_t pareto, double mean,
                            double moving_range, double cp) {
        for (const RunFilter& filter : {RunFilter{}, station}) {
            const Yield y = yield_of(db, filter);
            EXPECT_EQ((std::vector{y.runs, y.passed, y.devices, y.first_pass, y.final_pass}),
                      counts);
            EXPECT_EQ(y.pareto.size(), pareto);
            ASSERT_EQ(y.quantities.size(), 1u);
            const Capability& c = y.quantities[0].capability;
            EXPECT_EQ(c.n, counts[0]);
            EXPECT_NEAR(c.mean, mean, 1e-12);
            EXPECT_NEAR(c.sigma_within, moving_range / 1.128, 1e-12);
            EXPECT_NEAR(c.cp.value.value_or(0), cp, 1e-9);
            EXPECT_EQ(y.quantities[0].max, -25.0);
        }
        EXPECT_EQ(histograms(db, {}).at(0).n, counts[0]);
        EXPECT_EQ(quantity_chart(db, {}, "sensitivity").chart.values.size(), counts[0]);
    };
    expect({3, 3, 3, 3, 3}, 0, -79.4 / 3, 0.45, 2.0 * 1.128 / (6 * 0.45));
    confirm_suspect(db, {ids[4]}, "2025-01-30T13:00:00Z", "eve");
    expect({4, 3, 4, 3, 3}, 1, -27.1, 5.1 / 3, 2.0 * 1.128 / (6 * 5.1 / 3));
}

// The runs a filter selects, read once, against a history worked by hand (times on one day):
//   1 D1 09:00 bench-1 fails on sensitivity     6 D4 10:30 bench-2 dead: a stuck data line
//   2 D2 09:10 bench-1 passes                   7 D3 11:00 bench-1 passes
//   3 D1 10:00 bench-2 passes                   8 D5 11:10 bench-2 fails on noise (guarded)
//   4 D3 10:10 bench-2 aborted                  9 D1 11:20 bench-1 fails on sensitivity
//   5 D2 10:20 bench-1 passes, suspect (its calibration drifted)
// From 10:00, D1's first verdict is run 3's pass and its latest run 9's fail; D3 is judged by
// run 7 alone. Each quantity's selected values, read through its whole index and run by run,
// are the records' own in run order; a yield read with its histograms is the yield read alone,
// and its histograms those read alone.
TEST_P(StoreTest, SelectedRunsCountedOnceAndTheirValuesReadEitherWay) {
    struct Made {
        const char* device;
        const char* time;
        const char* station;
        std::optional<double> sensitivity;
        std::optional<double> noise;
        const char* outcome; // pass, fail, guarded, aborted, dead
    };
    ResultsDb db(where_, kRecord);
    for (const Made& m : {Made{"D1", "09:00", "bench-1", -28.0, -85.0, "fail"},
                          Made{"D2", "09:10", "bench-1", -26.0, -84.0, "pass"},
                          Made{"D1", "10:00", "bench-2", -26.2, std::nullopt, "pass"},
                          Made{"D3", "10:10", "bench-2", -26.3, -83.0, "aborted"},
                          Made{"D2", "10:20", "bench-1", -25.8, -82.0, "pass"},
                          Made{"D4", "10:30", "bench-2", std::nullopt, std::nullopt, "dead"},
                          Made{"D3", "11:00", "bench-1", -26.1, -86.0, "pass"},
                          Made{"D5", "11:10", "bench-2", -25.9, -79.9, "guarded"},
                          Made{"D1", "11:20", "bench-1", -27.5, -81.0, "fail"}}) {
        RunRecord r = mictool_test::recorded_run(m.device, m.station,
                                                 fmt::format("2025-01-30T{}:00Z", m.time));
        const std::string outcome = m.outcome;
        r.pass = outcome == "pass";
        r.aborted = outcome == "aborted";
        r.conditional = outcome == "guarded";
        r.calibration_text = std::string(m.time) == "10:20" ? "A" : "B";
        r.measurements = {
            {"sensitivity", "dBFS", m.sensitivity, -27.0, -25.0,
             m.sensitivity.value_or(-30.0) >= -27.0},
            {"noise", "dBFS", m.noise, std::nullopt, -80.0, m.noise.value_or(0.0) <= -80.0}};
        if (outcome == "dead") {
            r.faults = {{"tone", "stuck-data-line", ""}};
        }
        db.add(r);
    }
    ASSERT_EQ(drifted(db, "A").suspect.size(), 1u);

    struct Case {
        const char* name;
        RunFilter filter;
        std::vector<unsigned> counts; // runs, passed, aborted, devices, first pass, final pass
        std::map<std::string, unsigned> failures;
    };
    const auto with = [](auto field, const char* value) {
        RunFilter f;
        f.*field = value;
        return f;
    };
    const std::vector<Case> cases{
        {"bench-1", with(&RunFilter::station, "bench-1"), {4, 2, 0, 3, 2, 2}, {{"sensitivity", 2}}},
        {"since 10:00",
         with(&RunFilter::since, "2025-01-30T10:00:00Z"),
         {5, 2, 1, 4, 2, 1},
         {{"sensitivity", 1}, {"noise", 1}, {"stuck-data-line", 1}}},
        {"until 10:05",
         with(&RunFilter::until, "2025-01-30T10:05:00Z"),
         {3, 2, 0, 2, 1, 2},
         {{"sensitivity", 1}}},
        {"D2", with(&RunFilter::device, "D2"), {1, 1, 0, 1, 1, 1}, {}},
        {"failed",
         with(&RunFilter::verdict, "fail"),
         {3, 0, 0, 2, 0, 0},
         {{"sensitivity", 2}, {"stuck-data-line", 1}}},
        {"aborted", with(&RunFilter::verdict, "aborted"), {0, 0, 1, 0, 0, 0}, {}},
        {"nowhere", with(&RunFilter::station, "nowhere"), {0, 0, 0, 0, 0, 0}, {}},
    };
    const std::set<std::int64_t> suspect = suspect_runs(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunSelection s = select_runs(db.link(), c.filter);
        EXPECT_EQ((std::vector{s.runs, s.passed, s.aborted, s.devices, s.first_pass, s.final_pass}),
                  c.counts);
        EXPECT_EQ(s.failures, c.failures);
        for (const char* quantity : {"sensitivity", "noise"}) {
            std::vector<std::pair<std::int64_t, double>> recorded;
            for (const RunRecord& r : db.runs(c.filter)) {
                const auto& m = r.measurements;
                const auto at = std::find_if(m.begin(), m.end(), [&](const MeasurementRecord& v) {
                    return v.quantity == quantity;
                });
                if (!r.aborted && suspect.count(r.id) == 0 && at != m.end() && at->value) {
                    recorded.emplace_back(r.id, *at->value);
                }
            }
            for (const ValueRead read : {ValueRead::whole_index, ValueRead::by_run}) {
                std::vector<std::pair<std::int64_t, double>> read_back;
                each_selected_value(
                    db.link(), s, quantity, "dBFS", read,
                    [&](std::int64_t run, double value) { read_back.emplace_back(run, value); });
                EXPECT_EQ(read_back, recorded) << quantity;
            }
        }
        // The yield read with its histograms: the same yield, and the histograms read alone.
        std::vector<Histogram> drawn;
        EXPECT_EQ(yield_csv(yield_of(db, c.filter, drawn)), yield_csv(yield_of(db, c.filter)));
        const std::vector<Histogram> alone = histograms(db, c.filter);
        ASSERT_EQ(drawn.size(), alone.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const Bins& a = drawn[i].bins;
            const Bins& b = alone[i].bins;
            EXPECT_EQ(std::tie(drawn[i].quantity, drawn[i].n, drawn[i].min, drawn[i].max),
                      std::tie(alone[i].quantity, alone[i].n, alone[i].min, alone[i].max));
            EXPECT_EQ(std::tie(a.first_edge, a.width, a.counts, a.below, a.above),
                      std::tie(b.first_edge, b.width, b.counts, b.below, b.above));
        }
    }
}

GoldenCheckRecord golden_check(const char* verdict) {
    GoldenCheckRecord c;
    c.time_utc = "2025-01-30T09:00:00Z";
    c.station = "bench-1";
    c.operator_name = "ann";
    c.device = "GOLD-1";
    c.limits_name = "MEMS";
    c.limits_sha256 = std::string(64, 'a'); // run()'s limits
    c.verdict = verdict;
    c.values = {{"sensitivity", "dBFS", -26.01, 0.04, -26.0, 0.3, true},
                {"noise", "dBFS", std::nullopt, std::nullopt, -70.0, 1.0, false}};
    return c;
}

// Golden checks are records of their own: where a station's checks of its limits stand (the
// latest that passed or failed, the runs of this station and these limits since it), listed by
// the runs' filters, never among the runs or in their yield, never changed.
TEST_P(StoreTest, GoldenChecksStandApartAndSayWhereTheStationIs) {
    ResultsDb db(where_, kRecord);
    const std::string limits(64, 'a');
    EXPECT_FALSE(golden_state(db, "bench-1", limits).last);
    const std::int64_t first = record_golden(db, golden_check("pass"));
    db.add(run("A1", true));
    db.add(run("A2", false));
    RunRecord aborted = run("A3", false);
    aborted.aborted = true; // no device measured: not counted
    db.add(aborted);
    RunRecord elsewhere = run("B1", true);
    elsewhere.station = "bench-2";
    db.add(elsewhere);
    RunRecord changed = run("C1", true);
    changed.limits_sha256 = std::string(64, 'b');
    db.add(changed);
    GoldenState state = golden_state(db, "bench-1", limits);
    ASSERT_TRUE(state.last);
    EXPECT_EQ(state.last->id, first);
    EXPECT_EQ(state.runs_since, 2u);
    ASSERT_EQ(state.last->values.size(), 2u);
    EXPECT_EQ(state.last->values[0].uncertainty, 0.04);
    EXPECT_FALSE(state.last->values[1].value);

    record_golden(db, golden_check("aborted")); // no check made: nothing changes
    EXPECT_EQ(golden_state(db, "bench-1", limits).last->id, first);
    const std::int64_t failed = record_golden(db, golden_check("fail"));
    state = golden_state(db, "bench-1", limits);
    EXPECT_EQ(state.last->id, failed);
    EXPECT_EQ(state.runs_since, 0u);
    EXPECT_FALSE(golden_state(db, "bench-2", limits).last);
    EXPECT_FALSE(golden_state(db, "bench-1", std::string(64, 'b')).last);

    EXPECT_EQ(db.runs({}).size(), 5u);
    EXPECT_EQ(yield_of(db, {}).runs, 4u);
    EXPECT_EQ(golden_checks(db, {}).size(), 3u);
    RunFilter fail;
    fail.verdict = "fail";
    const auto listed = golden_checks(db, fail);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, failed);
    EXPECT_EQ(listed[0].values[0].expected, -26.0);
    for (const std::string sql :
         {"UPDATE golden_checks SET verdict = 'pass'", "DELETE FROM golden_values"}) {
        try {
            db.link().script(sql);
            ADD_FAILURE() << "taken: " << sql;
        } catch (const SqlError& e) {
            EXPECT_NE(std::string(e.what()).find("never changed"), std::string::npos) << sql;
        }
    }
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
    EXPECT_EQ(record_golden(db, golden_check("pass")), 1);
    for (const char* sql :
         {"UPDATE runs SET verdict = 'fail'", "DELETE FROM measurements", "TRUNCATE faults",
          "DROP TABLE phases", "ALTER TABLE runs DISABLE TRIGGER runs_no_change",
          "UPDATE golden_checks SET verdict = 'fail'", "TRUNCATE golden_values"}) {
        EXPECT_THROW(db.link().script(sql), SqlError) << sql;
    }
    EXPECT_EQ(ResultsDb(as_station, kRead).runs({}).size(), 1u);
}

// A store that an older mictool made: a station's role may not bring its schema up to date,
// and is told that its owner does (db init); after that the station records as before.
TEST(PostgresStationRole, OlderStoreBroughtUpToDateByItsOwnerOnly) {
    const std::string admin = server_url();
    if (admin.empty()) {
        GTEST_SKIP() << "MICBOARD_NO_POSTGRES=1";
    }
    const std::string store = new_store(Engine::postgresql, fs::temp_directory_path());
    const std::string role = fmt::format("older_station_{}", ::getpid());
    const std::string login = fmt::format("older_bench_{}", ::getpid());
    {
        PostgresLink owner(store);
        for (int v = 0; v < kSummaryVersion - 1;) {
            const Migration m = postgres_migration(v);
            owner.script(m.sql);
            v = m.to;
        }
        owner.script(fmt::format("CREATE ROLE {0}; GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA "
                                 "public TO {0}; CREATE ROLE {1} LOGIN IN ROLE {0}",
                                 role, login));
    }
    std::string as_station = store;
    as_station.replace(as_station.find("micboard_admin"), std::string("micboard_admin").size(),
                       login);
    try {
        ResultsDb db(as_station, kRecord);
        ADD_FAILURE() << "a station's role changed the schema";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), host_tools::kExitCannotWrite);
        EXPECT_NE(std::string(e.what()).find("only its owner may bring it up to date: mictool db "
                                             "init"),
                  std::string::npos)
            << e.what();
    }
    ResultsDb::init(store, role);
    EXPECT_EQ(ResultsDb(as_station, kRecord).add(run("A1", true)), 1);
    EXPECT_EQ(yield_of(ResultsDb(as_station, kRead), {}).passed, 1u);
}

// A database another writer holds locked beyond the bounded wait: the finished run is kept in
// the spool and reaches the store once the lock is gone.
TEST(SqliteStore, RunWaitsInTheSpoolWhileTheDatabaseIsLocked) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("store-lock-{}", ::getpid());
    fs::create_directories(dir);
    const std::string db = (dir / "r.sqlite").string();
    const std::string spool = (dir / "spool.sqlite").string();
    RunRecorder recorder(db, spool);
    EXPECT_NE(recorder.record(run("A1", true)).id, 0);
    {
        SQLite::Database other(db, SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        const Recording r = recorder.record(run("A2", false));
        EXPECT_EQ(r.id, 0);
        EXPECT_EQ(r.waiting, 1u);
    }
    const Recording r = recorder.record(run("A3", true));
    EXPECT_EQ(r.forwarded, 1u);
    EXPECT_EQ(r.waiting, 0u);
    std::vector<std::string> devices;
    for (const RunRecord& x : ResultsDb(db, kRead).runs({})) {
        devices.push_back(x.device);
    }
    EXPECT_EQ(devices, (std::vector<std::string>{"A1", "A3", "A2"}));
    fs::remove_all(dir);
}

// A server of this test's own, stopped (and its folder removed) whatever ends the test.
class OwnServer {
  public:
    explicit OwnServer(fs::path dir) : dir_(std::move(dir)) { ok_ = control("start"); }
    ~OwnServer() { control("stop"); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    bool ok() const { return ok_; }
    std::string url() const { return read_first_line(dir_ / "url"); }
    // The server's processes keep every descriptor they are given: the script's output goes to
    // a file, never to a pipe that would stay open as long as the server runs.
    bool control(const std::string& command) const {
        const fs::path log = dir_.parent_path() / "control.log";
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        test_support::BackgroundProcess script({POSTGRES_SERVER, command, dir_.string()},
                                               {-1, out, out});
        ::close(out);
        const int code = script.wait();
        EXPECT_EQ(code, 0) << command << ": " << read_first_line(log);
        return code == 0;
    }

  private:
    static std::string read_first_line(const fs::path& file) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }
    fs::path dir_;
    bool ok_ = false;
};

std::size_t stored_runs(const std::string& store) {
    return ResultsDb(store, kRead).runs({}).size();
}

// A station records runs one after another while its server is killed (every process of it
// at once, as a crash or a power cut would) and later started again: runs that met the dead
// server wait in the spool, and a sync then leaves every run in the store exactly once, also
// one whose commit reached the server but whose answer did not.
TEST(PostgresStore, ServerKilledDuringRunsThenRestartedAndSyncedStoresEveryRunOnce) {
    if (server_url().empty()) {
        GTEST_SKIP() << "MICBOARD_NO_POSTGRES=1";
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("store-kill-{}", ::getpid());
    fs::create_directories(dir);
    constexpr int kRuns = 60;
    const std::string spool = (dir / "spool.sqlite").string();
    {
        OwnServer server(dir / "server");
        ASSERT_TRUE(server.ok());
        const std::string store = server.url();
        ResultsDb(store, kRecord); // made before, as `db init` does on a line
        const pid_t station = ::fork();
        ASSERT_GE(station, 0);
        if (station == 0) {
            int code = 0;
            try {
                RunRecorder recorder(store, spool);
                for (int i = 0; i < kRuns; ++i) {
                    recorder.record(run(fmt::format("K{:02}", i), true));
                    ::usleep(20000);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "station: %s\n", e.what());
                code = 1;
            }
            ::_exit(code);
        }
        // Killed once a few runs are in, while the station keeps going.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stored_runs(store) < 10 && std::chrono::steady_clock::now() < deadline) {
            ::usleep(10000);
        }
        EXPECT_TRUE(server.control("kill"));
        int status = 0;
        ::waitpid(station, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GT(RunSpool(spool).waiting(), 0u);

        ASSERT_TRUE(server.control("restart"));
        const auto sync = test_support::run_process(
            {MICTOOL_BIN, "results", "--sync", "--db", store, "--spool", spool});
        EXPECT_EQ(sync.exit_code, 0) << sync.err;
        EXPECT_EQ(RunSpool(spool).waiting(), 0u);
        std::vector<std::string> devices;
        for (const RunRecord& r : ResultsDb(store, kRead).runs({})) {
            devices.push_back(r.device);
        }
        std::sort(devices.begin(), devices.end());
        std::vector<std::string> expected;
        for (int i = 0; i < kRuns; ++i) {
            expected.push_back(fmt::format("K{:02}", i));
        }
        EXPECT_EQ(devices, expected);
    }
    fs::remove_all(dir);
}

// A stream whose connection is lost between batches fails as a store out of reach (worth
// trying again later), not as a statement refused.
TEST(PostgresStore, StreamThatLosesItsConnectionSaysUnreachable) {
    const std::string admin = server_url();
    if (admin.empty()) {
        GTEST_SKIP() << "MICBOARD_NO_POSTGRES=1";
    }
    PostgresLink link(admin);
    const std::int64_t backend = std::stoll(link.single("SELECT pg_backend_pid()").value());
    PostgresLink other(admin);
    try {
        link.stream(kNumbers, {3 * kBatch}, [&](const SqlRow& row) {
            if (row.integer(0) == 1) {
                other.single("SELECT pg_terminate_backend($1)", {backend});
            }
        });
        ADD_FAILURE() << "streamed from a connection ended";
    } catch (const SqlError& e) {
        EXPECT_EQ(e.kind(), SqlError::Kind::unreachable) << e.what();
    }
}

TEST(PostgresStore, PasswordOnTheCommandLineRefused) {
    for (const char* where : {"postgresql://ann:secret@127.0.0.1:1/x",
                              "host=127.0.0.1 port=1 password=secret dbname=x"}) {
        try {
            ResultsDb db(where, kRecord);
            ADD_FAILURE() << where;
        } catch (const host_tools::ToolError& e) {
            EXPECT_EQ(e.code(), host_tools::kExitUsage);
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

} // namespace

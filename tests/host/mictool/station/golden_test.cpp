// The golden device: its table in the limits file read or refused, when the line asks for it
// (first, after N runs, after H hours, after a failed check), how a golden run is judged, and
// mictool station end to end: a failed check stops the line, a restart still refuses devices,
// and a passing check lets it go on; golden checks stay apart from the production runs.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "golden_report.h"
#include "golden_watch.h"
#include "limits_file.h"
#include "refusal.h"
#include "support.h"

namespace {

using namespace mictool::station;
using mictool_test::sim_dump;
using nlohmann::json;
using test_support::write_text;

const std::string kHead = "name = \"x\"\nmin_blocks = 4\ndevice_id = \"MIC-[0-9]{4}\"\n"
                          "phases = [\"tone\", \"idle\"]\n[tone]\nfrequency = 1000\n"
                          "tolerance = 5\n[limits.sensitivity]\nunit = \"dBFS\"\nmin = -27\n"
                          "max = -25\n[limits.noise]\nunit = \"dBFS\"\nmax = -60\n";
// Line 15 is [golden].
const std::string kGolden = kHead + "[golden]\ndevice = \"MIC-9000\"\n";

// The tables are written noise first and hold no unit. The values must come back sensitivity
// first, each with the unit of its limit, so neither the order in the file nor a unit key decides
// them.
TEST(GoldenRules, ReadInTheLimitsUnitsAndTheScreensOrder) {
    const LimitsFile f =
        parse_limits(kGolden + "every_runs = 50\nevery_hours = 7.5\n[golden.noise]\nexpected = "
                               "-70\ndeviation = 1.5\n[golden.sensitivity]\nexpected = -26\n"
                               "deviation = 0.25\n",
                     "g.toml");
    ASSERT_TRUE(f.golden);
    EXPECT_EQ(f.golden->device, "MIC-9000");
    EXPECT_EQ(f.golden->every_runs, 50u);
    EXPECT_EQ(f.golden->every_hours, 7.5);
    ASSERT_EQ(f.golden->values.size(), 2u);
    EXPECT_EQ(f.golden->values[0].quantity, Quantity::sensitivity);
    EXPECT_EQ(f.golden->values[0].unit, Unit::dbfs);
    EXPECT_EQ(f.golden->values[0].deviation, 0.25);
    EXPECT_EQ(f.golden->values[1].quantity, Quantity::noise);
    EXPECT_EQ(f.golden->values[1].expected, -70.0);
    // The [golden] table is optional: limits without it parse and leave the rules empty.
    EXPECT_FALSE(parse_limits(kHead, "g.toml").golden);
}

struct BadGolden {
    const char* name;
    std::string tail; // after kGolden
    const char* message;
};

// GoogleTest finds this overload by the parameter's type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const BadGolden& c, std::ostream* os) {
    *os << c.name;
}

class GoldenErrors : public ::testing::TestWithParam<BadGolden> {};

TEST_P(GoldenErrors, NameTheFileLineAndKey) {
    expect_refused(parse_limits, kGolden + GetParam().tail, "bad.toml", GetParam().message);
}

// One complete golden value, so that a case which appends it is refused for its interval alone. It
// opens a table of its own, so keys meant for [golden] have to come before it.
const std::string kValue = "[golden.sensitivity]\nexpected = -26\ndeviation = 0.3\n";

// A wrong value is reported at its own line, but a missing key has none and is reported at a line
// that exists: no interval at the [golden] heading (15), no values at the device key (16), no
// expected at its quantity's heading (18). For ZeroDeviation the count is every_runs 17, heading
// 18, expected 19, deviation 20.
INSTANTIATE_TEST_SUITE_P(
    Table, GoldenErrors,
    ::testing::Values(
        BadGolden{"NoInterval", kValue,
                  "bad.toml:15: golden.every_runs: give every_runs, every_hours or both"},
        BadGolden{"NoRuns", "every_runs = 0\n" + kValue,
                  "bad.toml:17: golden.every_runs: give 1 to 100000 runs"},
        BadGolden{"RunsAsText", "every_runs = \"50\"\n" + kValue,
                  "bad.toml:17: golden.every_runs: give a whole number, not a string"},
        BadGolden{"NegativeHours", "every_hours = -1\n" + kValue,
                  "bad.toml:17: golden.every_hours: give more than 0 and at most 8784 hours"},
        BadGolden{"NoValue", "every_runs = 5\n",
                  "bad.toml:16: golden.device: give the golden device's values"},
        BadGolden{"UnknownQuantity", "every_runs = 5\n[golden.loudness]\nexpected = 1\n",
                  "bad.toml:18: golden.loudness: neither device, every_runs, every_hours nor a "
                  "quantity"},
        BadGolden{"NoLimitOfIt", "every_runs = 5\n[golden.thd]\nexpected = 1\ndeviation = 1\n",
                  "bad.toml:18: golden.thd: the limits judge no THD"},
        BadGolden{"ZeroDeviation",
                  "every_runs = 5\n[golden.sensitivity]\nexpected = -26\ndeviation = 0\n",
                  "bad.toml:20: golden.sensitivity.deviation: give how far from expected, in "
                  "dBFS, more than 0"},
        BadGolden{"ExpectedMissing", "every_runs = 5\n[golden.sensitivity]\ndeviation = 1\n",
                  "bad.toml:18: golden.sensitivity.expected: missing"},
        BadGolden{"UnknownKey",
                  "every_runs = 5\n[golden.sensitivity]\nexpected = -26\n"
                  "deviation = 1\nunit = \"dB\"\n",
                  "bad.toml:21: golden.sensitivity.unit: unknown key"}),
    [](const auto& p) { return std::string(p.param.name); });

// A golden device the limits' own device_id pattern would refuse could never be scanned.
TEST(GoldenRules, DeviceMustBeAnIdTheLimitsAccept) {
    // Neither the wrong prefix nor the empty ID matches MIC-[0-9]{4}. The empty one shows that a
    // device key without text is refused like any other bad ID, not taken as absent.
    for (const char* device : {"GOLD-1", ""}) {
        expect_refused(parse_limits,
                       kHead + "[golden]\ndevice = \"" + device + "\"\nevery_runs = 5\n" + kValue,
                       "bad.toml",
                       "bad.toml:16: golden.device: not a device ID these limits accept");
    }
    // The ID would match but for its leading space, and that gets a message of its own instead of
    // the pattern's.
    expect_refused(parse_limits,
                   kHead + "[golden]\ndevice = \" MIC-9000\"\nevery_runs = 5\n" + kValue,
                   "bad.toml", "bad.toml:16: golden.device: give the ID without spaces");
}

// 2026-03-01T00:00:00Z
constexpr long long kT0 = 1772323200;

// The check's time is the instant kT0, so in a case the age of the check is simply its now minus
// kT0. Only the time, the verdict and the run count are set.
GoldenState last_check(const char* verdict, unsigned runs_since) {
    GoldenCheckRecord c;
    c.time_utc = "2026-03-01T00:00:00Z";
    c.verdict = verdict;
    return {c, runs_since};
}

TEST(GoldenNeed, AskedFirstAfterNRunsAfterHHoursAndAfterAFailure) {
    GoldenRules rules;
    rules.device = "MIC-9000";
    rules.every_runs = 3;
    rules.every_hours = 8;
    struct Case {
        const char* what;
        GoldenState state;
        long long now;
        GoldenNeed need;
    };
    // Both intervals are due on reaching their figure, not on passing it: 3 runs of 3, or 28800 s
    // of 8 h, while 2 runs and 28799 s together ask for nothing. A failed check asks again at
    // once, with 0 runs and 0 s behind it.
    const Case cases[] = {
        {"none on record", {}, kT0, GoldenNeed::first},
        {"2 of 3 runs, 1 s short of 8 h", last_check("pass", 2), kT0 + 8 * 3600 - 1,
         GoldenNeed::none},
        {"3 of 3 runs", last_check("pass", 3), kT0, GoldenNeed::runs},
        {"8 h to the second", last_check("pass", 0), kT0 + 8 * 3600, GoldenNeed::hours},
        {"failed, just now", last_check("fail", 0), kT0, GoldenNeed::failed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(golden_need(rules, c.state, c.now), c.need) << c.what;
    }
    // Two runs are still one short of the three that remain in force, so only the age of 1000
    // hours could make the check due here.
    rules.every_hours.reset(); // runs alone: no age makes it due
    EXPECT_EQ(golden_need(rules, last_check("pass", 2), kT0 + 1000 * 3600), GoldenNeed::none);
}

// An empty value stands for a quantity that was not measured.
Row row(Quantity q, std::optional<double> value) {
    Row r;
    r.quantity = q;
    r.unit = Unit::dbfs;
    r.value = value;
    return r;
}

TEST(GoldenJudge, EachValueWithinItsDeviationAndNoFault) {
    GoldenRules rules;
    // -26, 0.25 and -25.75 are exact in binary, so the case on the bound compares without
    // rounding: a difference equal to the deviation passes, and -25.7, 0.3 dB off, fails.
    rules.values = {{Quantity::sensitivity, Unit::dbfs, -26.0, 0.25},
                    {Quantity::noise, Unit::dbfs, -70.0, 1.0}};
    struct Case {
        const char* what;
        std::optional<double> sensitivity;
        bool fault;
        const char* verdict;
    };
    const Case cases[] = {
        {"inside", -26.1, false, "pass"},
        {"at the deviation", -25.75, false, "pass"},
        {"outside", -25.7, false, "fail"},
        {"not measured", std::nullopt, false, "fail"},
        {"inside, but a fault", -26.0, true, "fail"},
    };
    for (const Case& c : cases) {
        Verdict v;
        v.outcome = Outcome::pass; // the production verdict plays no part
        // The noise is 0.5 dB from its expected -70 and inside its deviation of 1 in every case.
        // It must keep its own pass while the sensitivity or a fault fails the check as a whole.
        v.rows = {row(Quantity::sensitivity, c.sensitivity), row(Quantity::noise, -70.5)};
        if (c.fault) {
            v.faults = {{Phase::tone, "clipped", ""}};
        }
        GoldenCheckRecord check;
        judge_golden(rules, v, check);
        EXPECT_EQ(check.verdict, c.verdict) << c.what;
        ASSERT_EQ(check.values.size(), 2u);
        EXPECT_TRUE(check.values[1].pass) << c.what;
    }
    // An aborted measurement is neither a pass nor a fail: the check gets a verdict of its own and
    // takes over the reason for the abort.
    GoldenCheckRecord aborted_check;
    judge_golden(rules, aborted("no tone"), aborted_check);
    EXPECT_EQ(aborted_check.verdict, "aborted");
    EXPECT_EQ(aborted_check.reason, "no tone");
}

// mictool station from files, each session a restart with its own scans; the golden device's
// sensitivity expected at -26 dBFS within 0.3 dB.
class GoldenStation : public mictool_test::ScratchDir {
  protected:
    // The tone files are named by their level, and session() builds the same name to choose one.
    // Both levels share one idle recording, so between sessions only the tone's level changes.
    void SetUp() override {
        ScratchDir::SetUp();
        write_text(path("idle.txt"), sim_dump({"--noise", "-70", "--blocks", "21"}));
        for (const char* level : {"-26", "-28"}) {
            write_text(
                path(std::string("tone") + level),
                sim_dump({"--tone", "1000", "--level", level, "--noise", "-70", "--blocks", "21"}));
        }
    }
    // The variable belongs to the whole test process; left set, it would hand this test's clock to
    // the tests that run after it.
    void TearDown() override {
        ::unsetenv("SOURCE_DATE_EPOCH");
        ScratchDir::TearDown();
    }
    // Call this before session(), which passes limits.toml to the station. The interval must stand
    // between the device key and [golden.sensitivity]: below that heading TOML would read it as a
    // key of the sensitivity table.
    void limits(const std::string& interval) {
        std::string text = test_support::read_text(mictool_test::tone_and_idle_example(
            MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml"));
        text += "\n[golden]\ndevice = \"MIC-9000\"\n" + interval +
                "\n[golden.sensitivity]\nexpected = -26.0\ndeviation = 0.3\n";
        write_text(path("limits.toml"), text);
    }
    // One session of the station: the scans, the tone at `level` dBFS, the clock at `now`.
    test_support::ProcessResult session(const std::string& scans, const char* level,
                                        long long now = kT0) {
        ::setenv("SOURCE_DATE_EPOCH", std::to_string(now).c_str(), 1);
        write_text(path("scans.txt"), scans);
        // Each call is a new process on the same database, so what a session knows of earlier
        // checks and runs comes from the store.
        return test_support::run_process(
            {MICTOOL_BIN, "station", "--limits", path("limits.toml").string(), "--db", db(),
             "--station", "bench-1", "--tone-input", path(std::string("tone") + level).string(),
             "--idle-input", path("idle.txt").string()},
            path("scans.txt"));
    }
    // The arguments are taken by value because the common ones are inserted in front. The exit
    // code is checked with EXPECT, since ASSERT cannot be used in a function that returns a value.
    json results(std::vector<std::string> args) {
        args.insert(args.begin(), {"results", "--db", db(), "--format", "json"});
        const auto r = mictool_test::mictool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return json::parse(r.out);
    }
    std::string db() const { return path("r.sqlite").string(); }
};

bool has(const test_support::ProcessResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
}

// Counts occurrences in standard output only; the search resumes one character after each match.
int times(const test_support::ProcessResult& r, const std::string& text) {
    int n = 0;
    for (auto at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(GoldenStation, FailedCheckStopsTheLineAcrossRestartsUntilOnePasses) {
    limits("every_runs = 2");
    // With a check due every 2 runs: MIC-0001 is refused as no check is on record, MIC-9000
    // passes, MIC-0001 and MIC-0002 are the two runs, and MIC-0003 meets the next request. Refused
    // scans do not count as runs.
    auto r = session("MIC-0001\nMIC-9000\nMIC-0001\nMIC-0002\nMIC-0003\n", "-26");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r, "refused: MIC-0001: golden check due: none is on record")) << r.out;
    EXPECT_TRUE(has(r, "golden device in its bounds: the line goes on")) << r.out;
    EXPECT_TRUE(has(r, "refused: MIC-0003: golden check due: 2 runs since the last")) << r.out;
    // Each request said once at the prompt and once in the refusal, never again right after it.
    EXPECT_EQ(times(r, "golden check due: none is on record"), 2) << r.out;
    EXPECT_EQ(times(r, "golden check due: 2 runs since the last"), 2) << r.out;
    EXPECT_TRUE(has(r, "2 passed, 0 failed, 0 aborted (not counted against devices); 1 golden "
                       "check"))
        << r.out;

    // The station drifts 2 dB: the golden device fails and the station stops.
    r = session("MIC-9000\nMIC-0004\n", "-28");
    // A session that ends with the line stopped exits with 69; the first session ended with a
    // check merely due and exited with 0.
    EXPECT_EQ(r.exit_code, 69) << r.out << r.err;
    EXPECT_TRUE(has(r, "golden device out of its bounds: the station is STOPPED")) << r.out;
    EXPECT_TRUE(has(r, "refused: MIC-0004: STATION STOPPED")) << r.out;

    // Restarted, mended or not, it still refuses until the golden device passes.
    r = session("MIC-0004\n", "-26");
    // The tone is back at -26 dBFS, yet the failed check on record still decides: a good signal
    // alone does not release the line.
    EXPECT_EQ(r.exit_code, 69) << r.out << r.err;
    EXPECT_TRUE(has(r, "refused: MIC-0004: STATION STOPPED")) << r.out;
    r = session("MIC-9000\nMIC-0004\n", "-26");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r, "1 passed, 0 failed")) << r.out;

    // Golden checks are their own records: the runs, their yield and the checks apart.
    const json checks = results({"--golden"});
    // One check each from the first, second and fourth sessions, oldest first; the third session
    // scanned no golden device.
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0]["verdict"], "pass");
    EXPECT_EQ(checks[1]["verdict"], "fail");
    EXPECT_NEAR(checks[1]["quantities"][0]["value"].get<double>(), -28.0, 0.1);
    EXPECT_EQ(checks[2]["verdict"], "pass");
    std::vector<std::string> devices;
    for (const json& run : results({})) {
        devices.push_back(run["device"]);
    }
    // The three devices measured, in order. MIC-0003 and the refused scans of MIC-0001 and
    // MIC-0004 leave no run, and MIC-9000 is not among them.
    EXPECT_EQ(devices, (std::vector<std::string>{"MIC-0001", "MIC-0002", "MIC-0004"}));
    EXPECT_EQ(results({"--yield"})["runs"], 3);
}

TEST_F(GoldenStation, AskedAgainOnceTheHoursHavePassed) {
    // A hundred runs are far out of reach here, so only the hours can make the check due.
    limits("every_runs = 100\nevery_hours = 8");
    auto r = session("MIC-9000\nMIC-0001\n", "-26");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // One minute short of 8 hours the device is still measured. That run does not renew the check:
    // the age goes on counting from the golden check at kT0.
    r = session("MIC-0002\n", "-26", kT0 + 8 * 3600 - 60);
    EXPECT_TRUE(has(r, "1 passed")) << r.out;
    r = session("MIC-0003\n", "-26", kT0 + 8 * 3600);
    // The time quoted is the first session's clock, so the check was stamped with the time that
    // session() set.
    EXPECT_TRUE(has(r, "refused: MIC-0003: golden check due: 8 hours or more since the last "
                       "(the last at 2026-03-01T00:00:00Z)"))
        << r.out;
    EXPECT_TRUE(has(r, "0 passed")) << r.out;
}

} // namespace

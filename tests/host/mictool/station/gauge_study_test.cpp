// mictool results --grr on a store holding a study built from known effects (as in the gauge
// R&R's own tests: parts 10 + {-2, 0, 2}, appraisers -/+ 0.5, interaction 0.3 * {1, -1, 0} x
// {1, -1}, trials +/- 0.1), with what a real store also holds: a part only one appraiser
// measured, a trial more on one part, an aborted run.
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "calibration_checks.h"
#include "recorded_run.h"
#include "results_db.h"
#include "support.h"

namespace {

using mictool::station::ResultsDb;
using mictool::station::RunRecord;
using mictool_test::mictool;
using nlohmann::json;

RunRecord run(const std::string& device, const std::string& station, double value) {
    RunRecord r = mictool_test::recorded_run(device, station, "2026-12-01T10:00:00Z");
    r.measurements = {{"sensitivity", "dBFS", value, 0.0, 20.0, true}};
    r.pass = true;
    return r;
}

class GaugeStudyCommand : public mictool_test::ScratchDir {
  protected:
    std::string db() const { return path("r.sqlite").string(); }
    void SetUp() override {
        ScratchDir::SetUp();
        ResultsDb store(db(), ResultsDb::Access::record);
        const double part[] = {-2.0, 0.0, 2.0};
        const double along_parts[] = {1.0, -1.0, 0.0};
        const char* stations[] = {"line 1", "line 2"};
        for (int trial = 0; trial < 2; ++trial) {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 2; ++j) {
                    const double cell = 10.0 + part[i] + (j == 0 ? -0.5 : 0.5) +
                                        0.3 * along_parts[i] * (j == 0 ? 1.0 : -1.0);
                    store.add(run(fmt::format("D{}", i + 1), stations[j],
                                  cell + (trial == 0 ? 0.1 : -0.1)));
                }
            }
        }
        store.add(run("D1", "line 1", 99.0));  // a third trial: beyond the balanced two
        store.add(run("D4", "line 1", -50.0)); // never measured on line 2
        RunRecord aborted = run("D2", "line 2", 77.0);
        aborted.aborted = true;
        aborted.pass = false;
        aborted.abort_reason = "no tone";
        store.add(aborted);
    }
};

// Repeatability^2 0.02, reproducibility^2 0.44 + 0.17, part variation^2 3.91 (worked by hand
// in the gauge R&R's tests); 6 GRR of the tolerance 0..20: 100 * 6 * sqrt(0.63) / 20.
TEST_F(GaugeStudyCommand, StudiesTheBalancedPartOfTheStore) {
    const auto r = mictool({"results", "--db", db(), "--grr", "station", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["appraisers"], json({"line 1", "line 2"}));
    const json& q = report["quantities"][0];
    EXPECT_EQ(q["quantity"], "sensitivity");
    EXPECT_EQ(q["parts"], 3);
    EXPECT_EQ(q["appraisers"], 2);
    EXPECT_EQ(q["trials"], 2);
    EXPECT_EQ(q["parts_left_out"], 1);
    EXPECT_NEAR(q["repeatability"].get<double>(), std::sqrt(0.02), 1e-9);
    EXPECT_NEAR(q["reproducibility"].get<double>(), std::sqrt(0.61), 1e-9);
    EXPECT_NEAR(q["part_variation"].get<double>(), std::sqrt(3.91), 1e-9);
    EXPECT_NEAR(q["percent_of_tolerance"].get<double>(), 30.0 * std::sqrt(0.63), 1e-9);
    EXPECT_EQ(q["verdict"], "conditional");

    const auto text = mictool({"results", "--db", db(), "--grr", "station"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("sensitivity (dBFS): 3 parts x 2 appraisers x 2 trials, 1 parts left "
                            "out"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(": conditional\n"), std::string::npos) << text.out;
}

// A fourth part measured twice on each line with a calibration whose check then drifted: its
// runs are suspect and the study is the three parts' (as above) until they are confirmed.
TEST_F(GaugeStudyCommand, LeavesSuspectRunsOutUntilConfirmed) {
    std::vector<std::int64_t> drifted;
    {
        ResultsDb store(db(), ResultsDb::Access::record);
        for (const char* station : {"line 1", "line 2", "line 1", "line 2"}) {
            RunRecord r = run("D9", station, 15.0 + (drifted.size() % 2 == 0 ? 0.2 : -0.2));
            r.calibration_text = "calibrator B";
            drifted.push_back(store.add(r));
        }
        const auto check = mictool::station::record_check(
            store, {"2026-12-01T11:00:00Z", "line 1", "ann", "calibrator B", -26.0, 1.0, 0.5});
        ASSERT_EQ(check.suspect, drifted);
    }
    const auto parts = [&] {
        const auto r = mictool({"results", "--db", db(), "--grr", "station", "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const json q = json::parse(r.out)["quantities"][0];
        return std::pair{q["parts"].get<int>(), q["repeatability"].get<double>()};
    };
    EXPECT_EQ(parts().first, 3);
    EXPECT_NEAR(parts().second, std::sqrt(0.02), 1e-9);
    {
        ResultsDb store(db(), ResultsDb::Access::record);
        mictool::station::confirm_suspect(store, drifted, "2026-12-01T12:00:00Z", "eve");
    }
    EXPECT_EQ(parts().first, 4);
}

TEST_F(GaugeStudyCommand, RefusesAnotherViewBesideIt) {
    for (const char* other : {"--yield", "--chart=sensitivity"}) {
        const auto r = mictool({"results", "--db", db(), "--grr", "operator", other});
        EXPECT_EQ(r.exit_code, 64) << other;
        EXPECT_NE(r.err.find("give one of --yield, --chart, --grr and --golden"), std::string::npos)
            << r.err;
    }
}

} // namespace

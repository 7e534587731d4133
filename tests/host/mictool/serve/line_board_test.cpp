// The dashboard's figures: read from the store by the analyses of `mictool results`, bounded
// however many runs it holds, and kept up to date by the board's own thread, which says when the
// store cannot be read and picks it up once it can.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorded_run.h"
#include "results_db.h"
#include "run_spool.h"
#include "serve/line/line_board.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using mictool::serve::LineBoard;
using mictool::serve::LineLimits;
using mictool::station::ResultsDb;
using mictool::station::RunRecord;
using nlohmann::json;

// A run of device `device` at minute `minute` past 08:00 (on line-1 in even tens of minutes,
// else line-2), its sensitivity `value` against
// -27..-25 dBFS.
RunRecord run(const std::string& device, int minute, double value) {
    RunRecord r = mictool_test::recorded_run(
        device, minute / 10 % 2 == 0 ? "line-1" : "line-2",
        fmt::format("2026-03-02T{:02d}:{:02d}:00Z", 8 + minute / 60, minute % 60));
    r.pass = value >= -27.0 && value <= -25.0;
    r.measurements = {{"sensitivity", "dBFS", value, -27.0, -25.0, r.pass}};
    return r;
}

class LineBoardTest : public mictool_test::ScratchDir {
  protected:
    json figures(const LineBoard& board, const std::function<bool(const json&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        json j = json::parse(board.json());
        while (!wanted(j) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            j = json::parse(board.json());
        }
        return j;
    }
};

// Twelve runs over two hours, three of them failed: the yield and its percentage, the hours
// and stations, and the chart's latest points only.
TEST_F(LineBoardTest, FiguresOfTheStoreWithTheChartBounded) {
    const std::string store = path("line.sqlite").string();
    {
        ResultsDb db(store, ResultsDb::Access::record);
        for (int i = 0; i < 12; ++i) {
            db.add(run(fmt::format("D{}", i), i * 10, i % 4 == 3 ? -28.0 : -26.0 + 0.1 * i));
        }
    }
    LineLimits limits;
    limits.chart_points = 5;
    const json j = json::parse(
        mictool::serve::line_json(ResultsDb(store, ResultsDb::Access::read), 2, {}, limits));
    EXPECT_EQ(j.at("state"), "ok");
    EXPECT_EQ(j.at("latest_run"), "12");
    EXPECT_EQ(j.at("spool_waiting"), 2);
    const json& y = j.at("yield");
    EXPECT_EQ(y.at("runs"), 12);
    EXPECT_EQ(y.at("passed"), 9);
    EXPECT_DOUBLE_EQ(y.at("yield_percent").get<double>(), 75.0);
    EXPECT_EQ(y.at("pareto"), json::parse(R"([{"first_failure": "sensitivity", "runs": 3}])"));
    // Minutes 0..50 in the hour of 8 (runs 0-5), 60..110 in the hour of 9 (runs 6-11).
    ASSERT_EQ(j.at("by_hour").size(), 2u);
    EXPECT_EQ(j.at("by_hour")[0].at("name"), "2026-03-02T08");
    EXPECT_EQ(j.at("by_hour")[0].at("runs"), 6);
    EXPECT_EQ(j.at("by_hour")[0].at("passed"), 5); // run 3 failed
    EXPECT_EQ(j.at("by_hour")[1].at("passed"), 4); // runs 7 and 11 failed
    // Runs 0, 2, 4, ... on line-1, which had no failure: 3, 7 and 11 ran on line-2.
    EXPECT_EQ(j.at("by_station")[0].at("name"), "line-1");
    EXPECT_DOUBLE_EQ(j.at("by_station")[0].at("yield_percent").get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(j.at("by_station")[1].at("yield_percent").get<double>(), 50.0);

    ASSERT_EQ(j.at("quantities").size(), 1u);
    const json& q = j.at("quantities")[0];
    EXPECT_EQ(q.at("histogram").at("n"), 12);
    EXPECT_EQ(q.at("histogram").at("min"), -27.0);
    EXPECT_EQ(q.at("histogram").at("max"), -25.0);
    const json& points = q.at("chart").at("points");
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points.front().at("device"), "D7");
    EXPECT_EQ(points.back().at("device"), "D11");
}

// A store that is not there yet is said to be unreadable; once made, its runs are shown, and
// each new run or run waiting in the spool is shown within the board's period.
TEST_F(LineBoardTest, FollowsTheStoreAndItsSpool) {
    const std::string store = path("later.sqlite").string();
    const std::string spool = path("later.spool").string();
    LineBoard board({store, spool, {}}, 20ms);
    const auto state_is = [](const char* state) {
        return [state](const json& j) { return j.at("state") == state; };
    };
    const json missing = figures(board, state_is("error"));
    EXPECT_EQ(missing.at("state"), "error");
    EXPECT_NE(missing.at("error").get<std::string>().find("later.sqlite"), std::string::npos);

    const auto runs_are = [](int runs) {
        return [runs](const json& j) {
            return j.at("state") == "ok" && j.at("yield").at("runs") == runs;
        };
    };
    {
        ResultsDb db(store, ResultsDb::Access::record);
        db.add(run("A", 0, -26.0));
    }
    EXPECT_EQ(figures(board, runs_are(1)).at("yield").at("runs"), 1);
    {
        ResultsDb db(store, ResultsDb::Access::record);
        db.add(run("B", 1, -28.0));
    }
    EXPECT_EQ(figures(board, runs_are(2)).at("yield").at("passed"), 1);

    RunRecord waiting_run = run("C", 2, -26.0);
    waiting_run.uuid = mictool::station::new_run_uuid();
    mictool::station::RunSpool(spool).keep(waiting_run);
    const json waiting = figures(board, [](const json& j) { return j.at("spool_waiting") == 1; });
    EXPECT_EQ(waiting.at("spool_waiting"), 1);
}

} // namespace

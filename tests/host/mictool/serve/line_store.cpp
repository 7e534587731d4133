// Writes a results store of a line that ran for a few hours, through the store's own writing
// code, for the dashboard's browser test: `line_store DB RUNS SEED`. Which run passes, fails or
// is aborted follows from its number alone (the test knows the same rules); only the values
// within the limits are drawn from the seed.
//
// Run i (from 0): at 2026-03-02T06:00:00Z + i minutes, on station line-(i % 3 + 1), device
// M(i), or M(i - 1) again when i % 20 == 19 (a retest). It is
//   aborted (no verdict)                  when i % 50 == 49, else
//   failed by the fault stuck-data-line   when i % 40 == 11 (no values), else
//   failed on sensitivity (-28.4 dBFS)    when i % 12 == 5, else
//   failed on thd (1.6 %)                 when i % 30 == 17, else passed.
// Sensitivity is measured before thd and snr, so a run that fails both fails first on it. The
// last 30 runs' sensitivity drifts up by 0.7 dB, which a control chart sees.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>

#include <fmt/format.h>

#include "recorded_run.h"
#include "results_db.h"

namespace {

using namespace mictool::station;

std::string minute_time(int i) {
    const int minutes = 6 * 60 + i;
    return fmt::format("2026-03-{:02d}T{:02d}:{:02d}:00Z", 2 + minutes / (24 * 60),
                       minutes / 60 % 24, minutes % 60);
}

RunRecord line_run(int i, int runs, std::mt19937& random) {
    std::normal_distribution<double> spread(0.0, 1.0);
    const auto noise = [&](double sigma) { return std::clamp(spread(random), -3.0, 3.0) * sigma; };
    RunRecord r = mictool_test::recorded_run(fmt::format("M{:05d}", i % 20 == 19 ? i - 1 : i),
                                             fmt::format("line-{}", i % 3 + 1), minute_time(i));
    if (i % 50 == 49) {
        r.aborted = true;
        r.abort_reason = "no stimulus";
        return r;
    }
    if (i % 40 == 11) {
        r.faults = {{"tone", "stuck-data-line", "every word the same"}};
        r.measurements = {{"sensitivity", "dBFS", std::nullopt, -27.0, -25.0, false},
                          {"thd", "%", std::nullopt, std::nullopt, 1.0, false},
                          {"snr", "dB", std::nullopt, 55.0, std::nullopt, false}};
        return r;
    }
    const double drift = i >= runs - 30 ? 0.7 : 0.0;
    const double sensitivity = i % 12 == 5 ? -28.4 : -26.0 + drift + noise(0.2);
    const double thd = i % 30 == 17 ? 1.6 : 0.12 + std::abs(noise(0.03));
    const double snr = 62.0 + noise(1.0);
    const bool sensitivity_ok = i % 12 != 5;
    const bool thd_ok = i % 30 != 17;
    r.measurements = {{"sensitivity", "dBFS", sensitivity, -27.0, -25.0, sensitivity_ok},
                      {"thd", "%", thd, std::nullopt, 1.0, thd_ok},
                      {"snr", "dB", snr, 55.0, std::nullopt, true}};
    r.pass = sensitivity_ok && thd_ok;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fmt::print(stderr, "usage: line_store DB RUNS SEED\n");
        return 64;
    }
    try {
        const int runs = std::atoi(argv[2]);
        std::mt19937 random(static_cast<unsigned>(std::atoi(argv[3])));
        ResultsDb db(argv[1], ResultsDb::Access::record);
        for (int i = 0; i < runs; ++i) {
            db.add(line_run(i, runs, random));
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "line_store: {}\n", e.what());
        return 73;
    }
    return 0;
}

// mictool test end to end on the simulated board: devices that pass and fail, one record each
// with the values analyze finds, a run killed mid-capture that leaves nothing, calibration to
// dB SPL, the exports and the yield; and the station's floor measured again.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "phase_analysis.h"
#include "screen.h"
#include "station_floor.h"
#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using nlohmann::json;
using test_support::write_text;
namespace fs = std::filesystem;
using mictool::station::large_type;

const std::string kLimits = mictool_test::tone_and_idle_example(
    MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml");
// The example's settling block and 20 blocks at most per phase.
const std::string kBlocks = "21";

struct Device {
    const char* what;
    const char* id;
    std::vector<std::string> tone; // micboard-sim's arguments for each phase
    std::vector<std::string> idle;
    int exit_code;
    std::vector<std::string> failed; // quantities out of their limits
    std::vector<std::string> faults;
};

const Device kGood{"good",
                   "MIC-0001",
                   {"--tone", "1000", "--level", "-26", "--noise", "-70"},
                   {"--noise", "-70"},
                   0,
                   {},
                   {}};
// 8 dB less signal over the same self-noise: its SNRs fall below their limits too.
const Device kQuiet{"quiet",
                    "MIC-0002",
                    {"--tone", "1000", "--level", "-34", "--noise", "-70"},
                    {"--noise", "-70"},
                    1,
                    {"sensitivity", "snr", "datasheet_snr"},
                    {}};
// The first block's stuck line ends the run: no idle phase, nothing measured.
const Device kDead{"dead",
                   "MIC-0003",
                   {"--stall-clock"},
                   {"--stall-clock"},
                   1,
                   {"sensitivity", "frequency", "thd", "thd_n", "snr", "noise", "datasheet_snr"},
                   {"stuck-data-line", "no-tone"}};

class Station : public mictool_test::ScratchDir {
  protected:
    std::string db() const { return path("results.sqlite").string(); }

    std::string dump(const std::string& name, std::vector<std::string> args) {
        args.insert(args.end(), {"--blocks", kBlocks});
        const auto file = path(name);
        write_text(file, sim_dump(args));
        return file.string();
    }

    test_support::ProcessResult test(const Device& d, const std::string& id,
                                     std::vector<std::string> more = {}) {
        std::vector<std::string> args{"test",
                                      "--device",
                                      id,
                                      "--limits",
                                      kLimits,
                                      "--db",
                                      db(),
                                      "--station",
                                      "bench",
                                      "--tone-input",
                                      dump(id + "-tone.txt", d.tone),
                                      "--idle-input",
                                      dump(id + "-idle.txt", d.idle)};
        args.insert(args.end(), more.begin(), more.end());
        return mictool(args);
    }

    json runs(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"results", "--db", db(), "--format", "json"});
        const auto r = mictool(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return json::parse(r.out);
    }
};

double value_of(const json& run, const std::string& quantity) {
    for (const json& m : run["measurements"]) {
        if (m["quantity"] == quantity) {
            return m["value"].get<double>();
        }
    }
    ADD_FAILURE() << "no " << quantity;
    return NAN;
}

TEST_F(Station, EachDeviceGetsItsVerdictAndExactlyOneRecord) {
    // Calibrated, so that levels show in dB SPL too: the widest screen.
    const auto cal = path("cal.toml").string();
    ASSERT_EQ(mictool({"calibrate", "--input",
                       dump("calibrator.txt", {"--tone", "1000", "--level", "-26"}), "--out", cal})
                  .exit_code,
              0);
    for (const Device& d : {kGood, kQuiet, kDead}) {
        const auto before = fs::exists(db()) ? runs().size() : 0;
        const auto r = test(d, d.id, {"--calibration", cal});
        EXPECT_EQ(r.exit_code, d.exit_code) << d.what << r.out << r.err;
        EXPECT_NE(r.out.find(large_type(d.exit_code == 0 ? "PASS" : "FAIL")), std::string::npos)
            << r.out;
        if (d.faults.empty()) { // levels measured
            EXPECT_NE(r.out.find("dB SPL"), std::string::npos) << r.out;
        }
        // Every line of the verdict screen fits an 80-column terminal.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << d.what << ": " << line;
        }
        const json all = runs();
        ASSERT_EQ(all.size(), before + 1) << d.what;
        const json& run = all.back();
        EXPECT_EQ(run["device"], d.id);
        EXPECT_EQ(run["station"], "bench");
        EXPECT_EQ(run["verdict"], d.exit_code == 0 ? "pass" : "fail");
        std::vector<std::string> failed;
        for (const json& m : run["measurements"]) {
            if (!m["pass"].get<bool>()) {
                failed.push_back(m["quantity"]);
            }
        }
        EXPECT_EQ(failed, d.failed) << d.what;
        std::vector<std::string> faults;
        for (const json& f : run["faults"]) {
            faults.push_back(f["fault"]);
        }
        EXPECT_EQ(faults, d.faults) << d.what;
        EXPECT_EQ(run["limits"]["text"], test_support::read_text(kLimits));
    }
}

// The blocks a phase measured, cut from its dump: the settling and waiting ones before them.
std::string measured_blocks(const std::string& dump, const json& phase) {
    const unsigned from = phase["skipped"].get<unsigned>();
    const unsigned to = from + phase["blocks"].get<unsigned>();
    const auto begin = mictool_test::row_offset(dump, from, 0);
    return dump.substr(begin, mictool_test::row_offset(dump, to, 0) - begin);
}

TEST_F(Station, RecordHoldsWhatAnalyzeMeasuresOfTheMeasuredBlocks) {
    auto r = test(kGood, "MIC-0001", {"--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json result = json::parse(r.out);
    const json run = runs().back();
    write_text(path("tone.txt"), measured_blocks(test_support::read_text(path("MIC-0001-tone.txt")),
                                                 result["phases"][0]));
    write_text(path("idle.txt"), measured_blocks(test_support::read_text(path("MIC-0001-idle.txt")),
                                                 result["phases"][1]));
    const auto tone = mictool({"analyze", "--format", "json", path("tone.txt").string()});
    const auto idle = mictool(
        {"analyze", "--format", "json", "--idle", "--weighting", "A", path("idle.txt").string()});
    ASSERT_EQ(tone.exit_code, 0) << tone.err;
    const json t = json::parse(tone.out);
    EXPECT_NEAR(value_of(run, "sensitivity"), t["tone"]["level_dbfs"].get<double>(), 1e-9);
    EXPECT_NEAR(value_of(run, "frequency"), t["tone"]["frequency_hz"].get<double>(), 1e-9);
    EXPECT_NEAR(value_of(run, "snr"), t["snr_db"].get<double>(), 1e-9);
    EXPECT_NEAR(value_of(run, "thd_n"), t["thd_n_percent"].get<double>(), 1e-9);
    const double noise = json::parse(idle.out)["band_level_dbfs"].get<double>();
    EXPECT_NEAR(value_of(run, "noise"), noise, 1e-9);
    EXPECT_NEAR(value_of(run, "datasheet_snr"), value_of(run, "sensitivity") - noise, 1e-9);
}

TEST_F(Station, RunKilledWhileCapturingLeavesTheDatabaseWithoutIt) {
    ASSERT_EQ(test(kGood, "MIC-0001").exit_code, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    test_support::BackgroundProcess tool({MICTOOL_BIN, "test", "--device", "MIC-0666", "--limits",
                                          kLimits, "--db", db(), "--input", "-"},
                                         {pipe_fds[0], -1, -1});
    // The settling block and two more: the tone phase needs a third, so the run is mid-phase
    // once it has taken them all, and the open pipe keeps it waiting there.
    const std::string& blocks = sim_dump({"--tone", "1000", "--noise", "-70", "--blocks", "3"});
    ASSERT_EQ(::write(pipe_fds[1], blocks.data(), blocks.size()),
              static_cast<ssize_t>(blocks.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int unread = 1;
    while (unread > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(::ioctl(pipe_fds[0], FIONREAD, &unread), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(unread, 0) << "mictool did not read its input";
    tool.signal(SIGKILL);
    const int code = tool.wait();
    EXPECT_EQ(code, -1) << "it ended before the kill: " << code;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);

    SQLite::Database raw(db(), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM runs WHERE device = 'MIC-0666'").getInt(), 0);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM runs").getInt(), 1);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM measurements WHERE run_id > 1").getInt(), 0);
}

TEST_F(Station, CalibratedToneReads94DbSpl) {
    const auto tone = dump("calibrator.txt", {"--tone", "1000", "--level", "-26"});
    const auto cal = path("cal.toml").string();
    const auto c = mictool({"calibrate", "--reference-spl", "94", "--input", tone, "--out", cal});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    const auto a = mictool({"analyze", "--format", "json", "--calibration", cal, tone});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_NEAR(json::parse(a.out)["tone"]["level_db_spl"].get<double>(), 94.0, 0.005);
    // A device 6 dB quieter in the same calibrator reads 6 dB less.
    const auto quiet = dump("quiet.txt", {"--tone", "1000", "--level", "-32"});
    const auto q = mictool({"analyze", "--format", "json", "--calibration", cal, quiet});
    EXPECT_NEAR(json::parse(q.out)["tone"]["level_db_spl"].get<double>(), 88.0, 0.05);
    // No tone, no calibration, nothing written.
    const auto dead = dump("dead.txt", {"--stall-clock"});
    const auto d = mictool({"calibrate", "--input", dead, "--out", path("bad.toml").string()});
    EXPECT_EQ(d.exit_code, 65) << d.err;
    EXPECT_NE(d.err.find("calibrator refused: faulty"), std::string::npos) << d.err;
    EXPECT_FALSE(fs::exists(path("bad.toml")));
}

TEST_F(Station, ResultsExportAndYield) {
    for (const Device& d : {kGood, kQuiet, kDead}) {
        test(d, d.id);
    }
    EXPECT_EQ(runs({"--verdict", "fail"}).size(), 2u);
    EXPECT_EQ(runs({"--device", "MIC-0002"}).size(), 1u);
    EXPECT_EQ(runs({"--since", "2999-01-01"}).size(), 0u);

    const auto csv = mictool({"results", "--db", db(), "--format", "csv"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
    EXPECT_NE(csv.out.find(",MIC-0002,bench,"), std::string::npos) << csv.out;

    const auto pictures = path("yield");
    const auto y = mictool({"results", "--db", db(), "--yield", "--plots", pictures.string()});
    ASSERT_EQ(y.exit_code, 0) << y.err;
    EXPECT_NE(y.out.find("runs 3, passed 1 (33.3 %), failed 2"), std::string::npos) << y.out;
    // The quiet device fails on its sensitivity first; the dead one on its fault, once.
    EXPECT_NE(y.out.find("failures by what failed first: sensitivity 1 stuck-data-line 1\n"),
              std::string::npos)
        << y.out;
    EXPECT_GT(fs::file_size(pictures / "sensitivity-dBFS.png"), 1000u);

    const auto missing = mictool({"results", "--db", path("none.sqlite").string()});
    EXPECT_EQ(missing.exit_code, 66);
}

// The figures the station states as its own are what the simulated board reads from an ideal
// microphone with the test's analysis: no distortion and a self-noise (-95 dBFS) far below any
// real part's, which only keeps the one-bit loop from idling in a pattern that no microphone's own
// noise lets it settle into.
TEST(StationFloor, StatedFloorIsWhatTheBoardReads) {
    using namespace mictool::station;
    const auto measure = [](Phase phase, const std::vector<std::string>& args) {
        PhaseBlocks blocks(phase);
        for (const auto& b : mictool_test::accepted(mictool_test::parse_whole(sim_dump(args)))) {
            blocks.add(b);
        }
        return analyze_phase(phase, blocks, 40);
    };
    const auto tone = measure(
        Phase::tone, {"--tone", "1000", "--level", "-26", "--noise", "-95", "--blocks", "41"});
    const auto idle = measure(Phase::idle, {"--noise", "-95", "--blocks", "41"});
    ASSERT_TRUE(tone.tone && idle.noise_a);
    EXPECT_NEAR(tone.tone->level_dbfs(), kStationFloor.tone_dbfs, 0.01);
    EXPECT_NEAR(tone.tone->snr_db(), kStationFloor.snr_db, 0.1);
    // No distortion stands above the noise; the smallest THD the station reads is one harmonic as
    // strong as the band's noise within its lobe (2 x 10 + 1 bins of fs / 512).
    EXPECT_EQ(tone.tone->thd_percent(), 0.0);
    const double lobe_noise =
        tone.tone->noise / tone.tone->band_hz * 21 * (mictool::kPcmRate / 512);
    EXPECT_NEAR(kStationFloor.thd_percent, 100 * std::sqrt(lobe_noise / tone.tone->tone), 0.005);
    EXPECT_NEAR(*idle.noise_a, kStationFloor.noise_a_dbfs, 0.1);
}

} // namespace

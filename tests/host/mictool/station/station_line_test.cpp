// mictool station as an operator runs it: scans from standard input, the simulated board at its
// real rate on a pseudo-terminal, the calibrator switched at the prompts with stale blocks in
// the port; and the station errors (a silent port, garbage) that abort a run without counting
// it against the device.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using nlohmann::json;
using test_support::write_text;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kExample = mictool_test::tone_and_idle_example(
    MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml");

// A program with its standard input and output (standard error joined to it) on pipes; killed
// when the test ends, however it ends.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv)
        : pipes_(make_pipes()), process_(argv, {pipes_[0], pipes_[3], pipes_[3]}) {
        ::close(pipes_[0]);
        ::close(pipes_[3]);
        in_ = pipes_[1];
        out_ = pipes_[2];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        close_input();
        ::close(out_);
    }

    // Reads until `needle` appears after what earlier waits consumed; false at the deadline.
    bool wait_for(const std::string& needle, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto at = text_.find(needle, seen_);
            if (at != std::string::npos) {
                seen_ = at + needle.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0) {
                    return false;
                }
                text_.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    void send(const std::string& text) const {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
    }
    // The exit code, or nothing when it has not ended within the time or a signal ended it.
    std::optional<int> wait_exit(double seconds) {
        wait_for("\x01never", seconds); // drains the output until it closes or the time is up
        const std::optional<int> code = process_.wait_for(seconds);
        return code && *code >= 0 ? code : std::nullopt;
    }
    void signal(int number) const { process_.signal(number); }
    const std::string& text() const { return text_; }

  private:
    // Its standard input's read and write ends, then its output's.
    static std::array<int, 4> make_pipes() {
        std::array<int, 4> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0 || ::pipe2(fds.data() + 2, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        return fds;
    }

    std::array<int, 4> pipes_;
    test_support::BackgroundProcess process_;
    int in_ = -1;
    int out_ = -1;
    std::string text_;
    std::size_t seen_ = 0;
};

class StationLine : public mictool_test::ScratchDir {
  protected:
    std::string db() const { return path("results.sqlite").string(); }
    // The example with a shorter wait for the stimulus, as a test can afford, and noise limits
    // well clear of the simulated microphone's: these tests are about the run, not its figures.
    std::string limits() {
        std::string text = test_support::read_text(kExample);
        text = std::regex_replace(text, std::regex(R"(stimulus_timeout = 10\.0)"),
                                  "stimulus_timeout = 4.0");
        text = std::regex_replace(text, std::regex(R"(max = -80\.0)"), "max = -70.0");
        text = std::regex_replace(text, std::regex(R"(min = 53\.0)"), "min = 45.0");
        write_text(path("limits.toml"), text);
        return path("limits.toml").string();
    }
    json runs() {
        const auto r = mictool({"results", "--db", db(), "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return json::parse(r.out);
    }
};

// Seconds for one step at the board's real rate on a loaded machine: generous, never needed.
constexpr double kStep = 60;

TEST_F(StationLine, ScansPromptsAndTheCalibratorThroughTheBoardsPort) {
    Child sim({MICBOARD_SIM, "--serial-pty", "--realtime", "--calibrator-switch", "--tone", "1000",
               "--level", "-26", "--noise", "-70"});
    ASSERT_TRUE(sim.wait_for("console on ", kStep)) << sim.text();
    ASSERT_TRUE(sim.wait_for("\n", kStep));
    const std::string text = sim.text();
    const auto at = text.find("console on ") + std::strlen("console on ");
    const std::string port = text.substr(at, text.find('\n', at) - at);

    Child station({MICTOOL_BIN, "station", "--port", port, "--limits", limits(), "--db", db()});
    ASSERT_TRUE(station.wait_for("scan a device ID", kStep)) << station.text();
    station.send("  MIC-0001 \r\n"); // a scanner's spaces and CR
    ASSERT_TRUE(station.wait_for("Tone phase:", kStep)) << station.text();
    // Only Enter alone answers a prompt: a stray word does not.
    station.send("ok\n");
    ASSERT_TRUE(station.wait_for("press Enter alone", kStep)) << station.text();
    station.send("\n");
    ASSERT_TRUE(station.wait_for("Idle phase:", kStep)) << station.text();
    // The operator switches the calibrator off, and scans the next part too early: the scan
    // cannot answer the prompt. Meanwhile the port fills with blocks of the tone.
    sim.signal(SIGUSR1);
    station.send("MIC-0002\n");
    ASSERT_TRUE(station.wait_for("refused here: MIC-0002", kStep)) << station.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    station.send("\n");
    ASSERT_TRUE(station.wait_for("recorded as run", kStep)) << station.text();

    // The kept scan is the next part: the calibrator goes on for its tone phase and is left on.
    ASSERT_TRUE(station.wait_for("device MIC-0002", kStep)) << station.text();
    ASSERT_TRUE(station.wait_for("Tone phase:", kStep)) << station.text();
    sim.signal(SIGUSR1);
    station.send("\n");
    ASSERT_TRUE(station.wait_for("Idle phase:", kStep)) << station.text();
    station.send("\n");
    ASSERT_TRUE(station.wait_for("a tone in the idle phase: is the calibrator still on?", kStep))
        << station.text();
    ASSERT_TRUE(station.wait_for("scan a device ID", kStep)) << station.text();
    station.close_input();
    ASSERT_TRUE(station.wait_for("1 passed, 0 failed, 1 aborted", kStep)) << station.text();
    EXPECT_EQ(station.wait_exit(kStep), 0);

    const json all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["device"], "MIC-0001");
    EXPECT_EQ(all[0]["verdict"], "pass") << all[0].dump();
    EXPECT_EQ(all[1]["device"], "MIC-0002");
    EXPECT_EQ(all[1]["verdict"], "aborted");
    // The aborted run kept what the port gave in both phases; the passed one nothing.
    EXPECT_EQ(all[0]["raw_capture"], "");
    const fs::path kept = path(all[1]["raw_capture"].get<std::string>());
    EXPECT_GT(fs::file_size(kept / "tone.log"), 0u) << kept;
    EXPECT_GT(fs::file_size(kept / "idle.log"), 0u) << kept;
}

// From files the phases need no prompt: a line of scans runs at disk speed.
TEST_F(StationLine, ScannerLoopTrimsRefusesAndWarnsOfRetests) {
    const auto dump = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.end(), {"--blocks", "21"});
        write_text(path(name), sim_dump(args));
        return path(name).string();
    };
    write_text(path("scans.txt"), " MIC-0001 \r\nMIC 77\n\n-\nMIC-0001\nMIC-0003");
    const auto r = test_support::run_process(
        {MICTOOL_BIN, "station", "--limits", limits(), "--db", db(), "--tone-input",
         dump("tone.txt", {"--tone", "1000", "--noise", "-70"}), "--idle-input",
         dump("idle.txt", {"--noise", "-70"}), "--json"},
        path("scans.txt"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("refused: \"MIC 77\" is not a device ID"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refused: \"-\" is not a device ID"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a retest: MIC-0001 was tested 1 time(s) before"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("3 passed, 0 failed, 0 aborted"), std::string::npos) << r.err;
    // One JSON line per run, the last scan taken without its line feed.
    std::vector<std::string> devices;
    std::size_t from = 0;
    for (auto end = r.out.find('\n'); end != std::string::npos; end = r.out.find('\n', from)) {
        devices.push_back(json::parse(r.out.substr(from, end - from))["device"]);
        from = end + 1;
    }
    EXPECT_EQ(devices, (std::vector<std::string>{"MIC-0001", "MIC-0001", "MIC-0003"}));
    EXPECT_EQ(runs().size(), 3u);
}

// Ctrl-C at the scan prompt ends the line with its counts and the interrupted exit code.
TEST_F(StationLine, CtrlCEndsTheLine) {
    write_text(path("tone.txt"), sim_dump({"--tone", "1000", "--noise", "-70", "--blocks", "21"}));
    write_text(path("idle.txt"), sim_dump({"--noise", "-70", "--blocks", "21"}));
    Child station({MICTOOL_BIN, "station", "--limits", limits(), "--db", db(), "--tone-input",
                   path("tone.txt").string(), "--idle-input", path("idle.txt").string()});
    station.send("MIC-0001\n");
    ASSERT_TRUE(station.wait_for("recorded as run", kStep)) << station.text();
    ASSERT_TRUE(station.wait_for("scan a device ID", kStep)) << station.text();
    station.signal(SIGINT);
    EXPECT_EQ(station.wait_exit(kStep), 130);
    EXPECT_NE(station.text().find("1 passed, 0 failed, 0 aborted"), std::string::npos)
        << station.text();
}

// A port that says nothing, and one full of garbage: aborted with the reason, recorded apart.
TEST_F(StationLine, SilentPortAndGarbageAbortAsStationErrors) {
    for (const bool garbage : {false, true}) {
        int master = -1, slave = -1;
        char name[256];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // The wrong baud rate: bytes that never make a line of the dump.
            const std::string noise = "\x9c\xe3\x1f\x80 \xff\xfe\n";
            while (garbage && !done) {
                (void)!::write(master, noise.data(), noise.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto r = mictool({"test", "--device", "MIC-0001", "--limits", limits(), "--db", db(),
                                "--port", name, "--no-prompt"});
        done = true;
        writer.join();
        ::close(slave);
        ::close(master);
        EXPECT_EQ(r.exit_code, 75) << r.err;
        const char* reason = garbage ? "no valid block" : "no data from";
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
    const auto y = mictool({"results", "--db", db(), "--yield"});
    EXPECT_EQ(y.out.rfind("runs 0, passed 0 (0.0 %), failed 0; aborted 2 (not in the yield)\n", 0),
              0u)
        << y.out;
}

} // namespace

// A finished run is never lost. When the store cannot take it (an SQLite file another writer
// holds beyond the bounded wait, a server that is down, a store that refuses the write as a
// full disk does) the operator still sees the verdict, the exit code is the verdict's, and the
// run waits in the spool until results --sync forwards it, once. When the run is recorded but
// the verdict cannot be shown, the exit code is still the verdict's: a 73 there would have the
// part tested, and recorded, again.
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "results_db.h"
#include "run_spool.h"
#include "screen.h"
#include "support.h"

namespace {

using mictool_test::mictool;
using mictool_test::sim_dump;
using test_support::write_text;
using namespace mictool::station;

const std::string kLimits = mictool_test::tone_and_idle_example(
    MICBOARD_SOURCE_DIR "/host/mictool/station/examples/board-microphone.toml");

// A loopback port nobody listens on (bound, then let go).
int closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

std::vector<std::string> devices_in(const std::string& store) {
    std::vector<std::string> devices;
    for (const RunRecord& r : ResultsDb(store, ResultsDb::Access::read).runs({})) {
        devices.push_back(r.device);
    }
    return devices;
}

class UnstoredRun : public mictool_test::ScratchDir {
  public:
    std::string store() const { return path("results.sqlite").string(); }
    std::string spool() const { return path("waiting.sqlite").string(); }

    // mictool test of a device at `level` dBFS (-26 passes, -32 fails on its sensitivity).
    std::vector<std::string> test_args(const std::string& device, const std::string& level,
                                       const std::string& db) {
        const auto tone = path(device + "-tone.txt");
        const auto idle = path(device + "-idle.txt");
        write_text(tone, sim_dump({"--tone", "1000", "--level", level, "--noise", "-70", "--blocks",
                                   "20"}));
        write_text(idle, sim_dump({"--noise", "-70", "--blocks", "20"}));
        return {MICTOOL_BIN,    "test",       "--device", device,  "--limits",     kLimits,
                "--db",         db,           "--spool",  spool(), "--tone-input", tone.string(),
                "--idle-input", idle.string()};
    }

    // A store holding one run, made by mictool itself.
    void one_run_recorded() {
        auto args = test_args("MIC-0009", "-26", store());
        args.erase(args.begin());
        ASSERT_EQ(mictool(args).exit_code, 0);
    }

    std::unique_ptr<SQLite::Database> holder_; // another writer's connection
};

struct Unavailable {
    const char* name;
    // Makes the store unable to take a run and returns the --db that names it.
    std::function<std::string(UnstoredRun&)> break_store;
    // Mends it and returns the store the spool is forwarded to.
    std::function<std::string(UnstoredRun&)> mend_store;
};

void PrintTo(const Unavailable& u, std::ostream* os) {
    *os << u.name;
}

class StoreUnavailable : public UnstoredRun, public testing::WithParamInterface<Unavailable> {};

TEST_P(StoreUnavailable, VerdictShownAndTheRunForwardedOnceBySync) {
    const std::string db = GetParam().break_store(*this);
    auto args = test_args("MIC-0001", "-32", db);
    args.erase(args.begin());
    const auto r = mictool(args);
    EXPECT_EQ(r.exit_code, 1) << r.err; // the quiet part's FAIL, not 73
    EXPECT_NE(r.out.find(large_type("FAIL")), std::string::npos) << r.out;
    // The screen wraps its lines at 80 columns, a long path too: a full line was cut inside a
    // word, a shorter one at the space the wrap took. Read as one line again.
    std::string unwrapped = r.out;
    // From the last wrap back, so that each line's width is still the width it was shown at.
    for (std::size_t at; (at = unwrapped.rfind("\n    ")) != std::string::npos;) {
        const std::size_t start = unwrapped.rfind('\n', at - 1);
        const std::size_t width = at - (start == std::string::npos ? 0 : start + 1);
        unwrapped.replace(at, 5, width == 80 ? "" : " ");
    }
    EXPECT_NE(unwrapped.find("kept in " + spool()), std::string::npos) << r.out;
    EXPECT_EQ(RunSpool(spool()).waiting(), 1u);

    const std::string target = GetParam().mend_store(*this);
    for (int sync = 0; sync < 2; ++sync) {
        const auto s = mictool({"results", "--sync", "--db", target, "--spool", spool()});
        EXPECT_EQ(s.exit_code, 0) << s.err;
    }
    auto devices = devices_in(target);
    std::erase(devices, "MIC-0009");
    EXPECT_EQ(devices, std::vector<std::string>{"MIC-0001"});
    EXPECT_EQ(RunSpool(spool()).waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreUnavailable,
    testing::Values(Unavailable{"held_by_another_writer_beyond_the_wait",
                                [](UnstoredRun& s) {
                                    s.one_run_recorded();
                                    s.holder_ = std::make_unique<SQLite::Database>(
                                        s.store(), SQLite::OPEN_READWRITE);
                                    s.holder_->exec("BEGIN EXCLUSIVE");
                                    return s.store();
                                },
                                [](UnstoredRun& s) {
                                    s.holder_.reset();
                                    return s.store();
                                }},
                    Unavailable{"server_down",
                                [](UnstoredRun&) {
                                    return fmt::format("postgresql://bench1@127.0.0.1:{}/micboard",
                                                       closed_port());
                                },
                                [](UnstoredRun& s) { return s.store(); }},
                    // The store answers with an error instead of taking the run, as a server whose
                    // disk is full does; the same write is taken once the fault is gone.
                    Unavailable{"refusing_the_write",
                                [](UnstoredRun& s) {
                                    s.one_run_recorded();
                                    SQLite::Database(s.store(), SQLite::OPEN_READWRITE)
                                        .exec(
                                            "CREATE TRIGGER disk_full BEFORE INSERT ON runs BEGIN "
                                            "SELECT RAISE(ABORT, 'database or disk is full'); END");
                                    return s.store();
                                },
                                [](UnstoredRun& s) {
                                    SQLite::Database(s.store(), SQLite::OPEN_READWRITE)
                                        .exec("DROP TRIGGER disk_full");
                                    return s.store();
                                }}),
    [](const auto& test) { return std::string(test.param.name); });

// The verdict's screen goes to a full disk after the run is committed.
TEST_F(UnstoredRun, RecordedRunKeepsTheVerdictsExitCodeWhenTheScreenCannotBeShown) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const int full = ::open("/dev/full", O_WRONLY);
    const int err = ::open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    test_support::BackgroundProcess run(test_args("MIC-0002", "-32", store()), {-1, full, err});
    ::close(full);
    ::close(err);
    EXPECT_EQ(run.wait(), 1);
    const std::string said = test_support::read_text(path("err.txt"));
    EXPECT_NE(said.find("cannot show the verdict; the run is recorded as run 1"), std::string::npos)
        << said;
    EXPECT_EQ(devices_in(store()), std::vector<std::string>{"MIC-0002"});
    EXPECT_EQ(RunSpool(spool()).waiting(), 0u);
}

} // namespace

// The serial layer on real pseudo-terminals: raw 115200 8N1, time-outs, the other end going
// away, and a capture that reconnects when the port comes back.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "serial_port.h"
#include "session.h"
#include "support.h"
#include "tool_error.h"

namespace {

using namespace mictool;
namespace fs = std::filesystem;

// A pseudo-terminal whose slave side plays the board's serial port.
class Pty {
  public:
    // With raw set, the line is raw before anyone opens it by path, so bytes written before the
    // port under test opens are neither translated nor echoed. Without it, the terminal keeps its
    // initial cooked settings.
    explicit Pty(bool raw = false) {
        termios settings{};
        ::cfmakeraw(&settings);
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        if (raw) {
            ::tcsetattr(slave_, TCSANOW, &settings);
        }
        path_ = name;
    }
    // A copy would close the same descriptors a second time.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(); }

    void write(const std::string& bytes) const {
        // A write may take only part of the bytes, so the loop goes on from where it stopped. It
        // can block once the terminal's buffer is full, so a long dump needs a reader already
        // running. A failed ASSERT leaves only this function, not the calling test.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // Closing the master hangs up the port opened on the slave. Setting each descriptor to -1 lets
    // the destructor run after an explicit close() without closing anything twice.
    void close() {
        for (int* fd : {&master_, &slave_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    int master() const { return master_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    // Held open although the tests never read from it, so the terminal and its settings last while
    // the port under test opens and closes its own descriptor.
    int slave_ = -1;
    std::string path_;
};

// Gathers bytes over as many reads as they need. It gives up after 50 tries of 100 ms each, about
// 5 s of silence, and returns what it has, so callers compare the whole string. The last read may
// take it past count.
std::string read_bytes(SerialPort& port, std::size_t count) {
    std::string got;
    std::array<char, 256> buffer{};
    for (int tries = 0; got.size() < count && tries < 50; ++tries) {
        const ReadResult r = port.read(buffer, 100);
        if (r.status == ReadStatus::data) {
            got.append(buffer.data(), r.size);
        }
    }
    return got;
}

TEST(SerialPort, RawBytesArriveUnchangedAndNothingEchoes) {
    Pty pty; // left in the terminal layer's default, cooked mode: the port must undo it
    SerialPort port(pty.path());
    // The literal is split because a hex escape would swallow a following d, e or f. The explicit
    // length of 19 keeps the NUL and what follows it. A cooked terminal would act on several of
    // these bytes: turn \r into \n, raise signals, stop the flow or erase.
    const std::string bytes("a\rb\r\nc\x03"
                            "d\x11"
                            "e\x13"
                            "f\x04\x7f\x1a\x1c\0\xff\n",
                            19);
    pty.write(bytes);
    EXPECT_EQ(read_bytes(port, bytes.size()), bytes);

    pollfd echo{pty.master(), POLLIN, 0};
    // An echo would come back on the master; poll returns 0 when nothing has arrived within 50 ms.
    EXPECT_EQ(::poll(&echo, 1, 50), 0) << "the port echoed what it received";

    termios t{};
    ASSERT_EQ(::tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    // CS8 alone under this mask means eight data bits, no parity and one stop bit.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
}

TEST(SerialPort, TimesOutWhenNothingArrives) {
    Pty pty;
    SerialPort port(pty.path());
    std::array<char, 16> buffer{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(buffer, 100).status, ReadStatus::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST(SerialPort, OtherEndClosingIsALostPort) {
    Pty pty;
    SerialPort port(pty.path());
    pty.write("last words");
    // Drained before the close, so the next read meets the hang-up and not leftover data.
    EXPECT_EQ(read_bytes(port, 10), "last words");
    pty.close();
    std::array<char, 16> buffer{};
    EXPECT_EQ(port.read(buffer, 1000).status, ReadStatus::lost);
}

TEST(SerialPort, RefusesWhatIsNotAPort) {
    // The first path exists but is not a terminal, the second does not exist; both must end in the
    // same exit code.
    for (const char* path : {"/dev/null", "/nonexistent/ttyUSB0"}) {
        try {
            SerialPort port(path);
            ADD_FAILURE() << path << " opened";
        } catch (const host_tools::ToolError& e) {
            EXPECT_EQ(e.code(), host_tools::kExitNoInput) << path;
        }
    }
}

TEST(SerialPort, PermissionDeniedNamesTheDialoutGroup) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any port";
    }
    Pty pty;
    // Clears the owner's permission too. The descriptors pty already holds stay usable; only a new
    // open is refused.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0), 0);
    try {
        SerialPort port(pty.path());
        ADD_FAILURE() << "opened a port without permission";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), host_tools::kExitPermission);
        EXPECT_NE(std::string(e.what()).find("dialout"), std::string::npos);
    }
}

class Reconnect : public mictool_test::ScratchDir {};

TEST_F(Reconnect, CaptureGoesOnWhenThePortComesBack) {
    // The board's port under a fixed name (as udev gives one) that points at a new device after
    // a reset.
    const std::string& dump =
        mictool_test::sim_dump({"--tone", "1000", "--level", "-20", "--blocks", "3"});
    const std::size_t block1 = mictool_test::row_offset(dump, 1, 0);
    const std::size_t block2 = mictool_test::row_offset(dump, 2, 0);
    const fs::path link = path("ttyBOARD");
    // Held by pointer so that the device can be destroyed in mid-test while the link still names
    // it.
    auto first = std::make_unique<Pty>(true);
    fs::create_symlink(first->path(), link);

    SourceOptions options;
    options.port = link.string();
    options.reconnect = true;
    // One block from each device: the session ends by itself only if it counts on across the
    // reconnection.
    options.max_blocks = 2;
    options.timeout = 10;
    Tally tally;
    // Atomic because the capture thread increments it while this thread polls it. tally and stop
    // are read only after the join.
    std::atomic<unsigned> accepted = 0;
    Handlers handlers;
    handlers.accepted = [&](const Block&) { ++accepted; };
    StopReason stop = StopReason::timeout;
    std::thread capture([&] { stop = run_session(options, handlers, tally); });

    // Block 0 is the lead-in, block 1 arrives whole; then the board resets in mid-block.
    first->write(dump.substr(0, block2 + 1000));
    // Waits up to 200 times 10 ms, about 2 s, for block 1 to be taken; closing the terminal
    // earlier could lose bytes not yet read.
    for (int i = 0; i < 200 && accepted == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
    // whole process.
    EXPECT_EQ(accepted, 1u);
    first.reset();

    Pty second(true);
    const fs::path tmp = path("ttyBOARD.new");
    fs::create_symlink(second.path(), tmp);
    // The rename replaces the old link in one step, so the port's name never goes missing;
    // create_symlink would fail on a name that exists.
    fs::rename(tmp, link);
    // The new stream starts at an empty line: block 1 again is the one still wanted.
    second.write(dump.substr(block1 - 2, block2 - block1 + 2));
    capture.join();

    EXPECT_EQ(stop, StopReason::blocks);
    EXPECT_EQ(tally.accepted, 2u);
    // The first 1000 bytes of block 2, cut off by the reset, are the one rejected block.
    EXPECT_EQ(tally.rejected[static_cast<int>(Reject::truncated)], 1u);
    // At least one, as the number of reconnections depends on timing.
    EXPECT_GE(tally.reconnects, 1u);
}

} // namespace

TEST(JoinedMidStream, WhatComesBeforeTheFirstEmptyLineIsLeadInNotARejectedBlock) {
    const std::string& dump =
        mictool_test::sim_dump({"--tone", "1000", "--level", "-20", "--blocks", "3"});
    // Four bytes into row 77 of block 0, so the stream begins in mid-line. Blocks 1 and 2 are then
    // the only whole ones, just enough for max_blocks.
    const std::size_t joined = mictool_test::row_offset(dump, 0, 77) + 4;
    Pty pty(true);
    SourceOptions options;
    options.port = pty.path();
    options.max_blocks = 2;
    options.timeout = 10;
    Tally tally;
    StopReason stop = StopReason::timeout;
    std::thread capture([&] { stop = run_session(options, {}, tally); });
    pty.write(dump.substr(joined));
    capture.join();

    EXPECT_EQ(stop, StopReason::blocks);
    EXPECT_EQ(tally.accepted, 2u);
    EXPECT_EQ(tally.rejected_total(), 0u);
    // The lead-in is counted in bytes, from the joining point up to the first row of block 1.
    EXPECT_EQ(tally.lead_in, mictool_test::row_offset(dump, 1, 0) - joined);
}

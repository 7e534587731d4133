// The console's way out to the host: a live line loses what its reader does not take in time, a
// plain one waits for it.
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host_console.h"

namespace {

// A pipe stands for the line: it holds a bounded number of bytes, as a pseudo-terminal does.
class Line : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    void TearDown() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // 64-byte lines, `count` of them.
    static void send(sim::host::FdConsole& console, unsigned count) {
        for (unsigned i = 0; i < count * 64; ++i) {
            console.put(i % 64 == 63 ? '\n' : static_cast<uint8_t>('a' + i % 26), i);
        }
        console.flush();
    }
    std::string drain() {
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    int fds_[2] = {-1, -1};
};

constexpr unsigned kLines = 8192; // 512 KiB, far beyond what the pipe holds

TEST_F(Line, ALiveLineLosesWhatItsReaderDoesNotTakeAndCountsIt) {
    sim::host::FdConsole console(fds_[1], "the line", "test", false, true);
    send(console, kLines); // nobody reads: this must not block
    const std::string got = drain();
    EXPECT_GT(console.lost_bytes(), 0u);
    EXPECT_EQ(got.size() + console.lost_bytes(), kLines * 64u);
    EXPECT_EQ(got.substr(0, 64),
              std::string("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk\n"));
}

TEST_F(Line, APlainLineWaitsForItsReader) {
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a slow start
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<size_t>(n));
        }
    });
    {
        sim::host::FdConsole console(fds_[1], "the line", "test");
        send(console, kLines);
        EXPECT_EQ(console.lost_bytes(), 0u);
    }
    ::close(fds_[1]);
    fds_[1] = -1;
    reader.join();
    EXPECT_EQ(got.size(), kLines * 64u);
}

} // namespace

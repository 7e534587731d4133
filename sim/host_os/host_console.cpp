#include "host_console.h"

#include "checked_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim::host {
namespace {

int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

FdConsole::FdConsole(int fd, std::string name, std::string program, bool realtime, bool lossy)
    : fd_(fd), realtime_(realtime), lossy_(lossy), name_(std::move(name)),
      program_(std::move(program)) {
    if (lossy_) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
}

FdConsole::~FdConsole() {
    flush();
}

void FdConsole::put(uint8_t byte, Ticks at) {
    pending_.push_back(static_cast<char>(byte));
    if (realtime_) {
        pace(at);
    }
    if (byte == '\n' || pending_.size() >= 4096) {
        flush();
    }
}

void FdConsole::flush() {
    if (lossy_) {
        // The reader went away or the line is full: the board goes on sending, as on a wire.
        lost_ += host_tools::write_what_it_takes(fd_, pending_.data(), pending_.size());
    } else if (!host_tools::write_all(fd_, pending_.data(), pending_.size())) {
        host_tools::exit_on_write_failure(program_, name_, errno);
    }
    pending_.clear();
}

void FdConsole::pace(Ticks at) {
    if (!started_) {
        started_ = true;
        first_at_ = at;
        first_wall_ns_ = wall_ns();
        return;
    }
    const int64_t due_ns =
        first_wall_ns_ + static_cast<int64_t>((at - first_at_) * 1'000'000'000 / kTickHz);
    const int64_t wait = due_ns - wall_ns();
    if (wait > 0) {
        flush();
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    }
}

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    // A serial line carries bytes as they are: no echo, no line editing, no CR/LF translation.
    termios raw{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) {
        ::close(slave_);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void PseudoTerminal::drain() const {
    // Bytes written to the master pass through the terminal layer's buffers before the slave's
    // queue shows them, so the queue must stay empty for a while, not just once.
    int quiet_polls = 0;
    for (int i = 0; i < 500 && slave_ >= 0 && quiet_polls < 10; ++i) {
        int waiting = 0;
        if (::ioctl(slave_, FIONREAD, &waiting) != 0) {
            return;
        }
        quiet_polls = waiting == 0 ? quiet_polls + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace sim::host

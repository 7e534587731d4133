/*
 * Opens a terminal device in raw mode and turns the results of poll and read into a ReadStatus.
 * SerialPort owns one descriptor, with -1 meaning closed; open() reports failures as an OpenError
 * and a message, which the constructor turns into a ToolError. Reading goes through
 * read_with_timeout(), which also takes descriptors that are not terminals.
 */
#include "serial_port.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "board.h"
#include "exit_status.h"
#include "tool_error.h"

namespace mictool {
namespace {

// termios names its speeds: B115200 must be the board's console rate.
static_assert(board::console_baud == 115'200);

bool set_raw_115200(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return false;
    }
    ::cfmakeraw(&t);
    // cfmakeraw() clears IXON but leaves IXOFF and IXANY, so software flow control is switched off
    // in full here.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD enables
    // the receiver.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B115200) != 0 || ::cfsetospeed(&t, B115200) != 0) {
        return false;
    }
    // TCSANOW, not TCSAFLUSH: bytes already waiting are the stream's, not to be dropped.
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

// The buffer must not be empty: a read of size 0 returns 0, which is taken below for a hang-up or
// end of file.
ReadResult read_with_timeout(int fd, std::span<char> buffer, int timeout_ms, bool is_terminal) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) {
        return {errno == EINTR ? ReadStatus::interrupted : ReadStatus::lost};
    }
    if (ready == 0) {
        return {ReadStatus::timeout};
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        return {ReadStatus::data, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
        return {is_terminal ? ReadStatus::lost : ReadStatus::end};
    }
    if (errno == EINTR) {
        return {ReadStatus::interrupted};
    }
    // poll() woke but there was nothing to read. With a hang-up or error flagged the port is gone;
    // otherwise it counts as a timeout, which may come before timeout_ms has passed.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {(p.revents & (POLLHUP | POLLERR)) != 0 ? ReadStatus::lost : ReadStatus::timeout};
    }
    return {ReadStatus::lost};
}

SerialPort::OpenError SerialPort::open(const std::string& path, std::string& message) {
    close();
    int& fd = fd_;
    // O_NONBLOCK keeps the open from waiting for a carrier, and stays set, so read() can return
    // EAGAIN. O_NOCTTY keeps the device from becoming the process's controlling terminal.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the formatting calls may change errno before the switch looks at
        // it.
        const int error = errno;
        message = fmt::format("cannot open {}: {}", path, std::strerror(error));
        switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return OpenError::missing;
        case EACCES:
        case EPERM:
            message += " (is your user in the dialout group? sudo usermod -aG dialout $USER, "
                       "then log in again)";
            return OpenError::permission;
        default:
            return OpenError::other;
        }
    }
    if (::isatty(fd) == 0) {
        message = fmt::format("{} is not a serial port (use --input for files and pipes)", path);
        ::close(fd);
        // fd is a reference to fd_, so this makes is_open() false and keeps close() from closing
        // the same number twice.
        fd = -1;
        return OpenError::not_a_terminal;
    }
    if (!set_raw_115200(fd)) {
        message = fmt::format("cannot set {} to 115200 8N1 raw: {}", path, std::strerror(errno));
        ::close(fd);
        fd = -1;
        return OpenError::other;
    }
    return OpenError::none;
}

SerialPort::SerialPort(const std::string& path) {
    std::string message;
    switch (open(path, message)) {
    case OpenError::none:
        return;
    case OpenError::permission:
        throw host_tools::ToolError(host_tools::kExitPermission, message);
    case OpenError::missing:
    case OpenError::not_a_terminal:
        throw host_tools::ToolError(host_tools::kExitNoInput, message);
    case OpenError::other:
        throw host_tools::ToolError(host_tools::kExitIoError, message);
    }
}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::close() {
    // Does nothing when already closed, so open() and the destructor can call it in any state.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ReadResult SerialPort::read(std::span<char> buffer, int timeout_ms) {
    return read_with_timeout(fd_, buffer, timeout_ms, true);
}

} // namespace mictool

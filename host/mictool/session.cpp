/*
 * Moves bytes from a serial port, file or pipe through a StreamParser and hands its events to the
 * caller's handlers while a Tally counts them. run_session tests the stop conditions first on each
 * pass, then reopens a closed port or makes one read; the bytes go to the raw handler, the parser
 * and dispatch in that order. read_file is the plainer loop, with no clock or stop flag. Both add
 * to the caller's block and byte counts, so a Tally used twice keeps its earlier ones.
 */
#include "session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exit_status.h"
#include "serial_port.h"
#include "signals.h"
#include "tool_error.h"

namespace mictool {
namespace {

using Clock = std::chrono::steady_clock;

// Opens a file or standard input for reading; 66 when it cannot.
class InputFd {
  public:
    explicit InputFd(const std::string& path) {
        if (path == "-") {
            // Standard input is borrowed: owned_ stays false, so the destructor leaves it open for
            // the rest of the process.
            fd_ = STDIN_FILENO;
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw host_tools::ToolError(
                host_tools::kExitNoInput,
                fmt::format("cannot open {}: {}", path, std::strerror(errno)));
        }
        owned_ = true;
        struct stat info {};
        // Opening a directory read-only succeeds and only a later read would fail, so it is turned
        // down here with the exit status of a missing input.
        if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
            throw host_tools::ToolError(host_tools::kExitNoInput,
                                        fmt::format("{} is a directory", path));
        }
    }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    InputFd(const InputFd&) = delete;
    InputFd& operator=(const InputFd&) = delete;
    ~InputFd() {
        if (owned_) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool owned_ = false;
};

// Hands the parser's events to the handlers; false once max_blocks blocks are accepted.
bool dispatch(const std::vector<Event>& events, unsigned max_blocks, const Handlers& handlers,
              Tally& tally) {
    for (const Event& event : events) {
        if (const auto* block = std::get_if<Block>(&event)) {
            ++tally.accepted;
            // Each handler may be left empty; calling an empty std::function would throw.
            if (handlers.accepted) {
                handlers.accepted(*block);
            }
            // Tested after the handler has run, so the block that reaches the limit is still
            // delivered. With max_blocks 2 and the events block, rejection, block, block, the
            // first three are counted and the last is dropped.
            if (max_blocks > 0 && tally.accepted >= max_blocks) {
                return false;
            }
        } else {
            const auto& rejection = std::get<Rejection>(event);
            // The reason is the index into the tally, so its values must stay below kRejectKinds.
            ++tally.rejected[static_cast<int>(rejection.reason)];
            if (handlers.rejected) {
                handlers.rejected(rejection);
            }
        }
    }
    return true;
}

// The steady clock does not jump when the system time is set, so durations and time-outs hold.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

const char* stop_name(StopReason reason) {
    switch (reason) {
    case StopReason::end_of_input:
        return "end of input";
    case StopReason::blocks:
        return "block count reached";
    case StopReason::duration:
        return "duration reached";
    case StopReason::timeout:
        return "no data before the time-out";
    case StopReason::port_lost:
        return "port lost";
    case StopReason::interrupted:
        return "interrupted";
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler can warn
    // when a new reason is not named above.
    return "?";
}

unsigned Tally::rejected_total() const {
    unsigned total = 0;
    for (unsigned n : rejected) {
        total += n;
    }
    return total;
}

StopReason run_session(const SourceOptions& options, const Handlers& handlers, Tally& tally) {
    // SIGINT, SIGTERM and SIGHUP end the session with what it has: the outputs are complete.
    host_tools::finish_on_signals();
    const bool from_port = !options.port.empty();
    // A port may have been sending long before it was opened; a file or pipe starts at a block.
    StreamParser parser({.starts_at_block = !from_port, .word_check = options.word_check});
    SerialPort port;
    std::optional<InputFd> input;
    if (from_port) {
        std::string message;
        const auto error = port.open(options.port, message);
        if (error == SerialPort::OpenError::permission) {
            throw host_tools::ToolError(host_tools::kExitPermission, message);
        }
        // With reconnect, a device that is missing or fails for another reason may still turn up,
        // so the loop starts with the port closed. Waiting does not help with the remaining
        // errors, and they throw at once.
        const bool may_come =
            error == SerialPort::OpenError::missing || error == SerialPort::OpenError::other;
        if (error != SerialPort::OpenError::none && !(options.reconnect && may_come)) {
            throw host_tools::ToolError(error == SerialPort::OpenError::other
                                            ? host_tools::kExitIoError
                                            : host_tools::kExitNoInput,
                                        message);
        }
        // The port may still be closed here when reconnect lets the session wait for it. Only this
        // first opening is flushed; a port reopened in the loop is read from whatever it holds.
        if (port.is_open() && options.discard_stale) {
            ::tcflush(port.fd(), TCIFLUSH);
        }
    } else {
        input.emplace(options.input);
    }

    const auto start = Clock::now();
    // Silence is counted from the start, so the time-out also covers the wait for the first byte.
    auto last_data = start;
    std::array<char, 4096> buffer{};
    // For ends where the stream itself is over: the parser gives up what it still holds before
    // lead_in is read. The limit is 0 because the session is ending anyway. The exits for
    // interruption, duration and block count skip this step.
    const auto finish = [&](StopReason reason) {
        dispatch(parser.finish(), 0, handlers, tally);
        tally.lead_in = parser.lead_in_bytes();
        return reason;
    };
    for (;;) {
        if (host_tools::stop_requested() || (options.stop != nullptr && options.stop->load())) {
            tally.lead_in = parser.lead_in_bytes();
            return StopReason::interrupted;
        }
        if (options.duration > 0 && seconds_since(start) >= options.duration) {
            tally.lead_in = parser.lead_in_bytes();
            return StopReason::duration;
        }
        // Only received bytes move last_data, so time spent with the port closed counts as
        // silence. With a time-out of 10, a last byte at 3 s and the port lost at 4 s, the session
        // gives up at 13 s.
        const bool timed_out = options.timeout > 0 && seconds_since(last_data) >= options.timeout;
        // The port can be closed here only when reconnect is set, so that option is not tested
        // again.
        if (from_port && !port.is_open()) {
            if (timed_out) {
                return finish(StopReason::timeout);
            }
            std::string message;
            const auto error = port.open(options.port, message);
            if (error == SerialPort::OpenError::permission) {
                throw host_tools::ToolError(host_tools::kExitPermission, message);
            }
            if (error == SerialPort::OpenError::not_a_terminal) {
                throw host_tools::ToolError(host_tools::kExitNoInput, message);
            }
            if (error != SerialPort::OpenError::none) {
                // Keeps the retries from spinning. Either way the loop starts over, so the stop
                // conditions are tested before the next attempt or read.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        if (timed_out) {
            return finish(StopReason::timeout);
        }
        const ReadResult r =
            from_port ? port.read(buffer, 100) : read_with_timeout(input->fd(), buffer, 100, false);
        switch (r.status) {
        case ReadStatus::data: {
            last_data = Clock::now();
            // A view into the buffer that the next read overwrites: a raw handler must copy what
            // it wants to keep.
            const std::string_view bytes(buffer.data(), r.size);
            tally.bytes += r.size;
            if (handlers.raw) {
                handlers.raw(bytes);
            }
            if (!dispatch(parser.feed(bytes), options.max_blocks, handlers, tally)) {
                tally.lead_in = parser.lead_in_bytes();
                return StopReason::blocks;
            }
            break;
        }
        // A quiet read is no end in itself; the top of the loop decides whether the silence has
        // lasted too long.
        case ReadStatus::timeout:
        case ReadStatus::interrupted:
            break;
        case ReadStatus::end:
            return finish(StopReason::end_of_input);
        case ReadStatus::lost:
            if (!from_port) {
                throw host_tools::ToolError(
                    host_tools::kExitIoError,
                    fmt::format("cannot read {}: {}", options.input, std::strerror(errno)));
            }
            if (!options.reconnect) {
                return finish(StopReason::port_lost);
            }
            // The board resets: what was under way is lost, and the new stream starts anywhere.
            dispatch(parser.finish(), 0, handlers, tally);
            port.close();
            // Counts losses, not reopenings: a port that never comes back still adds one.
            ++tally.reconnects;
            break;
        }
    }
}

void check_readable(const std::string& path) {
    // The constructor does the whole check by throwing. Nothing is read, so standard input loses
    // no bytes to the probe.
    InputFd probe(path);
}

void read_file(const std::string& path, unsigned max_blocks, bool word_check,
               const Handlers& handlers, Tally& tally) {
    StreamParser parser({.starts_at_block = true, .word_check = word_check});
    std::array<char, 65536> buffer{};
    InputFd input(path);
    for (;;) {
        const ssize_t n = ::read(input.fd(), buffer.data(), buffer.size());
        // A signal that arrives before any data makes read fail with EINTR; that is neither an end
        // nor an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw host_tools::ToolError(
                host_tools::kExitIoError,
                fmt::format("cannot read {}: {}", path, std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        tally.bytes += bytes.size();
        if (handlers.raw) {
            handlers.raw(bytes);
        }
        if (!dispatch(parser.feed(bytes), max_blocks, handlers, tally)) {
            // Added, where run_session assigns, so several files read into one Tally sum their
            // lead-in bytes as they do their other counts.
            tally.lead_in += parser.lead_in_bytes();
            return;
        }
    }
    dispatch(parser.finish(), 0, handlers, tally);
    tally.lead_in += parser.lead_in_bytes();
}

} // namespace mictool

// mictool station: the loop for a line. Device IDs come from a scanner (a keyboard: one ID a line
// on standard input); each is tested as `mictool test` tests one. A prompt is answered by Enter on
// an empty line alone, so a scan can never answer it: a scan made while a prompt is open is
// refused there and kept for the next part.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include "exit_status.h"
#include "progress_line.h"
#include "signals.h"
#include "station_commands.h"
#include "station_line.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// Lines from standard input; nothing at its end or on Ctrl-C.
class Lines {
  public:
    std::optional<std::string> next() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // A Ctrl-C that comes just before the read would not interrupt it: the wait is
            // cut into slices, each after a look at the stop.
            if (host_tools::stop_requested()) {
                return std::nullopt;
            }
            pollfd wait{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&wait, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR && !host_tools::stop_requested()) {
                continue;
            }
            if (n <= 0) {
                if (buffer_.empty()) {
                    return std::nullopt;
                }
                return std::exchange(buffer_, {}); // a last line without its line feed
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    std::string buffer_;
};

class Console {
  public:
    explicit Console(bool json) : to_(json ? stderr : stdout) {}
    void say(const std::string& text) const {
        if (std::fwrite(text.data(), 1, text.size(), to_) != text.size() || std::fflush(to_) != 0) {
            throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                        "cannot write to the operator's screen");
        }
    }
    bool colour() const { return ::isatty(::fileno(to_)) != 0; }

  private:
    std::FILE* to_;
};

// The retest warning, read from the store as any reader of it (SQLite or a server); a store
// that cannot be read now is said, and does not stop the line.
std::string earlier_verdicts(const StationLine& line, const std::string& device) {
    const Retest retest = line.retest(device);
    if (retest.unknown) {
        return fmt::format("warning: cannot tell whether {} is a retest: {}\n", device,
                           *retest.unknown);
    }
    if (retest.runs.empty()) {
        return "";
    }
    std::string list;
    for (const RunRecord& r : retest.runs) {
        list += fmt::format("\n  {} {}{}", r.time_utc, verdict_name(r),
                            r.aborted ? ": " + r.abort_reason : "");
    }
    return fmt::format("warning: a retest: {} was tested {} time(s) before:{}\n", device,
                       retest.runs.size(), list);
}

} // namespace

int run_station(const LineOptions& o) {
    if (o.serve) {
        return run_station_page(o);
    }
    host_tools::finish_on_signals();
    StationLine line(o);
    const Console console(o.station.json);
    host_tools::ProgressLine progress(std::chrono::milliseconds(200));
    Lines lines;
    std::deque<std::string> kept; // scans made while a prompt was open

    TestStation::Io io;
    io.colour = console.colour();
    io.ask = [&](const std::string& text) {
        console.say(text + " [Enter]\n");
        for (;;) {
            const auto answer = lines.next();
            if (!answer) {
                return false;
            }
            if (answer->find_first_not_of(" \t\r") == std::string::npos) {
                return true; // Enter on an empty line: the device is ready
            }
            const auto id = line.scan(*answer);
            if (const auto* refused = std::get_if<IdRefused>(&id)) {
                console.say(fmt::format("refused here: {}; press Enter alone when the device is "
                                        "ready\n",
                                        refused->why));
                continue;
            }
            kept.push_back(std::get<std::string>(id));
            console.say(fmt::format("refused here: {} is a scan, kept for the next part; press "
                                    "Enter when the device is ready\n",
                                    kept.back()));
        }
    };
    io.progress = [&](const std::string& text) {
        if (progress.due()) {
            progress.draw(text);
        }
    };
    io.show = [&](const std::string& text) {
        progress.end("");
        console.say(text);
    };
    if (o.station.json) {
        io.json_line = [](const std::string& result) {
            if (std::fprintf(stdout, "%s\n", result.c_str()) < 0 || std::fflush(stdout) != 0) {
                throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                            "cannot write the results");
            }
        };
    }

    // The golden request a refusal has just told the operator: the prompt after it need not
    // say it again.
    std::optional<std::string> refused_for;
    while (!host_tools::stop_requested()) {
        std::optional<std::string> raw;
        if (!kept.empty()) {
            raw = kept.front();
            kept.pop_front();
        } else {
            if (const auto golden = line.golden_request(); golden && golden != refused_for) {
                console.say(*golden + "\n");
            }
            refused_for.reset();
            console.say("scan a device ID (end of input or Ctrl-C to stop):\n");
            raw = lines.next();
        }
        if (!raw) {
            break;
        }
        const auto id = line.scan(*raw);
        if (const auto* refused = std::get_if<IdRefused>(&id)) {
            if (raw->find_first_not_of(" \t\r") != std::string::npos) {
                console.say(fmt::format("refused: {}\n", refused->why));
            }
            continue;
        }
        const std::string& device = std::get<std::string>(id);
        if (const auto why = line.refusal(device)) {
            console.say(fmt::format("refused: {}: {}\n", device, *why));
            refused_for = why;
            continue;
        }
        console.say(fmt::format("device {}\n", device));
        console.say(earlier_verdicts(line, device));
        line.test(device, io);
    }
    console.say(line.summary() + "\n");
    return host_tools::stop_requested() ? host_tools::kExitInterrupted
           : line.stopped()             ? host_tools::kExitStopped
                                        : host_tools::kExitOk;
}

} // namespace mictool::station

// mictool test: one device through the phases its limits file names, a verdict on one screen
// (or as JSON), and one record in the results database. Limits with a golden device hold it to
// the line's rules: another device is refused while a golden check is due or failed, and the
// golden device's ID makes a golden check.
#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "device_id.h"
#include "device_test.h"
#include "exit_status.h"
#include "progress_line.h"
#include "prompt.h"
#include "station_commands.h"
#include "station_line.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

void write_out(std::FILE* to, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), to) != text.size() || std::fflush(to) != 0) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite, "cannot write the verdict");
    }
}

} // namespace

int run_test(const TestOptions& o) {
    StationLine line(o);
    const TestStation& station = line.station();
    const auto id = clean_device_id(o.station.device, station.limits());
    if (const auto* refused = std::get_if<IdRefused>(&id)) {
        throw host_tools::ToolError(host_tools::kExitUsage, "--device: " + refused->why);
    }
    if (const auto why = line.refusal(std::get<std::string>(id))) {
        throw host_tools::ToolError(
            host_tools::kExitStopped,
            fmt::format("refused: {}: {}", std::get<std::string>(id), *why));
    }
    host_tools::ProgressLine progress(std::chrono::milliseconds(200));
    TestStation::Io io;
    io.ask = [](const std::string& text) { return prompt_operator(text); };
    io.progress = [&](const std::string& text) {
        if (progress.due()) {
            progress.draw(text);
        }
    };
    // With --json the result is standard output's, and the screen goes to standard error.
    std::FILE* screen = o.station.json ? stderr : stdout;
    io.colour = ::isatty(::fileno(screen)) != 0;
    bool unshown = false;
    io.show = [&](const std::string& text) {
        progress.end("");
        if (std::fwrite(text.data(), 1, text.size(), screen) != text.size() ||
            std::fflush(screen) != 0) {
            // The screen that could not be written is dropped, or the program's last flush
            // would fail on it again with 73.
            __fpurge(screen);
            std::clearerr(screen);
            unshown = true;
        }
    };
    if (o.station.json) {
        io.json_line = [](const std::string& result) { write_out(stdout, result + "\n"); };
    }
    const Verdict verdict = line.test(std::get<std::string>(id), io);
    if (verdict.outcome == Outcome::aborted) {
        std::fprintf(stderr, "mictool: aborted, not counted against %s: %s\n",
                     std::get<std::string>(id).c_str(), verdict.abort_reason.c_str());
    }
    if (unshown) {
        // The run is recorded: the exit code says so (and the verdict), so that nobody tests
        // the device again for a record it already has.
        const Recording& recording = station.last_recording();
        fmt::print(stderr, "mictool: cannot show the verdict; the run is {}\n",
                   recording.id != 0 ? fmt::format("recorded as run {}", recording.id)
                                     : "kept in " + station.last_place());
    }
    return line.stopped() ? host_tools::kExitStopped : exit_code_of(verdict.outcome);
}

} // namespace mictool::station

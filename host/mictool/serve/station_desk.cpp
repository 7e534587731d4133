/*
 * Tests one device after another on the thread that calls run, which blocks while it waits for
 * people. scan and answer therefore come from other threads: they leave their input in scanned_
 * and answered_ under mutex_ and wake run through changed_. The step in state_ decides what is
 * accepted, an ID at scan or verdict and an answer at prompt. state gives all of state_ as JSON,
 * while measured blocks go to latest_ instead.
 */
#include "station_desk.h"

#include <chrono>

#include "calibration.h"
#include "signals.h"

namespace mictool::serve {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json earlier_json(const station::Retest& retest) {
    json runs = json::array();
    for (const station::RunRecord& r : retest.runs) {
        runs.push_back({{"time_utc", r.time_utc},
                        {"verdict", station::verdict_name(r)},
                        {"reason", r.aborted ? json(r.abort_reason) : json(nullptr)}});
    }
    json j{{"runs", runs}};
    if (retest.unknown) {
        j["unknown"] = *retest.unknown;
    }
    return j;
}

json progress_json(const station::PhaseProgress& p) {
    return {{"phase", station::phase_name(p.phase)},
            {"measuring", p.measuring},
            {"measured", p.measured},
            {"min_blocks", p.min_blocks},
            {"max_blocks", p.max_blocks},
            {"seconds_left", p.seconds_left}};
}

} // namespace

StationDesk::StationDesk(const station::LineOptions& options, Latest& latest)
    : line_(options),
      // The station reads every block with the analysis' own settings.
      view_(LiveSettings{.analysis = AnalysisSettings{},
                         .spl_offset_db = station::spl_offset_of(options.calibration)}),
      latest_(latest) {
    state_ = {{"step", "scan"}, {"counts", {{"pass", 0}, {"fail", 0}, {"aborted", 0}}}};
    set_golden();
}

// Needs mutex_ held, except in the constructor, where no other thread has the desk yet.
void StationDesk::set_golden() {
    const auto request = line_.golden_request();
    set("golden", request ? json(*request) : json(nullptr));
    set("stopped", line_.stopped());
}

// The caller holds mutex_. Each change raises serial by one, so two replies of state() with the
// same serial show the same state.
void StationDesk::set(const char* key, json value) {
    state_[key] = std::move(value);
    state_["serial"] = state_.value("serial", 0) + 1;
}

ActionReply StationDesk::scan(const std::string& body) {
    // With exceptions off, text that is not JSON becomes a discarded value, which is no object and
    // gets the same 400 as a missing ID.
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("id") || !request["id"].is_string()) {
        return {400, json{{"refused", "give the device's ID"}}.dump()};
    }
    const auto id = line_.scan(request["id"].get<std::string>());
    if (const auto* refused = std::get_if<station::IdRefused>(&id)) {
        return {400, json{{"refused", refused->why}}.dump()};
    }
    const std::lock_guard lock(mutex_);
    // The check and the move to "starting" share one lock, so of two scans arriving together the
    // second finds "starting" and gets 409.
    if (state_["step"] != "scan" && state_["step"] != "verdict") {
        return {409, json{{"refused", "a device is under test"}}.dump()};
    }
    // The engine waits for a scan now: the golden state is not changing.
    if (const auto why = line_.refusal(std::get<std::string>(id))) {
        return {409, json{{"refused", *why}}.dump()};
    }
    scanned_ = std::get<std::string>(id);
    set("step", "starting");
    set("device", *scanned_);
    changed_.notify_all();
    return {202, json{{"device", *scanned_}}.dump()};
}

ActionReply StationDesk::answer(bool ready) {
    const std::lock_guard lock(mutex_);
    if (state_["step"] != "prompt") {
        return {409, json{{"refused", "no prompt is open"}}.dump()};
    }
    // The step leaves "prompt" under the same lock, so a second answer to this prompt gets 409 and
    // cannot replace the first.
    answered_ = ready;
    set("step", "measuring");
    changed_.notify_all();
    return {200, "{}"};
}

std::string StationDesk::state() const {
    const std::lock_guard lock(mutex_);
    return state_.dump();
}

bool StationDesk::ask(const std::string& text) {
    std::unique_lock lock(mutex_);
    // An answer left from an earlier prompt would end this one at once.
    answered_.reset();
    set("step", "prompt");
    set("prompt", text);
    // Ctrl-C on the terminal ends the line at a prompt too.
    while (!answered_ && !stopping_ && !host_tools::stop_requested()) {
        // stop() notifies, but a stop request from the terminal is only polled, so each wait lasts
        // 200 ms at most.
        changed_.wait_for(lock, 200ms);
    }
    set("prompt", nullptr);
    // A stop without an answer counts as not ready.
    return answered_.value_or(false);
}

void StationDesk::tested(const std::string& result_json) {
    const station::LineCounts& c = line_.counts();
    // One lock covers every change below, so no reader sees the verdict step with the old result
    // or counts.
    const std::lock_guard lock(mutex_);
    set("result", json::parse(result_json));
    set("counts", {{"pass", c.pass}, {"fail", c.fail}, {"aborted", c.aborted}});
    set_golden();
    set("step", "verdict");
}

void StationDesk::run() {
    station::TestStation::Io io;
    io.ask = [this](const std::string& text) { return ask(text); };
    io.phase_progress = [this](const station::PhaseProgress& p) {
        const std::lock_guard lock(mutex_);
        set("progress", progress_json(p));
    };
    // latest_ has its own lock, so mutex_ stays free and state() need not wait for the block's
    // analysis.
    io.block = [this](const Block& block) { latest_.publish_result(view_.add(block).dump()); };
    io.show = [](const std::string&) {}; // the page draws the result itself
    std::string result;
    // Keeps only the newest line, which tested() parses after the test has returned.
    io.json_line = [&result](const std::string& line) { result = line; };
    for (;;) {
        std::string device;
        {
            std::unique_lock lock(mutex_);
            while (!scanned_ && !stopping_ && !host_tools::stop_requested()) {
                changed_.wait_for(lock, 200ms);
            }
            // Only an empty scanned_ ends the loop: an ID accepted just before a stop still goes
            // on to its test.
            if (!scanned_) {
                return;
            }
            // Taking the ID out makes the next round wait for a new scan instead of testing this
            // device again.
            device = *std::exchange(scanned_, std::nullopt);
        }
        const json earlier = earlier_json(line_.retest(device));
        {
            // The last device's result and progress are cleared before the step reads "measuring".
            const std::lock_guard lock(mutex_);
            set("earlier", earlier);
            set("result", nullptr);
            set("progress", nullptr);
            set("step", "measuring");
        }
        // Called without mutex_: ask and the progress callback lock it themselves, and it is not
        // recursive.
        line_.test(device, io);
        // The count comes after the test, so the result arrives with it.
        tested(result);
    }
}

// Only asks for the end: an open prompt returns as not ready, and run returns after the test under
// way has come back.
void StationDesk::stop() {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

} // namespace mictool::serve

// The browser's front end of the line's engine (`mictool station --serve`): the page scans an ID
// and answers each prompt with Enter; the engine runs on a thread of its own here, exactly as it
// runs for the terminal, and this desk keeps what the page shows: the phase's instruction, each
// phase's progress, the live spectrum, the verdict with its limits and margins, and the golden
// device when the line asks for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "latest.h"
#include "live_view.h"
#include "station_line.h"
#include "web_server.h"

namespace mictool::serve {

class StationDesk {
  public:
    StationDesk(const station::LineOptions& options, Latest& latest);

    // The page's requests: a scan (body {"id": "..."}), Enter at a prompt, Escape at a prompt.
    ActionReply scan(const std::string& body);
    ActionReply answer(bool ready);
    // What the page draws now, as JSON.
    std::string state() const;

    // The engine's loop, until stop(): a device for each scan.
    void run();
    void stop();
    const station::StationLine& line() const { return line_; }

  private:
    bool ask(const std::string& text);
    void tested(const std::string& result_json);
    void set(const char* key, nlohmann::json value);
    // The golden device asked for, or the stop, as the engine's line says now.
    void set_golden();

    station::StationLine line_;
    LiveView view_;
    Latest& latest_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    nlohmann::json state_;
    std::optional<std::string> scanned_; // the next device, waiting for the engine
    std::optional<bool> answered_;       // the operator's answer to the open prompt
    bool stopping_ = false;
};

} // namespace mictool::serve

// mictool station --serve: the line run from a browser. Three threads besides the main one: the
// engine's (the same station loop as on the terminal), the server's and its serving thread. The
// main thread waits for Ctrl-C or SIGTERM, or for the engine to fail.
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "exit_status.h"
#include "serve/line/line_serving.h"
#include "serve/serve_start.h"
#include "serve/station_desk.h"
#include "serve/web_server.h"
#include "signals.h"
#include "station_commands.h"
#include "tool_error.h"

namespace mictool::station {

int run_station_page(const LineOptions& o) {
    host_tools::finish_on_signals();
    std::string host;
    int port = 0;
    if (!serve::parse_listen(o.page.listen, host, port)) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("--listen {}: give an address of this machine "
                                                "and a port, as 127.0.0.1:8080",
                                                o.page.listen));
    }

    serve::Latest latest;
    serve::StationDesk desk(o, latest);
    // The line's dashboard over the station's own store, made before the server that answers
    // from it.
    const std::unique_ptr<serve::LineBoard> line =
        serve::line_board(o.station.database, o.station.spool);
    serve::WebServer server(latest, [] {});
    const serve::AccessToken token = serve::access_token(o.page, host);
    server.require_token(token.text);
    server.add_action("/api/station/scan",
                      [&desk](const std::string& body) { return desk.scan(body); });
    server.add_action("/api/station/enter",
                      [&desk](const std::string&) { return desk.answer(true); });
    server.add_action("/api/station/escape",
                      [&desk](const std::string&) { return desk.answer(false); });
    server.add_query("/api/station", [&desk] { return desk.state(); });
    serve::add_line(server, *line);
    port = server.bind(host, port);
    serve::announce(host, port, token, "station");
    fmt::print(stderr, "mictool station: the line's dashboard at /line\n");

    std::exception_ptr failure;
    std::atomic<bool> engine_done = false;
    std::thread serving([&server] { server.serve(); });
    std::thread engine([&] {
        try {
            desk.run();
        } catch (...) {
            failure = std::current_exception();
        }
        engine_done = true;
    });
    while (!host_tools::stop_requested() && !engine_done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    desk.stop();
    engine.join();
    latest.close();
    server.stop();
    serving.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    fmt::print(stderr, "{}\n", desk.line().summary());
    return host_tools::kExitInterrupted;
}

} // namespace mictool::station

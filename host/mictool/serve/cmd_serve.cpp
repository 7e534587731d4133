// mictool serve: the stream read as monitor reads it, analysed here, and shown live in web
// browsers.
//
// Four threads: the reading thread (parser, analysis, one JSON result per block), the server's
// thread that waits on every browser connection, the serving thread that wakes live streams and
// cuts late requests, and the main thread, which waits for Ctrl-C or SIGTERM. The reading thread
// only ever hands its newest result to the hub, so no browser can hold it up.
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include "calibration.h"
#include "commands.h"
#include "exit_status.h"
#include "file_writers.h"
#include "serve/access_token.h"
#include "serve/latest.h"
#include "serve/line/line_serving.h"
#include "serve/live_view.h"
#include "serve/serve_start.h"
#include "serve/web_server.h"
#include "tool_error.h"

namespace mictool {
namespace {

using serve::Latest;

// SIGINT and SIGTERM are blocked in every thread and taken by the main thread alone, so that
// stopping is an ordinary call and not work for a signal handler.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::string source_name(const SourceOptions& s) {
    return !s.port.empty() ? s.port : s.input == "-" ? "standard input" : s.input;
}

// The reading thread's work: every block through the live view to the hub, every change of the
// counts as a status.
class Reader {
  public:
    // The raw log is created before any thread starts, so that one that cannot be written stops
    // serve at once.
    Reader(const ServeOptions& o, Latest& latest, serve::LiveView& view, std::atomic<bool>& stop)
        : options_(o), latest_(latest), view_(view) {
        options_.source.stop = &stop;
        if (!o.raw.empty()) {
            raw_.emplace(o.raw);
        }
    }

    void run() {
        const std::string source = source_name(options_.source);
        Handlers handlers;
        handlers.raw = [&](std::string_view bytes) {
            if (raw_) {
                raw_->write(bytes);
            }
        };
        handlers.accepted = [&](const Block& block) {
            latest_.publish_result(view_.add(block).dump());
            latest_.publish_status(serve::reading_status(tally_, std::nullopt, source).dump());
        };
        handlers.rejected = [&](const Rejection&) {
            latest_.publish_status(serve::reading_status(tally_, std::nullopt, source).dump());
        };
        latest_.publish_status(serve::reading_status(tally_, std::nullopt, source).dump());
        try {
            stop_ = run_session(options_.source, handlers, tally_);
            if (raw_) {
                raw_->close();
            }
            latest_.publish_status(serve::reading_status(tally_, stop_, source).dump());
        } catch (const host_tools::ToolError& e) {
            error_ = std::current_exception();
            auto status = serve::reading_status(tally_, StopReason::port_lost, source);
            status["error"] = e.what();
            latest_.publish_status(status.dump());
        }
        done_ = true;
    }

    bool failed() const { return done_ && error_ != nullptr; }
    // After the thread has ended: the exit code, or the reading's error thrown again.
    int exit_code() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return session_exit_code(stop_, tally_);
    }
    StopReason stop() const { return stop_; }
    const Tally& tally() const { return tally_; }

  private:
    ServeOptions options_;
    Latest& latest_;
    serve::LiveView& view_;
    std::optional<OutputFile> raw_;
    Tally tally_;
    StopReason stop_ = StopReason::interrupted;
    std::exception_ptr error_;
    std::atomic<bool> done_ = false;
};

// Waits for Ctrl-C or SIGTERM, or for the reading to fail (a port that cannot be opened ends the
// program as it ends monitor).
void wait_for_end(const Reader& reader) {
    const sigset_t signals = stop_signals();
    const timespec poll{0, 200'000'000};
    while (!reader.failed()) {
        if (::sigtimedwait(&signals, nullptr, &poll) > 0) {
            return;
        }
    }
}

// The dashboard without a board to read: served until Ctrl-C or SIGTERM.
int serve_line_alone(serve::WebServer& server) {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread serving([&server] { server.serve(); });
    int signal = 0;
    ::sigwait(&signals, &signal);
    server.stop();
    serving.join();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return host_tools::kExitOk;
}

} // namespace

int run_serve(const ServeOptions& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    std::string host;
    int port = 0;
    serve::parse_listen(o.page.listen, host, port);

    Latest latest;
    serve::LiveView view(serve::LiveSettings{
        .analysis = o.analysis, .spl_offset_db = station::spl_offset_of(o.calibration)});
    // The dashboard's board before the server that answers from it, so that it outlives it.
    const std::unique_ptr<serve::LineBoard> line =
        o.line ? serve::line_board(o.database, o.spool) : nullptr;
    serve::WebServer server(latest, [&view] { view.request_reset(); });
    const serve::AccessToken token = serve::access_token(o.page, host);
    server.require_token(token.text);
    if (line) {
        serve::add_line(server, *line);
    }
    port = server.bind(host, port);
    const bool board_read = !o.source.input.empty() || !o.source.port.empty();
    serve::announce(host, port, token, board_read ? "" : "line");
    if (!board_read) {
        return serve_line_alone(server);
    }
    if (o.line) {
        fmt::print(stderr, "mictool serve: the line's dashboard at /line\n");
    }

    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::atomic<bool> stop = false;
    Reader reader(o, latest, view, stop);
    std::thread reading([&reader] { reader.run(); });
    std::thread serving([&server] { server.serve(); });

    wait_for_end(reader);
    stop = true;
    reading.join();
    latest.close();
    server.stop();
    serving.join();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

    const serve::ServerStats s = server.stats();
    fmt::print(stderr,
               "serve: {} live views served, {} refused, {} dropped, {} results skipped by slow "
               "views\nserve: {}",
               s.served, s.refused, s.dropped, s.skipped,
               capture_summary(reader.tally(), reader.stop(), Format::text));
    const int code = reader.exit_code();
    if (code == host_tools::kExitNoData) {
        fmt::print(stderr, "mictool: {}\n", no_block_message(reader.tally()));
    }
    return code;
}

} // namespace mictool

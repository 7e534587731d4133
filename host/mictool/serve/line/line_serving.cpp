#include "serve/line/line_serving.h"

#include "run_spool.h"

namespace mictool::serve {

std::unique_ptr<LineBoard> line_board(const Options& o) {
    const std::string& store = o.station.database;
    return std::make_unique<LineBoard>(LineSources{
        store, o.station.spool.empty() ? station::default_spool(store) : o.station.spool, {}});
}

void add_line(WebServer& server, const LineBoard& board) {
    server.add_query("/api/line", [&board] { return board.json(); });
}

} // namespace mictool::serve

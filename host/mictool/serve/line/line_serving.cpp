/*
 * Builds the board with the store's default spool when none is named, and answers /api/line with
 * the board's kept JSON, reading no store itself.
 */
#include "serve/line/line_serving.h"

#include "run_spool.h"

namespace mictool::serve {

std::unique_ptr<LineBoard> line_board(const std::string& database, const std::string& spool) {
    return std::make_unique<LineBoard>(
        LineSources{database, spool.empty() ? station::default_spool(database) : spool, {}});
}

void add_line(WebServer& server, const LineBoard& board) {
    server.add_query("/api/line", [&board] { return board.json(); });
}

} // namespace mictool::serve

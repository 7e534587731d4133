// The line's dashboard on a server: `mictool serve --line` (beside the live page, or alone) and
// `mictool station --serve` (beside the operator's page) answer /api/line from the store they
// are given. It only reads: nothing it answers starts or changes anything.
#pragma once

#include <memory>
#include <string>

#include "serve/line/line_board.h"
#include "serve/web_server.h"

namespace mictool::serve {

// The board of a store and its spool (--db, --spool; "" for the store's), reading from now on.
std::unique_ptr<LineBoard> line_board(const std::string& database, const std::string& spool);

// /api/line answered from `board`, which must outlive the server (made before it).
void add_line(WebServer& server, const LineBoard& board);

} // namespace mictool::serve

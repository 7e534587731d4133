// The line's dashboard on a server: `mictool serve --line` (beside the live page, or alone) and
// `mictool station --serve` (beside the operator's page) answer /api/line from the store they
// are given. It only reads: nothing it answers starts or changes anything.
#pragma once

#include <memory>

#include "options.h"
#include "serve/line/line_board.h"
#include "serve/web_server.h"

namespace mictool::serve {

// The board of the options' store and spool (--db, --spool), reading from now on.
std::unique_ptr<LineBoard> line_board(const Options& o);

// /api/line answered from `board`, which must outlive the server (made before it).
void add_line(WebServer& server, const LineBoard& board);

} // namespace mictool::serve

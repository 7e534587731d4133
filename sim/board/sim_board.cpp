/*
 * Makes the one live board reachable through a file-local pointer and ends a run by throwing
 * PowerOff from capture_starting() when the power-off rule says so.
 */
#include "sim_board.h"

#include "clock_controller_sim.h"

#include <stdexcept>

namespace sim {
namespace {
Board* g_active = nullptr;
}

Board::Board(micboard::mic::PdmSource& microphone, ConsoleSink& sink, const BoardOptions& options)
    : capture(clock, microphone), console(clock, sink), options_(options),
      power_off_(options.blocks) {
    if (g_active != nullptr) {
        throw std::logic_error("a simulated board is already active");
    }
    capture.stall(options.stall_clock);
    reset_clock_controller();
    // Set last, so a constructor that throws leaves no pointer to a half-built board.
    g_active = this;
}

Board::~Board() {
    g_active = nullptr;
}

Board& Board::active() {
    if (g_active == nullptr) {
        throw std::logic_error("no simulated board is active");
    }
    return *g_active;
}

void Board::capture_starting(uint64_t words_per_block) {
    if (power_off_.powers_off_at_capture(capture.words_remaining(), words_per_block)) {
        throw PowerOff{};
    }
}

} // namespace sim

// The board-less board: simulated time, the capture and console ports fed by a PDM source and
// feeding a console sink, and a record of everything the firmware set up.
//
// The firmware's layer reaches the active board through Board::active(); one board is active at a
// time.
#pragma once

#include "capture_port.h"
#include "clock_tree.h"
#include "console_port.h"
#include "power_off.h"
#include "sim_clock.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct BoardOptions {
    bool stall_clock = false; // the bit clock never runs: every capture times out
    uint64_t blocks = 0;      // power off after this many block dumps; 0: never
    bool hse_fitted = true;
};

// What one pin was set up as.
struct PinSetup {
    uint32_t mode = 0;
    uint32_t pull = 0;
    uint32_t speed = 0;
    uint32_t alternate = 0;
};

// Thrown by the layer when the board powers off; the runner catches it.
struct PowerOff {};

class Board {
  public:
    Board(micboard::mic::PdmSource& microphone, ConsoleSink& sink, const BoardOptions& options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    static Board& active();

    // Called as each capture begins; powers off (throws PowerOff) as PowerOffRule says.
    void capture_starting(uint64_t words_per_block);
    uint64_t captures_started() const { return power_off_.captures_started(); }

    Clock clock;
    // The rates the firmware has programmed into the clock controller.
    hal::ClockTree clocks() const { return hal::ClockTree::read(); }
    bool hse_fitted() const { return options_.hse_fitted; }
    CapturePort capture;
    ConsolePort console;

    // Set-up record: pins by "PA10"-style name, enabled bus clocks, interrupt lines.
    std::map<std::string, PinSetup> pins;
    uint32_t ahb2_enabled = 0;
    uint32_t apb1_enabled = 0;
    uint32_t apb2_enabled = 0;
    std::map<int, uint32_t> irq_priority;
    std::map<int, bool> irq_enabled;
    uint32_t priority_grouping = 0;
    // Bus clocks, pins and interrupt lines in the order the firmware set them up, e.g.
    // "APB2 0x00004000", "PB6 AF7", "IRQ 5".
    std::vector<std::string> setup_log;
    uint32_t systick_reload = 0;

  private:
    BoardOptions options_;
    PowerOffRule power_off_;
};

} // namespace sim

#include "run_control.h"

#include <algorithm>
#include <cstdio>

namespace emu {

using Stop = Chip::Stop;

RunControl::RunControl(Chip& chip, const RunControlOptions& options)
    : chip_(chip), options_(options),
      debug_points_(
          chip.cpu(), [this](uint32_t address) { on_breakpoint(address); },
          [this](const DebugPoints::WatchHit& hit) { on_watch(hit); }) {
    chip_.attach_run_hooks(this);
}

RunControl::~RunControl() {
    chip_.attach_run_hooks(nullptr);
}

void RunControl::reset() {
    chip_.reset();
    pending_fault_.reset();
    resume_at_ = Chip::kNeverReached;
}

void RunControl::set_pc(uint32_t pc) {
    chip_.cpu().jump(pc);
    resume_at_ = Chip::kNeverReached;
}

RunEnd RunControl::run() {
    watch_hit_.reset();
    // A debugger steps over a breakpoint it stopped at by itself: with one, and whenever the PC
    // was moved, a breakpoint at the PC counts.
    if (debugger() || chip_.cpu().pc() != resume_at_) {
        resume_at_ = Chip::kNeverReached;
    }
    while (true) {
        if (chip_.stop_reason() == Stop::none && pending_fault_ && !take_pending_fault()) {
            continue; // the core locked up: the run has ended
        }
        Stop why = chip_.stop_reason();
        if (why == Stop::none) {
            why = chip_.run_engine(false);
        }
        switch (why) {
        case Stop::power_off:
            chip_.catch_up_console();
            return RunEnd::power_off;
        case Stop::fault:
            chip_.catch_up_console();
            return RunEnd::fault;
        case Stop::stall:
            return RunEnd::stall;
        case Stop::breakpoint:
            chip_.go_on();
            // The next run starts with the instruction stopped before.
            resume_at_ = watch_hit_ ? Chip::kNeverReached : chip_.cpu().pc();
            chip_.forget_polling();
            return RunEnd::breakpoint;
        case Stop::trap:
            chip_.go_on();
            chip_.forget_polling();
            return RunEnd::trap;
        case Stop::reconfigure:
            continue;
        case Stop::guest_fault:
            pending_fault_ = chip_.take_raised_fault();
            chip_.go_on();
            if (debugger()) { // told first; taken as the run goes on
                chip_.forget_polling();
                return RunEnd::guest_fault;
            }
            continue; // taken at the top of the loop
        case Stop::none:
            chip_.wait_for_interrupt();
            continue;
        }
    }
}

RunEnd RunControl::step() {
    if (chip_.ended()) {
        return run(); // says how it ended
    }
    if (pending_fault_) { // the step is the fault's entry: it stops at the handler
        resume_at_ = Chip::kNeverReached;
        return take_pending_fault() ? RunEnd::breakpoint : run();
    }
    watch_hit_.reset();
    stepping_ = true;
    const Stop why = chip_.run_engine(true);
    stepping_ = false;
    resume_at_ = Chip::kNeverReached;
    switch (why) {
    case Stop::power_off:
    case Stop::fault:
    case Stop::stall:
        return run(); // says how it ended
    case Stop::guest_fault:
        return run(); // reports the fault (or takes it)
    case Stop::trap:
        chip_.go_on();
        return RunEnd::trap;
    default:
        chip_.go_on();
        return RunEnd::breakpoint;
    }
}

bool RunControl::take_pending_fault() {
    const GuestFault f = *pending_fault_;
    pending_fault_.reset();
    return chip_.take_fault(f);
}

bool RunControl::stops_before_block(uint32_t address) {
    return debug_points_.any_breakpoint() && address != resume_at_ &&
           debug_points_.breaks_at(address);
}

void RunControl::on_breakpoint(uint32_t address) {
    if (chip_.stop_reason() != Stop::none) {
        return;
    }
    if (address == resume_at_) {
        resume_at_ = Chip::kNeverReached;
        return;
    }
    chip_.stop_before(address);
}

void RunControl::on_watch(const DebugPoints::WatchHit& hit) {
    if (chip_.stop_reason() != Stop::none) {
        return;
    }
    watch_hit_ = hit;
    chip_.stop(Stop::breakpoint);
}

void RunControl::poll() {
    check_for_stall();
    if (on_poll) {
        on_poll();
    }
}

Picos RunControl::stall_deadline() const {
    return options_.stall_limit == 0
               ? kNever
               : std::max(chip_.usart().last_sent_at(), stall_counted_from_) + options_.stall_limit;
}

// No console byte for the stall limit: the guest is stuck (or waits far longer than any of the
// firmware's time-outs).
void RunControl::check_for_stall() {
    chip_.catch_up_console();
    if (chip_.now() < stall_deadline()) {
        return;
    }
    char span[32];
    std::snprintf(span, sizeof span, "%.1f s", double(options_.stall_limit) / kPicosPerSecond);
    stop_message_ = std::string("no console byte for ") + span +
                    " of board time; the core is in the code block at " +
                    chip_.image().describe(chip_.block_start());
    if (debugger()) { // the debugger is told, and the board stays alive
        stall_counted_from_ = chip_.now();
        chip_.stop(Stop::trap);
        return;
    }
    chip_.stop(Stop::stall);
}

} // namespace emu

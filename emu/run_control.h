// Run control: what a debugger, or micboard-emu's own run, does with the chip. It runs the chip
// until something stops it, steps one instruction, interrupts it, and keeps the debugger's view
// of the last stop: the breakpoint or watchpoint hit, the guest fault the core takes as the run
// goes on, the loop nothing can leave. It owns the breakpoints and watchpoints, and the stall
// watchdog: a run whose console sends no byte for the stall limit of board time has stalled (the
// firmware's time-outs are far shorter), and ends; with a debugger it stops, and the count starts
// again. The chip (chip.h) only runs its engine and stops where it is told.
#pragma once

#include "chip.h"
#include "debug_points.h"
#include "emu_time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace emu {

// How a run ended: the board powered off; it cannot go on (a guest fault the core locks up on, or
// one the emulator does not model); a breakpoint, a step or an interrupt; no console byte for the
// stall limit. With a debugger attached, also: a fault the core is about to take (the PC at the
// faulting instruction; the next run takes it); the guest looping where nothing can get it out
// (the run can go on, and stops there again).
enum class RunEnd { power_off, fault, breakpoint, stall, guest_fault, trap };

struct RunControlOptions {
    // A run whose console sends no byte for this long has stalled; 0: never.
    Picos stall_limit = 10 * kPicosPerSecond;
};

class RunControl final : private RunHooks {
  public:
    // Hooks itself into the chip, which must outlive it.
    explicit RunControl(Chip& chip, const RunControlOptions& options = {});
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    Chip& chip() { return chip_; }
    // Runs from where it stands (reset, at first) until the board powers off, the guest faults
    // or a breakpoint is reached.
    RunEnd run();
    // Runs one instruction (or enters the exception due before it).
    RunEnd step();
    // Makes run() return with RunEnd::breakpoint at the next block start; safe to call from any
    // hook of the chip (a debugger's interrupt).
    void interrupt() { chip_.stop(Chip::Stop::breakpoint); }
    // Called every few thousand blocks while the guest runs (for a debugger to look for input).
    std::function<void()> on_poll;
    // With a debugger: a guest fault stops the run before the core takes it, and a loop nothing
    // can leave stops it (and stalls too) without ending it.
    void set_debugger(bool attached) { chip_.set_halting_debug(attached); }
    // The board as at power-on, stopped before the reset vector's first instruction.
    void reset();
    // The debugger sets the PC: a breakpoint there is hit again.
    void set_pc(uint32_t pc);

    // Breakpoints (the run stops before the instruction) and data watchpoints (the run stops
    // after the access, at the next block of code).
    DebugPoints& debug_points() { return debug_points_; }
    // The watchpoint the last RunEnd::breakpoint stopped for, if one did.
    const std::optional<DebugPoints::WatchHit>& watch_hit() const { return watch_hit_; }
    // The fault the next run takes first (after RunEnd::guest_fault).
    const std::optional<GuestFault>& pending_fault() const { return pending_fault_; }
    // What the last RunEnd::trap or RunEnd::stall was, in one line.
    const std::string& stop_message() const { return stop_message_; }

  private:
    bool debugger() const { return chip_.halting_debug(); }
    // Takes the pending fault; false when the core locked up on it (the run has ended).
    bool take_pending_fault();
    void on_breakpoint(uint32_t address);
    void on_watch(const DebugPoints::WatchHit& hit);
    Picos stall_deadline() const;
    void check_for_stall();

    // What the chip asks from inside its hooks.
    bool stops_before_block(uint32_t address) override;
    bool looks_for_polling() const override { return !stepping_; }
    bool breaks_within(uint32_t lowest, uint32_t highest) const override {
        return debug_points_.breaks_within(lowest, highest);
    }
    Picos skip_horizon() const override { return stall_deadline(); }
    void poll() override;
    void trapped(const std::string& what) override { stop_message_ = what; }

    Chip& chip_;
    RunControlOptions options_;
    DebugPoints debug_points_;
    uint32_t resume_at_ = Chip::kNeverReached; // the stop's address: no breakpoint there at once
    bool stepping_ = false;
    std::optional<GuestFault> pending_fault_;
    std::optional<DebugPoints::WatchHit> watch_hit_;
    std::string stop_message_;
    Picos stall_counted_from_ = 0; // a debugger's stop for a stall starts the count again
};

} // namespace emu

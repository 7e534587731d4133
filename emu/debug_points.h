// A debugger's breakpoints and data watchpoints, as hooks on the CPU emulator. A breakpoint is
// seen before its instruction runs; a watchpoint after the access that matched it (the chip's
// watchpoints stop a few instructions late too). What a hit does to the run is run control's.
#pragma once

#include "cpu.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace emu {

class DebugPoints {
  public:
    enum class Watch { write, read, access };
    struct WatchHit {
        uint32_t address;
        Watch kind;
    };
    static constexpr size_t kWatchpoints = 4; // the DWT's comparators

    // on_breakpoint: the instruction at the address is about to run. on_watch: an access touched
    // a watched range.
    DebugPoints(Cpu& cpu, std::function<void(uint32_t address)> on_breakpoint,
                std::function<void(const WatchHit&)> on_watch);
    ~DebugPoints();
    DebugPoints(const DebugPoints&) = delete;
    DebugPoints& operator=(const DebugPoints&) = delete;

    // Stop before the instruction at this address runs.
    void break_at(uint32_t address);
    void remove_breakpoint(uint32_t address);
    void clear_breakpoints();
    bool any_breakpoint() const { return !breakpoints_.empty(); }
    bool breaks_at(uint32_t address) const { return breakpoints_.contains(address); }
    // A breakpoint in [lowest, highest).
    bool breaks_within(uint32_t lowest, uint32_t highest) const;

    // A data watchpoint on [address, address + length). False when all comparators are in use.
    bool watch(uint32_t address, uint32_t length, Watch kind);
    void unwatch(uint32_t address, uint32_t length, Watch kind);

  private:
    struct Watchpoint {
        DebugPoints* owner;
        uint32_t address, length;
        Watch kind;
        uc_hook hook;
    };
    void on_watched_access(const Watchpoint& w, bool write, uint32_t address, int size);
    static void breakpoint_hook(uc_engine*, uint64_t address, uint32_t size, void* points);
    static void watch_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                           void* watchpoint);

    Cpu& cpu_;
    std::function<void(uint32_t)> on_breakpoint_;
    std::function<void(const WatchHit&)> on_watch_;
    std::map<uint32_t, uc_hook> breakpoints_;
    std::vector<std::unique_ptr<Watchpoint>> watchpoints_;
};

} // namespace emu

/*
 * Turns engine hooks into two callbacks, one for breakpoints and one for watched accesses. A
 * breakpoint is a code hook on a single address, kept in a map by that address; a watchpoint is a
 * heap record that the engine hands back on each access it matches. The static hook functions get
 * from that pointer to the object, which therefore has to exist as long as its hooks do. The Cpu
 * must outlive this object, since the destructor still uses its engine.
 */
#include "debug_points.h"

namespace emu {

DebugPoints::DebugPoints(Cpu& cpu, std::function<void(uint32_t)> on_breakpoint,
                         std::function<void(const WatchHit&)> on_watch)
    : cpu_(cpu), on_breakpoint_(std::move(on_breakpoint)), on_watch_(std::move(on_watch)) {}

// The engine outlives the debugger's points: their hooks go with them.
DebugPoints::~DebugPoints() {
    clear_breakpoints();
    for (const auto& w : watchpoints_) {
        uc_hook_del(cpu_.engine(), w->hook);
    }
}

void DebugPoints::break_at(uint32_t address) {
    // The map holds one handle per address, so a second hook here would lose the first handle and
    // report each hit twice.
    if (breakpoints_.contains(address)) {
        return;
    }
    uc_hook hook = 0;
    uc_hook_add(cpu_.engine(), &hook, UC_HOOK_CODE,
                reinterpret_cast<void*>(&DebugPoints::breakpoint_hook), this, address, address);
    breakpoints_[address] = hook;
    uc_ctl_remove_cache(cpu_.engine(), address, address + 4); // code translated before the hook
}

void DebugPoints::remove_breakpoint(uint32_t address) {
    if (const auto it = breakpoints_.find(address); it != breakpoints_.end()) {
        uc_hook_del(cpu_.engine(), it->second);
        breakpoints_.erase(it);
        // The cached translation was made with the hook in place, so it is dropped as well.
        uc_ctl_remove_cache(cpu_.engine(), address, address + 4);
    }
}

void DebugPoints::clear_breakpoints() {
    while (!breakpoints_.empty()) {
        remove_breakpoint(breakpoints_.begin()->first);
    }
}

bool DebugPoints::breaks_within(uint32_t lowest, uint32_t highest) const {
    // The first breakpoint at or above the lower end decides alone: with one at 0x200, the range
    // 0x100 to 0x200 has none, because the upper end is exclusive.
    const auto it = breakpoints_.lower_bound(lowest);
    return it != breakpoints_.end() && it->first < highest;
}

bool DebugPoints::watch(uint32_t address, uint32_t length, Watch kind) {
    if (watchpoints_.size() >= kWatchpoints || length == 0) {
        return false;
    }
    // The engine keeps the record's address, so the record lives on the heap, where growth of the
    // vector does not move it.
    auto w = std::make_unique<Watchpoint>(Watchpoint{this, address, length, kind, 0});
    const int types = kind == Watch::write  ? UC_HOOK_MEM_WRITE
                      : kind == Watch::read ? UC_HOOK_MEM_READ
                                            : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
    // The engine matches an access by its first byte: one that begins up to 3 bytes before the
    // range may reach into it.
    const uint64_t begin = address >= 3 ? address - 3 : 0;
    // The hook's end is inclusive, hence the - 1: four bytes watched at 0x20000010 hook accesses
    // that begin from 0x2000000D to 0x20000013.
    if (uc_hook_add(cpu_.engine(), &w->hook, types,
                    reinterpret_cast<void*>(&DebugPoints::watch_hook), w.get(), begin,
                    uint64_t{address} + length - 1) != UC_ERR_OK) {
        return false;
    }
    watchpoints_.push_back(std::move(w));
    return true;
}

void DebugPoints::unwatch(uint32_t address, uint32_t length, Watch kind) {
    for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
        if ((*it)->address == address && (*it)->length == length && (*it)->kind == kind) {
            uc_hook_del(cpu_.engine(), (*it)->hook);
            watchpoints_.erase(it);
            return;
        }
    }
}

void DebugPoints::on_watched_access(const Watchpoint& w, bool write, uint32_t address, int size) {
    // Sorts out accesses that only the widened hook range let in. For a watch at 0x20000010, a
    // byte at 0x2000000E ends too early, while a word there reaches into the range.
    const bool overlaps =
        address < w.address + w.length && address + static_cast<uint32_t>(size) > w.address;
    if (!overlaps) {
        return;
    }
    on_watch_(WatchHit{w.address, w.kind == Watch::access ? Watch::access
                                  : write                 ? Watch::write
                                                          : Watch::read});
}

void DebugPoints::breakpoint_hook(uc_engine*, uint64_t address, uint32_t, void* points) {
    static_cast<DebugPoints*>(points)->on_breakpoint_(static_cast<uint32_t>(address));
}

void DebugPoints::watch_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                             void* watchpoint) {
    const auto& w = *static_cast<const Watchpoint*>(watchpoint);
    w.owner->on_watched_access(w, type == UC_MEM_WRITE, static_cast<uint32_t>(address), size);
}

} // namespace emu

// The Cortex-M4's trace units the firmware may use from software: the ITM's stimulus port 0 (a
// byte stream out, as printf over SWO has it) and the DWT's cycle counter. Both are gated as on
// the chip: nothing counts or goes out until DEMCR.TRCENA is set, the ITM needs ITMENA in its
// TCR and the port's bit in TER (its control registers take writes only once unlocked through
// LAR), and CYCCNT counts only while DWT_CTRL.CYCCNTENA is set.
#pragma once

#include "cortex_m4.h"
#include "peripheral.h"

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>

namespace emu {

class Itm final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0xE0000000;
    static constexpr uint32_t kSize = 0x1000;

    // out: where port 0's bytes go.
    Itm(const CortexM4& core, std::ostream& out) : core_(core), out_(out) {}

    std::string name() const override { return "ITM"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override { return write_part(offset, 4, value); }
    bool write_part(uint32_t offset, unsigned size, uint32_t value) override;
    void power_on_reset();
    uint64_t bytes_sent() const { return bytes_sent_; }

  private:
    bool port_open(uint32_t port) const;

    const CortexM4& core_;
    std::ostream& out_;
    uint32_t ter_ = 0, tpr_ = 0, tcr_ = 0;
    bool unlocked_ = false;
    uint64_t bytes_sent_ = 0;
};

class Dwt final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0xE0001000;
    static constexpr uint32_t kSize = 0x1000;

    // cycles: the core's cycle count at the instruction that accesses the unit.
    Dwt(const CortexM4& core, std::function<uint64_t()> cycles)
        : core_(core), cycles_(std::move(cycles)) {}

    std::string name() const override { return "DWT"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    void power_on_reset();
    // DEMCR.TRCENA or CYCCNTENA may have changed: the count so far is kept, and counting goes on
    // (or not) from now.
    void gate_changed();
    // CYCCNT counts (TRCENA and CYCCNTENA both set).
    bool counting() const;
    // Called when the counter starts or stops counting.
    std::function<void()> on_counting_change;

  private:
    uint32_t cyccnt() const;

    const CortexM4& core_;
    std::function<uint64_t()> cycles_;
    uint32_t ctrl_ = 0;
    // CYCCNT is its value at cycle count `counted_from_` plus the cycles since, while it counts.
    uint32_t cyccnt_at_ = 0;
    uint64_t counted_from_ = 0;
    bool was_counting_ = false;
    // The guest's own comparators: kept, never matched (the debugger's watchpoints are the
    // emulator's own).
    std::array<uint32_t, 12> comparators_{};
};

} // namespace emu

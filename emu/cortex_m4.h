// The Cortex-M4's own parts around the engine's instruction set: the system timer, the nested
// vectored interrupt controller, the system control block with the FPU's access register, and
// exception entry and return with the 8-word frame (or the extended frame with S0-S15 and FPSCR
// while the FPU context is active), 8-byte stack alignment and the EXC_RETURN values.
//
// Exceptions are taken at the start of a translated block, before its first instruction: a block
// is the granule at which an interrupt can arrive. Only the main stack is modelled (the firmware
// never switches to the process stack), and the FPU context is stacked at once rather than
// lazily; the frame is the same.
#pragma once

#include "core_clock.h"
#include "cpu.h"
#include "peripheral.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace emu {

enum Exception : int {
    kNmi = 2,
    kHardFault = 3,
    kMemManage = 4,
    kBusFault = 5,
    kUsageFault = 6,
    kSvCall = 11,
    kDebugMonitor = 12,
    kPendSv = 14,
    kSysTick = 15,
    kFirstIrq = 16,
};
inline constexpr int kIrqLines = 63;

// A fault as the core raises it: the exception that handles it when enabled, the status bits it
// sets (CFSR's for a configurable fault, HFSR's for a HardFault raised directly) and the address
// register it fills (BFAR for a BusFault, MMFAR for a MemManage fault).
struct FaultCause {
    int exception = 0;
    uint32_t status = 0;
    std::optional<uint32_t> address;
    std::string what; // "undefined instruction"
};

// Fault status bits.
inline constexpr uint32_t kIaccviol = 1u << 0, kMmarValid = 1u << 7;
inline constexpr uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kBfarValid = 1u << 15;
inline constexpr uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18;
inline constexpr uint32_t kNoCp = 1u << 19, kUnalignedAccess = 1u << 24, kDivByZero = 1u << 25;
inline constexpr uint32_t kHfsrForced = 1u << 30, kHfsrDebugEvt = 1u << 31;

// "UNDEFINSTR" ...: the names of the set bits of CFSR or HFSR, joined by "|".
std::string cfsr_bits(uint32_t cfsr);
std::string hfsr_bits(uint32_t hfsr);
inline constexpr int kExceptionCount = kFirstIrq + kIrqLines;

// "SysTick", "IRQ 36" ...
std::string exception_name(int n);

class CortexM4 final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr uint32_t kSize = 0x1000;
    // Cycles the core takes to stack a frame and fetch the vector, and to unstack on return.
    static constexpr uint64_t kEntryCycles = 12;
    static constexpr uint64_t kReturnCycles = 12;

    CortexM4(ChipContext& chip, Cpu& cpu, CoreClock& clock);

    std::string name() const override { return "system control space"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    bool write_part(uint32_t offset, unsigned size, uint32_t value) override;
    bool peek(uint32_t offset, uint32_t& value) override;

    // Time has passed: the system timer counts down, and interrupt lines that are up pend. Runs
    // at every block start: what nothing is due for costs a compare.
    void update() {
        if (timer_enabled_ && timer_clocks() >= next_zero_) {
            count_down();
        }
        if (!armed_lines_.empty()) {
            raise_lines();
        }
    }
    // Takes the most urgent pending exception that may pre-empt what runs, stacking a frame that
    // returns to return_address. True when one was taken (the PC now is its handler).
    bool take_exception(uint32_t return_address) {
        return pending_.any() && take_pending(return_address);
    }
    // Registers of the chip were written (or a block reset): which interrupt lines are armed and
    // enabled may have changed. The chip calls it after every register write.
    void registers_written();
    // Enters exception n at once (a synchronous one: SVC, a fault).
    void enter(int n, uint32_t return_address);
    // The PC was loaded with an EXC_RETURN value.
    void exception_return(uint32_t exc_return);
    void set_pending(int n) { pending_.set(static_cast<size_t>(n)); }
    // Takes a fault as the core does: its status bits set, then the fault's own handler if the
    // firmware enabled it and its priority pre-empts what runs, else HardFault (FORCED). The
    // handler is entered at once, returning to return_address (the faulting instruction). The
    // exception entered, or nothing when the core locks up (a fault the HardFault cannot pre-empt).
    std::optional<int> take_fault(const FaultCause& cause, uint32_t return_address);
    uint32_t cfsr() const { return cfsr_; }
    uint32_t hfsr() const { return hfsr_; }
    // DEMCR.TRCENA: the trace units (ITM, DWT) are on.
    bool trace_enabled() const { return (demcr_ & (1u << 24)) != 0; }
    // Back to the state at power-on.
    void power_on_reset();

    // A peripheral's interrupt line: pends IRQ n while it is up and the IRQ is enabled.
    void connect_line(int irq, Peripheral& source);

    // IPSR: the exception being handled, 0 in thread mode.
    int current_exception() const { return ipsr_; }
    uint32_t vtor() const { return vtor_; }
    // The handler address in the vector table entry for exception n (Thumb bit cleared).
    std::optional<uint32_t> handler(int n) const;
    uint32_t cpacr() const { return cpacr_; }
    // CP10 and CP11 both granted: the FPU may run.
    bool fpu_enabled() const;
    // Core cycles until the system timer's next interrupt, for a WFI; nothing when no interrupt
    // source will ever come.
    std::optional<uint64_t> cycles_to_next_event() const;
    bool exception_ready() const; // something pending may pre-empt now
    // Core cycles during which no exception can become pending by itself: until the system
    // timer's next interrupt, 0 while a peripheral's interrupt line is armed and enabled (its
    // line may rise at any time), UINT64_MAX when nothing will ever come.
    uint64_t cycles_without_exception() const;

    // For the report.
    uint32_t systick_reload() const { return reload_; }
    uint32_t systick_ctrl() const;
    // The reloads the timer ran with, in order: each CTRL write that leaves it on with a new one.
    const std::vector<uint32_t>& systick_reloads_started() const { return reloads_started_; }
    uint64_t exceptions_taken() const { return exceptions_taken_; }

    // CCR.DIV_0_TRP: a division by zero is a UsageFault.
    bool divide_by_zero_traps() const { return (ccr_ & 0x10u) != 0; }

    // Called when CPACR, CCR or VTOR is written.
    std::function<void()> on_cpacr_change;
    std::function<void()> on_ccr_change;
    std::function<void()> on_vtor_change;
    // Called after DEMCR is written.
    std::function<void()> on_demcr_change;

  private:
    // The timer's clock: the core clock, or (CLKSOURCE = 0) the external reference at a core
    // clock over 8.
    uint64_t timer_clocks() const {
        return timer_core_clock_ ? clock_.cycles() : clock_.cycles() / 8;
    }
    void count_down(); // the count reached 0
    void raise_lines();
    bool take_pending(uint32_t return_address);
    uint32_t timer_value() const;
    void timer_restart_from(uint32_t value);
    int priority(int n) const;       // the priority byte, negative for NMI and HardFault
    int group_priority(int n) const; // with the PRIGROUP split applied
    int execution_priority() const;
    int most_urgent_pending() const; // -1: none that is enabled
    bool irq_enabled(int n) const;
    uint32_t icsr() const;
    bool write_priority_byte(uint32_t offset, uint32_t byte);
    uint32_t mpu_register(uint32_t offset) const;
    void write_mpu(uint32_t offset, uint32_t value);

    ChipContext& chip_;
    Cpu& cpu_;
    CoreClock& clock_;

    // System timer.
    bool timer_enabled_ = false, timer_interrupt_ = false, timer_core_clock_ = false;
    bool count_flag_ = false;
    uint32_t reload_ = 0;
    uint32_t frozen_value_ = 0;       // the count while the timer is off
    uint64_t next_zero_ = UINT64_MAX; // timer clock at which the count next reaches 0
    std::vector<uint32_t> reloads_started_;

    // Interrupt controller and system control block.
    std::bitset<kExceptionCount> pending_, active_;
    std::array<uint32_t, 2> irq_enabled_{};
    std::array<uint8_t, 64> irq_priority_{};
    std::array<uint8_t, 12> system_priority_{}; // exceptions 4 to 15
    std::vector<std::pair<int, Peripheral*>> lines_;
    std::vector<std::pair<int, Peripheral*>> armed_lines_; // armed and enabled
    int ipsr_ = 0;
    uint32_t vtor_ = 0, prigroup_ = 0, scr_ = 0, ccr_ = 0x200, shcsr_ = 0, actlr_ = 0;
    uint32_t cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0, afsr_ = 0;
    uint32_t cpacr_ = 0, fpccr_ = 0xC0000000, fpcar_ = 0, fpdscr_ = 0;
    uint32_t demcr_ = 0;
    uint32_t mpu_ctrl_ = 0, mpu_rnr_ = 0;
    std::array<uint32_t, 8> mpu_rbar_{}, mpu_rasr_{};
    uint64_t exceptions_taken_ = 0;
};

} // namespace emu

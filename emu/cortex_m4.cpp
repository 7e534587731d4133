/*
 * Models the Cortex-M4's system control space in front of the CPU emulator: SysTick, interrupt
 * enabling, pending and priority, fault status, and exception entry and return. Register reads and
 * writes change the state here; raise_lines(), count_down() and the set-pending registers mark
 * exceptions pending, take_pending() picks the most urgent and enter() stacks a frame and jumps to
 * its handler, which exception_return() later undoes. Synchronous faults skip the pending state
 * and come in through take_fault(). The pending and active sets are shared by all these paths, and
 * time comes from the core clock, so the timer is computed on demand rather than ticked.
 */
#include "cortex_m4.h"

#include "registers.h"

#include <algorithm>
#include <climits>

namespace emu {
namespace {

using namespace scs;

constexpr uint32_t kCpuidCortexM4 = 0x410FC241; // r0p1
constexpr uint32_t kSystCsrEnable = 1u << 0, kSystCsrTickint = 1u << 1, kSystCsrClksource = 1u << 2;
constexpr uint32_t kSystCsrCountflag = 1u << 16;
constexpr uint32_t kTimerMax = 0x00FFFFFF;
// The key a write to AIRCR must carry differs from the one a read returns, so writing back a value
// just read has no effect.
constexpr uint32_t kAircrKey = 0x05FA, kAircrReadKey = 0xFA05;
constexpr uint32_t kCpacrFpuFields = 0x00F00000;
constexpr uint32_t kControlFpca = 1u << 2, kControlSpsel = 1u << 1;
constexpr uint32_t kStackAlignFlag = 1u << 9; // in the stacked xPSR
// Bits outside the writable mask are dropped when CCR is written.
constexpr uint32_t kCcrStkAlign = 1u << 9, kCcrWritable = 0x31Bu | kCcrStkAlign;
constexpr uint32_t kActlrWritable = 0x307; // DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP
// SysTick's calibration: a reference clock is there (HCLK/8), its 10 ms count not given (SKEW).
constexpr uint32_t kSystCalibValue = 0x40000000;
constexpr uint32_t kMpuDataRegions = 8;
constexpr uint32_t kMpuRasrWritable = 0x173FFF3F, kMpuRbarValid = 1u << 4;
// SHCSR's bits for the exceptions that have them: active, then pended.
constexpr std::pair<uint32_t, int> kShcsrActive[] = {{1u << 0, 4},  {1u << 1, 5},  {1u << 3, 6},
                                                     {1u << 7, 11}, {1u << 8, 12}, {1u << 10, 14},
                                                     {1u << 11, 15}};
constexpr std::pair<uint32_t, int> kShcsrPended[] = {
    {1u << 12, 6}, {1u << 13, 4}, {1u << 14, 5}, {1u << 15, 11}};
constexpr uint32_t kShcsrEnables = 0x00070000u;
// The extended frame's 0x68 bytes are 26 words: the 8 of the basic frame, S0 to S15, FPSCR and one
// reserved word.
constexpr uint32_t kFrameWords = 8, kExtendedFrameBytes = 0x68, kBasicFrameBytes = 0x20;

constexpr uint32_t kIcsrNmiPendSet = 1u << 31, kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kIcsrPendSvClr = 1u << 27, kIcsrPendStSet = 1u << 26;
constexpr uint32_t kIcsrPendStClr = 1u << 25, kIcsrIsrPending = 1u << 22;
constexpr uint32_t kIcsrRetToBase = 1u << 11;

// The order is that of words 0 to 5 of the stacked frame. Entry and return both walk this table;
// the return address (word 6) and xPSR (word 7) are handled apart because they need changes on the
// way.
const int kFrameRegisters[kFrameWords - 2] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                              UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

// Names come out in table order, joined by "|". A bit the table does not list is left out
// silently, and a value with no listed bit gives an empty string.
std::string bit_names(uint32_t value, const std::pair<uint32_t, const char*>* names, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if ((value & names[i].first) != 0) {
            out += (out.empty() ? "" : "|") + std::string(names[i].second);
        }
    }
    return out;
}

} // namespace

// One word holds three status fields: MemManage in bits 0 to 7, BusFault in 8 to 15, UsageFault
// from 16 up. For example 0x00008200 gives "PRECISERR|BFARVALID".
std::string cfsr_bits(uint32_t cfsr) {
    static const std::pair<uint32_t, const char*> names[] = {
        {1u << 0, "IACCVIOL"},   {1u << 1, "DACCVIOL"},    {1u << 3, "MUNSTKERR"},
        {1u << 4, "MSTKERR"},    {1u << 5, "MLSPERR"},     {1u << 7, "MMARVALID"},
        {1u << 8, "IBUSERR"},    {1u << 9, "PRECISERR"},   {1u << 10, "IMPRECISERR"},
        {1u << 11, "UNSTKERR"},  {1u << 12, "STKERR"},     {1u << 13, "LSPERR"},
        {1u << 15, "BFARVALID"}, {1u << 16, "UNDEFINSTR"}, {1u << 17, "INVSTATE"},
        {1u << 18, "INVPC"},     {1u << 19, "NOCP"},       {1u << 24, "UNALIGNED"},
        {1u << 25, "DIVBYZERO"}};
    return bit_names(cfsr, names, std::size(names));
}

std::string hfsr_bits(uint32_t hfsr) {
    static const std::pair<uint32_t, const char*> names[] = {
        {1u << 1, "VECTTBL"}, {1u << 30, "FORCED"}, {1u << 31, "DEBUGEVT"}};
    return bit_names(hfsr, names, std::size(names));
}

// The number is the exception number, not the interrupt line: lines start at kFirstIrq and are
// printed relative to it. Numbers below that with no case of their own get a generic text.
std::string exception_name(int n) {
    switch (n) {
    case kNmi:
        return "NMI";
    case kHardFault:
        return "HardFault";
    case kMemManage:
        return "MemManage";
    case kBusFault:
        return "BusFault";
    case kUsageFault:
        return "UsageFault";
    case kSvCall:
        return "SVCall";
    case kDebugMonitor:
        return "DebugMonitor";
    case kPendSv:
        return "PendSV";
    case kSysTick:
        return "SysTick";
    default:
        return n >= kFirstIrq ? "IRQ " + std::to_string(n - kFirstIrq)
                              : "exception " + std::to_string(n);
    }
}

CortexM4::CortexM4(ChipContext& chip, Cpu& cpu, CoreClock& clock)
    : chip_(chip), cpu_(cpu), clock_(clock) {}

// --- System timer -------------------------------------------------------------------------

uint32_t CortexM4::timer_value() const {
    // The count is the distance from now to next_zero_, the timer clock at which it reaches 0.
    // When the timer is off, or stopped at 0 by a reload of 0 (next_zero_ at UINT64_MAX), no such
    // moment exists and the stored value stands.
    if (!timer_enabled_ || next_zero_ == UINT64_MAX) {
        return frozen_value_;
    }
    const uint64_t now = timer_clocks();
    // A zero that has passed but that count_down() has not dealt with yet reads as 0 instead of
    // wrapping below it.
    return now >= next_zero_ ? 0 : static_cast<uint32_t>(next_zero_ - now);
}

// The count holds `value` now: it reaches 0 after that many clocks, or (at 0) reloads on the
// next clock and reaches 0 a reload later.
void CortexM4::timer_restart_from(uint32_t value) {
    // Stored even while the timer is off: the count written or left then is what reads return, and
    // what a later enable starts from.
    frozen_value_ = value;
    if (!timer_enabled_) {
        return;
    }
    if (value != 0) {
        next_zero_ = timer_clocks() + value;
    } else {
        // With a reload of 999 the count reaches 0 after 1000 clocks: one to load 999, then 999
        // down. With a reload of 0 there is nothing to count, and UINT64_MAX marks that no zero is
        // coming.
        next_zero_ = reload_ == 0 ? UINT64_MAX : timer_clocks() + 1 + reload_;
    }
}

// Handles the zero at next_zero_, which must have been reached: the subtraction below is unsigned
// and would wrap otherwise.
void CortexM4::count_down() {
    count_flag_ = true;
    if (timer_interrupt_) {
        set_pending(kSysTick);
    }
    if (reload_ == 0) {
        next_zero_ = UINT64_MAX; // a reload of 0 stops the count at 0
        frozen_value_ = 0;
    } else {
        const uint64_t period = uint64_t{reload_} + 1;
        // Moves to the first zero after now, however many periods went by, so several missed zeros
        // set the flag and pend SysTick once. With a reload of 999, next_zero_ at 5000 and the
        // clock at 7300, it adds (2300 / 1000 + 1) * 1000 and gives 8000; exactly at 5000 it gives
        // 6000.
        next_zero_ += ((timer_clocks() - next_zero_) / period + 1) * period;
    }
}

// The lines are levels: one that stays up while its handler runs pends the interrupt again only
// once the handler has returned (and the line is still up then).
void CortexM4::raise_lines() {
    // Walks the short list registers_written() prepared rather than every connected line.
    for (const auto& [irq, source] : armed_lines_) {
        const int n = kFirstIrq + irq;
        if (!active_.test(static_cast<size_t>(n)) && source->interrupt_line()) {
            set_pending(n);
        }
    }
}

// Rebuilds the cache of lines that can interrupt at all: enabled in the interrupt controller and
// armed at their source. It has to run after either condition changes, or raise_lines() misses a
// line and cycles_without_exception() promises too much.
void CortexM4::registers_written() {
    armed_lines_.clear();
    for (const auto& line : lines_) {
        if (irq_enabled(kFirstIrq + line.first) && line.second->interrupt_armed()) {
            armed_lines_.push_back(line);
        }
    }
}

uint32_t CortexM4::systick_ctrl() const {
    return (timer_enabled_ ? kSystCsrEnable : 0) | (timer_interrupt_ ? kSystCsrTickint : 0) |
           (timer_core_clock_ ? kSystCsrClksource : 0) | (count_flag_ ? kSystCsrCountflag : 0);
}

// Core cycles until SysTick next pends its interrupt, or nothing when it never will as now set up.
// Peripheral lines are not considered.
std::optional<uint64_t> CortexM4::cycles_to_next_event() const {
    if (!timer_enabled_ || !timer_interrupt_ || next_zero_ == UINT64_MAX) {
        return std::nullopt;
    }
    const uint64_t clocks = next_zero_ - std::min(next_zero_, timer_clocks());
    if (timer_core_clock_) {
        return clocks;
    }
    // The timer counts once per 8 core cycles here, and the part of the current 8 already spent is
    // taken off. At core cycle 21 the timer clock is 2; for a zero at 5 this gives 3 * 8 - 5 = 19,
    // which lands on cycle 40, the start of tick 5.
    return clocks * 8 - clock_.cycles() % 8;
}

// A lower bound on the cycles free of a new timer or line interrupt. An armed line could rise at
// any moment, so a single one makes the answer 0; with none armed and no SysTick interrupt due
// there is no limit.
uint64_t CortexM4::cycles_without_exception() const {
    if (!armed_lines_.empty()) {
        return 0;
    }
    if (!timer_enabled_ || !timer_interrupt_ || next_zero_ == UINT64_MAX) {
        return UINT64_MAX;
    }
    if (timer_core_clock_) {
        return next_zero_ - std::min(next_zero_, clock_.cycles());
    }
    const uint64_t first = next_zero_ * 8; // the reference clock counts every 8 core cycles
    // Clamped, so a zero already passed gives 0 rather than a wrapped, huge count.
    return first - std::min(first, clock_.cycles());
}

// --- Priorities -------------------------------------------------------------------------------

bool CortexM4::irq_enabled(int n) const {
    const int irq = n - kFirstIrq;
    return (irq_enabled_[static_cast<size_t>(irq >> 5)] >> (irq & 31) & 1u) != 0;
}

// Lower numbers are more urgent. NMI and HardFault have fixed negative priorities that no register
// can reach; the system exceptions' table starts at exception 4, so n = 1 must not be passed.
int CortexM4::priority(int n) const {
    if (n == kNmi) {
        return -2;
    }
    if (n == kHardFault) {
        return -1;
    }
    return n >= kFirstIrq ? irq_priority_[static_cast<size_t>(n - kFirstIrq)]
                          : system_priority_[static_cast<size_t>(n - 4)];
}

int CortexM4::group_priority(int n) const {
    const int p = priority(n);
    // Fixed priorities skip the mask: -1 with its lowest bit cleared would become -2 and put
    // HardFault level with NMI.
    if (p < 0) {
        return p;
    }
    // PRIGROUP gives how many low bits are subpriority, less one. With PRIGROUP 4 the low 5 bits
    // go, so priorities 0x60 and 0x70 both become 0x60 and neither can preempt the other.
    const int sub_bits = static_cast<int>(prigroup_) + 1;
    return p & ~((1 << sub_bits) - 1);
}

int CortexM4::execution_priority() const {
    // Starts at 256, less urgent than any 8-bit priority, so that with nothing active or masked
    // any enabled pending exception can be taken.
    int level = 256;
    // Takes the minimum over all active exceptions, not just the running one: preempted handlers
    // stay active and still count.
    for (int n = 1; n < kExceptionCount; ++n) {
        if (active_.test(static_cast<size_t>(n))) {
            level = std::min(level, group_priority(n));
        }
    }
    if ((cpu_.reg(UC_ARM_REG_PRIMASK) & 1u) != 0) {
        level = std::min(level, 0);
    }
    // A BASEPRI of 0 means no masking, not priority 0, hence the test before it is used. Its value
    // is cut to the group part as priorities are, so the two compare alike.
    const uint32_t basepri = cpu_.reg(UC_ARM_REG_BASEPRI) & 0xF0u;
    if (basepri != 0) {
        const int sub_bits = static_cast<int>(prigroup_) + 1;
        level = std::min(level, static_cast<int>(basepri) & ~((1 << sub_bits) - 1));
    }
    // FAULTMASK raises the level to HardFault's, which leaves NMI as the one exception that can
    // still get in.
    if ((cpu_.reg(UC_ARM_REG_FAULTMASK) & 1u) != 0) {
        level = std::min(level, -1);
    }
    return level;
}

int CortexM4::most_urgent_pending() const {
    int best = -1;
    for (int n = 1; n < kExceptionCount; ++n) {
        // An interrupt that is pending but disabled is passed over and keeps its pending bit, so
        // enabling it later lets it in.
        if (!pending_.test(static_cast<size_t>(n)) || (n >= kFirstIrq && !irq_enabled(n))) {
            continue;
        }
        // Group priority decides first, then the full priority with its subpriority bits. Both
        // comparisons are strict, so on a tie the lowest exception number, found first, stays.
        if (best < 0 || group_priority(n) < group_priority(best) ||
            (group_priority(n) == group_priority(best) && priority(n) < priority(best))) {
            best = n;
        }
    }
    return best;
}

bool CortexM4::exception_ready() const {
    // Skips the scan over the exceptions when nothing is pending. The rule is the same as in
    // take_pending(), but nothing is entered.
    const int n = pending_.any() ? most_urgent_pending() : -1;
    return n >= 0 && group_priority(n) < execution_priority();
}

// --- Exception entry and return -----------------------------------------------------------------

bool CortexM4::take_pending(uint32_t return_address) {
    const int n = most_urgent_pending();
    // Equal priority is not enough: the pending exception must be strictly more urgent than what
    // runs, so a handler is not preempted by its own group.
    if (n < 0 || group_priority(n) >= execution_priority()) {
        return false;
    }
    enter(n, return_address);
    return true;
}

// Gives the handler's address with the Thumb bit cleared, or nothing when the vector cannot be
// read. Vectors are words indexed by exception number, so exception 15 is found 0x3C bytes into
// the table.
std::optional<uint32_t> CortexM4::handler(int n) const {
    uint32_t vector = 0;
    if (!cpu_.read_word(vtor_ + 4u * static_cast<uint32_t>(n), vector)) {
        return std::nullopt;
    }
    return vector & ~1u;
}

// Enters exception n, to come back to return_address. The stacking and the vector are checked
// before the core's registers or the pending and active sets change, so a refused entry leaves
// those as they were.
void CortexM4::enter(int n, uint32_t return_address) {
    const uint32_t control = cpu_.reg(UC_ARM_REG_CONTROL);
    const bool handler_mode = current_exception() != 0;
    if (!handler_mode && (control & kControlSpsel) != 0) {
        chip_.fault("exception entry on the process stack, which the emulator does not model");
        return;
    }
    const bool fp_context = (control & kControlFpca) != 0;
    const uint32_t frame_bytes = fp_context ? kExtendedFrameBytes : kBasicFrameBytes;
    const uint32_t sp = cpu_.reg(UC_ARM_REG_SP);
    // An extended frame is always 8-byte aligned, a basic one when CCR.STKALIGN says so.
    const bool align = fp_context || (ccr_ & kCcrStkAlign) != 0;
    // Rounding down may leave a gap of 4 bytes, which bit 9 of the stacked xPSR records for the
    // return. With SP at 0x20001004, a basic frame would start at 0x20000FE4 and goes to
    // 0x20000FE0 instead; exception_return() adds 0x20 and puts the 4 back, giving 0x20001004
    // again.
    const uint32_t frame = (sp - frame_bytes) & (align ? ~7u : ~3u);
    const uint32_t xpsr = cpu_.reg(UC_ARM_REG_XPSR);

    // Zeroed first because the last word of an extended frame is reserved and gets no value below.
    uint32_t words[kExtendedFrameBytes / 4] = {};
    for (uint32_t i = 0; i < kFrameWords - 2; ++i) {
        words[i] = cpu_.reg(kFrameRegisters[i]);
    }
    words[6] = return_address & ~1u;
    words[7] = (xpsr & ~kStackAlignFlag) | (align && (sp & 4u) != 0 ? kStackAlignFlag : 0);
    // S0 to S15 and FPSCR are stacked at once; FPCCR's setting for lazy saving has no influence
    // here.
    if (fp_context) {
        for (int i = 0; i < 16; ++i) {
            words[8 + i] = cpu_.reg(UC_ARM_REG_S0 + i);
        }
        words[24] = cpu_.reg(UC_ARM_REG_FPSCR);
    }
    for (uint32_t i = 0; i < frame_bytes / 4; ++i) {
        if (!cpu_.write_word(frame + 4 * i, words[i])) {
            chip_.fault("exception entry (" + exception_name(n) + ") stacks to " +
                        hex32(frame + 4 * i) + ", outside RAM (stack pointer " + hex32(sp) + ")");
            return;
        }
    }
    const std::optional<uint32_t> vector = handler(n);
    // handler() has already cleared bit 0, so the raw word is read again to test it: a vector
    // without the Thumb bit is refused.
    uint32_t raw_vector = 0;
    cpu_.read_word(vtor_ + 4u * static_cast<uint32_t>(n), raw_vector);
    if (!vector || (raw_vector & 1u) == 0) {
        chip_.fault("the vector of " + exception_name(n) + " at " +
                    hex32(vtor_ + 4u * static_cast<uint32_t>(n)) + " holds " + hex32(raw_vector) +
                    ", not a Thumb code address");
        return;
    }

    cpu_.set_reg(UC_ARM_REG_SP, frame);
    // The value in LR tells exception_return() what to undo: ending in F1 returns to a handler, in
    // F9 to thread mode on the main stack. Clearing bit 4 marks an extended frame, giving E1 or
    // E9.
    const uint32_t exc_return =
        (handler_mode ? 0xFFFFFFF1u : 0xFFFFFFF9u) & ~(fp_context ? 0x10u : 0u);
    cpu_.set_reg(UC_ARM_REG_LR, exc_return);
    // The handler starts without a floating-point context, so an exception that preempts it stacks
    // a basic frame unless the handler has used the FPU by then.
    cpu_.set_reg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
    // The condition flags and the GE bits carry over and the exception number goes in. The state
    // of an interrupted IT block is dropped here, or it would make the handler's first
    // instructions conditional; the stacked xPSR still holds it.
    cpu_.set_reg(UC_ARM_REG_XPSR, (xpsr & 0xF80F0000u) | static_cast<uint32_t>(n));
    cpu_.jump(*vector);
    // Has to follow the exception number in xPSR; exception_return() sets the pair together as
    // well.
    ipsr_ = n;
    // From pending to active: while the active bit is set, raise_lines() does not pend the same
    // line again.
    pending_.reset(static_cast<size_t>(n));
    active_.set(static_cast<size_t>(n));
    clock_.advance(kEntryCycles);
    ++exceptions_taken_;
}

// Undoes enter() from the EXC_RETURN value the handler branched to. The checks come first, so a
// bad return is reported with the registers and the active set untouched.
void CortexM4::exception_return(uint32_t exc_return) {
    const int n = current_exception();
    // The low five bits select the kind of return and the 27 above them must be ones: 0xFFFFFFF9
    // has kind 0x19, to thread mode with a basic frame.
    const uint32_t kind = exc_return & 0x1Fu;
    const bool valid =
        (exc_return | 0x1Fu) == 0xFFFFFFFFu && (kind == 0x11 || kind == 0x19 || kind == 0x1D ||
                                                kind == 0x01 || kind == 0x09 || kind == 0x0D);
    if (n == 0 || !valid) {
        chip_.fault("exception return with " + hex32(exc_return) +
                    (n == 0 ? " in thread mode" : ", not a valid EXC_RETURN value"));
        return;
    }
    if ((exc_return & 4u) != 0) {
        chip_.fault("exception return to the process stack, which the emulator does not model");
        return;
    }
    const bool to_thread = (exc_return & 8u) != 0;
    const bool fp_context = (exc_return & 0x10u) == 0;
    const uint32_t frame = cpu_.reg(UC_ARM_REG_SP);
    const uint32_t frame_bytes = fp_context ? kExtendedFrameBytes : kBasicFrameBytes;
    uint32_t words[kExtendedFrameBytes / 4] = {};
    for (uint32_t i = 0; i < frame_bytes / 4; ++i) {
        if (!cpu_.read_word(frame + 4 * i, words[i])) {
            chip_.fault("exception return unstacks from " + hex32(frame + 4 * i) + ", outside RAM");
            return;
        }
    }
    const uint32_t xpsr = words[7];
    const uint32_t returning_to = xpsr & 0x1FFu;
    // The stacked exception number must agree with EXC_RETURN: 0 for thread mode, anything else
    // for a handler. A mismatch usually means the stack pointer is not where the frame was put.
    if (to_thread != (returning_to == 0)) {
        chip_.fault("exception return with " + hex32(exc_return) + " to a frame of " +
                    (returning_to == 0 ? std::string("thread mode")
                                       : exception_name(static_cast<int>(returning_to))));
        return;
    }
    active_.reset(static_cast<size_t>(n));
    for (uint32_t i = 0; i < kFrameWords - 2; ++i) {
        cpu_.set_reg(kFrameRegisters[i], words[i]);
    }
    if (fp_context) {
        for (int i = 0; i < 16; ++i) {
            cpu_.set_reg(UC_ARM_REG_S0 + i, words[8 + i]);
        }
        cpu_.set_reg(UC_ARM_REG_FPSCR, words[24]);
    }
    const uint32_t control = cpu_.reg(UC_ARM_REG_CONTROL);
    // FPCA comes back from the kind of frame, not from what the handler left: code interrupted
    // with a floating-point context gets it back, other code does not inherit the handler's.
    cpu_.set_reg(UC_ARM_REG_CONTROL, fp_context ? control | kControlFpca : control & ~kControlFpca);
    // OR works as an addition here: the flag is set only for frames aligned to 8 bytes, so bit 2
    // of the sum is clear.
    cpu_.set_reg(UC_ARM_REG_SP, (frame + frame_bytes) | ((xpsr & kStackAlignFlag) != 0 ? 4u : 0u));
    cpu_.set_reg(UC_ARM_REG_XPSR, xpsr & ~kStackAlignFlag);
    cpu_.jump(words[6]);
    ipsr_ = static_cast<int>(returning_to);
    clock_.advance(kReturnCycles);
}

// Records the fault's status, then enters its own handler or HardFault. Returns the exception
// entered, or nothing when the core locks up; the status registers are already updated then, so
// they can still be reported.
std::optional<int> CortexM4::take_fault(const FaultCause& cause, uint32_t return_address) {
    // The enable bits in SHCSR: MEMFAULTENA, BUSFAULTENA, USGFAULTENA.
    const auto enabled = [&](int n) { return (shcsr_ >> (16 + (n - kMemManage)) & 1u) != 0; };
    int target = kHardFault;
    if (cause.exception == kHardFault) {
        hfsr_ |= cause.status;
    } else {
        cfsr_ |= cause.status;
        // The fault address registers change only when the cause has an address, so an older
        // address otherwise stays in them.
        if (cause.address && cause.exception == kBusFault) {
            bfar_ = *cause.address;
        } else if (cause.address && cause.exception == kMemManage) {
            mmfar_ = *cause.address;
        }
        // A fault whose handler is disabled, or not more urgent than what runs, escalates to
        // HardFault with FORCED set. A BusFault with BUSFAULTENA clear, for example, leaves its
        // bits in CFSR and FORCED in HFSR.
        if (enabled(cause.exception) && group_priority(cause.exception) < execution_priority()) {
            target = cause.exception;
        } else {
            hfsr_ |= kHfsrForced;
        }
    }
    if (target == kHardFault && execution_priority() < 0) {
        return std::nullopt; // in HardFault or NMI, or FAULTMASK set: the core locks up
    }
    enter(target, return_address);
    return target;
}

// Keeps a pointer to the source, which must therefore outlive this object.
void CortexM4::connect_line(int irq, Peripheral& source) {
    lines_.emplace_back(irq, &source);
    registers_written();
}

bool CortexM4::fpu_enabled() const {
    const uint32_t cp10 = (cpacr_ >> 20) & 3u, cp11 = (cpacr_ >> 22) & 3u;
    // Field values 1 (privileged access) and 3 (full access) grant the coprocessor; 0 and the
    // reserved 2 do not. Both halves of the FPU, CP10 and CP11, have to be granted.
    auto granted = [](uint32_t field) { return field == 1u || field == 3u; };
    return granted(cp10) && granted(cp11);
}

// --- Registers --------------------------------------------------------------------------------

uint32_t CortexM4::icsr() const {
    const int active = current_exception();
    const int next = most_urgent_pending();
    uint32_t value = static_cast<uint32_t>(active);
    // most_urgent_pending() gives -1 when nothing can be taken, and the field then stays 0.
    if (next > 0) {
        value |= static_cast<uint32_t>(next) << 12;
    }
    int active_count = 0;
    for (int n = 1; n < kExceptionCount; ++n) {
        active_count += active_.test(static_cast<size_t>(n)) ? 1 : 0;
    }
    if (active_count <= 1) {
        value |= kIcsrRetToBase;
    }
    // Looks at external interrupts alone and, unlike the pending number above, includes those that
    // are disabled.
    for (int n = kFirstIrq; n < kExceptionCount; ++n) {
        if (pending_.test(static_cast<size_t>(n))) {
            value |= kIcsrIsrPending;
        }
    }
    value |= pending_.test(kPendSv) ? kIcsrPendSvSet : 0;
    value |= pending_.test(kSysTick) ? kIcsrPendStSet : 0;
    value |= pending_.test(kNmi) ? kIcsrNmiPendSet : 0;
    return value;
}

// Word reads of the register block; false means no register is modelled at the offset. Reading
// SYST_CSR changes state, so a look without side effects has to go through peek().
bool CortexM4::read(uint32_t offset, uint32_t& value) {
    update();
    if ((offset >= kIprEnd && offset < kIprArchitectureEnd) || offset == kStir) {
        value = 0; // IRQs past the chip's lines; STIR is write-only
        return true;
    }
    if (offset >= kMpuType && offset < kMpuEnd) {
        value = mpu_register(offset);
        return true;
    }
    if (offset >= kIpr && offset < kIprEnd) {
        // Four priority bytes make one word, the lowest interrupt in the lowest byte. The offset
        // must be word-aligned, or i + 3 could run past the table.
        const size_t i = offset - kIpr;
        value = irq_priority_[i] | (uint32_t{irq_priority_[i + 1]} << 8) |
                (uint32_t{irq_priority_[i + 2]} << 16) | (uint32_t{irq_priority_[i + 3]} << 24);
        return true;
    }
    if (offset >= kShpr && offset < kShprEnd) {
        const size_t i = offset - kShpr;
        value = system_priority_[i] | (uint32_t{system_priority_[i + 1]} << 8) |
                (uint32_t{system_priority_[i + 2]} << 16) |
                (uint32_t{system_priority_[i + 3]} << 24);
        return true;
    }
    // Builds one 32-bit word of per-interrupt flags from a set indexed by exception number. Bits
    // for lines the chip lacks read 0.
    auto irq_word = [&](uint32_t base, auto bits_of) {
        const uint32_t word = (offset - base) / 4;
        uint32_t v = 0;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            const uint32_t irq = word * 32 + bit;
            if (irq < kIrqLines && bits_of(static_cast<int>(irq) + kFirstIrq)) {
                v |= 1u << bit;
            }
        }
        return v;
    };
    switch (offset) {
    case kIctr:
        value = 1; // interrupt lines 0 to 63
        return true;
    case kActlr:
        value = actlr_;
        return true;
    case kSystCsr:
        value = systick_ctrl();
        count_flag_ = false; // cleared by the read
        return true;
    case kSystRvr:
        value = reload_;
        return true;
    case kSystCvr:
        value = timer_value();
        return true;
    case kSystCalib:
        value = kSystCalibValue;
        return true;
    case kIser:
    case kIser + 4:
    case kIcer:
    case kIcer + 4:
        // The set-enable and clear-enable registers read back the same bits; offset bit 2 picks
        // the word.
        value = irq_enabled_[(offset & 4u) >> 2];
        return true;
    case kIspr:
    case kIspr + 4:
    case kIcpr:
    case kIcpr + 4:
        value = irq_word(offset < kIcpr ? kIspr : kIcpr,
                         [&](int n) { return pending_.test(static_cast<size_t>(n)); });
        return true;
    case kIabr:
    case kIabr + 4:
        value = irq_word(kIabr, [&](int n) { return active_.test(static_cast<size_t>(n)); });
        return true;
    case kCpuid:
        value = kCpuidCortexM4;
        return true;
    case kIcsr:
        value = icsr();
        return true;
    case kVtor:
        value = vtor_;
        return true;
    case kAircr:
        value = (kAircrReadKey << 16) | (prigroup_ << 8);
        return true;
    case kScr:
        value = scr_;
        return true;
    case kCcr:
        value = ccr_;
        return true;
    case kShcsr:
        // shcsr_ stores the enable bits alone. The active and pended bits are gathered from the
        // sets that entry, return and pending work on, so there is no second copy to keep in step.
        value = shcsr_;
        for (const auto& [bit, n] : kShcsrActive) {
            value |= active_.test(static_cast<size_t>(n)) ? bit : 0;
        }
        for (const auto& [bit, n] : kShcsrPended) {
            value |= pending_.test(static_cast<size_t>(n)) ? bit : 0;
        }
        return true;
    case kCfsr:
        value = cfsr_;
        return true;
    case kHfsr:
        value = hfsr_;
        return true;
    case kDfsr:
        value = dfsr_;
        return true;
    case kMmfar:
        value = mmfar_;
        return true;
    case kBfar:
        value = bfar_;
        return true;
    case kAfsr:
        value = afsr_;
        return true;
    case kCpacr:
        value = cpacr_;
        return true;
    case kDhcsr:
        value = 0; // no halting debug: the emulator's debugger stands outside the core
        return true;
    case kDemcr:
        value = demcr_;
        return true;
    case kFpccr:
        value = fpccr_;
        return true;
    case kFpcar:
        value = fpcar_;
        return true;
    case kFpdscr:
        value = fpdscr_;
        return true;
    default:
        return false;
    }
}

bool CortexM4::peek(uint32_t offset, uint32_t& value) {
    const bool flag = count_flag_;
    const bool known = read(offset, value);
    count_flag_ = count_flag_ || (offset == kSystCsr && flag); // a look does not clear COUNTFLAG
    return known;
}

void CortexM4::power_on_reset() {
    timer_enabled_ = timer_interrupt_ = timer_core_clock_ = count_flag_ = false;
    reload_ = frozen_value_ = 0;
    next_zero_ = UINT64_MAX;
    pending_.reset();
    active_.reset();
    irq_enabled_ = {};
    irq_priority_ = {};
    system_priority_ = {};
    ipsr_ = 0;
    vtor_ = prigroup_ = scr_ = shcsr_ = actlr_ = 0;
    ccr_ = kCcrStkAlign;
    mpu_ctrl_ = mpu_rnr_ = 0;
    mpu_rbar_ = {};
    mpu_rasr_ = {};
    cfsr_ = hfsr_ = dfsr_ = mmfar_ = bfar_ = afsr_ = 0;
    cpacr_ = fpcar_ = fpdscr_ = demcr_ = 0;
    fpccr_ = 0xC0000000;
    // Needed after the enables are cleared: it empties the list of armed lines. The connections
    // made by connect_line() survive the reset.
    registers_written();
    // The listeners are told last, when the registers they may read back already have their reset
    // values.
    if (on_ccr_change) {
        on_ccr_change();
    }
    if (on_cpacr_change) {
        on_cpacr_change();
    }
    if (on_vtor_change) {
        on_vtor_change();
    }
}

bool CortexM4::write_priority_byte(uint32_t offset, uint32_t byte) {
    // Four priority bits are implemented, the upper four of each byte.
    const auto stored = static_cast<uint8_t>(byte & 0xF0u);
    if (offset >= kIpr && offset < kIprEnd) {
        irq_priority_[offset - kIpr] = stored;
        return true;
    }
    if (offset >= kShpr && offset < kShprEnd) {
        // SHPR's first byte belongs to exception 4. Bytes of exceptions that do not exist are kept
        // at 0 whatever is written.
        const uint32_t n = 4 + (offset - kShpr); // the exception whose byte it is
        const bool reserved = (n >= 7 && n <= 10) || n == 13;
        system_priority_[offset - kShpr] = reserved ? 0 : stored;
        return true;
    }
    return false;
}

// Byte and halfword writes reach the priority registers alone; elsewhere the answer is false. The
// value goes in low byte first: the halfword 0xA0B0 stores 0xB0 at the offset and 0xA0 after it.
bool CortexM4::write_part(uint32_t offset, unsigned size, uint32_t value) {
    update();
    if (offset >= kIprEnd && offset < kIprArchitectureEnd) {
        return true;
    }
    for (unsigned i = 0; i < size; ++i) {
        if (!write_priority_byte(offset + i, (value >> (8 * i)) & 0xFFu)) {
            return false;
        }
    }
    return true;
}

// True means the offset has a register, even where the write is ignored as read-only or for want
// of a key; false means nothing is modelled there.
bool CortexM4::write(uint32_t offset, uint32_t value) {
    update();
    if (offset >= kIprEnd && offset < kIprArchitectureEnd) {
        return true; // IRQs past the chip's lines
    }
    if (offset >= kMpuType && offset < kMpuEnd) {
        write_mpu(offset, value);
        return true;
    }
    if ((offset >= kIpr && offset < kIprEnd) || (offset >= kShpr && offset < kShprEnd)) {
        return write_part(offset, 4, value);
    }
    auto for_irqs = [&](uint32_t base, auto action) {
        const uint32_t word = (offset - base) / 4;
        for (uint32_t bit = 0; bit < 32; ++bit) {
            const uint32_t irq = word * 32 + bit;
            // Set bits for lines beyond the chip's last are ignored, which keeps the action within
            // the sets' range.
            if ((value >> bit & 1u) != 0 && irq < kIrqLines) {
                action(static_cast<int>(irq) + kFirstIrq);
            }
        }
    };
    switch (offset) {
    case kActlr:
        actlr_ = value & kActlrWritable;
        return true;
    case kSystCsr: {
        // The count is taken under the old enable and clock source and restarted under the new:
        // next_zero_ is in timer clocks and would mean another moment once CLKSOURCE changes.
        // Stopping at 700 keeps 700, and the next enable goes on from there.
        const uint32_t count = timer_value();
        timer_interrupt_ = (value & kSystCsrTickint) != 0;
        timer_core_clock_ = (value & kSystCsrClksource) != 0;
        timer_enabled_ = (value & kSystCsrEnable) != 0;
        // Logs the reload value at an enable, leaving out one equal to the last logged, so
        // repeated writes of the same setup add a single entry.
        if (timer_enabled_ && (reloads_started_.empty() || reloads_started_.back() != reload_)) {
            reloads_started_.push_back(reload_);
        }
        timer_restart_from(count);
        return true;
    }
    case kSystRvr:
        // The running count is left alone: the new value is used at the next reload, when
        // count_down() computes the following zero.
        reload_ = value & kTimerMax;
        return true;
    case kSystCvr: // any write clears the count and the flag
        count_flag_ = false;
        timer_restart_from(0);
        return true;
    case kSystCalib:
    case kIctr:
    case kCpuid:
    case kIabr:
    case kIabr + 4:
        return true; // read-only
    case kIser:
    case kIser + 4:
        irq_enabled_[(offset & 4u) >> 2] |= value;
        irq_enabled_[1] &= 0x7FFFFFFFu; // 63 lines
        return true;
    case kIcer:
    case kIcer + 4:
        irq_enabled_[(offset & 4u) >> 2] &= ~value;
        return true;
    case kIspr:
    case kIspr + 4:
        for_irqs(kIspr, [&](int n) { pending_.set(static_cast<size_t>(n)); });
        return true;
    case kIcpr:
    case kIcpr + 4:
        // Clearing does not silence a source whose line is still up: raise_lines() pends it again.
        for_irqs(kIcpr, [&](int n) { pending_.reset(static_cast<size_t>(n)); });
        return true;
    case kStir:
        if ((value & 0x1FFu) < kIrqLines) {
            set_pending(kFirstIrq + static_cast<int>(value & 0x1FFu));
        }
        return true;
    case kIcsr:
        if ((value & kIcsrNmiPendSet) != 0) {
            set_pending(kNmi);
        }
        if ((value & kIcsrPendSvSet) != 0) {
            set_pending(kPendSv);
        }
        // Tested after the set bit, so a write with both bits leaves PendSV not pending. SysTick's
        // pair below works the same way.
        if ((value & kIcsrPendSvClr) != 0) {
            pending_.reset(kPendSv);
        }
        if ((value & kIcsrPendStSet) != 0) {
            set_pending(kSysTick);
        }
        if ((value & kIcsrPendStClr) != 0) {
            pending_.reset(kSysTick);
        }
        return true;
    case kVtor:
        vtor_ = value & 0x3FFFFE00u; // TBLOFF: bits 29 to 9 on this core
        if (on_vtor_change) {
            on_vtor_change();
        }
        return true;
    case kAircr:
        if ((value >> 16) != kAircrKey) {
            return true; // without the key the write has no effect
        }
        // Refused before the priority grouping is touched; a system reset request, by contrast,
        // still stores the grouping first.
        if ((value & 3u) != 0) {
            chip_.fault("AIRCR written with VECTRESET or VECTCLRACTIVE set, " + hex32(value));
            return true;
        }
        prigroup_ = (value >> 8) & 7u;
        if ((value & 4u) != 0) {
            chip_.fault("the firmware requested a system reset (AIRCR.SYSRESETREQ), which the "
                        "emulator does not model");
        }
        return true;
    case kScr:
        scr_ = value & 0x16u;
        return true;
    case kCcr:
        ccr_ = value & kCcrWritable;
        if (on_ccr_change) {
            on_ccr_change();
        }
        return true;
    case kShcsr:
        // Active and pended bits are writable as on the chip (a fault handler's return may
        // depend on them); the enables are kept here.
        shcsr_ = value & kShcsrEnables;
        // Bits written as 0 clear the state as well as 1s set it, so firmware must read, change
        // and write back to leave other exceptions alone.
        for (const auto& [bit, n] : kShcsrActive) {
            active_.set(static_cast<size_t>(n), (value & bit) != 0);
        }
        for (const auto& [bit, n] : kShcsrPended) {
            pending_.set(static_cast<size_t>(n), (value & bit) != 0);
        }
        return true;
    case kCfsr:
        // A 1 clears its bit and a 0 keeps it: with 0x8200 held, writing 0x0200 leaves 0x8000.
        // HFSR and DFSR work the same way.
        cfsr_ &= ~value;
        return true;
    case kHfsr:
        hfsr_ &= ~value;
        return true;
    case kDfsr:
        dfsr_ &= ~value;
        return true;
    case kMmfar:
        mmfar_ = value;
        return true;
    case kBfar:
        bfar_ = value;
        return true;
    case kAfsr:
        afsr_ = value;
        return true;
    case kCpacr:
        // Only the CP10 and CP11 fields are kept. They must be stored before the callback, which
        // can then ask fpu_enabled() for the new state.
        cpacr_ = value & kCpacrFpuFields;
        if (on_cpacr_change) {
            on_cpacr_change();
        }
        return true;
    case kDhcsr:
        return true; // without the key (and a debugger in the core) the write has no effect
    case kDemcr:
        demcr_ = value & 0x010F07F1u;
        if (on_demcr_change) {
            on_demcr_change();
        }
        return true;
    case kFpccr:
        fpccr_ = value & 0xC000017Bu; // bits 2 and 7 are not defined
        return true;
    case kFpcar:
        fpcar_ = value & ~7u;
        return true;
    case kFpdscr:
        fpdscr_ = value & 0x07C00000u;
        return true;
    default:
        return false;
    }
}

// The MPU keeps its regions but does not check accesses against them: the firmware leaves it off.
uint32_t CortexM4::mpu_register(uint32_t offset) const {
    switch (offset) {
    case kMpuType:
        return kMpuDataRegions << 8;
    case kMpuCtrl:
        return mpu_ctrl_;
    case kMpuRnr:
        return mpu_rnr_;
    default: // RBAR and RASR, and their three aliases
        // Base and attribute registers alternate every 4 bytes, so the distance from RBAR modulo 8
        // tells them apart. The aliases act on the region RNR selects, and a base reads back with
        // that region's number in its low bits.
        return (offset - kMpuRbar) % 8 == 0 ? mpu_rbar_[mpu_rnr_] | mpu_rnr_ : mpu_rasr_[mpu_rnr_];
    }
}

void CortexM4::write_mpu(uint32_t offset, uint32_t value) {
    switch (offset) {
    case kMpuType:
        return; // read-only
    case kMpuCtrl:
        mpu_ctrl_ = value & 7u;
        if ((value & 1u) != 0) {
            chip_.warn_once("MPU", "the firmware enabled the MPU: its regions are kept but not "
                                   "enforced");
        }
        return;
    case kMpuRnr:
        // Wrapped to the regions that exist, so the index stays inside the tables: 9 selects
        // region 1.
        mpu_rnr_ = value % kMpuDataRegions;
        return;
    default:
        if ((offset - kMpuRbar) % 8 == 0) {
            // With VALID set, the write picks the region itself and RNR follows. Writing
            // 0x20000013 selects region 3 and stores base 0x20000000, which reads back as
            // 0x20000003; the next RASR write goes to region 3 too, so base and attribute pairs
            // can be written in one burst.
            if ((value & kMpuRbarValid) != 0) {
                mpu_rnr_ = value & (kMpuDataRegions - 1);
            }
            mpu_rbar_[mpu_rnr_] = value & ~0x1Fu;
        } else {
            mpu_rasr_[mpu_rnr_] = value & kMpuRasrWritable;
        }
        return;
    }
}

} // namespace emu

/*
 * Runs a firmware image on the Unicorn CPU engine and joins it to the models of clock, core and
 * peripherals. The constructor loads flash, maps memory and installs hooks; run_engine() then lets
 * the engine go, and it calls back at block starts, CPU exceptions, register accesses and bad
 * accesses. Time moves in blocks: a block's instructions wait in pending_instructions_ until the
 * next one begins, and those that did not run are taken back. stop_ holds why a run ended. A
 * guest's fault waits in raised_ for take_fault(), while a gap in the emulation ends the run with
 * a message.
 */
#include "chip.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace emu {
namespace {

// 1 KB, the window given to each peripheral that has no size of its own.
constexpr uint32_t kWindowSize = 0x400;
// A data access here, or from kSystemSpace up, that hits no window ends the run as a gap in the
// models. Elsewhere it is a bus error, which the guest can handle.
constexpr uint32_t kPeripheralSpace = 0x40000000, kPeripheralSpaceEnd = 0x60000000;
constexpr uint32_t kSystemSpace = 0xE0000000;
// A polling loop's backward branch stays within this many bytes of code; one skip covers at most
// this many core cycles (a few minutes of the board's time).
constexpr uint32_t kLoopReach = 4096;
constexpr uint64_t kMaxSkipCycles = uint64_t{1} << 32;

// The engine's exception numbers.
constexpr uint32_t kUndefinedInstruction = 1, kSupervisorCall = 2, kPrefetchAbort = 3;
constexpr uint32_t kDataAbort = 4, kBreakpoint = 7, kExceptionExit = 8, kNoCoprocessor = 17;
constexpr uint32_t kInvalidState = 18, kUnaligned = 22;

// Who runs the chip when nothing else does: no breakpoint, no stall limit, no poll.
class NoRunHooks final : public RunHooks {
  public:
    bool stops_before_block(uint32_t) override { return false; }
    bool looks_for_polling() const override { return true; }
    bool breaks_within(uint32_t, uint32_t) const override { return false; }
    // kNever takes the horizon out of the minimum in skip(), so only the models limit a skip.
    Picos skip_horizon() const override { return kNever; }
    void poll() override {}
    void trapped(const std::string&) override {}
};
// It has no fields, so one object can serve every chip.
NoRunHooks no_run_hooks;

// A fixed power-on pattern for SRAM, so that nothing the firmware reads before writing it is
// zero by chance.
void fill_power_on_pattern(std::vector<uint8_t>& bytes) {
    // The seed must not be 0: this xorshift would then give 0 for ever. A fixed seed makes the
    // pattern the same on each run.
    uint32_t x = 0x2545F491;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
}

// For example (true, 4, 0x20000000) gives "write of 4 bytes to 0x20000000", and a size of 1 gives
// "byte".
std::string access_text(bool write, unsigned size, uint32_t address) {
    return std::string(write ? "write" : "read") + " of " + std::to_string(size) +
           (size == 1 ? " byte " : " bytes ") + (write ? "to " : "at ") + hex32(address);
}

} // namespace

// Flash starts as 0xFF, so bytes that no segment covers read as erased. The order at the end
// matters: install_hooks() looks through the windows that map_memory() makes, and reset_core()
// reads the vector table through the mapped flash. Throws std::runtime_error if the image does not
// fit or a mapping fails.
Chip::Chip(const ElfImage& image, micboard::mic::PdmSource& microphone, sim::ConsoleSink& console,
           const ChipOptions& options)
    : image_(image), options_(options), clock_(Rate::hz(4'000'000)), core_(*this, cpu_, clock_),
      itm_(core_, *options.itm_out), dwt_(core_, [this] { return cycles_at_pc(); }),
      semihosting_(cpu_, *options.semihosting_out), rcc_(*this, options.hse_fitted), pwr_(*this),
      gpioa_(rcc_, 'A'), gpiob_(rcc_, 'B'), gpioc_(rcc_, 'C'), usart_(*this, rcc_, console),
      sai_(*this, rcc_, microphone, options.stall_clock), spi_(*this, rcc_), crs_(rcc_),
      flash_(kFlashSize, 0xFF), blocks_(image, cpu_), waits_(cpu_), run_hooks_(&no_run_hooks) {
    clock_.set_hclk(rcc_.hclk());
    for (const Segment& s : image.segments()) {
        if (s.bytes.empty()) {
            continue; // zero-initialised RAM: the start-up code clears it
        }
        // 64 bits, so the sum below cannot wrap. 32 bytes at 0x080FFFF0 give 0xFFFF0 + 0x20 =
        // 0x100010, over the 0x100000 of flash, and are refused. An address below flash wraps here
        // but fails the first test.
        const uint64_t offset = uint64_t{s.load_address} - kFlashBase;
        if (s.load_address < kFlashBase || offset + s.bytes.size() > kFlashSize) {
            throw std::runtime_error("the image has " + std::to_string(s.bytes.size()) +
                                     " bytes to load at " + hex32(s.load_address) +
                                     ", outside the 1 MB of flash at 0x08000000");
        }
        std::copy(s.bytes.begin(), s.bytes.end(), flash_.begin() + static_cast<ptrdiff_t>(offset));
    }
    // Handed to the profile as a callable, so the two registers are read from the engine only when
    // the profile asks.
    sp_lr_ = [this] { return std::pair{cpu_.reg(UC_ARM_REG_SP), cpu_.reg(UC_ARM_REG_LR)}; };
    rcc_.on_clock_change = [this] {
        const Rate hclk = rcc_.hclk();
        // Without a running clock there is no rate to turn cycles into time, so the run ends here
        // and the clock keeps its last rate.
        if (!hclk.running()) {
            fault("the core's clock stopped (SYSCLK from " + rcc_.sysclk_source() + ")");
            return;
        }
        clock_.set_hclk(hclk);
    };
    rcc_.on_reset = [this](Bus bus, uint32_t bit) { peripheral_reset(bus, bit); };
    core_.on_cpacr_change = [this] {
        // Only the first time counts; later changes of CPACR leave the tally as it is.
        if (core_.fpu_enabled() && !tally_.fpu_enabled_cycle) {
            tally_.fpu_enabled_cycle = clock_.cycles();
        }
        // on_instruction() drops the watch at the first floating-point instruction it allows, so
        // it is asked for again once the FPU is off.
        if (!core_.fpu_enabled()) {
            watch_for_fp(true);
        }
    };
    // The handlers' addresses come from the vector table, so moving the table makes the noted ones
    // out of date.
    core_.on_vtor_change = [this] { note_fault_handlers(); };
    core_.on_demcr_change = [this] { dwt_.gate_changed(); };
    // Code translated before must be translated again to see a new hook: not while it runs.
    core_.on_ccr_change = [this] {
        // The register write comes from running guest code, so the engine is only told to stop
        // here; run_engine() changes the hooks once it has.
        if (hooks_stale()) {
            stop(Stop::reconfigure);
        }
    };
    // Counting needs the PC within a block, and so the instruction hook, which makes the same
    // check fit.
    dwt_.on_counting_change = core_.on_ccr_change;
    core_.connect_line(5, rcc_);
    core_.connect_line(Usart::kIrq, usart_);
    core_.connect_line(Sai::kIrq, sai_);

    map_memory();
    install_hooks();
    reset_core();
}

Chip::~Chip() = default;

void Chip::map_memory() {
    uc_engine* uc = cpu_.engine();
    // The same buffer appears at both addresses, so a change to one shows in the other. The engine
    // keeps the pointer: flash_ must never be resized. With no write permission, a guest's store
    // arrives in on_bad_access() as UC_MEM_WRITE_PROT.
    for (const uint32_t base : {kFlashBase, 0u}) {
        if (uc_mem_map_ptr(uc, base, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()) !=
            UC_ERR_OK) {
            throw std::runtime_error("cannot map the flash at " + hex32(base));
        }
    }
    if (uc_mem_map(uc, kSramBase, kSramSize, UC_PROT_ALL) != UC_ERR_OK) {
        throw std::runtime_error("cannot map SRAM1");
    }
    std::vector<uint8_t> pattern(kSramSize);
    fill_power_on_pattern(pattern);
    // Done once, at construction: reset() does not write the pattern again, so SRAM keeps what the
    // guest left there.
    cpu_.write_memory(kSramBase, pattern.data(), pattern.size());

    map(rcc_, Rcc::kBase, kWindowSize);
    map(pwr_, Pwr::kBase, kWindowSize);
    map(flash_interface_, FlashInterface::kBase, kWindowSize);
    map(gpioa_, gpioa_.base(), kWindowSize);
    map(gpiob_, gpiob_.base(), kWindowSize);
    map(gpioc_, gpioc_.base(), kWindowSize);
    map(usart_, Usart::kBase, kWindowSize);
    map(sai_, Sai::kBase, kWindowSize);
    map(spi_, Spi::kBase, kWindowSize);
    map(crs_, Crs::kBase, kWindowSize);
    map(core_, CortexM4::kBase, CortexM4::kSize);
    map(itm_, Itm::kBase, Itm::kSize);
    map(dwt_, Dwt::kBase, Dwt::kSize);
}

void Chip::map(Peripheral& peripheral, uint32_t base, uint32_t size) {
    // The engine keeps the Window's address as its callback argument. Each one has its own
    // allocation, so it stays put when the vector grows.
    windows_.push_back(std::make_unique<Window>(Window{this, &peripheral, base, size}));
    if (uc_mmio_map(cpu_.engine(), base, size, &Chip::mmio_read, windows_.back().get(),
                    &Chip::mmio_write, windows_.back().get()) != UC_ERR_OK) {
        throw std::runtime_error("cannot map " + peripheral.name() + " at " + hex32(base));
    }
}

void Chip::install_hooks() {
    uc_engine* uc = cpu_.engine();
    uc_hook hook = 0;
    // A range that begins at 1 and ends at 0 is Unicorn's way to say every address.
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Chip::block_hook), this, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Chip::interrupt_hook), this, 1,
                0);
    uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Chip::bad_access_hook),
                this, 1, 0);
    if (options_.inject_fault) {
        // bus_read() and bus_write() look for the address themselves, so only an address outside
        // the windows needs a memory hook, and that hook covers just this one address.
        const uint32_t a = *options_.inject_fault;
        const bool in_window = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) {
            return a >= w->base && a - w->base < w->size;
        });
        if (!in_window) {
            uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void*>(&Chip::inject_hook), this, a, a);
        }
    }
    watch_for_fp(true);
}

// Until the first floating-point instruction, every instruction is looked at.
void Chip::watch_for_fp(bool on) {
    // A handle of 0 means the hook is not installed, so asking twice for the same state changes
    // nothing.
    if (on && fp_watch_ == 0) {
        uc_hook_add(cpu_.engine(), &fp_watch_, UC_HOOK_CODE,
                    reinterpret_cast<void*>(&Chip::code_hook), this, 1, 0);
    } else if (!on && fp_watch_ != 0) {
        uc_hook_del(cpu_.engine(), fp_watch_);
        fp_watch_ = 0;
    }
}

// While divisions by zero trap, every instruction is looked at (no firmware of ours sets the trap).
void Chip::watch_for_divides(bool on) {
    if (on && divide_watch_ == 0) {
        uc_hook_add(cpu_.engine(), &divide_watch_, UC_HOOK_CODE,
                    reinterpret_cast<void*>(&Chip::divide_hook), this, 1, 0);
        // The engine calls an instruction hook only from code translated while the hook was there,
        // so all translated code is dropped.
        uc_ctl_remove_cache(cpu_.engine(), 0, 0xFFFFFFFFu);
    } else if (!on && divide_watch_ != 0) {
        uc_hook_del(cpu_.engine(), divide_watch_);
        divide_watch_ = 0;
    }
}

// The register trace and the cycle counter read the PC in the middle of a block, which is only
// right while this hook is installed.
void Chip::follow_instructions(bool on) {
    if (on && instruction_watch_ == 0) {
        // An instruction hook of any kind keeps the engine's PC up to date within a block.
        auto nothing = +[](uc_engine*, uint64_t, uint32_t, void*) {};
        uc_hook_add(cpu_.engine(), &instruction_watch_, UC_HOOK_CODE,
                    reinterpret_cast<void*>(nothing), this, 1, 0);
        uc_ctl_remove_cache(cpu_.engine(), 0, 0xFFFFFFFFu);
    } else if (!on && instruction_watch_ != 0) {
        uc_hook_del(cpu_.engine(), instruction_watch_);
        instruction_watch_ = 0;
    }
}

// Compares what the core, the counter and the trace ask for with the hooks installed, so that a
// register write that changes neither does not stop the engine.
bool Chip::hooks_stale() const {
    const bool follow = trace_ != nullptr || dwt_.counting();
    return core_.divide_by_zero_traps() != (divide_watch_ != 0) ||
           follow != (instruction_watch_ != 0);
}

// Call it only while the engine is stopped, because it may drop the translated code.
void Chip::reconfigure() {
    watch_for_divides(core_.divide_by_zero_traps());
    follow_instructions(trace_ != nullptr || dwt_.counting());
}

// Null ends the trace. The hooks change at once, so this must not be called from a running guest's
// callbacks.
void Chip::set_trace(RegisterTrace* trace) {
    trace_ = trace;
    reconfigure();
}

// SDIV and UDIV: 1111 1011 1001 nnnn / 1111 1011 1011 nnnn, then 1111 dddd 1111 mmmm.
void Chip::on_divide(uint32_t address, uint32_t size) {
    uint8_t b[4];
    if (stop_ != Stop::none || size != 4 || !cpu_.read_memory(address, b, 4)) {
        return;
    }
    const uint16_t hw1 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    const uint16_t hw2 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    // The low four bits name the divisor's register. The mask 0xFFD0 below ignores bit 5, the one
    // that tells UDIV from SDIV, and the dividend's number. "udiv r0, r1, r2" is FBB1 F0F2: it
    // passes both tests and gives m = 2. Above 12 come SP, LR and PC, which are left alone.
    const uint32_t m = hw2 & 0xFu;
    if ((hw1 & 0xFFD0u) != 0xFB90u || (hw2 & 0xF0F0u) != 0xF0F0u || m > 12) {
        return;
    }
    // The hook runs before the instruction, so the divisor is still intact even where the result
    // goes to the same register.
    if (cpu_.reg(UC_ARM_REG_R0 + static_cast<int>(m)) == 0) {
        raise({kUsageFault, kDivByZero, {}, "division by zero"}, address);
    }
}

void Chip::divide_hook(uc_engine*, uint64_t address, uint32_t size, void* chip) {
    static_cast<Chip*>(chip)->on_divide(static_cast<uint32_t>(address), size);
}

// As the core comes out of reset: the main stack pointer from the vector table's first word, the
// PC from its second, through VTOR = 0 (the flash alias).
void Chip::reset_core() {
    uint32_t sp = 0, pc = 0;
    cpu_.read_word(0, sp);
    cpu_.read_word(4, pc);
    // The stack pointer's two low bits are always 0. MSP and SP are both set because CONTROL = 0
    // makes the main stack the current one.
    cpu_.set_reg(UC_ARM_REG_MSP, sp & ~3u);
    cpu_.set_reg(UC_ARM_REG_SP, sp & ~3u);
    cpu_.set_reg(UC_ARM_REG_CONTROL, 0);
    // Only the T bit is set: the core is in Thumb state, with flags and exception number clear.
    cpu_.set_reg(UC_ARM_REG_XPSR, 0x01000000);
    // A Thumb address has bit 0 set; the core has no ARM state to start in.
    if ((pc & 1u) == 0) {
        fault_at("the reset vector holds " + hex32(pc) + ", not a Thumb code address", pc);
    }
    cpu_.jump(pc);
    note_fault_handlers();
}

void Chip::note_fault_handlers() {
    forget_blocks(); // which of them are traps
    fault_handlers_.clear();
    // The order decides the name in end_in_trap(), which takes the first match: where all four
    // vectors share one handler, it is called the HardFault handler.
    for (const int n : {kHardFault, kMemManage, kBusFault, kUsageFault}) {
        if (const auto address = core_.handler(n)) {
            fault_handlers_.emplace_back(*address, n);
        }
    }
}

std::vector<PinSetup> Chip::pins() const {
    std::vector<PinSetup> all;
    for (const GpioPort* port : {&gpioa_, &gpiob_, &gpioc_}) {
        const auto pins = port->configured_pins();
        all.insert(all.end(), pins.begin(), pins.end());
    }
    return all;
}

std::optional<uint32_t> Chip::read_word(uint32_t address) const {
    uint32_t value = 0;
    if (!cpu_.read_word(address, value)) {
        return std::nullopt;
    }
    return value;
}

// Resets the models and the state of the run. It does not itself touch flash, SRAM, the tallies,
// the warnings already given or injected_, so an injected fault that has struck does not strike
// again.
void Chip::reset() {
    rcc_.power_on_reset();
    pwr_.power_on_reset();
    flash_interface_.power_on_reset();
    for (Peripheral* p : std::initializer_list<Peripheral*>{&gpioa_, &gpiob_, &gpioc_, &usart_,
                                                            &sai_, &spi_, &crs_}) {
        p->reset();
    }
    core_.power_on_reset();
    itm_.power_on_reset();
    dwt_.power_on_reset();
    exit_.reset();
    // The resets above may have changed the division trap and the counter's state, so the hooks
    // are brought into line with them.
    reconfigure();
    clock_.set_hclk(rcc_.hclk());
    stop_ = Stop::none;
    raised_.reset();
    last_fault_.clear();
    pending_instructions_ = 0;
    waits_.forget();
    forget_blocks();
    // Last, because it reads handlers through the core's reset state, and because a bad reset
    // vector sets stop_, which must not be cleared afterwards.
    reset_core();
}

const Chip::Window* Chip::window_at(uint32_t address) const {
    for (const auto& w : windows_) {
        // Subtracting, instead of adding base and size, cannot wrap for a window at the top of the
        // address space.
        if (address >= w->base && address - w->base < w->size) {
            return w.get();
        }
    }
    return nullptr;
}

// Reads for a debugger: through peek(), not read(), and past the trace and the loop detector. A
// register that is unclocked or not modelled gives 0. On false, the bytes before the unreadable
// one are already filled in.
bool Chip::debug_read(uint32_t address, uint8_t* bytes, size_t size) {
    if (uint64_t{address} + size <= kPeripheralSpace) {
        return cpu_.read_memory(address, bytes, size); // memory only: no model in the way
    }
    for (size_t i = 0; i < size; ++i) {
        const uint32_t at = address + static_cast<uint32_t>(i);
        const Window* w = window_at(at);
        if (w == nullptr) {
            if (!cpu_.read_memory(at, bytes + i, 1)) {
                return false;
            }
            continue;
        }
        const uint32_t offset = at - w->base;
        uint32_t word = 0;
        if (w->peripheral->clocked() && !w->peripheral->peek(offset & ~3u, word)) {
            word = 0; // a register the model does not cover
        }
        // The byte is cut out of its word: offset 6 peeks the word at 4 and takes bits 16 to 23.
        bytes[i] = static_cast<uint8_t>(word >> (8 * (offset & 3u)));
    }
    return true;
}

// Writes for a debugger: to memory through write_memory(), which also drops translated code, or to
// a single register.
bool Chip::debug_write(uint32_t address, const uint8_t* bytes, size_t size) {
    const Window* w = window_at(address);
    if (w == nullptr) {
        return write_memory(address, bytes, size);
    }
    const uint32_t offset = address - w->base;
    // The bytes must stay in one word: 2 bytes at offset 2 pass (2 + 2 = 4), 4 bytes at offset 2
    // do not.
    if (size == 0 || size > 4 || (offset & 3u) + size > 4 || offset + size > w->size) {
        return false; // one register at a time
    }
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= uint32_t{bytes[i]} << (8 * i);
    }
    if (!w->peripheral->clocked()) {
        return true; // lost, as the guest's would be
    }
    const bool taken = size == 4
                           ? w->peripheral->write(offset, value)
                           : w->peripheral->write_part(offset, static_cast<unsigned>(size), value);
    // As after the guest's own writes, the core has to look again at what the registers now ask
    // for.
    core_.registers_written();
    return taken;
}

// --- Running ------------------------------------------------------------------------------------

void Chip::attach_run_hooks(RunHooks* hooks) {
    run_hooks_ = hooks != nullptr ? hooks : &no_run_hooks;
}

// Runs from the current PC until something stops the engine, or for one instruction. Stop::none
// means that nothing asked for the stop: the step is done, or the engine came back by itself, as
// it does after a WFI.
Chip::Stop Chip::run_engine(bool one_instruction) {
    // Stays 0 unless on_block() lets a block begin, so the step below knows whether there is
    // anything to take back.
    block_instructions_ = 0;
    const uc_err err =
        uc_emu_start(cpu_.engine(), cpu_.pc() | 1u, kNeverReached, 0, one_instruction ? 1 : 0);
    after_engine_stopped(err);
    if (one_instruction && stop_ == Stop::none && block_instructions_ != 0) {
        // on_block() counted the whole block though one instruction ran. Of a block of 5, one
        // stays pending and 4 are given back.
        take_back_rest_of_block(cpu_.pc());
    }
    if (stop_ == Stop::reconfigure) { // the engine stopped only to have its hooks changed
        stop_ = Stop::none;
        reconfigure();
        return Stop::reconfigure;
    }
    return stop_;
}

// Expects that the engine came back by itself. If no WFI stands just before the PC, the run ends
// with a fault.
void Chip::wait_for_interrupt() {
    if (!sleep_in_wfi()) {
        fault_at("the CPU emulator stopped for no reason the emulator knows", cpu_.pc());
    }
}

// For a stop in the middle of a block: the instruction at the address and those after it are not
// charged yet.
void Chip::stop_before(uint32_t address) {
    take_back_rest_of_block(address);
    stop(Stop::breakpoint);
}

// An engine error the hooks did not explain is a fault of the guest's (an instruction the engine
// does not decode) or of the emulator's. A data access's fault learns its PC only now: the
// engine restores it to the faulting instruction as it stops.
void Chip::after_engine_stopped(uc_err err) {
    if (stop_ == Stop::guest_fault && raised_ && raised_->pc == kNeverReached) {
        raised_->pc = cpu_.pc();
        // raise() could not do this, as it was not given the PC.
        take_back_rest_of_block(cpu_.pc());
    }
    if (stop_ == Stop::none && err == UC_ERR_INSN_INVALID) {
        raise({kUsageFault, kUndefInstr, {}, "undefined instruction"}, cpu_.pc());
    } else if (stop_ == Stop::none && err != UC_ERR_OK) {
        fault_at("the CPU emulator stopped: " + engine_error(err), cpu_.pc());
    }
}

// Records the guest's fault and stops the engine; the core takes it later, through
// take_raised_fault() and take_fault(). The first fault stands until it is collected.
// kNeverReached as the PC means "not known yet", and after_engine_stopped() fills it in.
void Chip::raise(FaultCause cause, uint32_t pc) {
    if (stop_ != Stop::none || raised_) {
        return;
    }
    if (pc != kNeverReached) {
        take_back_rest_of_block(pc); // the faulting instruction and those after it did not run
    }
    raised_ = GuestFault{std::move(cause), pc};
    stop(Stop::guest_fault);
}

// Leaves raised_ empty, without which raise() would ignore the next fault.
std::optional<GuestFault> Chip::take_raised_fault() {
    return std::exchange(raised_, std::nullopt);
}

bool Chip::take_fault(const GuestFault& f) {
    // Read first: taking the fault changes the current exception, and the lock-up message must
    // name where the fault arose.
    const int before = core_.current_exception();
    const std::optional<int> taken = core_.take_fault(f.cause, f.pc);
    const std::string what = f.cause.what + " at PC " + image_.describe(f.pc);
    if (!taken) {
        fault_at("the core locked up: " + what + " in " +
                     (before == 0 ? std::string("thread mode") : exception_name(before)) +
                     ", where no fault can be taken",
                 f.pc);
        return false;
    }
    const auto named = [](uint32_t value, const std::string& bits) {
        return hex32(value) + (bits.empty() ? "" : " " + bits);
    };
    // Kept for end_in_trap(): when the handler only loops, this tells what led there.
    last_fault_ = what + ", taken as " + exception_name(*taken) + " (CFSR " +
                  named(core_.cfsr(), cfsr_bits(core_.cfsr())) + ", HFSR " +
                  named(core_.hfsr(), hfsr_bits(core_.hfsr())) + ")";
    return stop_ == Stop::none;
}

// The engine returns after a WFI: the core sleeps until an interrupt is due.
bool Chip::sleep_in_wfi() {
    const uint32_t pc = cpu_.pc();
    uint8_t b[4] = {};
    // The PC is already past the WFI, so the bytes before it are compared: BF30 is stored as 30
    // BF, and the wide form F3AF 8003 as AF F3 03 80.
    const bool wfi16 = cpu_.read_memory(pc - 2, b, 2) && b[0] == 0x30 && b[1] == 0xBF;
    const bool wfi32 = cpu_.read_memory(pc - 4, b, 4) && b[0] == 0xAF && b[1] == 0xF3 &&
                       b[2] == 0x03 && b[3] == 0x80;
    if (!wfi16 && !wfi32) {
        return false;
    }
    const uint32_t wfi = pc - (wfi16 ? 2 : 4);
    // What ran up to and including the WFI is charged first, so that the time to the next event is
    // measured from the right cycle.
    clock_.advance(pending_instructions_);
    pending_instructions_ = 0;
    core_.update();
    // An exception that is already pending means no sleep at all.
    if (core_.exception_ready()) {
        return true;
    }
    const std::optional<uint64_t> cycles = core_.cycles_to_next_event();
    // True all the same: it was a WFI, and the fault that ends the run has been reported here.
    if (!cycles) {
        fault_at("WFI with no interrupt that could ever wake the core", wfi);
        return true;
    }
    // The whole sleep is one jump of the clock to the next event, with no guest code run.
    clock_.advance(*cycles);
    tally_.sleep_cycles += *cycles;
    core_.update();
    return true;
}

void Chip::stop(Stop why) {
    if (ended()) {
        return; // the first end stands
    }
    stop_ = why;
    // This only asks the engine to leave. Hooks may still be called before it does, which is why
    // several of them test stop_ first.
    uc_emu_stop(cpu_.engine());
}

// A register access learns only its block's first instruction: the engine does not keep the PC
// up to date within a block.
void Chip::fault(const std::string& what) {
    if (ended()) {
        return;
    }
    fault_message_ = what + "; in the code block at " + image_.describe(block_start_);
    stop(Stop::fault);
}

// For callers that know the exact PC; fault() can name only the block.
void Chip::fault_at(const std::string& what, uint32_t pc) {
    if (ended()) {
        return;
    }
    fault_message_ = what + "; PC " + image_.describe(pc);
    stop(Stop::fault);
}

void Chip::warn_once(const std::string& key, const std::string& what) {
    // One warning for each key: the register accesses use the peripheral's name, so a read and a
    // write of the same unclocked one warn once between them.
    if (warned_.insert(key).second) {
        std::cerr << "micboard-emu: warning: " << what << "\n";
    }
}

// Only the pointer is kept, so the profile must live for as long as the chip runs.
void Chip::attach_profile(Profile& profile) {
    profile_ = &profile;
    forget_blocks(); // which blocks begin a root
}

void Chip::peripheral_reset(Bus bus, uint32_t bit) {
    Peripheral* target = nullptr;
    // Bits 0 to 2 are ports A to C. A reset bit with no model behind it falls through and does
    // nothing.
    if (bus == Bus::ahb2 && bit <= 2) {
        target = bit == 0 ? static_cast<Peripheral*>(&gpioa_)
                          : (bit == 1 ? static_cast<Peripheral*>(&gpiob_) : &gpioc_);
    } else if (bus == Bus::apb1 && bit == 14) {
        target = &spi_;
    } else if (bus == Bus::apb1 && bit == 24) {
        target = &crs_;
    } else if (bus == Bus::apb2 && bit == 14) {
        target = &usart_;
    } else if (bus == Bus::apb2 && bit == 21) {
        target = &sai_;
    }
    if (target != nullptr) {
        target->reset();
    }
}

// --- Hooks --------------------------------------------------------------------------------------

// A polling loop that has repeated is skipped for as many whole iterations as certainly run as
// the last one did: none may read a register past the time its value may change, and none may
// begin a block at or after the cycle at which an exception may become pending (exceptions are
// taken at block starts). The time, the profile and everything the models do then are what
// running them would have given.
void Chip::skip(const WaitLoops::Repeat& repeat) {
    // A breakpoint inside the loop must be met by running it, not jumped over.
    if (run_hooks_->breaks_within(repeat.lowest, repeat.highest)) {
        return;
    }
    const uint64_t room =
        std::min({clock_.cycles_before(repeat.reads_stable_until), core_.cycles_without_exception(),
                  clock_.cycles_before(run_hooks_->skip_horizon()), kMaxSkipCycles});
    // Rounded down, so the loop's last part runs for real. With room for 1000 cycles and 12 in an
    // iteration, 83 are skipped (996 cycles) and the guest runs on from there.
    const uint64_t iterations = room / repeat.cycles;
    if (iterations == 0) {
        return;
    }
    // Noted only if the last iteration read a traced register; otherwise the trace has no gap to
    // explain.
    if (trace_ != nullptr && traced_read_cycle_ + repeat.cycles >= clock_.cycles()) {
        trace_->skipped(clock_.now(), waits_.head(), iterations, iterations * repeat.cycles);
    }
    // Clock, profile and tally must all move by the same iterations, or their totals drift apart.
    clock_.advance(iterations * repeat.cycles);
    profile_->add_waited(repeat.profile, iterations);
    tally_.waited_cycles += iterations * repeat.cycles;
}

void Chip::watch_for_waits(uint32_t address, uint32_t size, const BlockInfo& info) {
    // block_start_ and block_function_ still belong to the previous block here. A back edge goes
    // to the same or a lower address, less than 4096 bytes back and within one function, and not
    // to the head already being followed.
    const bool back_edge = address != waits_.head() && address <= block_start_ &&
                           block_start_ - address < kLoopReach && info.function == block_function_;
    const bool repeated = waits_.on_block(address, size, back_edge, info.wait_safe, [this] {
        return WaitLoops::Moment{clock_.cycles(), core_.exceptions_taken(),
                                 profile_->cycles().size(), profile_->cycles().back()};
    });
    if (repeated) {
        skip(waits_.repeat());
    }
}

void Chip::on_block(uint32_t address, uint32_t size) {
    if (stop_ != Stop::none) {
        return;
    }
    // The previous block has now run, so it is charged, at one cycle an instruction: a block of 6
    // moves the clock by 6 when the next one begins. What follows relies on the clock being up to
    // date.
    clock_.advance(pending_instructions_);
    tally_.executed_instructions += pending_instructions_;
    pending_instructions_ = 0;
    const BlockInfo& info = blocks_.at(address, size, *profile_);
    if (options_.fast_forward && run_hooks_->looks_for_polling()) {
        watch_for_waits(address, size, info);
    }
    // After a possible skip, so that an interrupt due at the new time is seen at this very block.
    core_.update();
    if (core_.take_exception(address) || stop_ != Stop::none) {
        return; // the block runs after the handler returns
    }
    // Set only once the block is sure not to be put off by an exception; faults and
    // take_back_rest_of_block() measure from here.
    block_start_ = address;
    block_function_ = info.function;
    if (run_hooks_->stops_before_block(address)) {
        stop(Stop::breakpoint);
        return;
    }
    // Polls once in 4096 blocks that get this far, to keep its cost low. The poll may stop the
    // run.
    if (--blocks_until_poll_ == 0) {
        blocks_until_poll_ = 4096;
        run_hooks_->poll();
        if (stop_ != Stop::none) {
            return;
        }
    }
    if (info.trap) {
        end_in_trap(address);
        return;
    }
    // The profile is charged for the whole block in advance; take_back_rest_of_block() corrects it
    // if the block is cut short.
    profile_->on_block(address, info.instructions, info.estimated_cycles,
                       core_.current_exception() != 0, info.root, sp_lr_);
    pending_instructions_ = info.instructions;
    // A copy that is not cleared when the clock is charged; run_engine() uses it to see that a
    // block began.
    block_instructions_ = info.instructions;
}

// A loop nothing but an interrupt can leave. With a debugger the run stops there (and may go on);
// without one it ends, saying which fault led there.
void Chip::end_in_trap(uint32_t address) {
    const int exception = core_.current_exception();
    std::string what = "the guest loops forever on a branch to itself " +
                       (exception == 0 ? std::string("in thread mode")
                                       : "in exception " + std::to_string(exception) + " (" +
                                             exception_name(exception) + ")");
    for (const auto& [handler, n] : fault_handlers_) {
        const Symbol* function = image_.function_at(address);
        // The loop may stand further on in the handler than its first instruction, so the same
        // function counts as well. The null test keeps two addresses without symbols from matching
        // each other.
        if (handler == address ||
            (function != nullptr && function == image_.function_at(handler))) {
            what += ", in the " + exception_name(n) + " handler";
            break;
        }
    }
    if (!last_fault_.empty()) { // what led there first
        what = last_fault_ + "; then " + what;
    }
    if (halting_debug_) {
        run_hooks_->trapped(what + "; PC " + image_.describe(address));
        stop(Stop::trap);
        return;
    }
    fault_at(what, address);
}

// Only the instructions of the block before `address` ran: the rest are counted when the guest
// goes on from there, as a block of their own.
void Chip::take_back_rest_of_block(uint32_t address) {
    if (address < block_start_ || address - block_start_ >= kLoopReach) {
        return; // not in the block: all of it ran (a fetch fault at a branch's target)
    }
    // If a block of 6 stops before its third instruction, 2 ran: 4 go back to the profile and 2
    // stay pending. A second call for the same address finds nothing more to take.
    const uint32_t ran = instructions_before(address);
    if (ran >= pending_instructions_) {
        return;
    }
    // This has to happen before the core changes exception, so that the cycles come off the same
    // side, thread or handler, that they were charged to.
    profile_->take_back(pending_instructions_ - ran, core_.current_exception() != 0);
    pending_instructions_ = ran;
}

// Walks the code from the block's start, by 2 or 4 bytes. With instructions of 2, 4 and 2 bytes
// from 0x08000100, the address 0x08000106 gives 2. An unreadable halfword ends the count.
uint32_t Chip::instructions_before(uint32_t address) const {
    uint32_t ran = 0;
    uint8_t b[2];
    for (uint32_t at = block_start_; at < address && cpu_.read_memory(at, b, 2); ++ran) {
        at += is_32bit_thumb(static_cast<uint16_t>(b[0] | (b[1] << 8))) ? 4 : 2;
    }
    return ran;
}

// The clock stands at the block's start, so the instructions before the PC are added, at one cycle
// each and never more than are pending. With the PC outside the block, the clock's own value is
// given.
uint64_t Chip::cycles_at_pc() const {
    const uint32_t pc = cpu_.pc();
    if (pc < block_start_ || pc - block_start_ >= kLoopReach) {
        return clock_.cycles();
    }
    return clock_.cycles() + std::min<uint64_t>(instructions_before(pc), pending_instructions_);
}

bool Chip::write_memory(uint32_t address, const void* bytes, size_t size) {
    if (!cpu_.write_memory(address, bytes, size)) {
        return false;
    }
    // The bytes may be code: both the engine's translation and the notes on blocks would still
    // describe the old ones.
    uc_ctl_remove_cache(cpu_.engine(), address, address + static_cast<uint32_t>(size));
    forget_blocks();
    return true;
}

void Chip::forget_blocks() {
    blocks_.forget();
}

void Chip::on_instruction(uint32_t address, uint32_t size) {
    if (stop_ != Stop::none || size != 4) {
        return;
    }
    uint8_t b[4];
    if (!cpu_.read_memory(address, b, 4)) {
        return;
    }
    const uint16_t hw1 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    // Bits 11 to 8 name the coprocessor. 10 and 11 both begin with 101, hence the shift by 9 and
    // the 5 below: "vmov s0, r0" is EE00 0A10, and 0x0A10 >> 9 is 5.
    const uint16_t hw2 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    // Coprocessor instructions (1110 11xx / 1111 11xx) on coprocessor 10 or 11: the FPU's.
    if ((hw1 & 0xEC00u) != 0xEC00u || ((hw2 >> 9) & 7u) != 5u) {
        return;
    }
    if (!core_.fpu_enabled()) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x %04x", hw1, hw2);
        raise({kUsageFault,
               kNoCp,
               {},
               std::string("floating-point instruction ") + text +
                   " before the FPU was enabled (CPACR " + hex32(core_.cpacr()) + ")"},
              address);
        return;
    }
    if (!tally_.first_fp_pc) {
        tally_.first_fp_pc = address;
        // The clock is at the block's start and the whole block is pending, so this is the cycle
        // at which the block ends.
        tally_.first_fp_cycle = clock_.cycles() + pending_instructions_;
    }
    // Its work is done, and a call for every instruction is slow.
    watch_for_fp(false);
}

void Chip::on_interrupt(uint32_t number) {
    if (stop_ != Stop::none) {
        return;
    }
    const uint32_t pc = cpu_.pc();
    const auto usage_fault = [&](uint32_t status, const std::string& what) {
        raise({kUsageFault, status, {}, what}, pc);
    };
    switch (number) {
    case kPrefetchAbort:
    case kExceptionExit:
        // The PC arrives with bit 0 clear: 0xFFFFFFF9 shows as 0xFFFFFFF8, so the bit is put back
        // for exception_return().
        if (pc >= 0xFFFFFFE0u) { // a branch to an EXC_RETURN value
            // The handler's last block is charged before the core leaves the handler. Zeroing the
            // count keeps the next block from charging it again.
            clock_.advance(pending_instructions_);
            pending_instructions_ = 0;
            core_.exception_return(pc | 1u);
            return;
        }
        fetch_fault(pc);
        return;
    case kSupervisorCall:
        // The SVC ends its block, so all that is pending has run and is charged before the handler
        // begins.
        clock_.advance(pending_instructions_);
        pending_instructions_ = 0;
        core_.enter(kSvCall, pc);
        return;
    case kUndefinedInstruction:
        usage_fault(kUndefInstr, "undefined instruction");
        return;
    case kBreakpoint:
        on_bkpt(pc);
        return;
    case kNoCoprocessor:
        usage_fault(kNoCp, "coprocessor instruction the core refuses");
        return;
    case kInvalidState:
        usage_fault(kInvState, "branch to ARM state (an address without the Thumb bit)");
        return;
    case kUnaligned:
        usage_fault(kUnalignedAccess,
                    "unaligned access by an instruction that takes only aligned ones");
        return;
    case kDataAbort:
        raise({kBusFault, kPreciseErr, {}, "data abort"}, pc);
        return;
    default:
        fault_at("CPU exception " + std::to_string(number), pc);
        return;
    }
}

// BKPT: a debugger stops there; without one the core takes a HardFault (DEBUGEVT).
void Chip::on_bkpt(uint32_t pc) {
    uint8_t b[2] = {};
    // The halfword's immediate tells a semihosting request from a real breakpoint.
    if (cpu_.read_memory(pc, b, 2) && (b[0] | (b[1] << 8)) == kSemihostingBkpt) {
        on_semihosting_call(pc);
        return;
    }
    // The BKPT itself is not charged, as the PC stays on it.
    take_back_rest_of_block(pc);
    if (halting_debug_) {
        stop(Stop::breakpoint);
        return;
    }
    raise({kHardFault, kHfsrDebugEvt, {}, "breakpoint instruction with no debugger attached"}, pc);
}

// BKPT 0xAB: the call is served at once, debugger or not, and the guest goes on after it.
void Chip::on_semihosting_call(uint32_t pc) {
    take_back_rest_of_block(pc + 2); // the BKPT ran; what follows it runs as a block of its own
    exit_ = semihosting_.call();
    if (!exit_) {
        // BKPT is a 2-byte instruction, and the engine would stay on it otherwise.
        cpu_.jump(pc + 2);
        return;
    }
    // The engine stops for the exit only with the PC left at the call.
    if (exit_->clean()) {
        stop(Stop::power_off);
        return;
    }
    fault_at("the guest ended through semihosting with " + exit_->text(), pc);
}

// Code where there is none: a BusFault on the fetch, or a MemManage fault where the address map
// forbids execution (peripherals, devices, the system space).
void Chip::fetch_fault(uint32_t address) {
    // External memory between 0x60000000 and 0x9FFFFFFF may hold code, so a jump there with
    // nothing mapped is a BusFault, while one to 0x40000000 is a MemManage fault.
    const bool never_executable =
        (address >= kPeripheralSpace && address < 0x60000000u) || (address >= 0xA0000000u);
    if (never_executable) {
        raise(
            {kMemManage,
             kIaccviol,
             {},
             "instruction fetch from " + hex32(address) + ", which the address map never executes"},
            address);
    } else {
        raise({kBusFault,
               kIbusErr,
               {},
               "instruction fetch from " + hex32(address) + ", where there is no code memory"},
              address);
    }
}

bool Chip::on_bad_access(uc_mem_type type, uint64_t address, int size) {
    const auto a = static_cast<uint32_t>(address);
    const unsigned n = static_cast<unsigned>(size);
    const bool peripheral_space =
        (a >= kPeripheralSpace && a < kPeripheralSpaceEnd) || a >= kSystemSpace;
    switch (type) {
    case UC_MEM_WRITE_PROT:
        // Ends the run instead of faulting the guest, because programming flash is not emulated.
        fault(access_text(true, n, a) + ", in flash (not writable without its programming "
                                        "sequence)");
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        fetch_fault(a);
        break;
    default: {
        const bool write = type == UC_MEM_WRITE_UNMAPPED;
        if (peripheral_space) { // a peripheral of the chip the emulator has no model of
            fault(access_text(write, n, a) + ", where no peripheral model has a register");
        } else { // nothing there on the chip either: a bus error
            // The PC is not known inside a block, so it is left open for after_engine_stopped().
            // The address goes along for BFAR, which kBfarValid marks as valid.
            raise({kBusFault, kPreciseErr | kBfarValid, a,
                   access_text(write, n, a) + ", where there is no memory"},
                  kNeverReached);
        }
        break;
    }
    }
    // False tells the engine that the access was not put right, so it stops. The reason is already
    // in stop_, so its error code is not reported again.
    return false;
}

void Chip::on_injected_access(uint64_t address, bool write) {
    if (injected_ || stop_ != Stop::none) {
        return;
    }
    // Strikes once: a handler that returns to the same instruction finds the access working.
    injected_ = true;
    const auto a = static_cast<uint32_t>(address);
    raise({kBusFault, kPreciseErr | kBfarValid, a,
           "the bus error injected on the " + std::string(write ? "write to " : "read of ") +
               hex32(a)},
          kNeverReached);
}

// A guest's register read. After a fault or with the bus clock off it gives 0; the guest goes on
// only in the second case.
uint64_t Chip::bus_read(const Window& w, uint64_t offset, unsigned size) {
    const uint32_t address = w.base + static_cast<uint32_t>(offset);
    if (ended()) {
        return 0;
    }
    // Only an access that begins exactly at the chosen address matches, not a wider one that
    // contains it.
    if (options_.inject_fault && *options_.inject_fault == address && !injected_) {
        on_injected_access(address, false);
        return 0;
    }
    // An access may not cross a word: 2 bytes at offset 2 pass, 2 bytes at offset 3 do not.
    if ((offset & 3u) + size > 4) {
        fault(access_text(false, size, address) + " in " + w.peripheral->name() +
              ", which is not aligned");
        return 0;
    }
    if (!w.peripheral->clocked()) {
        warn_once(w.peripheral->name(), w.peripheral->name() +
                                            " read while its bus clock is off: reads give 0, "
                                            "writes are lost");
        return 0;
    }
    uint32_t value = 0;
    if (!w.peripheral->read(static_cast<uint32_t>(offset) & ~3u, value)) {
        // substr(7) keeps the last three hex digits: offset 0x24 is shown as "+0x024".
        fault(access_text(false, size, address) + " (" + w.peripheral->name() + " +0x" +
              hex32(static_cast<uint32_t>(offset)).substr(7) + "), where no model has a register");
        return 0;
    }
    if (options_.fast_forward) {
        // Tells the loop detector how long this value is sure to hold, which is what limits a
        // later skip().
        waits_.on_read(w.peripheral->read_stable_until(static_cast<uint32_t>(offset) & ~3u));
    }
    const uint32_t shifted = value >> (8 * (offset & 3u));
    // Models give whole words, and narrower reads are cut out: 1 byte at offset 5 of the word
    // 0x11223344 is 0x33. The full width is handled apart because shifting 1u by 32 is undefined.
    const uint32_t part = size >= 4 ? shifted : shifted & ((1u << (8 * size)) - 1);
    if (trace_ != nullptr && trace_->traces(w.peripheral->name())) {
        // The block's start, not the exact cycle: skip() compares it with the start of the last
        // iteration.
        traced_read_cycle_ = clock_.cycles();
        trace_->access(clock_.at_cycle(cycles_at_pc()), cpu_.pc(), w.peripheral->name(),
                       static_cast<uint32_t>(offset), size, false, part);
    }
    return part;
}

void Chip::bus_write(const Window& w, uint64_t offset, unsigned size, uint64_t value) {
    const uint32_t address = w.base + static_cast<uint32_t>(offset);
    if (ended()) {
        return;
    }
    if (options_.inject_fault && *options_.inject_fault == address && !injected_) {
        on_injected_access(address, true);
        return;
    }
    if ((offset & 3u) + size > 4) {
        fault(access_text(true, size, address) + " in " + w.peripheral->name() +
              ", which is not aligned");
        return;
    }
    if (!w.peripheral->clocked()) {
        warn_once(w.peripheral->name(), w.peripheral->name() +
                                            " written while its bus clock is off: reads give 0, "
                                            "writes are lost");
        return;
    }
    // A loop that writes registers is more than a wait, so the detector must hear of it.
    waits_.on_write();
    const auto v = static_cast<uint32_t>(value);
    if (trace_ != nullptr && trace_->traces(w.peripheral->name())) {
        // Recorded before the write is done, so it comes ahead of whatever the write sets off. A
        // read is recorded afterwards, when its value is known.
        trace_->access(clock_.at_cycle(cycles_at_pc()), cpu_.pc(), w.peripheral->name(),
                       static_cast<uint32_t>(offset), size, true, v);
    }
    const bool taken = size == 4 ? w.peripheral->write(static_cast<uint32_t>(offset), v)
                                 : w.peripheral->write_part(static_cast<uint32_t>(offset), size, v);
    // Comes after the write, so that the core sees the new register values, for example an
    // interrupt just enabled.
    core_.registers_written();
    if (!taken) {
        fault(access_text(true, size, address) + " (" + w.peripheral->name() + " +0x" +
              hex32(static_cast<uint32_t>(offset)).substr(7) + "), where no model has a register" +
              (size == 4 ? "" : " that takes that width"));
    }
}

// Unicorn takes plain functions; the last argument is the `this` given to uc_hook_add().
void Chip::block_hook(uc_engine*, uint64_t address, uint32_t size, void* chip) {
    static_cast<Chip*>(chip)->on_block(static_cast<uint32_t>(address), size);
}

void Chip::code_hook(uc_engine*, uint64_t address, uint32_t size, void* chip) {
    static_cast<Chip*>(chip)->on_instruction(static_cast<uint32_t>(address), size);
}

void Chip::interrupt_hook(uc_engine*, uint32_t number, void* chip) {
    static_cast<Chip*>(chip)->on_interrupt(number);
}

bool Chip::bad_access_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                           void* chip) {
    return static_cast<Chip*>(chip)->on_bad_access(type, address, size);
}

void Chip::inject_hook(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* chip) {
    static_cast<Chip*>(chip)->on_injected_access(address, type == UC_MEM_WRITE);
}

// Here the user pointer is the Window, not the chip, and the engine passes an offset from the
// window's base, not an address.
uint64_t Chip::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* window) {
    const auto& w = *static_cast<const Window*>(window);
    return w.chip->bus_read(w, offset, size);
}

void Chip::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* window) {
    const auto& w = *static_cast<const Window*>(window);
    w.chip->bus_write(w, offset, size, value);
}

} // namespace emu

// The emulated STM32WB55 (CPU1): the firmware image in flash (and its alias at address 0), SRAM1,
// the Cortex-M4 core on the CPU emulator, and the models of the peripherals the firmware touches,
// on the board with its microphone on SAI1 block A and its console on USART1. It owns the memory
// map, the bus between the core and the models, and the engine's hooks; it runs the engine when
// told to and stops it where a hook says so, but what a stop means for the run (a breakpoint, a
// fault to report before the core takes it, a stall) is run control's (run_control.h).
//
// Time is the core's cycle count at the HCLK the clock controller gives: every guest instruction
// takes one cycle, counted a translated block at a time (each block's instructions when it
// completes, so a register access sees the time at its block's start), and polling loops take
// their instructions' time like any other code. Exception entry and return take 12 cycles each; a
// WFI sleeps until the system timer's next interrupt.
//
// The run ends when the board powers off (power_off(); exit 0), when the guest exits through
// semihosting, or on a guest fault: an access where no model has a register, an unmapped address
// or a write to flash, an undefined instruction, a floating-point instruction before CPACR grants
// the FPU, entry into a fault handler, a branch to itself (a loop nothing can leave but an
// interrupt). Each is told in one line.
//
// The board around it (when it powers off, where the instructions go) is board_harness.h.
#pragma once

#include "block_cache.h"
#include "core_clock.h"
#include "cortex_m4.h"
#include "cpu.h"
#include "elf_image.h"
#include "gpio.h"
#include "profile.h"
#include "rcc.h"
#include "register_blocks.h"
#include "register_trace.h"
#include "sai.h"
#include "semihosting.h"
#include "trace_units.h"
#include "usart.h"
#include "wait_loop.h"

#include "console_port.h"
#include "microphone/pdm_source.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace emu {

struct ChipOptions {
    bool hse_fitted = true;   // false: the 32 MHz crystal is absent, HSERDY never rises
    bool stall_clock = false; // the microphone's bit clock never runs
    // A bus error for the guest on the first access to this address.
    std::optional<uint32_t> inject_fault;
    // Polling loops are skipped in emulated time rather than run (wait_loop.h).
    bool fast_forward = true;
    // Where the guest's semihosting console calls and the ITM's stimulus port 0 print.
    std::ostream* semihosting_out = &std::cerr;
    std::ostream* itm_out = &std::cerr;
};

// A fault the guest ran into, at the instruction that raised it.
struct GuestFault {
    FaultCause cause;
    uint32_t pc = 0;
};

// What the chip counted as the guest ran, for the report.
struct ChipTally {
    // The first floating-point instruction the core ran and the core cycle count then, with the
    // cycle count at which CPACR first granted the FPU.
    std::optional<uint32_t> first_fp_pc;
    uint64_t first_fp_cycle = 0;
    std::optional<uint64_t> fpu_enabled_cycle;
    uint64_t sleep_cycles = 0; // asleep in WFI
    // Core cycles of polling loops skipped rather than run, and the guest instructions run.
    uint64_t waited_cycles = 0;
    uint64_t executed_instructions = 0;
};

// What the chip asks, from inside its hooks, of the one that runs it (run_control.h).
class RunHooks {
  public:
    // A block of code at `address` is about to run: true stops the run before it.
    virtual bool stops_before_block(uint32_t address) = 0;
    // Whether polling loops are looked for (and skipped) now; never over code in [lowest,
    // highest) that breaks, nor past the time skip_horizon() gives.
    virtual bool looks_for_polling() const = 0;
    virtual bool breaks_within(uint32_t lowest, uint32_t highest) const = 0;
    virtual Picos skip_horizon() const = 0;
    // Called every few thousand blocks while the guest runs.
    virtual void poll() = 0;
    // With halting debug: the guest loops where nothing can get it out; the run stops there.
    virtual void trapped(const std::string& what) = 0;

  protected:
    ~RunHooks() = default;
};

class Chip final : public ChipContext {
  public:
    static constexpr uint32_t kFlashBase = 0x08000000;
    static constexpr uint32_t kFlashSize = 0x100000;
    static constexpr uint32_t kSramBase = 0x20000000;
    static constexpr uint32_t kSramSize = 0x30000;
    static constexpr uint32_t kNeverReached = 0xFFFFFFFF; // odd: never a Thumb instruction's

    // Throws std::runtime_error when the image does not fit the flash.
    Chip(const ElfImage& image, micboard::mic::PdmSource& microphone, sim::ConsoleSink& console,
         const ChipOptions& options);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Why the engine stopped (or stops as its hooks return): power_off, fault and stall end the
    // run, and the first end stands; reconfigure, only to have its hooks changed.
    enum class Stop { none, power_off, fault, breakpoint, guest_fault, stall, trap, reconfigure };

    // Run control (run_control.h) hooks itself in here; nothing: the chip runs with no breakpoint,
    // no stall limit and no poll.
    void attach_run_hooks(RunHooks* hooks);
    // Runs the engine from the PC (one instruction when asked) until a hook stops it; why it
    // stopped (Stop::none: it returned by itself, at a WFI or for no known reason).
    Stop run_engine(bool one_instruction);
    Stop stop_reason() const { return stop_; }
    // The run is over: the first end stands.
    bool ended() const {
        return stop_ == Stop::power_off || stop_ == Stop::fault || stop_ == Stop::stall;
    }
    // The engine stops as the running hook returns; an ended run stays ended.
    void stop(Stop why);
    // Stops before the instruction at `address`: those of its block from there on did not run.
    void stop_before(uint32_t address);
    // The stop is dealt with: the next run_engine() goes on.
    void go_on() { stop_ = Stop::none; }
    // The engine returned by itself: at a WFI the core sleeps until an interrupt is due; anywhere
    // else the run ends as a fault.
    void wait_for_interrupt();
    // The fault that stopped the engine with Stop::guest_fault, handed over once.
    std::optional<GuestFault> take_raised_fault();
    // The core takes the fault; false when it locked up on it (the run has ended).
    bool take_fault(const GuestFault& f);
    // A debugger holds the core (the halting debug DHCSR enables): BKPT halts it rather than
    // raising a HardFault, and a loop nothing can leave stops the run rather than ending it.
    void set_halting_debug(bool on) { halting_debug_ = on; }
    bool halting_debug() const { return halting_debug_; }
    // The run was halted by its controller: a polling loop seen so far may not be what runs next.
    void forget_polling() { waits_.forget(); }
    // The console's line catches up with the board's time.
    void catch_up_console() { usart_.advance(); }
    // The first instruction of the code block that runs.
    uint32_t block_start() const { return block_start_; }
    // The board as at power-on (SRAM keeps what it holds), stopped before the reset vector's
    // first instruction.
    void reset();
    // The fault's one-line description, with the PC of the instruction (or, for a register
    // access, the first instruction of its block).
    const std::string& fault_message() const { return fault_message_; }

    Picos now() const override { return clock_.now(); }
    void fault(const std::string& what) override;
    void warn_once(const std::string& key, const std::string& what) override;

    // What the board saw.
    const ElfImage& image() const { return image_; }
    const CoreClock& clock() const { return clock_; }
    const CortexM4& core() const { return core_; }
    const Itm& itm() const { return itm_; }
    // How the guest asked to end through semihosting, if it did (a clean exit powers the board
    // off; any other ends the run as a fault).
    const std::optional<Semihosting::Exit>& semihosting_exit() const { return exit_; }
    const Rcc& rcc() const { return rcc_; }
    const FlashInterface& flash() const { return flash_interface_; }
    const Sai& sai() const { return sai_; }
    const Usart& usart() const { return usart_; }
    const Spi& spi() const { return spi_; }
    std::vector<PinSetup> pins() const;
    // The profile the blocks are counted in (none attached: one that has no roots).
    void attach_profile(Profile& profile);
    // Called at each read of SAI1 block A's status register (a capture's polling).
    void on_capture_status_read(std::function<void()> hook) { sai_.on_status_read = hook; }
    // The board's supply is cut: the run ends with RunEnd::power_off.
    void power_off() { stop(Stop::power_off); }
    std::optional<uint32_t> read_word(uint32_t address) const;
    uint32_t reg(int id) const { return cpu_.reg(id); }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    // A debugger's write to flash or SRAM; code already translated there is dropped.
    bool write_memory(uint32_t address, const void* bytes, size_t size);
    // A debugger's read and write of any address: flash and SRAM, and the registers of every
    // model. A read has no side effect (models' peek()); a word the model does not cover in its
    // block reads 0, as a reserved one does. False where nothing answers at all.
    bool debug_read(uint32_t address, uint8_t* bytes, size_t size);
    bool debug_write(uint32_t address, const uint8_t* bytes, size_t size);
    // Every access to the peripherals the trace names is logged there (nothing: no trace).
    void set_trace(RegisterTrace* trace);
    const ChipTally& tally() const { return tally_; }
    // Whether the injected bus error happened (the guest touched the address).
    bool fault_injected() const { return injected_; }

  private:
    struct Window {
        Chip* chip;
        Peripheral* peripheral;
        uint32_t base;
        uint32_t size;
    };
    void map_memory();
    void map(Peripheral& peripheral, uint32_t base, uint32_t size);
    void install_hooks();
    void watch_for_fp(bool on);
    void watch_for_divides(bool on);
    // Every instruction followed, so that a register access knows its own PC and time: while a
    // trace logs them or the DWT's cycle counter counts.
    void follow_instructions(bool on);
    bool hooks_stale() const;
    void reconfigure();
    void on_divide(uint32_t address, uint32_t size);
    static void divide_hook(uc_engine*, uint64_t address, uint32_t size, void* chip);
    void reset_core();
    void note_fault_handlers();
    void forget_blocks();
    void end_in_trap(uint32_t address);
    void fault_at(const std::string& what, uint32_t pc);
    // The guest raised a fault at pc: the run stops, to take it (or report it first).
    void raise(FaultCause cause, uint32_t pc);
    void after_engine_stopped(uc_err err);
    void on_bkpt(uint32_t pc);
    void on_semihosting_call(uint32_t pc);
    // The instructions of the running block before the one at `address`.
    uint32_t instructions_before(uint32_t address) const;
    // The core's cycle count at the instruction that runs now (a register access's own).
    uint64_t cycles_at_pc() const;
    void fetch_fault(uint32_t address);
    const Window* window_at(uint32_t address) const;
    bool sleep_in_wfi();
    void peripheral_reset(Bus bus, uint32_t bit);
    void watch_for_waits(uint32_t address, uint32_t size, const BlockInfo& info);
    void skip(const WaitLoops::Repeat& repeat);

    // Hooks.
    void on_block(uint32_t address, uint32_t size);
    void on_instruction(uint32_t address, uint32_t size);
    void take_back_rest_of_block(uint32_t address);
    void on_interrupt(uint32_t number);
    bool on_bad_access(uc_mem_type type, uint64_t address, int size);
    void on_injected_access(uint64_t address, bool write);
    uint64_t bus_read(const Window& w, uint64_t offset, unsigned size);
    void bus_write(const Window& w, uint64_t offset, unsigned size, uint64_t value);

    static void block_hook(uc_engine*, uint64_t address, uint32_t size, void* chip);
    static void code_hook(uc_engine*, uint64_t address, uint32_t size, void* chip);
    static void interrupt_hook(uc_engine*, uint32_t number, void* chip);
    static bool bad_access_hook(uc_engine*, uc_mem_type type, uint64_t address, int size,
                                int64_t value, void* chip);
    static void inject_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* chip);
    static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* window);
    static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                           void* window);

    const ElfImage& image_;
    ChipOptions options_;
    Cpu cpu_;
    CoreClock clock_;
    CortexM4 core_;
    Itm itm_;
    Dwt dwt_;
    Semihosting semihosting_;
    std::optional<Semihosting::Exit> exit_;
    Rcc rcc_;
    Pwr pwr_;
    FlashInterface flash_interface_;
    GpioPort gpioa_, gpiob_, gpioc_;
    Usart usart_;
    Sai sai_;
    Spi spi_;
    Crs crs_;
    Profile no_profile_;
    Profile* profile_ = &no_profile_;
    std::vector<uint8_t> flash_;
    std::vector<std::unique_ptr<Window>> windows_;
    BlockCache blocks_;
    std::vector<std::pair<uint32_t, int>> fault_handlers_; // handler address, exception
    std::function<std::pair<uint32_t, uint32_t>()> sp_lr_;

    Stop stop_ = Stop::none;
    std::string fault_message_;
    std::set<std::string> warned_;
    uint32_t block_start_ = 0;
    const Symbol* block_function_ = nullptr; // the function block_start_ lies in
    uint64_t pending_instructions_ = 0;
    uint32_t block_instructions_ = 0; // of the block that runs
    uint32_t blocks_until_poll_ = 1;
    uc_hook fp_watch_ = 0;
    uc_hook divide_watch_ = 0;
    uc_hook instruction_watch_ = 0;
    WaitLoops waits_;
    RegisterTrace* trace_ = nullptr;
    uint64_t traced_read_cycle_ = 0; // of the last traced read
    ChipTally tally_;
    bool injected_ = false;
    RunHooks* run_hooks_;
    bool halting_debug_ = false;
    std::optional<GuestFault> raised_; // until run control takes it
    std::string last_fault_;           // the last fault the core took, for the run's end
};

} // namespace emu

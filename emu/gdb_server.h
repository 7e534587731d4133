// --gdb: the GDB remote protocol on a loopback TCP port, for one debugger at a time. The board
// waits at reset until the first debugger connects and continues it; breakpoints stop before
// their instruction (hardware ones, and software ones in flash, take the FPB's six comparators;
// software ones in SRAM are unlimited), data watchpoints after the access (the DWT's four
// comparators), Ctrl-C at the next block of code (SIGINT), single steps after one instruction.
// A guest fault stops the board at the faulting instruction with a signal (SIGILL for a
// UsageFault, SIGFPE for a division by zero, SIGSEGV for a BusFault or MemManage fault); going on
// takes the fault through the vector table as the chip does.
//
// The core's registers, the FPU's (as d0-d15 and fpscr) and the stack pointers and masks are read
// and written. Memory reads and writes reach flash, SRAM and every modelled register, a read
// without side effects (a flag that a read clears stays set). The target description carries the
// chip's memory map; `load` programs the flash.
//
// `detach` leaves the board running, and a debugger may connect again; `kill` powers it off, as
// does the end of the run. `monitor reset` (or `monitor reset halt`) resets the board and keeps it
// at the reset vector.
#pragma once

#include "chip.h"
#include "run_control.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace emu {

class GdbServer {
  public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error when it cannot.
    GdbServer(RunControl& run, uint16_t port);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    uint16_t port() const { return port_; }
    // Serves debuggers one after another until the board powers off, a debugger kills it, or the
    // run ends with no debugger attached.
    RunEnd serve();

    // The FPB's instruction comparators (hardware breakpoints).
    static constexpr size_t kHardwareBreakpoints = 6;

  private:
    // One debugger, until it detaches or goes away (false) or the run has ended (true).
    bool session();
    // The board runs on with no debugger until one connects (RunEnd::breakpoint) or it ends.
    RunEnd run_alone();
    bool debugger_waiting() const;
    std::optional<std::string> read_packet(); // nothing when the connection is gone
    void send(const std::string& payload);
    void console(const std::string& text); // an O packet: text on the debugger's console
    // The reply to a packet; nothing for no reply.
    std::optional<std::string> handle(const std::string& packet);
    std::optional<std::string> handle_query(const std::string& packet);
    std::string resume(bool step);
    std::string stop_reply(RunEnd end);
    std::string read_registers() const;
    std::string read_register(unsigned n) const;
    bool write_register(unsigned n, const std::string& hex);
    std::string read_memory(const std::string& args);
    std::string write_memory(const std::string& args);
    std::string breakpoint(char type, const std::string& args, bool insert);
    std::string monitor(const std::string& hex_command);
    std::string flash_erase(const std::string& args);
    std::string flash_write(const std::string& args);
    void check_for_interrupt();
    void forget_stops(); // the breakpoints and watchpoints of a debugger that left

    RunControl& run_;
    Chip& chip_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::optional<RunEnd> end_;
    bool interrupted_ = false;
    std::string last_stop_ = "S05";
    std::set<uint32_t> comparator_breakpoints_; // those on the FPB
    std::set<uint32_t> software_breakpoints_;
    struct Watched {
        uint32_t address, length;
        DebugPoints::Watch kind;
        bool operator==(const Watched&) const = default;
    };
    std::vector<Watched> watches_;
};

} // namespace emu

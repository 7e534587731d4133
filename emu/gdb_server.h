// --gdb: the GDB remote protocol on a loopback TCP port, for one debugger at a time. The board
// waits at reset until the debugger connects and continues it; breakpoints stop before their
// instruction, Ctrl-C stops at the next block of code, single steps run one instruction. The
// core's registers, the FPU's (as d0-d15 and fpscr) and the stack pointers and masks are read
// and written; memory reads and writes reach flash and SRAM only, so that looking at memory never
// disturbs a peripheral. When the board powers off the debugger is told that the program exited.
#pragma once

#include "chip.h"

#include <cstdint>
#include <optional>
#include <string>

namespace emu {

class GdbServer {
  public:
    // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error when it cannot.
    GdbServer(Chip& chip, uint16_t port);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    uint16_t port() const { return port_; }
    // Waits for the debugger and serves it until the board powers off, the debugger kills or
    // detaches (the run ends as a power-off), or the connection drops (the board runs on alone).
    RunEnd serve();

  private:
    std::optional<std::string> read_packet(); // nothing when the connection is gone
    void send(const std::string& payload);
    // The reply to a packet; nothing for the end of the session.
    std::optional<std::string> handle(const std::string& packet);
    std::string resume(bool step);
    std::string read_registers() const;
    std::string read_register(unsigned n) const;
    bool write_register(unsigned n, const std::string& hex);
    std::string read_memory(const std::string& args) const;
    std::string write_memory(const std::string& args);
    std::string breakpoint(const std::string& args, bool insert);
    std::string target_description(const std::string& args) const;
    void check_for_interrupt();

    Chip& chip_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    std::optional<RunEnd> end_;
};

} // namespace emu

// Arm semihosting: the guest's BKPT 0xAB asks the host for a service, the operation in R0 and
// its argument (or a pointer to its argument block) in R1, the result back in R0. The console
// calls (SYS_WRITEC, SYS_WRITE0, SYS_WRITE to the standard handles) print on the emulator's
// standard error; SYS_EXIT and SYS_EXIT_EXTENDED end the run. Nothing else reaches the host:
// the file calls are refused (R0 = -1), so a guest can neither read nor write the host's files.
#pragma once

#include "cpu.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace emu {

// BKPT 0xAB in its Thumb encoding.
inline constexpr uint16_t kSemihostingBkpt = 0xBEAB;

class Semihosting {
  public:
    // The reasons SYS_EXIT takes; only an application's own exit is a clean end.
    static constexpr uint32_t kApplicationExit = 0x20026;

    Semihosting(Cpu& cpu, std::ostream& out) : cpu_(cpu), out_(out) {}

    // How the guest asked to end: its reason and (SYS_EXIT_EXTENDED) its exit code.
    struct Exit {
        uint32_t reason = 0;
        uint32_t code = 0;
        bool clean() const { return reason == kApplicationExit && code == 0; }
        std::string text() const; // "reason 0x20023 (RunTimeErrorUnknown)", "exit code 3"
    };

    // Serves the call the guest's registers hold and sets R0. The exit it asks for, if it does.
    std::optional<Exit> call();

  private:
    std::optional<uint32_t> word(uint32_t address) const;
    uint32_t write0(uint32_t address);
    uint32_t write(uint32_t block);
    void put(const std::string& bytes);

    Cpu& cpu_;
    std::ostream& out_;
};

} // namespace emu

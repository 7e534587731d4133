// --trace: a line for each access the guest makes to chosen peripherals, with the board's time
// and the address of the instruction that made it, the register's name and the value read or
// written. Polling loops the chip skips show as one line for all the reads they would have made.
#pragma once

#include "elf_image.h"
#include "emu_time.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace emu {

// Whether --trace knows the block ("RCC", "USART1", "SCS" ...), case aside; the list of them.
bool traceable(const std::string& name);
std::string traceable_blocks();

// The register at a byte offset of a block, as the chip's documents name it ("ISR"); the offset
// in hex for one the table does not name.
std::string register_name(const std::string& block, uint32_t offset);

class RegisterTrace {
  public:
    // blocks: names traceable() knows.
    RegisterTrace(std::ostream& out, const ElfImage& image, const std::vector<std::string>& blocks);

    // block: a model's name() ("system control space" for the core's registers).
    bool traces(const std::string& block) const { return traced_.contains(block); }
    // An access of `size` bytes at a byte offset: the time and PC of its instruction, and the
    // bytes read or written (a byte or halfword shown with its lane of the register).
    void access(Picos t, uint32_t pc, const std::string& block, uint32_t offset, unsigned size,
                bool write, uint32_t value);
    void skipped(Picos t, uint32_t head, uint64_t iterations, uint64_t cycles);

  private:
    void stamp(Picos t, uint32_t pc);

    std::ostream& out_;
    const ElfImage& image_;
    std::set<std::string> traced_;
};

} // namespace emu

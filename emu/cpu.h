// The Arm core of the unicorn engine: a Cortex-M4 with the FPU, in Thumb state. The engine
// executes instructions; exception entry and return, the system timer and the interrupt
// controller are this emulator's (cortex_m4.h).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>

namespace emu {

class Cpu {
  public:
    // Throws std::runtime_error when the engine cannot be had.
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* engine() const { return uc_; }

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    // False when the address is not mapped.
    bool read_memory(uint32_t address, void* bytes, size_t size) const;
    bool write_memory(uint32_t address, const void* bytes, size_t size);
    bool read_word(uint32_t address, uint32_t& value) const;
    bool write_word(uint32_t address, uint32_t value);

    uint32_t pc() const { return reg(UC_ARM_REG_PC); }
    // Continues at the address, in Thumb state.
    void jump(uint32_t address) { set_reg(UC_ARM_REG_PC, address | 1u); }

  private:
    uc_engine* uc_ = nullptr;
};

// A one-line reason for an engine error.
std::string engine_error(uc_err err);

} // namespace emu

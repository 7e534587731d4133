/*
 * Owns one unicorn engine for the life of the object: the constructor opens it and selects the
 * core, the destructor closes it, and the register and memory methods work through that handle.
 * Word access is built on byte access, so a failed transfer reaches the caller as the same false
 * result.
 */
#include "cpu.h"

#include <stdexcept>

namespace emu {

Cpu::Cpu() {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_);
    if (err != UC_ERR_OK) {
        throw std::runtime_error("cannot start the CPU emulator: " + engine_error(err));
    }
    // The model first, before any other control: Thumb mode alone gives the M4, whereas the
    // engine's M-class mode flag would give an M33.
    err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
    if (err != UC_ERR_OK) {
        // The destructor does not run for an object whose constructor throws, so the open engine
        // is closed here.
        uc_close(uc_);
        throw std::runtime_error("the CPU emulator has no Cortex-M4: " + engine_error(err));
    }
}

Cpu::~Cpu() {
    uc_close(uc_);
}

uint32_t Cpu::reg(int id) const {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void Cpu::set_reg(int id, uint32_t value) {
    uc_reg_write(uc_, id, &value);
}

bool Cpu::read_memory(uint32_t address, void* bytes, size_t size) const {
    return uc_mem_read(uc_, address, bytes, size) == UC_ERR_OK;
}

bool Cpu::write_memory(uint32_t address, const void* bytes, size_t size) {
    return uc_mem_write(uc_, address, bytes, size) == UC_ERR_OK;
}

bool Cpu::read_word(uint32_t address, uint32_t& value) const {
    uint8_t b[4];
    if (!read_memory(address, b, 4)) {
        return false;
    }
    // Putting the bytes together by hand makes the result independent of the host's byte order: 78
    // 56 34 12 reads as 0x12345678.
    value = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return true;
}

bool Cpu::write_word(uint32_t address, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return write_memory(address, b, 4);
}

std::string engine_error(uc_err err) {
    return uc_strerror(err);
}

} // namespace emu

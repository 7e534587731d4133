// The chip's peripheral models: register blocks in the address map, and what they may ask of the
// chip around them.
#pragma once

#include "emu_time.h"

#include <cstdint>
#include <string>

namespace emu {

// What a model sees of the chip: the time, and a way to stop the run.
class ChipContext {
  public:
    virtual ~ChipContext() = default;
    virtual Picos now() const = 0;
    // The guest did something the chip or the models cannot go on from: the run stops with this
    // one-line description (where the code was is added).
    virtual void fault(const std::string& what) = 0;
    // Something worth a line on standard error, said once per key.
    virtual void warn_once(const std::string& key, const std::string& what) = 0;
};

// A block of registers. Offsets are bytes from the block's base; accesses are aligned words.
class Peripheral {
  public:
    virtual ~Peripheral() = default;
    virtual std::string name() const = 0;
    // False when no register of the model is at that offset.
    virtual bool read(uint32_t offset, uint32_t& value) = 0;
    virtual bool write(uint32_t offset, uint32_t value) = 0;
    // A debugger's read: the value a read gives now, without what a read does besides (a
    // read-to-clear flag stays set, a FIFO keeps its word). Models whose reads do more override it.
    virtual bool peek(uint32_t offset, uint32_t& value) { return read(offset, value); }
    // Byte and halfword writes; false where the model takes only words.
    virtual bool write_part(uint32_t offset, unsigned size, uint32_t value) {
        (void)offset;
        (void)size;
        (void)value;
        return false;
    }
    // Until when a read of the register at `offset` keeps giving what a read gives now, barring
    // writes to the chip's registers: kNever when only a write can change it, now() or earlier
    // when the model cannot tell (or the read itself changes something). Asked right after a read.
    virtual Picos read_stable_until(uint32_t offset) {
        (void)offset;
        return 0;
    }
    // Whether the block's bus clock runs. Without it reads give 0 and writes are lost.
    virtual bool clocked() const { return true; }
    // The clock controller's reset line for the block was pulsed.
    virtual void reset() {}
    // The block's interrupt line: whether any of its interrupt sources is enabled at all (cheap,
    // asked often), and whether the line is up.
    virtual bool interrupt_armed() const { return false; }
    virtual bool interrupt_line() { return false; }
};

// "0x40013828": an address or register value in messages.
std::string hex32(uint32_t value);

} // namespace emu

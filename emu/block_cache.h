// What the engine's block hook needs to know of a block of translated code, worked out from its
// bytes once and kept until the code or the profile's roots change. A block is found by its start
// and size: the engine may translate the same start again with another end (a breakpoint's).
#pragma once

#include "cpu.h"
#include "elf_image.h"
#include "profile.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace emu {

// The first halfword of a Thumb instruction tells whether a second one follows.
inline bool is_32bit_thumb(uint16_t first_halfword) {
    return (first_halfword >> 11) >= 0x1D;
}

struct BlockInfo {
    uint32_t instructions;
    const Symbol* function;    // the function that holds it (for finding loops)
    bool wait_safe;            // may run in a polling loop
    bool root;                 // begins one of the profile's roots
    bool trap;                 // a branch to itself: the run ends
    uint32_t estimated_cycles; // on a Cortex-M4, for the report only
};

class BlockCache {
  public:
    BlockCache(const ElfImage& image, const Cpu& cpu) : image_(image), cpu_(cpu) {}

    const BlockInfo& at(uint32_t address, uint32_t size, const Profile& profile);
    void forget();

  private:
    struct Recent {
        uint64_t key = UINT64_MAX;
        BlockInfo info{};
    };

    const ElfImage& image_;
    const Cpu& cpu_;
    std::unordered_map<uint64_t, BlockInfo> blocks_; // by start address and size
    std::array<Recent, 4096> recent_{};              // in front of blocks_, by start address
};

} // namespace emu

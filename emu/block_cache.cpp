/*
 * Looks a block up in a small array, then in a map, and only when both miss reads the guest's
 * bytes and analyses them. A result enters the array on its first hit in the map. The returned
 * reference may point into the array, so a later at() can overwrite it, and forget() invalidates
 * it.
 */
#include "block_cache.h"

#include "cycle_model.h"
#include "wait_loop.h"

#include <vector>

namespace emu {

const BlockInfo& BlockCache::at(uint32_t address, uint32_t size, const Profile& profile) {
    const uint64_t key = (uint64_t{address} << 16) | size;
    // Thumb code is halfword aligned, so bit 0 is dropped. Starts 8192 bytes apart share an entry,
    // and the full key tells them apart.
    Recent& cached = recent_[(address >> 1) % recent_.size()];
    if (cached.key == key) {
        return cached.info;
    }
    if (const auto it = blocks_.find(key); it != blocks_.end()) {
        cached = {key, it->second};
        return it->second;
    }
    std::vector<uint8_t> code(size);
    BlockInfo info{0, image_.function_at(address), false, profile.is_root(address), false, 0};
    // If the read fails, the block is still cached, with zero instructions and neither trap nor
    // wait_safe set.
    if (cpu_.read_memory(address, code.data(), size)) {
        for (uint32_t at = 0; at + 1 < size;) {
            const uint16_t hw = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
            at += is_32bit_thumb(hw) ? 4 : 2;
            ++info.instructions;
        }
        // "b ." in its 16-bit and 32-bit encodings.
        const bool b16 = size == 2 && code[0] == 0xFE && code[1] == 0xE7;
        const bool b32 =
            size == 4 && code[0] == 0xFF && code[1] == 0xF7 && code[2] == 0xFE && code[3] == 0xBF;
        info.trap = b16 || b32;
        info.wait_safe = wait_safe_code(code.data(), size);
        info.estimated_cycles = estimated_cycles(code);
    }
    return blocks_.emplace(key, info).first->second;
}

void BlockCache::forget() {
    blocks_.clear();
    recent_.fill({});
}

} // namespace emu

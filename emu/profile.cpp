/*
 * Counts executed instructions by phase and part, using a stack of the root functions now active.
 * follow_roots() pops a frame when its return address is reached and pushes one when a block
 * starts a root; either change runs retarget(), which rebuilds the list of counters that
 * on_block() adds to. New counts and corrections go to the last row.
 */
#include "profile.h"

#include <iterator>

namespace emu {
Profile::Profile(const ElfImage& image, std::span<const Named> roots,
                 KernelDecimation decimation_of)
    : decimation_of_(decimation_of) {
    for (const Named& n : roots) {
        if (const auto s = image.find(n.name); s && s->function) {
            roots_[s->address] = {n.phase, n.part, n.name};
        }
    }
    // Kernels are entered after the named roots, so one that is in both lists ends up with the
    // conversion phase and the kernel part.
    for (const Symbol& s : image.symbols()) {
        if (s.function && decimation_of(s.name) != 0) {
            roots_[s.address] = {kConversion, kKernel, s.name};
        }
    }
}

CycleCounts& CycleCounts::combine(const CycleCounts& o, uint64_t k, bool subtract) {
    const auto mine = fields_of(*this);
    const auto theirs = fields_of(o);
    for (size_t i = 0; i < mine.size(); ++i) {
        *mine[i] = subtract ? *mine[i] - k * *theirs[i] : *mine[i] + k * *theirs[i];
    }
    return *this;
}

CycleCounts CycleCounts::divided_by(uint64_t n) const {
    CycleCounts quotient = *this;
    for (uint64_t* field : fields_of(quotient)) {
        *field /= n;
    }
    return quotient;
}

void Profile::add_waited(const CycleCounts& per_iteration, uint64_t k) {
    rows_.back().add_times(per_iteration, k);
    waited_.back().add_times(per_iteration, k);
}

void Profile::take_back(uint64_t n, bool handler_mode) {
    // Unsigned counts: adding the two's complement of n takes n away.
    if (handler_mode) {
        rows_.back().handlers -= n;
    } else {
        // The cycle estimate stays as on_block() charged it; only instructions are taken back.
        charge(rows_.back(), 0 - n, 0);
    }
}

void Profile::retarget() {
    target_count_ = 0;
    charges_kernel_ = false;
    if (frames_.empty()) {
        targets_[target_count_++] = &CycleCounts::other;
        return;
    }
    static constexpr uint64_t CycleCounts::*kPhases[] = {
        &CycleCounts::capture, &CycleCounts::conversion, &CycleCounts::transform,
        &CycleCounts::printing};
    static constexpr uint64_t CycleCounts::*kParts[] = {
        nullptr, &CycleCounts::kernel, &CycleCounts::rfft, &CycleCounts::magnitudes,
        &CycleCounts::transmit};
    // The outermost root alone picks the phase: a printing root called inside a capture root
    // counts as capture.
    targets_[target_count_++] = kPhases[frames_.front().root->phase];
    bool seen[std::size(kParts)] = {true}; // no part: nothing to charge
    for (const Frame& f : frames_) {
        const Part part = f.root->part;
        if (!seen[part]) {
            seen[part] = true;
            targets_[target_count_++] = kParts[part];
        }
    }
    charges_kernel_ = seen[kKernel];
}

// The block returns from a root, or enters one.
void Profile::follow_roots(uint32_t address,
                           const std::function<std::pair<uint32_t, uint32_t>()>& sp_lr) {
    // Returns: a root's caller resumes at the return address with the stack back where it was.
    while (!frames_.empty() && address == frames_.back().return_address &&
           sp_lr().first >= frames_.back().sp) {
        // The stack check keeps a deeper recursive pass through the same address from ending this
        // frame. Nested roots can share a return address, hence the loop.
        frames_.pop_back();
        retarget();
    }
    const auto it = roots_.find(address);
    if (it == roots_.end()) {
        return;
    }
    const auto [sp, lr] = sp_lr();
    const Root& root = it->second;
    if (frames_.empty() && root.phase == kCapture) {
        // Both lists grow together, so a cycle has the same index in each.
        rows_.emplace_back();
        waited_.emplace_back();
    }
    if (root.part == kKernel) {
        ++rows_.back().kernel_calls;
        if (kernel_name_.empty()) {
            kernel_name_ = root.name;
            kernel_decimation_ = decimation_of_(root.name);
        }
    }
    // Bit 0 of LR marks Thumb state: 0x08001235 returns to 0x08001234.
    frames_.push_back({lr & ~1u, sp, &root});
    retarget();
}

} // namespace emu

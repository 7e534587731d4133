// Where the guest's instructions go, block by block of a measurement cycle: capture, conversion,
// transform, printing.
//
// Attribution is by the PC ranges of the image's functions: a few functions are roots, each of a
// phase, and every instruction executed in thread mode while a root is active (between the
// root's entry and the return to its caller, everything it calls included) counts for the
// outermost root's phase. Which functions are roots is the firmware's to say (the board harness
// names them); the profile knows no function of its own. Instructions outside every root are
// "other"; exception handlers count apart. Nested roots may also keep counts of their own, as
// parts: the conversion kernel, the real FFT, the magnitudes and the console transmit.
//
// A measurement cycle begins each time a capture root is entered from outside every root; the
// instructions before the first one are the set-up.
#pragma once

#include "elf_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace emu {

struct CycleCounts {
    uint64_t capture = 0, conversion = 0, transform = 0, printing = 0, other = 0, handlers = 0;
    uint64_t kernel = 0, rfft = 0, magnitudes = 0, transmit = 0;
    uint64_t kernel_calls = 0;
    uint64_t kernel_estimated_cycles = 0; // the kernel's on a Cortex-M4 (cycle_model.h)

    CycleCounts& operator+=(const CycleCounts& o) { return combine(o, 1, false); }
    CycleCounts& operator-=(const CycleCounts& o) { return combine(o, 1, true); }
    CycleCounts& add_times(const CycleCounts& o, uint64_t k) { return combine(o, k, false); }
    CycleCounts divided_by(uint64_t n) const;
    friend bool operator==(const CycleCounts&, const CycleCounts&) = default;

  private:
    template <typename Counts>
    static auto fields_of(Counts& c) {
        return std::array{&c.capture,  &c.conversion,   &c.transform,
                          &c.printing, &c.other,        &c.handlers,
                          &c.kernel,   &c.rfft,         &c.magnitudes,
                          &c.transmit, &c.kernel_calls, &c.kernel_estimated_cycles};
    }
    CycleCounts& combine(const CycleCounts& o, uint64_t k, bool subtract);
};

class Profile {
  public:
    enum Phase : uint8_t { kCapture, kConversion, kTransform, kPrinting };
    enum Part : uint8_t { kNoPart, kKernel, kRfft, kMagnitudes, kTransmit };

    // A root: the function of that name, its phase and its part.
    struct Named {
        const char* name;
        Phase phase;
        Part part;
    };
    // The decimation factor of the conversion kernel a function name names; 0 for a name that
    // is no kernel's. Every kernel function is a root of the conversion phase and the kernel part.
    using KernelDecimation = uint32_t (*)(std::string_view name);

    // No roots: every instruction is "other".
    Profile() = default;
    Profile(const ElfImage& image, std::span<const Named> roots, KernelDecimation decimation_of);

    // A block of `instructions` (an estimated `cycles` on the chip) begins at `address`. sp_lr
    // gives the stack pointer and link register, read only when the block enters or may leave a
    // root.
    // maybe_root: the address may begin a root (is_root()); false spares the lookup.
    bool is_root(uint32_t address) const { return roots_.contains(address); }
    // Runs at every block start: a block that enters or leaves no root costs a few compares.
    void on_block(uint32_t address, uint64_t instructions, uint64_t cycles, bool handler_mode,
                  bool maybe_root, const std::function<std::pair<uint32_t, uint32_t>()>& sp_lr) {
        if (handler_mode) {
            rows_.back().handlers += instructions;
            return;
        }
        if (maybe_root || (!frames_.empty() && address == frames_.back().return_address)) {
            follow_roots(address, sp_lr);
        }
        charge(rows_.back(), instructions, cycles);
    }

    // Row 0: the set-up; row k: the k-th measurement cycle. Polling loops that were skipped
    // count as if they had run, and apart in waited().
    const std::vector<CycleCounts>& cycles() const { return rows_; }
    const std::vector<CycleCounts>& waited() const { return waited_; }
    // A polling loop's iteration, which added `per_iteration` to the current row, is skipped k
    // times.
    void add_waited(const CycleCounts& per_iteration, uint64_t k);
    // The last block's final n instructions did not run (the guest was stopped before them).
    void take_back(uint64_t n, bool handler_mode);
    // The conversion kernel that ran ("D64_1CH_HTONS_VOL_HP") and its decimation factor (64).
    const std::string& kernel_name() const { return kernel_name_; }
    uint32_t kernel_decimation() const { return kernel_decimation_; }

  private:
    struct Root {
        Phase phase;
        Part part;
        std::string name;
    };
    struct Frame {
        uint32_t return_address;
        uint32_t sp;
        const Root* root;
    };
    void follow_roots(uint32_t address,
                      const std::function<std::pair<uint32_t, uint32_t>()>& sp_lr);
    void charge(CycleCounts& row, uint64_t n, uint64_t cycles) const {
        for (size_t i = 0; i < target_count_; ++i) {
            row.*targets_[i] += n;
        }
        if (charges_kernel_) {
            row.kernel_estimated_cycles += cycles;
        }
    }
    // The counts the frames charge (the phase, then each part once), found as frames come and
    // go rather than at every block.
    void retarget();

    std::unordered_map<uint32_t, Root> roots_;
    std::vector<Frame> frames_;
    std::array<uint64_t CycleCounts::*, 5> targets_{&CycleCounts::other};
    size_t target_count_ = 1;
    bool charges_kernel_ = false;
    std::vector<CycleCounts> rows_{1};
    std::vector<CycleCounts> waited_{1};
    std::string kernel_name_;
    uint32_t kernel_decimation_ = 0;
    KernelDecimation decimation_of_ = nullptr;
};

} // namespace emu

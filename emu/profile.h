// Where the guest's instructions go, block by block of the firmware's measurement cycle.
//
// Attribution is by the PC ranges of the image's functions: a few functions are roots, and every
// instruction executed in thread mode while a root is active (between the root's entry and the
// return to its caller, everything it calls included) counts for the outermost root's phase:
//   capture     HAL_SAI_Receive
//   conversion  PDM_Filter_Init, PDM_Filter_setConfig, PDM_Filter, the kernels D<n>_*
//   transform   arm_rfft_fast_f32, arm_cmplx_mag_f32
//   printing    printf, puts, _write, __io_putchar, HAL_UART_Transmit (newlib's formatting runs
//               below printf)
// Instructions outside every root are "other" (main's own code, the FFT's set-up, the copy of the
// samples to floats); exception handlers count apart. Nested roots also keep counts of their own:
// the conversion kernel, the real FFT, the magnitudes and the console transmit.
//
// A measurement cycle begins each time HAL_SAI_Receive is entered from outside every root; the
// instructions before the first one are the set-up.
#pragma once

#include "elf_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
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

    explicit Profile(const ElfImage& image);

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
};

} // namespace emu

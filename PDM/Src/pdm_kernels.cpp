// The table of the fourteen kernels; the build chooses their bodies (pdm_kernels_host.cpp or
// pdm_kernels_chip.cpp).
#include "pdm_kernels.h"

#include <array>
#include <bit>

namespace pdm {
namespace {

constexpr unsigned kFusedIndex = 8;

// Indexed by code (generic) and code + 8 (fused); the codes follow the decimation codes.
constexpr std::array<PDM_Kernel_t, 16> kKernels{
    nullptr,
    D48_GENERIC,
    D64_GENERIC,
    D80_GENERIC,
    D128_GENERIC,
    D16_GENERIC,
    D24_GENERIC,
    D32_GENERIC,
    nullptr,
    D48_1CH_HTONS_VOL_HP,
    D64_1CH_HTONS_VOL_HP,
    D80_1CH_HTONS_VOL_HP,
    D128_1CH_HTONS_VOL_HP,
    D16_1CH_HTONS_VOL_HP,
    D24_1CH_HTONS_VOL_HP,
    D32_1CH_HTONS_VOL_HP,
};

constexpr bool kAddressFits = sizeof(PDM_Kernel_t) <= sizeof(uint32_t);

} // namespace

PDM_Kernel_t kernel_of(unsigned code, bool fused) {
    if (code == 0 || code >= kFusedIndex) {
        return nullptr;
    }
    return kKernels[code + (fused ? kFusedIndex : 0)];
}

uint32_t kernel_word(unsigned code, bool fused) {
    if constexpr (kAddressFits) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kernel_of(code, fused)));
    } else {
        return code + (fused ? kFusedIndex : 0);
    }
}

PDM_Kernel_t kernel_from_word(uint32_t word) {
    if constexpr (kAddressFits) {
        return reinterpret_cast<PDM_Kernel_t>(static_cast<uintptr_t>(word));
    } else {
        return word < kKernels.size() ? kKernels[word] : nullptr;
    }
}

} // namespace pdm

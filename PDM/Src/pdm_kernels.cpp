#include "pdm_kernels.h"

#include "pdm_kernel.h"

#include <array>
#include <bit>

extern "C" {
#define PDM_DEFINE_KERNELS(M)                                                                      \
    uint32_t D##M##_1CH_HTONS_VOL_HP(const uint8_t* in, int16_t* out, uint32_t* mem) {             \
        return pdm::fused_kernel<M>(in, out, mem);                                                 \
    }                                                                                              \
    uint32_t D##M##_GENERIC(const uint8_t* in, int16_t* out, uint32_t* mem) {                      \
        return pdm::generic_kernel<M>(in, out, mem);                                               \
    }
PDM_DEFINE_KERNELS(16)
PDM_DEFINE_KERNELS(24)
PDM_DEFINE_KERNELS(32)
PDM_DEFINE_KERNELS(48)
PDM_DEFINE_KERNELS(64)
PDM_DEFINE_KERNELS(80)
PDM_DEFINE_KERNELS(128)
#undef PDM_DEFINE_KERNELS
}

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

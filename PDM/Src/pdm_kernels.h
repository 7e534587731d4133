// The fourteen kernels by name, and how the kernel word of the internal memory refers to one.
#pragma once

#include <cstdint>

extern "C" {
// kernel(data_in, data_out, internal memory) -> 0. Fused: one big-endian channel, high-pass on.
typedef uint32_t (*PDM_Kernel_t)(const uint8_t* data_in, int16_t* data_out, uint32_t* memory);

#define PDM_DECLARE_KERNELS(M)                                                                     \
    uint32_t D##M##_1CH_HTONS_VOL_HP(const uint8_t* data_in, int16_t* data_out, uint32_t* memory); \
    uint32_t D##M##_GENERIC(const uint8_t* data_in, int16_t* data_out, uint32_t* memory);
PDM_DECLARE_KERNELS(16)
PDM_DECLARE_KERNELS(24)
PDM_DECLARE_KERNELS(32)
PDM_DECLARE_KERNELS(48)
PDM_DECLARE_KERNELS(64)
PDM_DECLARE_KERNELS(80)
PDM_DECLARE_KERNELS(128)
#undef PDM_DECLARE_KERNELS
}

namespace pdm {

// The kernel of a decimation code (1 to 7), fused or generic; nullptr for other codes.
PDM_Kernel_t kernel_of(unsigned code, bool fused);

// The kernel word holds the kernel's address where that fits in 32 bits (the chip), and otherwise
// its index: the decimation code, plus 8 when fused.
uint32_t kernel_word(unsigned code, bool fused);
PDM_Kernel_t kernel_from_word(uint32_t word);

} // namespace pdm

// The fourteen kernels on a PC: the share method for every factor and layout.
#include "pdm_kernels.h"

#include "pdm_share_kernel.h"
#include "pdm_stages.h"

extern "C" {
// M is pasted into the names as well as passed as the template argument, so it must be a bare
// number: 64 gives D64_GENERIC.
#define PDM_DEFINE_KERNELS(M)                                                                      \
    uint32_t D##M##_1CH_HTONS_VOL_HP(const uint8_t* in, int16_t* out, uint32_t* mem) {             \
        return pdm::fused_kernel<pdm::ShareMethod, M>(in, out, mem);                               \
    }                                                                                              \
    uint32_t D##M##_GENERIC(const uint8_t* in, int16_t* out, uint32_t* mem) {                      \
        return pdm::generic_kernel<pdm::ShareMethod, M>(in, out, mem);                             \
    }
// kKernels takes the address of both kernels of each factor, so a dropped line fails at link time.
// Factor 128 alone brings 2 x 16 x 256 eight-byte shares, 64 KiB.
PDM_DEFINE_KERNELS(16)
PDM_DEFINE_KERNELS(24)
PDM_DEFINE_KERNELS(32)
PDM_DEFINE_KERNELS(48)
PDM_DEFINE_KERNELS(64)
PDM_DEFINE_KERNELS(80)
PDM_DEFINE_KERNELS(128)
#undef PDM_DEFINE_KERNELS
}

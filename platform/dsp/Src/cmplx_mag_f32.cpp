// Magnitudes of interleaved complex samples.
#include "arm_math.h"

#include <cmath>

extern "C" void arm_cmplx_mag_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples) {
    // Blocks of 8: the block's 16 inputs are read before its 8 results are stored, and the
    // results land below the next block's inputs (m + 8 <= 2m + 16), so pDst == pSrc is safe.
    // The block also lets the compiler keep the lanes side by side in vector registers.
    constexpr uint32_t kBlock = 8;
    uint32_t m = 0;
    for (; numSamples - m >= kBlock; m += kBlock) {
        const float* in = pSrc + 2 * m;
        float sq[kBlock];
        for (uint32_t i = 0; i < kBlock; ++i) {
            const float re = in[2 * i], im = in[2 * i + 1];
            sq[i] = re * re + im * im;
        }
        for (uint32_t i = 0; i < kBlock; ++i) {
            pDst[m + i] = std::sqrt(sq[i]);
        }
    }
    for (; m < numSamples; ++m) {
        const float re = pSrc[2 * m], im = pSrc[2 * m + 1];
        pDst[m] = std::sqrt(re * re + im * im);
    }
}

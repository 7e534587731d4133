/*
 * Signal-processing layer of the measurement cycle: a 256-point real FFT and the magnitude of
 * complex samples, in single precision.
 *
 * Results are the same, bit for bit, on every machine with IEEE single-precision arithmetic that
 * is built without fused multiply-add contraction (-ffp-contract=off): every value is computed by
 * the same float operations in the same order. Nothing allocates; the transform's tables are
 * constants.
 *
 * Usable from C and C++.
 */
#ifndef MICBOARD_ARM_MATH_H
#define MICBOARD_ARM_MATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef float float32_t;

typedef enum {
    ARM_MATH_SUCCESS = 0,
    ARM_MATH_ARGUMENT_ERROR = -1,
} arm_status;

/* Set up by arm_rfft_fast_init_f32; the caller never writes it. */
typedef struct {
    uint16_t fftLen;               /* real transform length; 0 when not set up */
    const float32_t* pTwiddle;     /* twiddle factors of the half-length complex transform */
    const float32_t* pTwiddleRFFT; /* cos, then sin, of 2*pi*k/fftLen, k < fftLen/2 */
} arm_rfft_fast_instance_f32;

/* Sets up S for a real transform of fftLen points. Returns ARM_MATH_SUCCESS for 256, the only
 * length supported; for any other length returns ARM_MATH_ARGUMENT_ERROR and leaves S set up for
 * nothing (fftLen 0), so that arm_rfft_fast_f32 on it does nothing. */
arm_status arm_rfft_fast_init_f32(arm_rfft_fast_instance_f32* S, uint16_t fftLen);

/* Real FFT of N = S->fftLen points, not scaled.
 *
 * Forward (ifftFlag 0): reads x[n] = p[n] and writes X[k] = sum_n x[n] e^(-j 2 pi k n / N) packed
 * into N floats: pOut[0] = X[0], pOut[1] = X[N/2] (both real), then pOut[2k] = Re X[k] and
 * pOut[2k+1] = Im X[k] for k = 1..N/2-1.
 *
 * Inverse (ifftFlag not 0): reads the packed form above from p and writes x[n] to pOut, scaled by
 * 1/N, so that the inverse of the forward transform gives back the input to rounding.
 *
 * p is working storage: its contents afterwards are unspecified. p and pOut must not overlap.
 * An instance that is not set up leaves both buffers untouched. */
void arm_rfft_fast_f32(const arm_rfft_fast_instance_f32* S, float32_t* p, float32_t* pOut,
                       uint8_t ifftFlag);

/* pDst[m] = sqrtf(pSrc[2m]^2 + pSrc[2m+1]^2) for m = 0..numSamples-1, each square and the sum
 * rounded to float. Works in place (pDst == pSrc): pair m is read before result m is stored. */
void arm_cmplx_mag_f32(const float32_t* pSrc, float32_t* pDst, uint32_t numSamples);

#ifdef __cplusplus
}
#endif

#endif /* MICBOARD_ARM_MATH_H */

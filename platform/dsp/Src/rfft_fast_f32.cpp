// 256-point real FFT in single precision.
//
// The 256 real samples are read as 128 complex ones, z[n] = x[2n] + j x[2n+1]. Their 128-point
// DFT Z is taken in three self-sorting (Stockham) decimation-in-time passes, radix 8, 4 and 4,
// and the real spectrum follows from the symmetries of Z in a last pass:
//
//   E[k] = (Z[k] + conj Z[128-k]) / 2          DFT of the even samples
//   O[k] = (Z[k] - conj Z[128-k]) / (2j)       DFT of the odd samples
//   X[k] = E[k] + W^k O[k],                    W = e^(-j 2 pi / 256), k = 1..127
//
// The passes go p -> pOut -> p -> pOut -> p, and the result is copied to pOut. Between the
// passes the real and imaginary parts sit in separate halves of a buffer, so that every loop runs
// over unit strides, forwards or backwards, and the compiler can vectorise it. The inverse runs
// the same passes the other way round. Twiddle factors come from constant tables computed at
// compile time in double precision and rounded once to float. All arithmetic is float, in a fixed
// order.
#include "arm_math.h"
#include "unit_circle.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

using micboard::dsp::unit_point;

constexpr int kN = 256;    // real points
constexpr int kM = kN / 2; // complex points

// Twiddle factors of the complex passes, W_L^(u p) = e^(-j 2 pi u p / L) for u = 1..3, stored as
// [u - 1][real, imaginary][p] per pass: the radix-4 pass over 32 points (p = 0..7), then the one
// over 128 points (p = 0..31).
constexpr int kPass2Len = 32;
constexpr int kPass3Len = 128;
constexpr int kPass2Twiddles = 0;
constexpr int kPass3Twiddles = kPass2Twiddles + 3 * 2 * (kPass2Len / 4);
constexpr int kCfftTwiddleCount = kPass3Twiddles + 3 * 2 * (kPass3Len / 4);

constexpr std::array<float, kCfftTwiddleCount> make_cfft_twiddles() {
    std::array<float, kCfftTwiddleCount> t{};
    const auto fill = [&t](int base, int len) {
        const int q = len / 4;
        for (int u = 1; u <= 3; ++u) {
            for (int p = 0; p < q; ++p) {
                const auto w = unit_point(u * p, len);
                t[static_cast<std::size_t>(base + (2 * (u - 1)) * q + p)] = static_cast<float>(w.c);
                t[static_cast<std::size_t>(base + (2 * (u - 1) + 1) * q + p)] =
                    static_cast<float>(-w.s);
            }
        }
    };
    fill(kPass2Twiddles, kPass2Len);
    fill(kPass3Twiddles, kPass3Len);
    return t;
}

// cos(2 pi k / 256) for k = 0..127, then sin(2 pi k / 256) for k = 0..127.
constexpr int kRfftTwiddleCount = 2 * kM;

constexpr std::array<float, kRfftTwiddleCount> make_rfft_twiddles() {
    std::array<float, kRfftTwiddleCount> t{};
    for (int k = 0; k < kM; ++k) {
        const auto w = unit_point(k, kN);
        t[static_cast<std::size_t>(k)] = static_cast<float>(w.c);
        t[static_cast<std::size_t>(kM + k)] = static_cast<float>(w.s);
    }
    return t;
}

constexpr std::array<float, kCfftTwiddleCount> kCfftTwiddles = make_cfft_twiddles();
constexpr std::array<float, kRfftTwiddleCount> kRfftTwiddles = make_rfft_twiddles();

// The quarter-wave and eighth-wave points are exact or correctly rounded.
static_assert(kRfftTwiddles[0] == 1.0f && kRfftTwiddles[kM] == 0.0f);
static_assert(kRfftTwiddles[kN / 4] == 0.0f && kRfftTwiddles[kM + kN / 4] == 1.0f);
static_assert(kRfftTwiddles[kN / 8] == 0.70710678118654752f);
static_assert(kRfftTwiddles[kM + kN / 8] == 0.70710678118654752f);
static_assert(kRfftTwiddles[1] == 0.99969881869620422f);       // cos(2 pi / 256)
static_assert(kRfftTwiddles[kM + 1] == 0.024541228522912288f); // sin(2 pi / 256)
// W_32^(3 * 7) = e^(-j 2 pi 21 / 32): cos = -cos(2 pi 5 / 32), -sin = +sin(2 pi 5 / 32).
static_assert(kCfftTwiddles[kPass2Twiddles + 4 * 8 + 7] == -0.55557023301960222f);
static_assert(kCfftTwiddles[kPass2Twiddles + 5 * 8 + 7] == 0.83146961230254524f);

// The two halves of the circle mirror each other exactly, so that X[128-k] comes out as the
// conjugate pair of X[k] would in a transform that shares the work of k and 128-k.
constexpr bool rfft_twiddles_mirror() {
    for (int k = 1; k < kM; ++k) {
        if (kRfftTwiddles[static_cast<std::size_t>(kM - k)] !=
                -kRfftTwiddles[static_cast<std::size_t>(k)] ||
            kRfftTwiddles[static_cast<std::size_t>(kM + kM - k)] !=
                kRfftTwiddles[static_cast<std::size_t>(kM + k)]) {
            return false;
        }
    }
    return true;
}
static_assert(rfft_twiddles_mirror());

constexpr float kHalfSqrt2 = 0.70710678118654752f;

// Pass 1: the 16 DFTs of 8 points of z[q + 16 i], i = 0..7, q = 0..15, from interleaved z into
// split output: A_q[k] goes to re[q + 16 k], im[q + 16 k].
void radix8_pass(const float* __restrict z, float* __restrict re, float* __restrict im) {
    for (int q = 0; q < 16; ++q) {
        const float* in = z + 2 * q;
        const float x0r = in[0 * 32], x0i = in[0 * 32 + 1];
        const float x1r = in[1 * 32], x1i = in[1 * 32 + 1];
        const float x2r = in[2 * 32], x2i = in[2 * 32 + 1];
        const float x3r = in[3 * 32], x3i = in[3 * 32 + 1];
        const float x4r = in[4 * 32], x4i = in[4 * 32 + 1];
        const float x5r = in[5 * 32], x5i = in[5 * 32 + 1];
        const float x6r = in[6 * 32], x6i = in[6 * 32 + 1];
        const float x7r = in[7 * 32], x7i = in[7 * 32 + 1];

        // 4-point DFTs of the even and the odd samples.
        const float a0r = x0r + x4r, a0i = x0i + x4i;
        const float a1r = x0r - x4r, a1i = x0i - x4i;
        const float a2r = x2r + x6r, a2i = x2i + x6i;
        const float a3r = x2r - x6r, a3i = x2i - x6i;
        const float e0r = a0r + a2r, e0i = a0i + a2i;
        const float e2r = a0r - a2r, e2i = a0i - a2i;
        const float e1r = a1r + a3i, e1i = a1i - a3r; // a1 - j a3
        const float e3r = a1r - a3i, e3i = a1i + a3r; // a1 + j a3

        const float b0r = x1r + x5r, b0i = x1i + x5i;
        const float b1r = x1r - x5r, b1i = x1i - x5i;
        const float b2r = x3r + x7r, b2i = x3i + x7i;
        const float b3r = x3r - x7r, b3i = x3i - x7i;
        const float o0r = b0r + b2r, o0i = b0i + b2i;
        const float o2r = b0r - b2r, o2i = b0i - b2i;
        const float o1r = b1r + b3i, o1i = b1i - b3r;
        const float o3r = b1r - b3i, o3i = b1i + b3r;

        // W_8^k times the odd half: W_8 = (1 - j)/sqrt2, W_8^2 = -j, W_8^3 = -(1 + j)/sqrt2.
        const float t1r = (o1r + o1i) * kHalfSqrt2, t1i = (o1i - o1r) * kHalfSqrt2;
        const float t2r = o2i, t2i = -o2r;
        const float t3r = (o3i - o3r) * kHalfSqrt2, t3i = -(o3r + o3i) * kHalfSqrt2;

        re[q + 16 * 0] = e0r + o0r, im[q + 16 * 0] = e0i + o0i;
        re[q + 16 * 4] = e0r - o0r, im[q + 16 * 4] = e0i - o0i;
        re[q + 16 * 1] = e1r + t1r, im[q + 16 * 1] = e1i + t1i;
        re[q + 16 * 5] = e1r - t1r, im[q + 16 * 5] = e1i - t1i;
        re[q + 16 * 2] = e2r + t2r, im[q + 16 * 2] = e2i + t2i;
        re[q + 16 * 6] = e2r - t2r, im[q + 16 * 6] = e2i - t2i;
        re[q + 16 * 3] = e3r + t3r, im[q + 16 * 3] = e3i + t3i;
        re[q + 16 * 7] = e3r - t3r, im[q + 16 * 7] = e3i - t3i;
    }
}

// One radix-4 butterfly on c0..c3 (already multiplied by their twiddles):
// y_v = sum_u (-j)^(u v) c_u.
struct Quad {
    float r0, i0, r1, i1, r2, i2, r3, i3;
};

inline Quad butterfly4(float c0r, float c0i, float c1r, float c1i, float c2r, float c2i, float c3r,
                       float c3i) {
    const float t0r = c0r + c2r, t0i = c0i + c2i;
    const float t1r = c0r - c2r, t1i = c0i - c2i;
    const float t2r = c1r + c3r, t2i = c1i + c3i;
    const float t3r = c1r - c3r, t3i = c1i - c3i;
    return {t0r + t2r, t0i + t2i, t1r + t3i, t1i - t3r, t0r - t2r, t0i - t2i, t1r - t3i, t1i + t3r};
}

// Pass 2: from the 16 DFTs of 8 points, the 4 DFTs of 32 points of z[r + 4 l], r = 0..3:
// B_r[p + 8 v] = sum_u (-j)^(u v) W_32^(u p) A_(r + 4u)[p], written to re/im[r + 4 (p + 8 v)].
void radix4_pass32(const float* __restrict inRe, const float* __restrict inIm,
                   float* __restrict outRe, float* __restrict outIm, const float* __restrict tw) {
    constexpr int q = kPass2Len / 4;
    for (int p = 0; p < q; ++p) {
        const float w1r = tw[0 * q + p], w1i = tw[1 * q + p];
        const float w2r = tw[2 * q + p], w2i = tw[3 * q + p];
        const float w3r = tw[4 * q + p], w3i = tw[5 * q + p];
        for (int r = 0; r < 4; ++r) {
            const int i = r + 16 * p;
            const float a0r = inRe[i], a0i = inIm[i];
            const float a1r = inRe[i + 4], a1i = inIm[i + 4];
            const float a2r = inRe[i + 8], a2i = inIm[i + 8];
            const float a3r = inRe[i + 12], a3i = inIm[i + 12];
            const Quad y = butterfly4(a0r, a0i, a1r * w1r - a1i * w1i, a1r * w1i + a1i * w1r,
                                      a2r * w2r - a2i * w2i, a2r * w2i + a2i * w2r,
                                      a3r * w3r - a3i * w3i, a3r * w3i + a3i * w3r);
            const int o = r + 4 * p;
            outRe[o + 0 * 32] = y.r0, outIm[o + 0 * 32] = y.i0;
            outRe[o + 1 * 32] = y.r1, outIm[o + 1 * 32] = y.i1;
            outRe[o + 2 * 32] = y.r2, outIm[o + 2 * 32] = y.i2;
            outRe[o + 3 * 32] = y.r3, outIm[o + 3 * 32] = y.i3;
        }
    }
}

// Pass 3: from the 4 DFTs of 32 points, Z[p + 32 v] = sum_u (-j)^(u v) W_128^(u p) B_u[p].
// The forward transform keeps Z split (outRe, outIm); the inverse writes conj(Z) / 128
// interleaved to outRe.
template <bool Inverse>
void radix4_pass128(const float* __restrict inRe, const float* __restrict inIm,
                    float* __restrict outRe, float* __restrict outIm, const float* __restrict tw) {
    constexpr int q = kPass3Len / 4;
    for (int p = 0; p < q; ++p) {
        const float w1r = tw[0 * q + p], w1i = tw[1 * q + p];
        const float w2r = tw[2 * q + p], w2i = tw[3 * q + p];
        const float w3r = tw[4 * q + p], w3i = tw[5 * q + p];
        const float a0r = inRe[4 * p], a0i = inIm[4 * p];
        const float a1r = inRe[4 * p + 1], a1i = inIm[4 * p + 1];
        const float a2r = inRe[4 * p + 2], a2i = inIm[4 * p + 2];
        const float a3r = inRe[4 * p + 3], a3i = inIm[4 * p + 3];
        const Quad y = butterfly4(a0r, a0i, a1r * w1r - a1i * w1i, a1r * w1i + a1i * w1r,
                                  a2r * w2r - a2i * w2i, a2r * w2i + a2i * w2r,
                                  a3r * w3r - a3i * w3i, a3r * w3i + a3i * w3r);
        if constexpr (Inverse) {
            constexpr float scale = 1.0f / kM;
            float* out = outRe + 2 * p;
            out[0 * 64] = y.r0 * scale, out[0 * 64 + 1] = y.i0 * -scale;
            out[1 * 64] = y.r1 * scale, out[1 * 64 + 1] = y.i1 * -scale;
            out[2 * 64] = y.r2 * scale, out[2 * 64 + 1] = y.i2 * -scale;
            out[3 * 64] = y.r3 * scale, out[3 * 64 + 1] = y.i3 * -scale;
        } else {
            outRe[p + 0 * 32] = y.r0, outIm[p + 0 * 32] = y.i0;
            outRe[p + 1 * 32] = y.r1, outIm[p + 1 * 32] = y.i1;
            outRe[p + 2 * 32] = y.r2, outIm[p + 2 * 32] = y.i2;
            outRe[p + 3 * 32] = y.r3, outIm[p + 3 * 32] = y.i3;
        }
    }
}

// Z split in zRe/zIm -> packed X, interleaved in out. Each bin k is computed on its own from
// Z[k] and Z[128-k] (forwards and backwards through Z); bin 64 needs no special case, as W^64 = -j
// exactly and the formula gives conj Z[64].
void real_split(const float* __restrict zRe, const float* __restrict zIm, float* __restrict out,
                const float* __restrict cosTab, const float* __restrict sinTab) {
    out[0] = zRe[0] + zIm[0]; // X[0]
    out[1] = zRe[0] - zIm[0]; // X[128]
    for (int k = 1; k < kM; ++k) {
        const float zr = zRe[k], zi = zIm[k];
        const float yr = zRe[kM - k], yi = zIm[kM - k];
        const float er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
        const float orr = 0.5f * (zi + yi), oi = 0.5f * (yr - zr);
        const float c = cosTab[k], s = sinTab[k];
        const float tr = c * orr + s * oi, ti = c * oi - s * orr;
        out[2 * k] = er + tr;
        out[2 * k + 1] = ei + ti;
    }
}

// Packed X in x -> conj Z, interleaved in z: the input of the complex passes for the inverse.
//   Z[k] = E[k] + j O[k],  E[k] = (X[k] + conj X[128-k]) / 2,
//   O[k] = conj(W^k) (X[k] - conj X[128-k]) / 2
void real_unsplit(const float* __restrict x, float* __restrict z, const float* __restrict cosTab,
                  const float* __restrict sinTab) {
    z[0] = 0.5f * (x[0] + x[1]);
    z[1] = -(0.5f * (x[0] - x[1]));
    for (int k = 1; k < kM; ++k) {
        const float ar = x[2 * k], ai = x[2 * k + 1];               // X[k]
        const float br = x[2 * (kM - k)], bi = x[2 * (kM - k) + 1]; // X[128 - k]
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);
        const float c = cosTab[k], s = sinTab[k];
        const float orr = c * dr - s * di, oi = c * di + s * dr;
        z[2 * k] = er - oi;
        z[2 * k + 1] = -(ei + orr);
    }
}

} // namespace

extern "C" arm_status arm_rfft_fast_init_f32(arm_rfft_fast_instance_f32* S, uint16_t fftLen) {
    if (S == nullptr) {
        return ARM_MATH_ARGUMENT_ERROR;
    }
    if (fftLen != kN) {
        *S = {0, nullptr, nullptr};
        return ARM_MATH_ARGUMENT_ERROR;
    }
    *S = {kN, kCfftTwiddles.data(), kRfftTwiddles.data()};
    return ARM_MATH_SUCCESS;
}

extern "C" void arm_rfft_fast_f32(const arm_rfft_fast_instance_f32* S, float32_t* p,
                                  float32_t* pOut, uint8_t ifftFlag) {
    if (S == nullptr || S->fftLen != kN) {
        return;
    }
    const float* tw = S->pTwiddle;
    const float* cosTab = S->pTwiddleRFFT;
    const float* sinTab = S->pTwiddleRFFT + kM;
    if (ifftFlag == 0) {
        radix8_pass(p, pOut, pOut + kM);
        radix4_pass32(pOut, pOut + kM, p, p + kM, tw + kPass2Twiddles);
        radix4_pass128<false>(p, p + kM, pOut, pOut + kM, tw + kPass3Twiddles);
        real_split(pOut, pOut + kM, p, cosTab, sinTab);
    } else {
        real_unsplit(p, pOut, cosTab, sinTab);
        radix8_pass(pOut, p, p + kM);
        radix4_pass32(p, p + kM, pOut, pOut + kM, tw + kPass2Twiddles);
        radix4_pass128<true>(pOut, pOut + kM, p, nullptr, tw + kPass3Twiddles);
    }
    std::memcpy(pOut, p, kN * sizeof(float));
}

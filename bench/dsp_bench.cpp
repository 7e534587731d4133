// Time of the measurement cycle's spectrum on one core: the 256-point real FFT plus the 128
// magnitudes, ours against FFTW's single-precision real transform.
//
//   build/host/bin/dsp_bench
//
// Every iteration copies the block of samples into the transform's input first (the board fills
// it afresh from the PCM conversion), for both. The magnitudes of FFTW's output are taken with
// the same arm_cmplx_mag_f32, so the difference between the two is the transform.
#include "arm_math.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

constexpr int kN = 256;

std::array<float, kN> pcm_block() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::array<float, kN> x{};
    for (float& v : x) {
        v = static_cast<float>(sample(rng));
    }
    return x;
}

// Our transform (forward, or inverse with ifft_flag 1), with the magnitudes or without.
void ours(benchmark::State& state, uint8_t ifft_flag, bool magnitudes) {
    const auto x = pcm_block();
    arm_rfft_fast_instance_f32 s{};
    arm_rfft_fast_init_f32(&s, kN);
    alignas(64) std::array<float, kN> in{};
    alignas(64) std::array<float, kN> out{};
    for (auto _ : state) {
        std::memcpy(in.data(), x.data(), sizeof in);
        arm_rfft_fast_f32(&s, in.data(), out.data(), ifft_flag);
        if (magnitudes) {
            arm_cmplx_mag_f32(out.data(), out.data(), kN / 2);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void ours_magnitudes(benchmark::State& state) {
    const auto x = pcm_block();
    alignas(64) std::array<float, kN / 2> out{};
    for (auto _ : state) {
        arm_cmplx_mag_f32(x.data(), out.data(), kN / 2);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

struct Fftw {
    float* in = fftwf_alloc_real(kN);
    fftwf_complex* out = fftwf_alloc_complex(kN / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kN, in, out, FFTW_MEASURE);
    Fftw() = default;
    Fftw(const Fftw&) = delete;
    Fftw& operator=(const Fftw&) = delete;
    ~Fftw() {
        fftwf_destroy_plan(plan);
        fftwf_free(out);
        fftwf_free(in);
    }
};

// FFTW's forward transform, with the magnitudes (taken with our arm_cmplx_mag_f32) or without.
void fftw(benchmark::State& state, bool magnitudes) {
    const auto x = pcm_block();
    Fftw f; // plans before the input is written: FFTW_MEASURE overwrites it
    alignas(64) std::array<float, kN / 2> mags{};
    for (auto _ : state) {
        std::memcpy(f.in, x.data(), sizeof x);
        fftwf_execute(f.plan);
        if (magnitudes) {
            arm_cmplx_mag_f32(&f.out[0][0], mags.data(), kN / 2);
        }
        benchmark::DoNotOptimize(mags.data());
        benchmark::DoNotOptimize(f.out);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE(ours, fft_and_magnitudes, 0, true);
BENCHMARK_CAPTURE(fftw, fft_and_magnitudes, true);
BENCHMARK_CAPTURE(ours, fft, 0, false);
BENCHMARK_CAPTURE(fftw, fft, false);
BENCHMARK_CAPTURE(ours, inverse_fft, 1, false);
BENCHMARK(ours_magnitudes);

} // namespace

BENCHMARK_MAIN();

// Throughput of the conversion kernels, in PDM input bits per second on one core.
//
//   build/host/bin/pdm_kernels_bench
//
// Every kernel converts 256 samples per call from a fixed pseudo-random stream, as the board does.
#include "pdm2pcm_glo.h"
#include "pdm_kernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint16_t kSamplesPerCall = 256;

struct Setting {
    uint16_t endianness;
    uint32_t high_pass_tap;
    uint16_t channels;
};

void convert(benchmark::State& state, uint16_t code, unsigned bytes_per_sample, Setting s) {
    PDM_Filter_Handler_t h{};
    h.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    h.endianness = s.endianness;
    h.high_pass_tap = s.high_pass_tap;
    h.in_ptr_channels = s.channels;
    h.out_ptr_channels = s.channels;
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{code, kSamplesPerCall, 1};
    PDM_Filter_setConfig(&h, &config);

    std::mt19937 rng(7);
    std::vector<uint8_t> in(bytes_per_sample * kSamplesPerCall * s.channels);
    for (auto& b : in) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<int16_t> out(kSamplesPerCall * s.channels);
    for (auto _ : state) {
        PDM_Filter(in.data(), out.data(), &h);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double bits_per_call = 8.0 * bytes_per_sample * kSamplesPerCall;
    state.counters["PDM_bit/s"] = benchmark::Counter(
        bits_per_call * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr Setting kFused{PDM_FILTER_ENDIANNESS_BE, 2122358088u, 1};
constexpr Setting kGenericLe{PDM_FILTER_ENDIANNESS_LE, 2122358088u, 1};
constexpr Setting kGenericNoHighPass{PDM_FILTER_ENDIANNESS_BE, 0, 1};
constexpr Setting kGenericTwoChannels{PDM_FILTER_ENDIANNESS_BE, 2122358088u, 2};

#define PDM_BENCH_FACTOR(M, CODE)                                                                  \
    BENCHMARK_CAPTURE(convert, D##M##_1CH_HTONS_VOL_HP, CODE, M / 8, kFused);                      \
    BENCHMARK_CAPTURE(convert, D##M##_GENERIC_le, CODE, M / 8, kGenericLe);                        \
    BENCHMARK_CAPTURE(convert, D##M##_GENERIC_no_high_pass, CODE, M / 8, kGenericNoHighPass);      \
    BENCHMARK_CAPTURE(convert, D##M##_GENERIC_2ch, CODE, M / 8, kGenericTwoChannels)

PDM_BENCH_FACTOR(16, PDM_FILTER_DEC_FACTOR_16);
PDM_BENCH_FACTOR(24, PDM_FILTER_DEC_FACTOR_24);
PDM_BENCH_FACTOR(32, PDM_FILTER_DEC_FACTOR_32);
PDM_BENCH_FACTOR(48, PDM_FILTER_DEC_FACTOR_48);
PDM_BENCH_FACTOR(64, PDM_FILTER_DEC_FACTOR_64);
PDM_BENCH_FACTOR(80, PDM_FILTER_DEC_FACTOR_80);
PDM_BENCH_FACTOR(128, PDM_FILTER_DEC_FACTOR_128);

} // namespace

BENCHMARK_MAIN();

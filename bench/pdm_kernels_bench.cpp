// Throughput of the conversion kernels, in PDM input bits per second on one core, each against the
// table method (the first stage's serial chain, as the kernels were first written) in the same run.
//
//   build/host/bin/pdm_kernels_bench
//
// Every kernel converts 256 samples per call from a fixed pseudo-random stream, as the board does.
// Each case times the table method and the library's kernel by turns, a few calls each, and the
// summary at the end gives both rates and their ratio, so that a figure does not depend on how
// busy the machine was during the run.
#include "board.h"
#include "pdm2pcm_glo.h"
#include "pdm_kernels.h"
#include "pdm_memory.h"
#include "pdm_table_kernel.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kSamplesPerCall = 256;
constexpr const char* kRateCounter = "PDM_bit/s";
constexpr const char* kTableRateCounter = "table_bit/s";

struct Setting {
    uint16_t endianness;
    uint32_t high_pass_tap;
    uint16_t channels;
};

// The table method's fused and generic kernels of a factor.
struct Baseline {
    PDM_Kernel_t fused;
    PDM_Kernel_t generic;
};

template <unsigned M>
constexpr Baseline baseline_of() {
    return {pdm::fused_kernel<pdm::TableMethod, M>, pdm::generic_kernel<pdm::TableMethod, M>};
}

// The thread's processor time: the machine is shared, and time spent waiting for a core must not
// count for either kernel.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Calls per timed stretch: long enough that reading the clock costs little.
constexpr int kCallsPerStretch = 16;

template <typename Call>
double seconds_of(Call call) {
    const double start = thread_seconds();
    for (int i = 0; i < kCallsPerStretch; ++i) {
        call();
    }
    return thread_seconds() - start;
}

// Times the library's kernel (through PDM_Filter) and the table method's kernel by turns, each on
// a handle of its own with the same settings, and reports both rates and their ratio.
void convert(benchmark::State& state, uint16_t code, unsigned bytes_per_sample, Setting s,
             Baseline baseline) {
    PDM_Filter_Handler_t h{};
    h.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    h.endianness = s.endianness;
    h.high_pass_tap = s.high_pass_tap;
    h.in_ptr_channels = s.channels;
    h.out_ptr_channels = s.channels;
    PDM_Filter_Init(&h);
    PDM_Filter_Config_t config{code, kSamplesPerCall, 1};
    PDM_Filter_setConfig(&h, &config);
    PDM_Filter_Handler_t table_handle = h;
    const bool fused =
        (h.pInternalMemory[pdm::word::mode_flags] & pdm::mode::fused) == pdm::mode::fused;
    const PDM_Kernel_t table_method = fused ? baseline.fused : baseline.generic;

    std::mt19937 rng(7);
    std::vector<uint8_t> in(bytes_per_sample * kSamplesPerCall * s.channels);
    for (auto& b : in) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<int16_t> out(kSamplesPerCall * s.channels), table_out(out.size());
    double kernel_seconds = 0;
    double table_seconds = 0;
    for (auto _ : state) {
        table_seconds += seconds_of([&] {
            table_method(in.data(), table_out.data(), table_handle.pInternalMemory);
            benchmark::DoNotOptimize(table_out.data());
            benchmark::ClobberMemory();
        });
        const double seconds = seconds_of([&] {
            PDM_Filter(in.data(), out.data(), &h);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
        kernel_seconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double bits = 8.0 * bytes_per_sample * kSamplesPerCall * kCallsPerStretch *
                        static_cast<double>(state.iterations());
    state.counters[kRateCounter] = bits / kernel_seconds;
    state.counters[kTableRateCounter] = bits / table_seconds;
    state.counters["ratio"] = table_seconds / kernel_seconds;
}

// The console's lines, then one summary line per kernel: its rate, the table method's, the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // With repetitions, the medians stand for the kernel; otherwise its one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find(kRateCounter);
            const auto table_rate = run.counters.find(kTableRateCounter);
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (rate == run.counters.end() || table_rate == run.counters.end() ||
                !(median || run.run_type == Run::RT_Iteration)) {
                continue;
            }
            const std::string& name = run.run_name.function_name;
            const std::string kernel = name.substr(name.find('/') + 1);
            auto row = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const Row& r) { return r.name == kernel; });
            if (row == rows_.end()) {
                rows_.push_back({kernel, 0, 0});
                row = rows_.end() - 1;
            } else if (!median) {
                continue; // a later repetition: its median will come
            }
            row->kernel = rate->second.value;
            row->table = table_rate->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-34s %10s %14s %7s\n", "kernel", "Gbit/s", "table Gbit/s", "ratio");
        for (const Row& r : rows_) {
            std::printf("%-34s %10.2f %14.2f %6.2fx\n", r.name.c_str(), r.kernel / 1e9,
                        r.table / 1e9, r.kernel / r.table);
        }
    }

  private:
    struct Row {
        std::string name;
        double kernel;
        double table;
    };
    std::vector<Row> rows_;
};

constexpr Setting kFused{PDM_FILTER_ENDIANNESS_BE, board::pdm_high_pass_tap, 1};
constexpr Setting kGenericLe{PDM_FILTER_ENDIANNESS_LE, board::pdm_high_pass_tap, 1};
constexpr Setting kGenericNoHighPass{PDM_FILTER_ENDIANNESS_BE, 0, 1};
constexpr Setting kGenericTwoChannels{PDM_FILTER_ENDIANNESS_BE, board::pdm_high_pass_tap, 2};

#define PDM_BENCH_CASE(M, CODE, NAME, SETTING)                                                     \
    BENCHMARK_CAPTURE(convert, NAME, CODE, M / 8, SETTING, baseline_of<M>())->UseManualTime()

#define PDM_BENCH_FACTOR(M, CODE)                                                                  \
    PDM_BENCH_CASE(M, CODE, D##M##_1CH_HTONS_VOL_HP, kFused);                                      \
    PDM_BENCH_CASE(M, CODE, D##M##_GENERIC_le, kGenericLe);                                        \
    PDM_BENCH_CASE(M, CODE, D##M##_GENERIC_no_high_pass, kGenericNoHighPass);                      \
    PDM_BENCH_CASE(M, CODE, D##M##_GENERIC_2ch, kGenericTwoChannels)

PDM_BENCH_FACTOR(16, PDM_FILTER_DEC_FACTOR_16);
PDM_BENCH_FACTOR(24, PDM_FILTER_DEC_FACTOR_24);
PDM_BENCH_FACTOR(32, PDM_FILTER_DEC_FACTOR_32);
PDM_BENCH_FACTOR(48, PDM_FILTER_DEC_FACTOR_48);
PDM_BENCH_FACTOR(64, PDM_FILTER_DEC_FACTOR_64);
PDM_BENCH_FACTOR(80, PDM_FILTER_DEC_FACTOR_80);
PDM_BENCH_FACTOR(128, PDM_FILTER_DEC_FACTOR_128);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

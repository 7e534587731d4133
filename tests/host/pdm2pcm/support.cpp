/*
 * Supplies both sides of a comparison: repeatable random input with a run of the real program on
 * it, and the samples that the filter library gives when called directly. The tests write the
 * input to a file, run the program, decode its raw output and compare that with the reference.
 */
#include "support.h"

#include <algorithm>
#include <random>

#include "pdm2pcm_glo.h"

namespace pdm2pcm_test {

namespace fs = std::filesystem;

// The standard fixes the sequence of mt19937, so a size and seed give the same bytes on each call.
Bytes random_pdm(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Built from single bytes, so the host's byte order does not matter; an odd last byte is dropped.
Samples samples_from_le_bytes(const Bytes& bytes) {
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

RunResult run_pdm2pcm(const std::vector<std::string>& args, const fs::path& stdin_file,
                      const fs::path& stdout_file) {
    std::vector<std::string> argv{PDM2PCM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ProcessSetup setup;
    // Without a file the program sees an immediate end of input instead of waiting on the
    // terminal.
    setup.stdin_file = stdin_file.empty() ? fs::path("/dev/null") : stdin_file;
    setup.stdout_file = stdout_file;
    return test_support::run_process(argv, setup);
}

Samples convert_with_library(const Bytes& pdm, const LibrarySettings& s, std::size_t frames) {
    Samples pcm(frames * s.channels);
    for (unsigned k = 0; k < s.channels; ++k) {
        // A fresh handle per channel keeps the filter histories apart.
        PDM_Filter_Handler_t handle{};
        handle.bit_order = s.bit_order;
        handle.endianness = s.endianness;
        handle.high_pass_tap = s.high_pass_tap;
        handle.in_ptr_channels = static_cast<std::uint16_t>(s.channels);
        handle.out_ptr_channels = static_cast<std::uint16_t>(s.channels);
        // The library counts samples in 16 bits, so frames must not exceed 65535.
        PDM_Filter_Config_t config{s.decimation_code, static_cast<std::uint16_t>(frames),
                                   s.gain_db};
        EXPECT_EQ(PDM_Filter_Init(&handle), 0u);
        EXPECT_EQ(PDM_Filter_setConfig(&handle, &config), 0u);
        // Channels are interleaved: channel k starts at byte k and sample k, and the handle's
        // channel counts set the stride.
        EXPECT_EQ(PDM_Filter(pdm.data() + k, pcm.data() + k, &handle), 0u);
    }
    return pcm;
}

} // namespace pdm2pcm_test

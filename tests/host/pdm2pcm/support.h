// Helpers for the pdm2pcm tests: random PDM data, runs of the program and a reference conversion
// that calls the library directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "scratch_dir.h"

namespace pdm2pcm_test {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

using test_support::ScratchDir;

Bytes random_pdm(std::size_t size, std::uint32_t seed);
using test_support::read_bytes;
using test_support::write_bytes;
Samples samples_from_le_bytes(const Bytes& bytes);

using RunResult = test_support::ProcessResult;

// Runs the program with `args`; standard input comes from `stdin_file` (or /dev/null), standard
// output goes to `stdout_file` or is captured, standard error is captured.
RunResult run_pdm2pcm(const std::vector<std::string>& args,
                      const std::filesystem::path& stdin_file = {},
                      const std::filesystem::path& stdout_file = {});

// The library's settings for a reference conversion.
struct LibrarySettings {
    std::uint16_t bit_order;
    std::uint16_t endianness;
    std::uint32_t high_pass_tap;
    std::uint16_t decimation_code;
    unsigned bytes_per_sample;
    std::int16_t gain_db;
    unsigned channels;
};

// Converts `frames` samples of every channel of `pdm` with one library call per channel.
Samples convert_with_library(const Bytes& pdm, const LibrarySettings& settings, std::size_t frames);

} // namespace pdm2pcm_test

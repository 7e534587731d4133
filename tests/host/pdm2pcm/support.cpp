#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "pdm2pcm_glo.h"

namespace pdm2pcm_test {

namespace fs = std::filesystem;

Bytes random_pdm(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Samples samples_from_le_bytes(const Bytes& bytes) {
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

namespace {

// Appends `word` to a shell command: a space, then the word in single quotes.
void append_word(std::string& command, const std::string& word) {
    command.append(" '");
    for (char c : word) {
        if (c == '\'') {
            command.append("'\\''");
        } else {
            command.push_back(c);
        }
    }
    command.push_back('\'');
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

RunResult run_pdm2pcm(const std::vector<std::string>& args, const fs::path& stdin_file,
                      const fs::path& stdout_file) {
    static int counter = 0;
    const fs::path capture =
        fs::temp_directory_path() /
        ("pdm2pcm-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    const std::string out_file = capture.string() + ".out";
    const std::string err_file = capture.string() + ".err";
    std::string command;
    append_word(command, PDM2PCM_BIN);
    for (const auto& arg : args) {
        append_word(command, arg);
    }
    command.append(" <");
    append_word(command, stdin_file.empty() ? std::string("/dev/null") : stdin_file.string());
    command.append(" >");
    append_word(command, stdout_file.empty() ? out_file : stdout_file.string());
    command.append(" 2>");
    append_word(command, err_file);
    const int status = std::system(command.c_str());
    RunResult run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_file), slurp(err_file)};
    fs::remove(out_file);
    fs::remove(err_file);
    return run;
}

Samples convert_with_library(const Bytes& pdm, const LibrarySettings& s, std::size_t frames) {
    Samples pcm(frames * s.channels);
    for (unsigned k = 0; k < s.channels; ++k) {
        PDM_Filter_Handler_t handle{};
        handle.bit_order = s.bit_order;
        handle.endianness = s.endianness;
        handle.high_pass_tap = s.high_pass_tap;
        handle.in_ptr_channels = static_cast<std::uint16_t>(s.channels);
        handle.out_ptr_channels = static_cast<std::uint16_t>(s.channels);
        PDM_Filter_Config_t config{s.decimation_code, static_cast<std::uint16_t>(frames),
                                   s.gain_db};
        EXPECT_EQ(PDM_Filter_Init(&handle), 0u);
        EXPECT_EQ(PDM_Filter_setConfig(&handle, &config), 0u);
        EXPECT_EQ(PDM_Filter(pdm.data() + k, pcm.data() + k, &handle), 0u);
    }
    return pcm;
}

} // namespace pdm2pcm_test

/*
 * Gives each test its own empty folder under the system temp directory and moves text or raw bytes
 * through files. The fixture and the standalone object both get their folder from fresh_folder,
 * one in SetUp, the other in its constructor. Reading a file that can't be opened yields an empty
 * result, while a failed write is reported as a test failure.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The process id apart: the same test run from two builds at once gets two folders.
fs::path fresh_folder(std::string name) {
    // Parameterised names contain slashes, which would nest folders: "A/B.C/0" becomes "A_B.C_0".
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir =
        fs::temp_directory_path() / ("micboard-test-" + std::to_string(::getpid()) + "-" + name);
    // Process ids get reused, so a killed run's leftovers may sit here; a missing folder is no
    // error.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

} // namespace

void ScratchDir::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fresh_folder(std::string(info->test_suite_name()) + "." + info->name());
}

void ScratchDir::TearDown() {
    fs::remove_all(dir_);
}

ScratchFolder::ScratchFolder(const std::string& name) : dir_(fresh_folder(name)) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored; // a destructor cannot fail a test
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> ScratchDir::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // ASSERT_TRUE returns from this helper only; the calling test carries on.
    ASSERT_TRUE(out.good()) << path;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace test_support

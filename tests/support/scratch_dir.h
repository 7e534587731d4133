// A fresh directory per test, removed afterwards, and the files tests write there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    // The names of the files in the directory, sorted.
    std::vector<std::string> listing() const;

    std::filesystem::path dir_;
};

// The same for a test that has no ScratchDir fixture (one of a suite of plain tests, a value a
// parameterised test makes): a fresh directory named `name`, removed with the object.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
};

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

} // namespace test_support

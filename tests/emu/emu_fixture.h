// What the emulator's tests share: a microphone and a console to run the chip with, and the
// programs to run.
#pragma once

#include "chip.h"
#include "console_port.h"
#include "elf_image.h"
#include "microphone/pdm_source.h"
#include "run_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace emu_test {

// A microphone that hears silence: alternate ones and zeros.
class QuietMicrophone final : public micboard::mic::PdmSource {
  public:
    std::size_t read(std::span<std::uint16_t> words) override {
        std::fill(words.begin(), words.end(), std::uint16_t{0xAAAA});
        return words.size();
    }
};

// A console that keeps every byte with the time it left the line.
class RecordingConsole final : public sim::ConsoleSink {
  public:
    void put(std::uint8_t byte, sim::Ticks at) override {
        bytes.push_back(static_cast<char>(byte));
        times.push_back(at);
    }
    std::string bytes;
    std::vector<sim::Ticks> times; // in periods of 96 MHz
};

inline std::filesystem::path guest(const std::string& name) {
    return std::filesystem::path(EMU_GUESTS) / (name + ".elf");
}

// The image, or a failed assertion that says how to make it.
inline emu::ElfImage load(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path
                      << " is missing: the firmware image is built by `cmake --preset "
                         "firmware && cmake --build --preset firmware`, the guest "
                         "programs with this build when arm-none-eabi-gcc is installed";
        throw std::runtime_error("no image");
    }
    return emu::ElfImage::load(path);
}

inline uint32_t address_of(const emu::ElfImage& image, const std::string& name) {
    const auto symbol = image.find(name);
    if (!symbol) {
        ADD_FAILURE() << "no symbol " << name;
        throw std::runtime_error("no symbol");
    }
    return symbol->address;
}

} // namespace emu_test

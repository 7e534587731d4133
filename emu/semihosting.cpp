#include "semihosting.h"

#include <cstdio>

namespace emu {
namespace {

constexpr uint32_t kSysWritec = 0x03, kSysWrite0 = 0x04, kSysWrite = 0x05, kSysExit = 0x18;
constexpr uint32_t kSysExitExtended = 0x20;
constexpr uint32_t kFailed = 0xFFFFFFFF;
// Handles the guest may write to without opening them: standard output and standard error.
constexpr uint32_t kStdout = 1, kStderr = 2;
// A string or buffer longer than the chip's largest memory (its flash) is refused.
constexpr uint32_t kLongestString = 1024 * 1024;

} // namespace

std::string Semihosting::Exit::text() const {
    if (reason == kApplicationExit) {
        return "exit code " + std::to_string(code);
    }
    const char* name = nullptr;
    switch (reason) {
    case 0x20020:
        name = "BranchThroughZero";
        break;
    case 0x20021:
        name = "UndefinedInstr";
        break;
    case 0x20022:
        name = "SoftwareInterrupt";
        break;
    case 0x20023:
        name = "RunTimeErrorUnknown";
        break;
    case 0x20024:
        name = "InternalError";
        break;
    case 0x20025:
        name = "StackOverflow";
        break;
    default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "reason 0x%x%s%s%s", static_cast<unsigned>(reason),
                  name != nullptr ? " (" : "", name != nullptr ? name : "",
                  name != nullptr ? ")" : "");
    return text;
}

std::optional<uint32_t> Semihosting::word(uint32_t address) const {
    uint32_t value = 0;
    if (!cpu_.read_word(address, value)) {
        return std::nullopt;
    }
    return value;
}

void Semihosting::put(const std::string& bytes) {
    out_ << bytes << std::flush; // in step with the emulator's own lines on the same stream
}

uint32_t Semihosting::write0(uint32_t address) {
    std::string text;
    for (uint32_t i = 0; i < kLongestString; ++i) {
        char c = 0;
        if (!cpu_.read_memory(address + i, &c, 1)) {
            return kFailed;
        }
        if (c == '\0') {
            put(text);
            return 0;
        }
        text += c;
    }
    return kFailed;
}

// The block holds the handle, the data's address and its length; R0 becomes the count of bytes
// not written.
uint32_t Semihosting::write(uint32_t block) {
    const auto handle = word(block), data = word(block + 4), length = word(block + 8);
    if (!handle || !data || !length) {
        return kFailed;
    }
    if (*handle != kStdout && *handle != kStderr) {
        return *length; // no file is ever opened: nothing of it is written
    }
    if (*length > kLongestString) {
        return *length;
    }
    std::string bytes(*length, '\0');
    if (!cpu_.read_memory(*data, bytes.data(), bytes.size())) {
        return *length;
    }
    put(bytes);
    return 0;
}

std::optional<Semihosting::Exit> Semihosting::call() {
    const uint32_t operation = cpu_.reg(UC_ARM_REG_R0);
    const uint32_t argument = cpu_.reg(UC_ARM_REG_R1);
    uint32_t result = kFailed;
    switch (operation) {
    case kSysWritec: {
        char c = 0;
        if (cpu_.read_memory(argument, &c, 1)) {
            put(std::string(1, c));
        }
        return std::nullopt; // R0 is left as it was
    }
    case kSysWrite0:
        write0(argument);
        return std::nullopt;
    case kSysWrite:
        result = write(argument);
        break;
    case kSysExit: // on this architecture R1 is the reason itself
        return Exit{argument, 0};
    case kSysExitExtended: {
        const auto reason = word(argument), code = word(argument + 4);
        if (reason && code) {
            return Exit{*reason, *code};
        }
        break;
    }
    default:
        break;
    }
    cpu_.set_reg(UC_ARM_REG_R0, result);
    return std::nullopt;
}

} // namespace emu

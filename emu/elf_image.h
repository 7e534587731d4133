// The firmware image as the board's flash holds it: the loadable segments of a 32-bit
// little-endian Arm ELF file, at their load addresses, and the symbol table for naming code
// addresses and finding the firmware's variables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct Segment {
    uint32_t load_address = 0; // where the bytes are stored (flash for code and .data's image)
    uint32_t run_address = 0;  // where the program expects them at run time
    uint32_t memory_size = 0;
    std::vector<uint8_t> bytes; // the file's part; memory_size - bytes.size() more are zeros
};

struct Symbol {
    std::string name; // demangled
    uint32_t address = 0;
    uint32_t size = 0;
    bool function = false;
};

class ElfImage {
  public:
    // Throws std::runtime_error with a one-line reason when the file cannot be read or is not
    // such an image for this chip: every header, table and segment is checked against the file
    // and the chip's memories (flash at 0x08000000, SRAM1 at 0x20000000) before anything is
    // copied, and every allocated section with contents must lie in a loaded segment.
    static ElfImage load(const std::filesystem::path& path);
    // The same for the file's bytes; `name` is the file's name for messages.
    static ElfImage from_bytes(const std::vector<uint8_t>& bytes, const std::string& name);

    const std::vector<Segment>& segments() const { return segments_; }
    uint32_t entry() const { return entry_; }

    // The symbol of that name (functions, objects and plain labels such as the linker's section
    // bounds); for a function the address is its first
    // instruction's (the Thumb bit cleared).
    std::optional<Symbol> find(const std::string& name) const;
    // The function whose code holds the address, if the table names one.
    const Symbol* function_at(uint32_t address) const;
    // "name+0x12", or the bare address in hex when no function holds it.
    std::string describe(uint32_t address) const;
    const std::vector<Symbol>& symbols() const { return symbols_; }

  private:
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;   // every named function and object
    std::vector<Symbol> functions_; // functions with a size, sorted by address
    uint32_t entry_ = 0;
};

} // namespace emu

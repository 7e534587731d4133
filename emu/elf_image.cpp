/*
 * Parses an ELF file into loadable segments and two symbol lists, and refuses the image with an
 * exception at the first thing that does not fit. load limits the file size and reads the bytes;
 * from_bytes does the rest through a bounds-checked Reader. The order is header, tables, segments,
 * sections, symbols, since each step relies on offsets or segments the earlier ones have checked.
 * One list keeps the symbols in table order for lookup by name, the other keeps sized functions
 * sorted by address for function_at and describe.
 */
#include "elf_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace emu {
namespace {

constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionSymbols = 2;
constexpr uint8_t kSymbolNone = 0, kSymbolObject = 1;
constexpr uint8_t kSymbolFunction = 2;
constexpr uint8_t kBindLocal = 0, kBindGlobal = 1;

// Little-endian fields of the file, bounds-checked.
class Reader {
  public:
    Reader(const std::vector<uint8_t>& bytes, const std::string& name)
        : bytes_(bytes), name_(name) {}

    // Wider reads are made of u8 calls, so a field that straddles the end of the file fails there
    // as truncated.
    uint32_t u32(uint64_t at) const { return u16(at) | (uint32_t{u16(at + 2)} << 16); }
    uint16_t u16(uint64_t at) const {
        return static_cast<uint16_t>(u8(at) | (uint32_t{u8(at + 1)} << 8));
    }
    uint8_t u8(uint64_t at) const {
        if (at >= bytes_.size()) {
            fail("truncated");
        }
        return bytes_[at];
    }
    std::vector<uint8_t> slice(uint64_t at, uint64_t size) const {
        // Subtracting from the file size, after the offset is known to lie within it, avoids a sum
        // that a huge size could wrap.
        if (at > bytes_.size() || size > bytes_.size() - at) {
            fail("truncated");
        }
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
        return {begin, begin + static_cast<std::ptrdiff_t>(size)};
    }
    std::string string(uint64_t at) const {
        std::string s;
        // A string with no terminating zero runs into the bounds check of u8 and fails rather than
        // reading on.
        for (uint8_t c = u8(at); c != 0; c = u8(++at)) {
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
    // A table of `count` entries of `entry_size` bytes (at least `least` each) at `offset`,
    // wholly in the file.
    void require_table(uint64_t offset, uint64_t entry_size, uint64_t count, uint64_t least,
                       const char* what) const {
        // An empty table passes whatever its offset. The callers' entry sizes and counts come from
        // 16-bit fields, or from a 32-bit table size divided by the entry size, so the product
        // fits in 64 bits.
        if (count != 0 && (entry_size < least || offset > bytes_.size() ||
                           count * entry_size > bytes_.size() - offset)) {
            fail(std::string(what) + " outside the file or with entries of " +
                 std::to_string(entry_size) + " bytes");
        }
    }
    size_t size() const { return bytes_.size(); }
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(name_ + ": not a 32-bit little-endian Arm ELF image (" + why +
                                 ")");
    }

  private:
    // These are references, so a Reader must not outlive the bytes and the name it was built with.
    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
};

constexpr uint64_t kElfHeaderSize = 52, kProgramHeaderSize = 32, kSectionHeaderSize = 40;
constexpr uint64_t kFlashBase = 0x08000000, kFlashSize = 0x100000;
constexpr uint64_t kSramBase = 0x20000000, kSramSize = 0x30000;
// No image for this chip comes near: flash, and generous debugging information.
constexpr uint64_t kLargestImage = 64 * 1024 * 1024;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint32_t kSectionAlloc = 2;

// The ends are compared in 64 bits, so a 32-bit address plus a 32-bit size cannot wrap. The end
// may equal the region's end: 4 bytes at 0x080FFFFC are within flash, 5 are not.
bool within(uint64_t address, uint64_t size, uint64_t base, uint64_t length) {
    return address >= base && address + size <= base + length;
}

// A segment's bytes lie in the file and in flash; where it runs, in flash or SRAM.
void check_segment(const Reader& r, const Segment& s, uint64_t offset, uint64_t file_size) {
    if (offset > r.size() || file_size > r.size() - offset) {
        r.fail("a segment's bytes lie outside the file");
    }
    // The zero-filled tail is the memory size less the file's bytes, a difference that must not go
    // below zero.
    if (file_size > s.memory_size) {
        r.fail("a segment holds more bytes than its memory size");
    }
    // A segment with no bytes in the file, such as one with only zeroed variables, stores nothing
    // in flash, so its load address does not matter.
    if (file_size != 0 && !within(s.load_address, file_size, kFlashBase, kFlashSize)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "%llu bytes to load at 0x%08x, outside the 1 MB of flash at 0x08000000",
                      static_cast<unsigned long long>(file_size), s.load_address);
        r.fail(text);
    }
    // Initialised data passes both tests with different addresses: it is stored in flash and runs
    // in SRAM.
    if (s.memory_size != 0 && !within(s.run_address, s.memory_size, kFlashBase, kFlashSize) &&
        !within(s.run_address, s.memory_size, kSramBase, kSramSize)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "a segment of %u bytes runs at 0x%08x, outside flash "
                      "and SRAM1",
                      s.memory_size, s.run_address);
        r.fail(text);
    }
}

// An allocated section with contents (code, constants, initialised data) must come with a
// loaded segment, or the program would find erased flash where its data should be.
void check_section_loaded(const Reader& r, const std::vector<Segment>& segments, uint64_t sh) {
    const uint32_t type = r.u32(sh + 4), flags = r.u32(sh + 8);
    const uint32_t address = r.u32(sh + 12), size = r.u32(sh + 20);
    // Left out are sections that take no memory at run time, those that have no bytes in the file,
    // unused header entries (type 0) and empty ones.
    if ((flags & kSectionAlloc) == 0 || type == kSectionNoBits || type == 0 || size == 0) {
        return;
    }
    const bool loaded = std::any_of(segments.begin(), segments.end(), [&](const Segment& s) {
        // The length compared is that of the file's bytes, not the memory size: a section in the
        // zero-filled tail would lose its contents.
        return within(address, size, s.run_address, s.bytes.size());
    });
    if (!loaded) {
        char text[96];
        std::snprintf(text, sizeof text, "the section at 0x%08x (%u bytes) is in no loaded segment",
                      address, size);
        r.fail(text);
    }
}

std::string demangled(const std::string& name) {
    int status = 0;
    // The demangler returns memory from malloc, so it is released with free. A name it cannot
    // demangle, such as a C function's main, is kept as it stands.
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : name;
}

// Of several functions at one address, the one a reader knows it by: a global name before a
// local one, a local one before a weak alias.
int binding_rank(uint8_t bind) {
    return bind == kBindGlobal ? 0 : (bind == kBindLocal ? 1 : 2);
}

} // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) {
    std::error_code error;
    // The size is asked for before anything is read, so an oversized file is refused without being
    // brought into memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw std::runtime_error(path.string() + ": cannot read the image: " + error.message());
    }
    if (size > kLargestImage) {
        throw std::runtime_error(path.string() + ": not a firmware image for this chip (" +
                                 std::to_string(size) + " bytes)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path.string() + ": cannot read the image");
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return from_bytes(bytes, path.string());
}

ElfImage ElfImage::from_bytes(const std::vector<uint8_t>& bytes, const std::string& name) {
    const Reader r(bytes, name);
    // The length test comes first, so that neither memcmp nor the header fields read below go past
    // the end. The signature is split in two because the E would otherwise be taken as a further
    // digit of the hex escape.
    if (bytes.size() < kElfHeaderSize || std::memcmp(bytes.data(),
                                                     "\x7f"
                                                     "ELF",
                                                     4) != 0) {
        r.fail("no ELF header");
    }
    // Byte 4 is the ELF class and byte 5 the data encoding; 1 in each means 32-bit and
    // little-endian.
    if (r.u8(4) != 1 || r.u8(5) != 1) {
        r.fail("not 32-bit little-endian");
    }
    if (r.u16(18) != kMachineArm) {
        r.fail("not for Arm");
    }

    ElfImage image;
    image.entry_ = r.u32(24);
    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    const uint16_t shentsize = r.u16(46), shnum = r.u16(48);
    r.require_table(phoff, phentsize, phnum, kProgramHeaderSize, "program header table");
    // An image without section headers is accepted: the section check and the symbol loop below
    // then have nothing to go through.
    if (shnum != 0) {
        r.require_table(shoff, shentsize, shnum, kSectionHeaderSize, "section header table");
    }

    // Counts the file bytes of all segments so far. The limit is tested before each copy, so
    // segments that share the same file bytes cannot add up to more than the flash holds.
    uint64_t loaded = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = uint64_t{phoff} + uint64_t{i} * phentsize;
        if (r.u32(ph) != kSegmentLoad) {
            continue;
        }
        Segment s;
        s.run_address = r.u32(ph + 8);
        s.load_address = r.u32(ph + 12);
        s.memory_size = r.u32(ph + 20);
        const uint32_t offset = r.u32(ph + 4), file_size = r.u32(ph + 16);
        check_segment(r, s, offset, file_size);
        loaded += file_size;
        if (loaded > kFlashSize) {
            r.fail("its segments hold more than the 1 MB of flash");
        }
        s.bytes = r.slice(offset, file_size);
        image.segments_.push_back(std::move(s));
    }
    if (image.segments_.empty()) {
        r.fail("no loadable segment");
    }
    // This waits until all segments are collected, because a section may lie in any of them.
    for (uint32_t i = 0; i < shnum; ++i) {
        check_section_loaded(r, image.segments_, uint64_t{shoff} + uint64_t{i} * shentsize);
    }

    // The rank is needed only to choose among functions at one address, so it stays out of Symbol.
    struct Ranked {
        Symbol symbol;
        int rank;
    };
    std::vector<Ranked> functions;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint64_t sh = uint64_t{shoff} + uint64_t{i} * shentsize;
        if (r.u32(sh + 4) != kSectionSymbols) {
            continue;
        }
        const uint32_t table = r.u32(sh + 16), table_size = r.u32(sh + 20);
        // The floor of 16, the size of a 32-bit symbol entry, also keeps a zero in the header from
        // causing a division by zero or a loop that does not advance.
        const uint32_t entry_size = std::max<uint32_t>(r.u32(sh + 36), 16);
        const uint32_t strings_index = r.u32(sh + 24);
        if (strings_index >= shnum) {
            r.fail("a symbol table names no string table");
        }
        r.require_table(table, entry_size, table_size / entry_size, 16, "symbol table");
        const uint64_t strings_header = uint64_t{shoff} + uint64_t{strings_index} * shentsize;
        const uint32_t strings = r.u32(strings_header + 16);
        // The bound leaves out an incomplete entry at the end: a table of 40 bytes with 16-byte
        // entries gives two symbols.
        for (uint64_t at = table; at + 16 <= uint64_t{table} + table_size; at += entry_size) {
            // The low four bits hold the type and the high four the binding, so 0x12 is a global
            // function.
            const uint8_t info = r.u8(at + 12);
            const uint8_t type = info & 0xF;
            if (type != kSymbolFunction && type != kSymbolObject && type != kSymbolNone) {
                continue;
            }
            Symbol sym;
            sym.name = demangled(r.string(uint64_t{strings} + r.u32(at)));
            // Unnamed and mapping symbols ($t, $d) say nothing about the program.
            if (sym.name.empty() || sym.name[0] == '$' ||
                (type == kSymbolNone && r.u16(at + 14) == 0)) {
                // The last of the conditions above concerns an untyped symbol with section index
                // 0, which is undefined in this image and so has no address to offer. Untyped
                // labels with a section are kept.
                continue;
            }
            sym.function = type == kSymbolFunction;
            // A Thumb function's symbol has bit 0 set, so 0x08000401 becomes 0x08000400. Data may
            // truly lie at an odd address and keeps all its bits.
            sym.address = r.u32(at + 4) & (sym.function ? ~1u : ~0u);
            sym.size = r.u32(at + 8);
            image.symbols_.push_back(sym);
            // A function without a size can still be found by name, but covers no addresses for
            // function_at to match.
            if (sym.function && sym.size != 0) {
                functions.push_back({sym, binding_rank(static_cast<uint8_t>(info >> 4))});
            }
        }
    }
    std::sort(functions.begin(), functions.end(), [](const Ranked& a, const Ranked& b) {
        return a.symbol.address != b.symbol.address ? a.symbol.address < b.symbol.address
                                                    : a.rank < b.rank;
    });
    for (const Ranked& f : functions) {
        // Sorting put the best-ranked name first among those at one address, so the later ones are
        // dropped.
        if (image.functions_.empty() || image.functions_.back().address != f.symbol.address) {
            image.functions_.push_back(f.symbol);
        }
    }
    return image;
}

// Returns the first match in table order, so where several local symbols share a name, the
// earliest one wins.
std::optional<Symbol> ElfImage::find(const std::string& name) const {
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

const Symbol* ElfImage::function_at(uint32_t address) const {
    // Finds the first function that starts after the address; the one before it is the only
    // candidate.
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions_.begin()) {
        return nullptr;
    }
    --it;
    // The address may lie in a gap after that function. With a start of 0x08000400 and a size of
    // 0x20, 0x0800041F matches and 0x08000420 gives null.
    return address - it->address < it->size ? &*it : nullptr;
}

// Gives, for example, "0x08000412 (main+0x12)", or "0x08000400 (main)" at the first instruction,
// and the bare number when no function holds the address.
std::string ElfImage::describe(uint32_t address) const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x", address);
    const Symbol* f = function_at(address);
    if (f == nullptr) {
        return text;
    }
    std::string out = std::string(text) + " (" + f->name;
    if (address != f->address) {
        std::snprintf(text, sizeof text, "+0x%x", address - f->address);
        out += text;
    }
    return out + ")";
}

} // namespace emu

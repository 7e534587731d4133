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
        if (at > bytes_.size() || size > bytes_.size() - at) {
            fail("truncated");
        }
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
        return {begin, begin + static_cast<std::ptrdiff_t>(size)};
    }
    std::string string(uint64_t at) const {
        std::string s;
        for (uint8_t c = u8(at); c != 0; c = u8(++at)) {
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(name_ + ": not a 32-bit little-endian Arm ELF image (" + why +
                                 ")");
    }

  private:
    const std::vector<uint8_t>& bytes_;
    const std::string& name_;
};

std::string demangled(const std::string& name) {
    int status = 0;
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path.string() + ": cannot open");
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string name = path.string();
    const Reader r(bytes, name);
    if (bytes.size() < 52 || std::memcmp(bytes.data(),
                                         "\x7f"
                                         "ELF",
                                         4) != 0) {
        r.fail("no ELF header");
    }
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

    for (uint32_t i = 0; i < phnum; ++i) {
        const uint64_t ph = uint64_t{phoff} + uint64_t{i} * phentsize;
        if (r.u32(ph) != kSegmentLoad) {
            continue;
        }
        Segment s;
        s.run_address = r.u32(ph + 8);
        s.load_address = r.u32(ph + 12);
        s.memory_size = r.u32(ph + 20);
        s.bytes = r.slice(r.u32(ph + 4), r.u32(ph + 16));
        image.segments_.push_back(std::move(s));
    }
    if (image.segments_.empty()) {
        r.fail("no loadable segment");
    }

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
        const uint32_t entry_size = std::max<uint32_t>(r.u32(sh + 36), 16);
        const uint64_t strings_header = uint64_t{shoff} + uint64_t{r.u32(sh + 24)} * shentsize;
        const uint32_t strings = r.u32(strings_header + 16);
        for (uint64_t at = table; at + 16 <= uint64_t{table} + table_size; at += entry_size) {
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
                continue;
            }
            sym.function = type == kSymbolFunction;
            sym.address = r.u32(at + 4) & (sym.function ? ~1u : ~0u);
            sym.size = r.u32(at + 8);
            image.symbols_.push_back(sym);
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
        if (image.functions_.empty() || image.functions_.back().address != f.symbol.address) {
            image.functions_.push_back(f.symbol);
        }
    }
    return image;
}

std::optional<Symbol> ElfImage::find(const std::string& name) const {
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

const Symbol* ElfImage::function_at(uint32_t address) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions_.begin()) {
        return nullptr;
    }
    --it;
    return address - it->address < it->size ? &*it : nullptr;
}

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

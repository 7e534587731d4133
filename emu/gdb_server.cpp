#include "gdb_server.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace emu {
namespace {

// The remote register numbers: the core's, the FPU's, then the system registers.
struct RegisterSlot {
    const char* name;
    int id;
    unsigned bytes;
};
constexpr RegisterSlot kRegisters[] = {
    {"r0", UC_ARM_REG_R0, 4},
    {"r1", UC_ARM_REG_R1, 4},
    {"r2", UC_ARM_REG_R2, 4},
    {"r3", UC_ARM_REG_R3, 4},
    {"r4", UC_ARM_REG_R4, 4},
    {"r5", UC_ARM_REG_R5, 4},
    {"r6", UC_ARM_REG_R6, 4},
    {"r7", UC_ARM_REG_R7, 4},
    {"r8", UC_ARM_REG_R8, 4},
    {"r9", UC_ARM_REG_R9, 4},
    {"r10", UC_ARM_REG_R10, 4},
    {"r11", UC_ARM_REG_R11, 4},
    {"r12", UC_ARM_REG_R12, 4},
    {"sp", UC_ARM_REG_SP, 4},
    {"lr", UC_ARM_REG_LR, 4},
    {"pc", UC_ARM_REG_PC, 4},
    {"xpsr", UC_ARM_REG_XPSR, 4},
    {"d0", UC_ARM_REG_D0, 8},
    {"d1", UC_ARM_REG_D1, 8},
    {"d2", UC_ARM_REG_D2, 8},
    {"d3", UC_ARM_REG_D3, 8},
    {"d4", UC_ARM_REG_D4, 8},
    {"d5", UC_ARM_REG_D5, 8},
    {"d6", UC_ARM_REG_D6, 8},
    {"d7", UC_ARM_REG_D7, 8},
    {"d8", UC_ARM_REG_D8, 8},
    {"d9", UC_ARM_REG_D9, 8},
    {"d10", UC_ARM_REG_D10, 8},
    {"d11", UC_ARM_REG_D11, 8},
    {"d12", UC_ARM_REG_D12, 8},
    {"d13", UC_ARM_REG_D13, 8},
    {"d14", UC_ARM_REG_D14, 8},
    {"d15", UC_ARM_REG_D15, 8},
    {"fpscr", UC_ARM_REG_FPSCR, 4},
    {"msp", UC_ARM_REG_MSP, 4},
    {"psp", UC_ARM_REG_PSP, 4},
    {"primask", UC_ARM_REG_PRIMASK, 4},
    {"basepri", UC_ARM_REG_BASEPRI, 4},
    {"faultmask", UC_ARM_REG_FAULTMASK, 4},
    {"control", UC_ARM_REG_CONTROL, 4},
};
constexpr unsigned kFirstFp = 17, kFpscr = 33, kFirstSystem = 34;

std::string target_xml() {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
                      "<target version=\"1.0\"><architecture>arm</architecture>"
                      "<feature name=\"org.gnu.gdb.arm.m-profile\">";
    for (unsigned n = 0; n < std::size(kRegisters); ++n) {
        if (n == kFirstFp) {
            xml += "</feature><feature name=\"org.gnu.gdb.arm.vfp\">";
        } else if (n == kFirstSystem) {
            xml += "</feature><feature name=\"org.gnu.gdb.arm.m-system\">";
        }
        const RegisterSlot& r = kRegisters[n];
        const char* type =
            n == 13 ? "data_ptr" : (n == 15 ? "code_ptr" : (r.bytes == 8 ? "ieee_double" : "int"));
        xml += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" +
               std::to_string(8 * r.bytes) + "\" regnum=\"" + std::to_string(n) + "\" type=\"" +
               type + "\"" + (n >= kFirstFp && n <= kFpscr ? " group=\"float\"" : "") + "/>";
    }
    return xml + "</feature></target>";
}

std::string hex_bytes(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::vector<uint8_t>> bytes_of_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Flash (and its alias at 0) and SRAM: what the debugger may read and write.
bool plain_memory(uint64_t address, uint64_t size) {
    const auto within = [&](uint64_t base, uint64_t length) {
        return address >= base && address + size <= base + length;
    };
    return within(0, Chip::kFlashSize) || within(Chip::kFlashBase, Chip::kFlashSize) ||
           within(Chip::kSramBase, Chip::kSramSize);
}

} // namespace

GdbServer::GdbServer(Chip& chip, uint16_t port) : chip_(chip) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("--gdb: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    ::close(listener_);
}

RunEnd GdbServer::serve() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) {
        throw std::runtime_error("--gdb: no debugger connected");
    }
    // Many small packets go back and forth at each stop: send each at once.
    const int yes = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    chip_.on_poll = [this] { check_for_interrupt(); };
    while (!end_) {
        const auto packet = read_packet();
        if (!packet) {
            chip_.on_poll = nullptr;
            return chip_.run(); // the debugger went away: the board runs on
        }
        if (const auto reply = handle(*packet)) {
            send(*reply);
        }
    }
    chip_.on_poll = nullptr;
    return *end_;
}

std::optional<std::string> GdbServer::read_packet() {
    char c = 0;
    while (true) {
        if (::recv(connection_, &c, 1, 0) != 1) {
            return std::nullopt;
        }
        if (c == 0x03) {
            return std::string("\x03");
        }
        if (c != '$') {
            continue; // acknowledgements
        }
        std::string payload;
        while (::recv(connection_, &c, 1, 0) == 1 && c != '#') {
            payload += c;
        }
        char checksum[2];
        if (::recv(connection_, checksum, 2, MSG_WAITALL) != 2) {
            return std::nullopt;
        }
        ::send(connection_, "+", 1, MSG_NOSIGNAL);
        return payload;
    }
}

void GdbServer::send(const std::string& payload) {
    uint8_t sum = 0;
    for (const char c : payload) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    const std::string packet = "$" + payload + tail;
    ::send(connection_, packet.data(), packet.size(), MSG_NOSIGNAL);
}

void GdbServer::check_for_interrupt() {
    char c = 0;
    if (::recv(connection_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 1 && c == 0x03) {
        ::recv(connection_, &c, 1, 0);
        chip_.interrupt();
    }
}

std::optional<std::string> GdbServer::handle(const std::string& p) {
    if (p == "?" || p == "\x03") {
        return std::string("S05");
    }
    if (p.starts_with("qSupported")) {
        return std::string("PacketSize=4000;qXfer:features:read+");
    }
    if (const std::string xfer = "qXfer:features:read:target.xml:"; p.starts_with(xfer)) {
        return target_description(p.substr(xfer.size()));
    }
    if (p == "qAttached") {
        return std::string("1");
    }
    if (p.starts_with("H") || p.starts_with("qSymbol")) {
        return std::string("OK");
    }
    if (p == "g") {
        return read_registers();
    }
    if (p.starts_with("p")) {
        return read_register(static_cast<unsigned>(std::stoul(p.substr(1), nullptr, 16)));
    }
    if (p.starts_with("P")) {
        const size_t eq = p.find('=');
        const bool ok = eq != std::string::npos &&
                        write_register(static_cast<unsigned>(std::stoul(p.substr(1), nullptr, 16)),
                                       p.substr(eq + 1));
        return std::string(ok ? "OK" : "E01");
    }
    if (p.starts_with("m")) {
        return read_memory(p.substr(1));
    }
    if (p.starts_with("M")) {
        return write_memory(p.substr(1));
    }
    if (p.starts_with("Z0,") || p.starts_with("Z1,") || p.starts_with("z0,") ||
        p.starts_with("z1,")) {
        return breakpoint(p.substr(3), p[0] == 'Z');
    }
    if (p == "c" || p == "s") {
        return resume(p == "s");
    }
    if (p == "k" || p.starts_with("vKill") || p.starts_with("D")) {
        end_ = RunEnd::power_off;
        if (p[0] != 'k') {
            send("OK");
        }
        return std::nullopt;
    }
    return std::string(); // not supported
}

std::string GdbServer::resume(bool step) {
    const RunEnd end = step ? chip_.step() : chip_.run();
    switch (end) {
    case RunEnd::breakpoint:
        return "S05";
    case RunEnd::power_off:
        end_ = RunEnd::power_off;
        return "W00";
    case RunEnd::fault:
    case RunEnd::stall:
        end_ = end;
        send("O" +
             hex_bytes(reinterpret_cast<const uint8_t*>(chip_.fault_message().data()),
                       chip_.fault_message().size()) +
             "0a");
        return "X0b"; // ended by a signal: the guest's fault
    }
    return "S05";
}

std::string GdbServer::read_registers() const {
    std::string out;
    for (unsigned n = 0; n < std::size(kRegisters); ++n) {
        out += read_register(n);
    }
    return out;
}

std::string GdbServer::read_register(unsigned n) const {
    if (n >= std::size(kRegisters)) {
        return "E01";
    }
    uint8_t bytes[8] = {};
    uc_reg_read(chip_.cpu().engine(), kRegisters[n].id, bytes);
    return hex_bytes(bytes, kRegisters[n].bytes);
}

bool GdbServer::write_register(unsigned n, const std::string& hex) {
    const auto bytes = bytes_of_hex(hex);
    if (n >= std::size(kRegisters) || !bytes || bytes->size() != kRegisters[n].bytes) {
        return false;
    }
    uint8_t value[8] = {};
    std::copy(bytes->begin(), bytes->end(), value);
    uc_reg_write(chip_.cpu().engine(), kRegisters[n].id, value);
    return true;
}

std::string GdbServer::read_memory(const std::string& args) const {
    unsigned long address = 0, size = 0;
    if (std::sscanf(args.c_str(), "%lx,%lx", &address, &size) != 2 || size > 0x1000 ||
        !plain_memory(address, size)) {
        return "E01";
    }
    std::vector<uint8_t> bytes(size);
    if (!chip_.cpu().read_memory(static_cast<uint32_t>(address), bytes.data(), size)) {
        return "E01";
    }
    return hex_bytes(bytes.data(), bytes.size());
}

std::string GdbServer::write_memory(const std::string& args) {
    unsigned long address = 0, size = 0;
    const size_t colon = args.find(':');
    if (colon == std::string::npos || std::sscanf(args.c_str(), "%lx,%lx", &address, &size) != 2 ||
        !plain_memory(address, size)) {
        return "E01";
    }
    const auto bytes = bytes_of_hex(args.substr(colon + 1));
    if (!bytes || bytes->size() != size ||
        !chip_.write_memory(static_cast<uint32_t>(address), bytes->data(), size)) {
        return "E01";
    }
    return "OK";
}

std::string GdbServer::breakpoint(const std::string& args, bool insert) {
    unsigned long address = 0;
    if (std::sscanf(args.c_str(), "%lx", &address) != 1) {
        return "E01";
    }
    if (insert) {
        chip_.break_at(static_cast<uint32_t>(address));
    } else {
        chip_.remove_breakpoint(static_cast<uint32_t>(address));
    }
    return "OK";
}

std::string GdbServer::target_description(const std::string& args) const {
    unsigned long offset = 0, length = 0;
    if (std::sscanf(args.c_str(), "%lx,%lx", &offset, &length) != 2) {
        return "E01";
    }
    static const std::string xml = target_xml();
    if (offset >= xml.size()) {
        return "l";
    }
    const std::string part = xml.substr(offset, length);
    return (offset + part.size() < xml.size() ? "m" : "l") + part;
}

} // namespace emu

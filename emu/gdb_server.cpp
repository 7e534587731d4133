/*
 * Serves GDB's remote protocol over a loopback TCP connection and turns its packets into calls on
 * run control and the chip. serve takes one debugger at a time; session answers its packets until
 * it detaches, the connection drops or the run ends, and run_alone keeps the guest going until the
 * next debugger connects. While the guest runs, the poll callback is what looks at the sockets, so
 * an interrupt or a new connection is noticed from inside the run. end_ is set once the run is
 * over for good, and last_stop_ keeps the answer for a debugger that asks why the target is
 * stopped.
 */
#include "gdb_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
// An entry's index is its remote register number, shared by the target description, the whole-set
// read and the single-register packets. A change of order must be carried over to the constants
// below and to the literal 13 and 15 in target_xml.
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
// Registers r0 to xpsr take 0 to 16, the sixteen doubles 17 to 32, fpscr 33, and msp starts the
// last group at 34.
constexpr unsigned kFirstFp = 17, kFpscr = 33, kFirstSystem = 34;

std::string target_xml() {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
                      "<target version=\"1.0\"><architecture>arm</architecture>"
                      "<feature name=\"org.gnu.gdb.arm.m-profile\">";
    for (unsigned n = 0; n < std::size(kRegisters); ++n) {
        // Each group is a feature element of its own, so reaching its first register closes the
        // previous element and opens the next.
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

// Writes the bytes in memory order, as the protocol wants: a little-endian word 0x12345678 becomes
// "78563412".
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
    // Two digits make a byte, so an odd count is refused. An empty string gives an empty vector,
    // not a failure.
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

constexpr size_t kPacketSize = 0x4000; // as qSupported tells the debugger
// The erase unit: the memory map announces it to the debugger as the block size, and flash_erase
// accepts nothing finer.
constexpr uint32_t kFlashPage = 0x1000;
// The bytes of a read reply, in hex, with room to spare in a packet.
constexpr size_t kLargestRead = kPacketSize / 2 - 0x10;

// The chip's regions, for the debugger's memory map: what lies elsewhere is no memory at all.
std::string memory_map_xml() {
    // Declaring a region as flash makes the debugger program it with the vFlash packets instead of
    // plain memory writes. A document longer than this buffer would be cut short, so its size has
    // to grow with added regions.
    char xml[1024];
    std::snprintf(
        xml, sizeof xml,
        "<?xml version=\"1.0\"?><!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map "
        "V1.0//EN\" \"http://sourceware.org/gdb/gdb-memory-map.dtd\"><memory-map>"
        "<memory type=\"rom\" start=\"0x0\" length=\"0x%x\"/>"
        "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">"
        "<property name=\"blocksize\">0x%x</property></memory>"
        "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>"
        "<memory type=\"ram\" start=\"0x40000000\" length=\"0x20000000\"/>"
        "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x100000\"/>"
        "</memory-map>",
        Chip::kFlashSize, Chip::kFlashBase, Chip::kFlashSize, kFlashPage, Chip::kSramBase,
        Chip::kSramSize);
    return xml;
}

// "qXfer:...:read:annex:offset,length": the part of the document asked for.
std::string xfer_part(const std::string& document, const std::string& args) {
    unsigned long offset = 0, length = 0;
    if (std::sscanf(args.c_str(), "%lx,%lx", &offset, &length) != 2) {
        return "E01";
    }
    // An offset at or past the end is no error: "l" with nothing after it tells the debugger that
    // it has the whole document.
    if (offset >= document.size()) {
        return "l";
    }
    const std::string part = document.substr(offset, length);
    // The letter m says more follows, l that this is the last part. A document of 2500 bytes read
    // 1000 at a time comes as m, m and then l with 500.
    return (offset + part.size() < document.size() ? "m" : "l") + part;
}

bool in_flash(uint64_t address, uint64_t size) {
    return address >= Chip::kFlashBase && address + size <= Chip::kFlashBase + Chip::kFlashSize;
}

// Malformed hex gives an empty string, which matches none of the monitor commands.
std::string text_of_hex(const std::string& hex) {
    const auto bytes = bytes_of_hex(hex);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The signal a fault stops the debugger with.
const char* fault_signal(const FaultCause& cause) {
    // The codes are the protocol's signal numbers as two hex digits, which stop_reply puts after
    // its T.
    if (cause.exception == kUsageFault) {
        return (cause.status & kDivByZero) != 0 ? "08" : "04"; // SIGFPE, SIGILL
    }
    if (cause.exception == kHardFault) {
        return "05"; // a BKPT with no debugger: not with one attached
    }
    return "0b"; // SIGSEGV
}

} // namespace

GdbServer::GdbServer(RunControl& run, uint16_t port) : run_(run), chip_(run.chip()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to the loopback address, so only programs on this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The tests run in order and stop at the first failure. getsockname comes after bind because
    // with port 0 the system picks the port, and port_ has to hold the real one.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run after a throw from here, so the socket is closed first.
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
    while (true) {
        // Blocks until a debugger connects; the guest does not run meanwhile.
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0) {
            throw std::runtime_error("--gdb: no debugger connected");
        }
        if (session()) {
            return *end_;
        }
        const RunEnd end = run_alone();
        // run_alone gives back breakpoint only when another debugger is waiting, so the loop goes
        // round to accept it. Any other result ends the run.
        if (end != RunEnd::breakpoint) {
            return end;
        }
    }
}

bool GdbServer::session() {
    // Many small packets go back and forth at each stop: send each at once.
    const int yes = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    run_.set_debugger(true);
    // The callback reads connection_, so it is installed only for the length of the session and
    // taken out before the socket is closed.
    run_.on_poll = [this] { check_for_interrupt(); };
    bool connected = true;
    while (!end_ && connected) {
        const auto packet = read_packet();
        // A missing packet means the connection is gone; D, alone or with a process number after a
        // semicolon, is a detach. Both end the loop, but only the detach gets an answer.
        connected = packet.has_value() && *packet != "D" && !packet->starts_with("D;");
        if (packet && !connected) {
            send("OK"); // detached
        } else if (packet) {
            // No value means that no reply is due, as after k; an empty string is still sent,
            // since it is the protocol's way of saying unsupported.
            if (const auto reply = handle(*packet)) {
                send(*reply);
            }
        }
    }
    run_.on_poll = nullptr;
    ::close(connection_);
    // Tells the destructor that there is no connection left to close.
    connection_ = -1;
    // The next debugger sets its own points, and those of this one must not stop the guest while
    // it runs alone.
    forget_stops();
    return end_.has_value();
}

RunEnd GdbServer::run_alone() {
    run_.set_debugger(false);
    run_.on_poll = [this] {
        // Without a session there is no connection to watch, so the poll looks at the listening
        // socket instead.
        if (debugger_waiting()) {
            run_.interrupt();
        }
    };
    RunEnd end = RunEnd::breakpoint;
    // A stop with no debugger waiting has nobody to report to, so the guest is started again.
    do {
        end = run_.run();
    } while (end == RunEnd::breakpoint && !debugger_waiting());
    run_.on_poll = nullptr;
    // A debugger that connects next asks for the stop reason first and is told of a plain trap
    // (signal 5), not of the last session's stop.
    last_stop_ = "S05";
    return end;
}

bool GdbServer::debugger_waiting() const {
    pollfd p{listener_, POLLIN, 0};
    // The timeout of 0 makes this a mere look, which suits a call from within the run. A listening
    // socket is readable when a connection waits to be accepted.
    return ::poll(&p, 1, 0) == 1;
}

void GdbServer::forget_stops() {
    run_.debug_points().clear_breakpoints();
    comparator_breakpoints_.clear();
    software_breakpoints_.clear();
    // DebugPoints clears its breakpoints in one call but removes watchpoints one by one, by the
    // same address, length and kind they were set with.
    for (const auto& w : watches_) {
        run_.debug_points().unwatch(w.address, w.length, w.kind);
    }
    watches_.clear();
}

// Waits for the next "$payload#checksum" and returns the payload with its escapes undone, or
// nothing once the connection fails.
std::optional<std::string> GdbServer::read_packet() {
    char c = 0;
    while (true) {
        if (::recv(connection_, &c, 1, 0) != 1) {
            return std::nullopt;
        }
        if (c == 0x03) {
            continue; // an interrupt while stopped: the stop is already told
        }
        if (c != '$') {
            continue; // acknowledgements
        }
        std::string payload;
        bool escaped = false;
        // A closing brace announces an escaped byte, sent XORed with 0x20: a '#' in binary data
        // arrives as '}' and 0x03. An escaped byte never ends the packet. If recv fails here, the
        // checksum read below fails too and reports the lost connection.
        while (::recv(connection_, &c, 1, 0) == 1 && (escaped || c != '#')) {
            if (!escaped && c == '}') {
                escaped = true;
                continue;
            }
            payload += escaped ? static_cast<char>(c ^ 0x20) : c;
            escaped = false;
        }
        char checksum[2];
        // The two digits have to come off the stream before the next packet. MSG_WAITALL waits for
        // both, even when they arrive separately.
        if (::recv(connection_, checksum, 2, MSG_WAITALL) != 2) {
            return std::nullopt;
        }
        ::send(connection_, "+", 1, MSG_NOSIGNAL);
        return payload;
    }
}

// Frames the payload with its checksum, the sum of its bytes modulo 256: "OK" is 0x4F + 0x4B =
// 0x9A and goes out as "$OK#9a". Nothing is escaped here, so a payload must not contain the
// framing characters.
void GdbServer::send(const std::string& payload) {
    uint8_t sum = 0;
    for (const char c : payload) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    const std::string packet = "$" + payload + tail;
    ::send(connection_, packet.data(), packet.size(), MSG_NOSIGNAL);
    // The acknowledgement is read with the next packet.
}

void GdbServer::console(const std::string& text) {
    // An O packet shows text in the debugger without ending its wait, so it has to go out before
    // the reply that does. The text travels as hex, which leaves it free to hold any character.
    send("O" + hex_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void GdbServer::check_for_interrupt() {
    char c = 0;
    // Looks without waiting and without taking the byte, so that the start of an ordinary packet
    // stays in the stream for read_packet. Only an interrupt byte is then removed.
    if (::recv(connection_, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 1 && c == 0x03) {
        ::recv(connection_, &c, 1, 0);
        // Lets stop_reply tell this stop from a breakpoint, as run control reports both with the
        // same result.
        interrupted_ = true;
        run_.interrupt();
    }
}

// Picks the handler by the packet's first letter, where case matters: p, m and z read or remove,
// P, M and Z write or insert. The result is the reply to send, or no value when none is due.
std::optional<std::string> GdbServer::handle(const std::string& p) {
    if (p == "?") {
        return last_stop_;
    }
    if (p.starts_with("q") || p.starts_with("v")) {
        return handle_query(p);
    }
    // Selects a thread for later packets; there is just the one core, so any choice is accepted.
    if (p.starts_with("H")) {
        return std::string("OK");
    }
    if (p == "g") {
        return read_registers();
    }
    if (p.starts_with("p")) {
        return read_register(static_cast<unsigned>(std::strtoul(p.c_str() + 1, nullptr, 16)));
    }
    if (p.starts_with("P")) {
        // The form is "Pn=value" with both in hex: "P0=78563412" sets r0 to 0x12345678.
        const size_t eq = p.find('=');
        const bool ok =
            eq != std::string::npos &&
            write_register(static_cast<unsigned>(std::strtoul(p.c_str() + 1, nullptr, 16)),
                           p.substr(eq + 1));
        return std::string(ok ? "OK" : "E01");
    }
    if (p.starts_with("m")) {
        return read_memory(p.substr(1));
    }
    if (p.starts_with("M")) {
        return write_memory(p.substr(1));
    }
    // The form is "Z1,8000400,2": the type is the second character and the arguments start at the
    // fourth, which the size test guarantees.
    if ((p.starts_with("Z") || p.starts_with("z")) && p.size() > 3 && p[2] == ',' && p[1] >= '0' &&
        p[1] <= '4') {
        return breakpoint(p[1], p.substr(3), p[0] == 'Z');
    }
    // Continue and step, with or without a signal: a guest fault the run stopped at is taken
    // whatever the signal, as the chip would.
    if (p == "c" || p == "s" || p.starts_with("C") || p.starts_with("S")) {
        return resume(p[0] == 's' || p[0] == 'S');
    }
    // The protocol expects no reply to k, so the session ends through end_ alone.
    if (p == "k") {
        end_ = RunEnd::power_off;
        return std::nullopt;
    }
    return std::string(); // not supported
}

std::optional<std::string> GdbServer::handle_query(const std::string& p) {
    if (p.starts_with("qSupported")) {
        return "PacketSize=" + std::to_string(kPacketSize) +
               ";qXfer:features:read+;qXfer:memory-map:read+";
    }
    if (const std::string xfer = "qXfer:features:read:target.xml:"; p.starts_with(xfer)) {
        // Built at the first request and kept, as the debugger may fetch the document in several
        // parts.
        static const std::string xml = target_xml();
        return xfer_part(xml, p.substr(xfer.size()));
    }
    if (const std::string xfer = "qXfer:memory-map:read::"; p.starts_with(xfer)) {
        static const std::string xml = memory_map_xml();
        return xfer_part(xml, p.substr(xfer.size()));
    }
    if (p == "qAttached") {
        // Says that the target was already there, so a debugger that quits detaches from it
        // instead of killing it.
        return std::string("1");
    }
    // The answer OK means that no symbol addresses are wanted from the debugger.
    if (p.starts_with("qSymbol")) {
        return std::string("OK");
    }
    if (p.starts_with("qRcmd,")) {
        return monitor(p.substr(6));
    }
    if (p.starts_with("vKill")) {
        end_ = RunEnd::power_off;
        send("OK");
        return std::nullopt;
    }
    if (p.starts_with("vFlashErase:")) {
        return flash_erase(p.substr(12));
    }
    if (p.starts_with("vFlashWrite:")) {
        return flash_write(p.substr(12));
    }
    // Each vFlashWrite has already written its data, so nothing is left to do here.
    if (p == "vFlashDone") {
        return std::string("OK");
    }
    return std::string(); // not supported (vCont among them: c and s serve)
}

// Returns only when the guest stops, so the debugger's reply is held back until then; an interrupt
// gets in through the poll callback. The flag is cleared first, or an earlier interrupt would
// colour this stop.
std::string GdbServer::resume(bool step) {
    interrupted_ = false;
    const RunEnd end = step ? run_.step() : run_.run();
    last_stop_ = stop_reply(end);
    return last_stop_;
}

std::string GdbServer::stop_reply(RunEnd end) {
    char text[32];
    switch (end) {
    case RunEnd::breakpoint:
        // A watchpoint hit also ends the run as a breakpoint, so it is looked for first. The reply
        // names the kind and the watched address, such as "T05watch:20000010;".
        if (const auto& hit = run_.watch_hit()) {
            const char* kind = hit->kind == DebugPoints::Watch::write  ? "watch"
                               : hit->kind == DebugPoints::Watch::read ? "rwatch"
                                                                       : "awatch";
            std::snprintf(text, sizeof text, "T05%s:%x;", kind, hit->address);
            return text;
        }
        return interrupted_ ? "T02" : "T05"; // SIGINT for the debugger's interrupt
    case RunEnd::guest_fault: {
        // Relies on run control having a pending fault whenever it returns guest_fault. The run is
        // not over: end_ stays unset and the debugger may continue.
        const GuestFault& f = *run_.pending_fault();
        console("micboard-emu: " + f.cause.what + "; the core takes it as the run goes on\n");
        return std::string("T") + fault_signal(f.cause);
    }
    case RunEnd::trap:
        console("micboard-emu: " + run_.stop_message() + "\n");
        return "T05";
    case RunEnd::power_off:
        // With end_ set, the session sends this reply and then closes. W00 reports an exit with
        // status 0.
        end_ = RunEnd::power_off;
        return "W00";
    case RunEnd::fault:
    case RunEnd::stall:
        // These two ends are final, unlike guest_fault, so the session closes after the reply and
        // serve returns this result.
        end_ = end;
        console((end == RunEnd::fault ? chip_.fault_message() : run_.stop_message()) + "\n");
        return "X0b"; // ended by a signal: the guest's fault
    }
    return "T05";
}

// All registers follow one another in table order with no separators, so the debugger splits the
// string by the widths in the target description.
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
    // Eight bytes hold the widest register, a double; only the register's own width is sent.
    uint8_t bytes[8] = {};
    uc_reg_read(chip_.cpu().engine(), kRegisters[n].id, bytes);
    return hex_bytes(bytes, kRegisters[n].bytes);
}

bool GdbServer::write_register(unsigned n, const std::string& hex) {
    const auto bytes = bytes_of_hex(hex);
    // The value must have exactly the register's width: 8 digits for a core register, 16 for a
    // double.
    if (n >= std::size(kRegisters) || !bytes || bytes->size() != kRegisters[n].bytes) {
        return false;
    }
    uint8_t value[8] = {};
    std::copy(bytes->begin(), bytes->end(), value);
    // The program counter is set through run control, not straight in the engine, from the
    // little-endian bytes of the packet.
    if (kRegisters[n].id == UC_ARM_REG_PC) {
        run_.set_pc(value[0] | (uint32_t{value[1]} << 8) | (uint32_t{value[2]} << 16) |
                    (uint32_t{value[3]} << 24));
        return true;
    }
    uc_reg_write(chip_.cpu().engine(), kRegisters[n].id, value);
    return true;
}

std::string GdbServer::read_memory(const std::string& args) {
    unsigned long address = 0, size = 0;
    // A range may end exactly at the top of the address space: 4 bytes at 0xFFFFFFFC pass, 5 do
    // not.
    if (std::sscanf(args.c_str(), "%lx,%lx", &address, &size) != 2 ||
        address + size > 0x100000000ul) {
        return "E01";
    }
    // Two digits go out per byte, so the limit of 8176 bytes makes 16352 characters, below the
    // packet size of 16384.
    size = std::min<unsigned long>(size, kLargestRead); // the debugger asks for the rest after
    std::vector<uint8_t> bytes(size);
    if (!chip_.debug_read(static_cast<uint32_t>(address), bytes.data(), size)) {
        return "E01";
    }
    return hex_bytes(bytes.data(), bytes.size());
}

std::string GdbServer::write_memory(const std::string& args) {
    unsigned long address = 0, size = 0;
    const size_t colon = args.find(':');
    if (colon == std::string::npos || std::sscanf(args.c_str(), "%lx,%lx", &address, &size) != 2 ||
        address + size > 0x100000000ul) {
        return "E01";
    }
    const auto bytes = bytes_of_hex(args.substr(colon + 1));
    // The stated size must agree with the data, at two digits a byte, before anything is written.
    if (!bytes || bytes->size() != size ||
        !chip_.debug_write(static_cast<uint32_t>(address), bytes->data(), size)) {
        return "E01";
    }
    return "OK";
}

// Hardware breakpoints, and software ones in flash (which cannot take a BKPT), use the FPB's
// comparators; a software one in SRAM costs none. Data watchpoints use the DWT's.
std::string GdbServer::breakpoint(char type, const std::string& args, bool insert) {
    unsigned long address = 0, length = 0;
    if (std::sscanf(args.c_str(), "%lx,%lx", &address, &length) != 2 || address > 0xFFFFFFFFul) {
        return "E01";
    }
    const auto a = static_cast<uint32_t>(address);
    // Types 2, 3 and 4 are write, read and access watchpoints, 0 and 1 software and hardware
    // breakpoints. handle lets no other type through.
    if (type >= '2') {
        const DebugPoints::Watch kind = type == '2'   ? DebugPoints::Watch::write
                                        : type == '3' ? DebugPoints::Watch::read
                                                      : DebugPoints::Watch::access;
        const Watched w{a, static_cast<uint32_t>(length), kind};
        if (!insert) {
            run_.debug_points().unwatch(w.address, w.length, w.kind);
            std::erase(watches_, w);
            return "OK";
        }
        if (!run_.debug_points().watch(w.address, w.length, w.kind)) {
            return "E01"; // all comparators in use
        }
        watches_.push_back(w);
        return "OK";
    }
    // Addresses below the flash size count as flash too: the memory map shows a read-only region
    // of that size at 0.
    const bool comparator = type == '1' || in_flash(a, 2) || a < Chip::kFlashSize;
    auto& set = comparator ? comparator_breakpoints_ : software_breakpoints_;
    if (!insert) {
        set.erase(a);
        // One address can be in both sets while the engine has a single hook for it, so the hook
        // goes only when neither set needs it any more.
        if (!comparator_breakpoints_.contains(a) && !software_breakpoints_.contains(a)) {
            run_.debug_points().remove_breakpoint(a);
        }
        return "OK";
    }
    // Setting a breakpoint again that the set already has takes no further comparator, so it
    // succeeds even when all are in use.
    if (comparator && !set.contains(a) && set.size() >= kHardwareBreakpoints) {
        return "E01"; // all comparators in use
    }
    set.insert(a);
    run_.debug_points().break_at(a);
    return "OK";
}

std::string GdbServer::monitor(const std::string& hex_command) {
    const std::string command = text_of_hex(hex_command);
    if (command == "reset" || command == "reset halt") {
        run_.reset();
        // The stop before the reset no longer holds, so a later question about it gets a plain
        // trap.
        last_stop_ = "S05";
        console("micboard-emu: the board was reset; it waits at the reset vector\n");
        return "OK";
    }
    console("micboard-emu: monitor commands: reset, reset halt (both reset the board and keep it "
            "at the reset vector)\n");
    // Any unknown command prints the same help, but only help itself counts as a success.
    return command == "help" ? "OK" : "E01";
}

std::string GdbServer::flash_erase(const std::string& args) {
    unsigned long address = 0, length = 0;
    // Both the start and the length must be whole pages: 0x2000 bytes at 0x08001000 erase two,
    // while a length of 0x800 is refused.
    if (std::sscanf(args.c_str(), "%lx,%lx", &address, &length) != 2 ||
        !in_flash(address, length) || address % kFlashPage != 0 || length % kFlashPage != 0) {
        return "E01";
    }
    // Erased flash reads as all ones, so erasing is a write of 0xFF bytes.
    const std::vector<uint8_t> erased(length, 0xFF);
    return chip_.write_memory(static_cast<uint32_t>(address), erased.data(), length) ? "OK" : "E01";
}

std::string GdbServer::flash_write(const std::string& args) {
    const size_t colon = args.find(':');
    // The conversion stops at the colon, which is not a hex digit.
    const unsigned long address = std::strtoul(args.c_str(), nullptr, 16);
    if (colon == std::string::npos) {
        return "E01";
    }
    // The data is raw bytes, not hex, and read_packet has already undone the escapes, so its
    // length is the number of bytes to write. Only the first colon separates; later ones belong to
    // the data.
    const std::string data = args.substr(colon + 1);
    if (!in_flash(address, data.size()) ||
        !chip_.write_memory(static_cast<uint32_t>(address), data.data(), data.size())) {
        return "E01";
    }
    return "OK";
}

} // namespace emu

// mictool ports: the serial ports of this computer, to find the board's. Listing only: opening a
// port stays with SerialPort (termios).
#include <cstdio>

#include <fmt/format.h>
#include <libserialport.h>

#include "commands.h"
#include "exit_status.h"
#include "tool_error.h"

namespace mictool {
namespace {

std::string describe(sp_port* port) {
    std::string text = sp_get_port_name(port);
    // The description can be null, in which case the line holds the name alone.
    if (const char* description = sp_get_port_description(port); description != nullptr) {
        text += fmt::format("  {}", description);
    }
    int vid = 0;
    int pid = 0;
    // The IDs are asked for only on USB ports, and both are padded to four hex digits: 0x483
    // prints as 0483.
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB &&
        sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
        text += fmt::format("  (USB {:04x}:{:04x})", vid, pid);
    }
    return text;
}

} // namespace

int run_ports(const PortsOptions&) {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        throw host_tools::ToolError(host_tools::kExitNoInput, "cannot list the serial ports");
    }
    std::string text;
    // The list ends with a null pointer, not with a count.
    for (sp_port** p = ports; *p != nullptr; ++p) {
        text += describe(*p) + "\n";
    }
    // The text holds its own copies of the names by now, so the list can go before anything is
    // printed.
    sp_free_port_list(ports);
    // Finding no port is not an error: the note goes to standard error, standard output stays
    // empty and the exit code is still kExitOk.
    if (text.empty()) {
        fmt::print(stderr, "mictool: no serial port found (is the board plugged in?)\n");
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    "cannot write to standard output");
    }
    return host_tools::kExitOk;
}

} // namespace mictool

/*
 * Keeps a fixed table of partial file paths that a signal handler can unlink. track_partial() and
 * finish_on_signals() install the handler on first use, and forget_partial() frees a slot. The
 * handler works on static arrays and sig_atomic_t flags alone, since it may interrupt the program
 * anywhere and must not allocate or lock.
 */
#include "signals.h"

#include <array>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace host_tools {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads these; a slot is complete before its flag is set.
struct Partial {
    std::array<char, 4096> path{};
    volatile std::sig_atomic_t live = 0;
};
std::array<Partial, 8> g_partials;
volatile std::sig_atomic_t g_finish_mode = 0;
volatile std::sig_atomic_t g_stop = 0;
bool g_installed = false;

extern "C" void on_terminating_signal(int signal_number) {
    // In finish mode the first signal ends here; the next finds g_stop set and goes on to the
    // removal.
    if (g_finish_mode != 0 && g_stop == 0) {
        g_stop = 1;
        return;
    }
    for (Partial& partial : g_partials) {
        if (partial.live != 0) {
            ::unlink(partial.path.data());
        }
    }
    // Raising the signal again under its default action lets the parent see a death by signal, not
    // an ordinary exit code.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install() {
    if (g_installed) {
        return;
    }
    g_installed = true;
    for (int signal_number : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        // No SA_RESTART: a read waiting for the port returns, and the program sees the stop.
        struct sigaction action {};
        action.sa_handler = on_terminating_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

} // namespace

void finish_on_signals() {
    // Set before the handler goes in, so that a signal arriving right after installation is
    // already treated as a request to stop.
    g_finish_mode = 1;
    install();
}

bool stop_requested() {
    return g_stop != 0;
}

int track_partial(const std::string& path) {
    install();
    for (std::size_t slot = 0; slot < g_partials.size(); ++slot) {
        Partial& partial = g_partials[slot];
        // Strictly less, to leave room for the terminating zero: the longest path held is 4095
        // bytes.
        if (partial.live == 0 && path.size() < partial.path.size()) {
            std::memcpy(partial.path.data(), path.c_str(), path.size() + 1);
            partial.live = 1;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void forget_partial(int slot) {
    if (slot >= 0) {
        g_partials[static_cast<std::size_t>(slot)].live = 0;
    }
}

} // namespace host_tools

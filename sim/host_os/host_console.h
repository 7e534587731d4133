// What the board-less programs need from the host's operating system for the console: somewhere
// for its bytes to go (a file descriptor: standard output or a pseudo-terminal) and pacing in
// real time.
#pragma once

#include "console_port.h"

#include <cstdint>
#include <string>
#include <utility>

namespace sim::host {

// Writes the console's bytes to a file descriptor, a line at a time; optionally paced so that
// bytes leave no earlier than their simulated time, measured from the first byte.
//
// A lossy console is a live line: what its reader has not taken when the next bytes go out (the
// pseudo-terminal's buffer is full) is lost and counted, as on a serial line, instead of holding
// the board up. Otherwise every write waits for the reader, which suits pipes and files, and a
// write that fails (a full disk, a reader that went away) ends the program at once with one line
// naming `name` and exit code 73: the console is the program's output, and it runs inside code
// (the firmware, the emulator's hooks) that no exception may cross.
class FdConsole : public ConsoleSink {
  public:
    FdConsole(int fd, std::string name, std::string program, bool realtime = false,
              bool lossy = false);
    ~FdConsole() override;

    void put(uint8_t byte, Ticks at) override;
    void flush() override;
    uint64_t lost_bytes() const { return lost_; }

  private:
    void pace(Ticks at);

    int fd_;
    bool realtime_;
    bool lossy_;
    uint64_t lost_ = 0;
    std::string name_;
    std::string program_;
    bool started_ = false;
    Ticks first_at_ = 0;
    int64_t first_wall_ns_ = 0;
    std::string pending_;
};

// A pseudo-terminal whose slave side a host program can open like a serial port.
class PseudoTerminal {
  public:
    PseudoTerminal(); // throws std::runtime_error when none can be had
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master_fd() const { return master_; }
    // Waits (up to a few seconds) until a reader has taken every byte sent.
    void drain() const;
    const std::string& slave_path() const { return path_; }

  private:
    int master_ = -1;
    int slave_ = -1; // held open so the line stays up between readers
    std::string path_;
};

} // namespace sim::host

// The board's console on a serial port (or a pseudo-terminal): 115200 baud, 8N1, raw.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace mictool {

enum class ReadStatus {
    data,        // `size` bytes arrived
    timeout,     // nothing arrived in time
    end,         // end of file (files and pipes only)
    lost,        // the port went away: hang-up, EIO, ENXIO, read 0
    interrupted, // a signal arrived
};

struct ReadResult {
    ReadStatus status;
    std::size_t size = 0;
};

// Waits up to timeout_ms (-1: for ever) for bytes on fd and reads what is there. A terminal that
// reports readable and reads 0 bytes has hung up.
ReadResult read_with_timeout(int fd, std::span<char> buffer, int timeout_ms, bool is_terminal);

class SerialPort {
  public:
    enum class OpenError { none, missing, permission, not_a_terminal, other };

    // Opens the device and sets it to 115200 baud, 8 data bits, no parity, one stop bit, raw:
    // no echo, no line editing, no CR/LF translation, no flow control, no signals.
    // Throws ToolError: 66 missing or not a terminal, 77 permission denied (with a hint).
    explicit SerialPort(const std::string& path);
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // Like the constructor, but reports the failure instead of throwing (for reconnecting).
    OpenError open(const std::string& path, std::string& message);
    void close();
    bool is_open() const { return fd_ >= 0; }

    ReadResult read(std::span<char> buffer, int timeout_ms);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

} // namespace mictool

// Reading the dump from its source (serial port, file or pipe) through the parser, with the stop
// conditions of capture and monitor, and the tally of what was accepted and rejected.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stream_parser.h"

namespace mictool {

struct SourceOptions {
    std::string port;           // a serial device, or empty
    std::string input;          // a file, "-" for standard input, or empty
    unsigned max_blocks = 0;    // stop after this many accepted blocks; 0: no limit
    double duration = 0;        // stop after this many seconds; 0: no limit
    double timeout = 10;        // stop after this many seconds without a byte; 0: wait for ever
    bool reconnect = false;     // reopen a port that went away, until the timeout
    bool word_check = true;     // check the words against the PCM (off: other converter settings)
    bool discard_stale = false; // a port's input from before it was opened is thrown away
    // When set and true, the reading ends as on Ctrl-C: for a program whose other threads
    // decide when to stop.
    const std::atomic<bool>* stop = nullptr;
};

enum class StopReason { end_of_input, blocks, duration, timeout, port_lost, interrupted };
const char* stop_name(StopReason reason);

struct Tally {
    unsigned accepted = 0;
    std::array<unsigned, kRejectKinds> rejected{};
    std::uint64_t bytes = 0;
    std::uint64_t lead_in = 0;
    unsigned reconnects = 0;

    unsigned rejected_total() const;
};

struct Handlers {
    std::function<void(std::string_view)> raw;  // every byte as received
    std::function<void(const Block&)> accepted; // in stream order
    std::function<void(const Rejection&)> rejected;
};

// Reads --port or --input until a stop condition. Throws ToolError for a source that cannot be
// opened (66, or 77 for a port without permission).
StopReason run_session(const SourceOptions& options, const Handlers& handlers, Tally& tally);

// Throws ToolError (66) unless the file ("-": standard input) can be opened for reading.
void check_readable(const std::string& path);

// Reads a file ("-": standard input) to its end, a stream that starts at a block, stopping after
// max_blocks accepted blocks (0: all).
void read_file(const std::string& path, unsigned max_blocks, bool word_check,
               const Handlers& handlers, Tally& tally);

} // namespace mictool

// The newest result and the newest reading status, handed from the reading thread to any number
// of browsers. Publishing only swaps a pointer under a short lock, so the reading never waits for
// a browser; a browser that falls behind gets the newest state and skips what it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mictool::serve {

// One message of a kind, numbered from 1 in publishing order; 0 with no text: none yet.
struct Message {
    std::uint64_t number = 0;
    std::shared_ptr<const std::string> text;
};

struct Snapshot {
    Message result;
    Message status;
    bool closed = false;
};

class Latest {
  public:
    void publish_result(std::string text);
    void publish_status(std::string text);
    // Wakes every waiter for good: the program is ending.
    void close();

    Snapshot now() const;
    // Waits until a result or status newer than the numbers given arrives, `timeout` passes or
    // the hub is closed; returns what is newest then.
    Snapshot wait_newer(std::uint64_t result, std::uint64_t status,
                        std::chrono::milliseconds timeout) const;

  private:
    void publish(Message& slot, std::string text);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Snapshot state_;
};

} // namespace mictool::serve

// The time each open connection has left to send its whole request (head and body): counted from
// the connection's opening, and again from the end of each response while it is kept open for the
// next one. A client that sends a byte now and then (slowloris) or keeps an idle connection is
// cut off when its time is up, whatever it sends meanwhile.
#pragma once

#include <chrono>
#include <mutex>
#include <unordered_set>

namespace mictool::serve {

class RequestDeadlines {
  public:
    using Clock = std::chrono::steady_clock;

    struct Peer {
        int socket = -1;
        Clock::time_point deadline{};
        bool waiting = true; // for a request: the deadline counts
    };

    explicit RequestDeadlines(std::chrono::milliseconds time) : time_(time) {}

    // A connection opened (its socket is open until closed() returns).
    Peer* opened(int socket);
    // The connection is closing: called before its socket is closed.
    void closed(Peer* peer);
    // Its request has come whole: no deadline while it is answered.
    void request_complete(Peer* peer);
    // Its response has ended: the next request is waited for from now.
    void response_complete(Peer* peer);
    // Shuts every socket whose time is up, so that the server closes it; returns how many.
    unsigned cut_late(Clock::time_point now = Clock::now());

  private:
    std::chrono::milliseconds time_;
    std::mutex mutex_;
    std::unordered_set<Peer*> peers_;
};

} // namespace mictool::serve

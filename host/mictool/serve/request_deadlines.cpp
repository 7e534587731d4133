#include "request_deadlines.h"

#include <sys/socket.h>

namespace mictool::serve {

RequestDeadlines::Peer* RequestDeadlines::opened(int socket) {
    auto* peer = new Peer{socket, Clock::now() + time_, true};
    const std::lock_guard lock(mutex_);
    peers_.insert(peer);
    return peer;
}

void RequestDeadlines::closed(Peer* peer) {
    {
        const std::lock_guard lock(mutex_);
        peers_.erase(peer);
    }
    delete peer;
}

void RequestDeadlines::request_complete(Peer* peer) {
    const std::lock_guard lock(mutex_);
    peer->waiting = false;
}

void RequestDeadlines::response_complete(Peer* peer) {
    const std::lock_guard lock(mutex_);
    peer->waiting = true;
    peer->deadline = Clock::now() + time_;
}

unsigned RequestDeadlines::cut_late(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    unsigned cut = 0;
    for (Peer* peer : peers_) {
        if (peer->waiting && now >= peer->deadline) {
            // Under the lock the socket is still this connection's: it is closed only after
            // closed() has taken the peer out. Shutting it (not closing it) leaves the closing to
            // the server, which sees the end of the stream.
            ::shutdown(peer->socket, SHUT_RDWR);
            peer->waiting = false;
            ++cut;
        }
    }
    return cut;
}

} // namespace mictool::serve

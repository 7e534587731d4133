#include "latest.h"

#include <utility>

namespace mictool::serve {

void Latest::publish(Message& slot, std::string text) {
    // Built outside the lock: the reading thread holds it only for the swap.
    auto shared = std::make_shared<const std::string>(std::move(text));
    {
        const std::lock_guard lock(mutex_);
        slot.text.swap(shared);
        ++slot.number;
    }
    changed_.notify_all();
    // The previous text, if no browser still sends it, is freed here, outside the lock.
}

void Latest::publish_result(std::string text) {
    publish(state_.result, std::move(text));
}

void Latest::publish_status(std::string text) {
    publish(state_.status, std::move(text));
}

void Latest::close() {
    {
        const std::lock_guard lock(mutex_);
        state_.closed = true;
    }
    changed_.notify_all();
}

Snapshot Latest::now() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

Snapshot Latest::wait_newer(std::uint64_t result, std::uint64_t status,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return state_.closed || state_.result.number > result || state_.status.number > status;
    });
    return state_;
}

} // namespace mictool::serve

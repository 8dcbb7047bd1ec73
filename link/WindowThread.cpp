#include "link/WindowThread.h"

#include <algorithm>
#include <chrono>

namespace km7 {

void MessageQueue::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void MessageQueue::ProcessMessages(int maxWaitMs)
{
    std::size_t pending = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int wait = maxWaitMs < 0 ? 20 : std::min(maxWaitMs, 20);
        cv_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return !queue_.empty(); });
        pending = queue_.size();
    }
    // One message at a time, each taken from the queue only when it runs: a
    // message that waits in a nested loop (an issue waiting for the line)
    // lets that loop run the messages queued behind it, such as the report
    // a worker waits for. Messages posted meanwhile wait for the next call.
    for (; pending > 0; --pending) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                break; // a nested loop ran them
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
    }
}

} // namespace km7

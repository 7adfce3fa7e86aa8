// SPDX-License-Identifier: GPL-3.0-or-later
// The threads of the threaded WebAssembly build (a page that is cross-origin
// isolated): one pool of helper threads, started at first use, that the
// stand-ins for TBB's task_group and parallel_for hand their tasks to. A
// thread that waits for its tasks runs queued ones meanwhile.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tbb::detail {

class WorkerPool {
  public:
    // At most this many threads draw at once, the calling one included: more
    // would hold memory for bands a page's picture does not need.
    static constexpr unsigned kMaxThreads = 8;

    static WorkerPool& Instance();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The helpers and the thread that waits.
    int Concurrency() const { return int(helpers_.size()) + 1; }
    // Queues the task; with no helper (none could be started) it runs here.
    void Submit(std::function<void()> task);
    // Runs one queued task on the calling thread; false when none is queued.
    bool RunOne();

  private:
    WorkerPool();
    static void* Start(void* pool);
    void Serve();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    std::vector<pthread_t> helpers_;
};

}  // namespace tbb::detail

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tbb/worker_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tbb::detail {

WorkerPool& WorkerPool::Instance() {
    static WorkerPool* const pool = new WorkerPool;  // lives as long as the page: never joined
    return *pool;
}

WorkerPool::WorkerPool() {
    // The runtime has as many workers ready as the page's cores (up to the
    // cap) less one; a thread it cannot start leaves the pool smaller.
    // Started by pthread_create, which says so (the build has no exceptions
    // for std::thread to throw).
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    for (unsigned k = 1; k < cores; ++k) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &WorkerPool::Start, this) != 0) break;
        helpers_.push_back(thread);
    }
}

void* WorkerPool::Start(void* pool) {
    static_cast<WorkerPool*>(pool)->Serve();
    return nullptr;
}

void WorkerPool::Serve() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void WorkerPool::Submit(std::function<void()> task) {
    if (helpers_.empty()) {
        task();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

bool WorkerPool::RunOne() {
    std::function<void()> task;
    {
        const std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

}  // namespace tbb::detail

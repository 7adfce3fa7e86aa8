// SPDX-License-Identifier: GPL-3.0-or-later
// task_group for the threaded WebAssembly build: tasks run on the pool's
// helpers; wait() runs queued tasks itself until the group's are done.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "tbb/worker_pool.h"

namespace tbb {

class task_group {
  public:
    task_group() = default;
    task_group(const task_group&) = delete;
    task_group& operator=(const task_group&) = delete;
    ~task_group() { wait(); }

    template <class Fn>
    void run(Fn&& fn) {
        {
            const std::lock_guard lock(mutex_);
            ++pending_;
        }
        detail::WorkerPool::Instance().Submit([this, fn = std::forward<Fn>(fn)]() mutable {
            fn();
            // under the lock, so that the group outlives its last notice
            const std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        });
    }

    void wait() {
        detail::WorkerPool& pool = detail::WorkerPool::Instance();
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (pending_ == 0) return;
            }
            if (pool.RunOne()) continue;
            // nothing queued: the group's last tasks are running elsewhere
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return pending_ == 0; });
            return;
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int pending_ = 0;
};

}  // namespace tbb

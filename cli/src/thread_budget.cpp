// SPDX-License-Identifier: GPL-3.0-or-later
#include "thread_budget.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tracel::cli {

namespace {

// Threads that start and wait until the probe ends.
class ThreadProbe {
  public:
    ThreadProbe() = default;
    ThreadProbe(const ThreadProbe&) = delete;
    ThreadProbe& operator=(const ThreadProbe&) = delete;
    ~ThreadProbe() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
    }

    // One more thread with a stack of `stackBytes` (0: the default); false when it cannot start.
    bool Start(std::size_t stackBytes) {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        if (stackBytes != 0) (void)::pthread_attr_setstacksize(&attributes, stackBytes);
        pthread_t thread;
        const int started = ::pthread_create(&thread, &attributes, Wait, this);
        ::pthread_attr_destroy(&attributes);
        if (started != 0) return false;
        threads_.push_back(thread);
        return true;
    }

  private:
    static void* Wait(void* self) {
        auto* probe = static_cast<ThreadProbe*>(self);
        std::unique_lock lock(probe->mutex_);
        probe->release_.wait(lock, [&] { return probe->released_; });
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
    std::vector<pthread_t> threads_;
};

}  // namespace

unsigned ThreadsThatCanStart(unsigned wanted, unsigned committers) {
    ThreadProbe probe;
    unsigned threads = 0;
    while (threads < wanted) {
        if (threads > 0 && !probe.Start(kDrawingThreadStack)) break;
        if (threads < committers && !probe.Start(0)) break;  // its commit thread
        ++threads;
    }
    if (threads == wanted) return threads;
    // At the limit: the threads' own data and the pictures need room as well.
    return threads / 2 == 0 ? 1 : threads / 2;
}

void FitAllocatorToAddressSpace() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    // Each arena past the first reserves 64 MB of address space on 64-bit systems.
    ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace tracel::cli

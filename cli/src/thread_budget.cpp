// SPDX-License-Identifier: GPL-3.0-or-later
#include "thread_budget.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace tracel::cli {

struct DrawingThreads::Crew {
    // TBB's own workers would start as it sees fit, and one that fails to
    // start ends the process.
    tbb::global_control noWorkers{tbb::global_control::max_allowed_parallelism, 1};

    std::mutex mutex;
    std::condition_variable go;
    bool released = false;       // the threads may go on
    unsigned tickets = 0;        // how many of them run `part`, once each
    std::function<void()> part;  // set before they are released
    std::vector<pthread_t> threads;
    std::optional<tbb::task_arena> arena;

    static void* Main(void* self) {
        auto* crew = static_cast<Crew*>(self);
        bool runs = false;
        {
            std::unique_lock lock(crew->mutex);
            crew->go.wait(lock, [&] { return crew->released; });
            if (crew->tickets > 0) {
                --crew->tickets;
                runs = true;
            }
        }
        if (!runs) return nullptr;
        try {
            crew->part();
        } catch (...) {
            // A thread that cannot join the arena (no memory for its TBB
            // data) leaves its share to the others.
        }
        return nullptr;
    }

    bool Start() {
        const std::optional<pthread_t> thread = StartThread(kDrawingThreadStack, Main, this);
        if (!thread) return false;
        try {
            threads.push_back(*thread);
        } catch (...) {
            Release();
            ::pthread_join(*thread, nullptr);
            return false;
        }
        return true;
    }

    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        go.notify_all();
    }

    void Join() {
        Release();
        for (const pthread_t thread : threads) ::pthread_join(thread, nullptr);
        threads.clear();
    }
};

std::optional<pthread_t> StartThread(std::size_t stackBytes, void* (*run)(void*), void* argument) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return std::nullopt;
    (void)::pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int started = ::pthread_create(&thread, &attributes, run, argument);
    ::pthread_attr_destroy(&attributes);
    if (started != 0) return std::nullopt;
    return thread;
}

DrawingThreads::DrawingThreads(unsigned wanted) : crew_(std::make_unique<Crew>()) {
    const unsigned helpers = wanted > 1 ? wanted - 1 : 0;
    while (crew_->threads.size() < helpers && crew_->Start()) {
    }
    const unsigned started = static_cast<unsigned>(crew_->threads.size());
    const unsigned total = started + 1;
    count_ = started == helpers ? total : std::max(1u, total / 2);
    // Every slot is for these threads; with no workers, one more thread than
    // slots would wait for ever for a slot to be handed to it. The slots
    // take memory of their own, now rather than once the batch runs.
    for (;;) {
        try {
            crew_->arena.emplace(static_cast<int>(count_), count_);
            crew_->arena->initialize();
            return;
        } catch (const std::bad_alloc&) {
            crew_->arena.reset();
            if (count_ == 1) {
                crew_->Join();
                throw;
            }
            count_ /= 2;
        }
    }
}

DrawingThreads::~DrawingThreads() {
    crew_->Join();
}

void DrawingThreads::Run(const std::function<void()>& work) {
    tbb::task_arena& arena = *crew_->arena;
    tbb::task_group group;
    // Each thread waits in the arena until the last run has ended, taking
    // runs and row bands as they come.
    crew_->part = [&] { arena.execute([&] { group.wait(); }); };
    // What a run throws is kept, not left to TBB: every waiting thread may
    // be the one it is rethrown to.
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    try {
        arena.execute([&] {
            for (unsigned t = 0; t < count_; ++t) group.run(run);
            {
                std::lock_guard lock(crew_->mutex);
                crew_->tickets = count_ - 1;
            }
            crew_->Release();
            group.wait();
        });
    } catch (...) {
        {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
        // Runs spawned but not started are dropped before the group goes.
        try {
            group.cancel();
            arena.execute([&] { group.wait(); });
        } catch (...) {
        }
    }
    crew_->Join();
    if (failure) std::rethrow_exception(failure);
}

namespace {

// Kept for what opens a file besides the jobs: the folders flushed at the
// end, libraries.
constexpr std::size_t kSpareDescriptors = 3;

// Descriptors this process may still open; a limit far above what a batch
// can use is not counted out.
std::size_t FreeDescriptors() {
    constexpr rlim_t kPlenty = 1 << 14;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kPlenty)
        return kPlenty;
    std::size_t free = 0;
    for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
        free += ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    return free;
}

}  // namespace

DescriptorShare ShareDescriptors(unsigned threads, unsigned committers) {
    const std::size_t free = FreeDescriptors();
    const std::size_t room = free > kSpareDescriptors ? free - kSpareDescriptors : 0;
    threads = std::max(1u, threads);
    for (unsigned drawing = threads; drawing >= 1; --drawing) {
        for (unsigned commit = std::min(committers, drawing); commit >= 1; --commit) {
            const std::size_t held = drawing + 2 * std::size_t(commit);
            if (held + 1 > room) continue;  // at least one drawing waits
            const std::size_t waiting = std::min(2 * std::size_t(commit) + 2, room - held);
            return DescriptorShare{drawing, commit, waiting};
        }
        if (2 * std::size_t(drawing) <= room) return DescriptorShare{drawing, 0, 0};
    }
    return DescriptorShare{1, 0, 0};  // as many as there are: the files say what they lack
}

void FitAllocatorToAddressSpace() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    // Each arena past the first reserves 64 MB of address space on 64-bit systems.
    ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace tracel::cli

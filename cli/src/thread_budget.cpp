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

#include "tracel/work_offers.h"

namespace tracel::cli {

// The threads' work, and the help they give each other's: a thread whose
// own work has ended sleeps here until work is offered (imaging::OfferWork)
// and goes back to sleep once it has ended, rather than spin in the arena
// as TBB's waiting threads do between tasks.
struct DrawingThreads::Crew final : imaging::WorkListener {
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

    // A thread called in, waiting in the arena until its handle is dropped:
    // a task never run that the thread's task group waits for.
    struct Helper {
        tbb::task_handle handle;
    };
    std::condition_variable called;
    unsigned working = 0;    // threads whose own work has not ended
    unsigned wanted = 0;     // tasks on offer
    unsigned answering = 0;  // threads called in and not let go yet
    std::vector<Helper*> helping;

    void Offered(unsigned tasks) noexcept override {
        unsigned call = 0;
        {
            std::lock_guard lock(mutex);
            wanted += tasks;
            call = wanted > answering ? std::min(tasks, wanted - answering) : 0;
        }
        for (unsigned k = 0; k < call; ++k) called.notify_one();
    }

    void Ended(unsigned tasks) noexcept override {
        std::lock_guard lock(mutex);
        wanted -= std::min(tasks, wanted);
        LetGoLocked(wanted);
    }

    // Lets helpers go until no more answer than `keep`: dropping a helper's
    // handle ends its wait (it takes the lock only after).
    void LetGoLocked(unsigned keep) noexcept {
        while (answering > keep && !helping.empty()) {
            tbb::task_handle handle = std::move(helping.back()->handle);
            helping.pop_back();
            --answering;
        }
    }

    // Its own work, then help for the others' until every thread's has
    // ended. A thread that cannot join the arena (no memory for its TBB
    // data) leaves its share to the others; why is kept in `joinFailure`
    // where given.
    void Serve(const std::function<void()>& work, std::exception_ptr* joinFailure = nullptr) {
        try {
            arena->execute(work);
        } catch (...) {
            if (joinFailure) *joinFailure = std::current_exception();
        }
        std::unique_lock lock(mutex);
        if (--working == 0) {
            LetGoLocked(0);
            called.notify_all();
            return;
        }
        for (;;) {
            called.wait(lock, [&] { return working == 0 || wanted > answering; });
            if (working == 0) return;
            ++answering;
            lock.unlock();
            bool joined = false;
            try {
                arena->execute([&] { joined = Help(); });
            } catch (...) {
            }
            lock.lock();
            if (!joined) --answering;
        }
    }

    // In the arena: takes tasks until let go. False when it was not needed
    // after all (its call already answered) or could not wait.
    bool Help() {
        tbb::task_group group;
        Helper self{group.defer([] {})};
        {
            std::lock_guard lock(mutex);
            if (working == 0 || answering > wanted) return false;
            helping.push_back(&self);
        }
        try {
            group.wait();
        } catch (...) {
        }
        std::lock_guard lock(mutex);
        // Still listed only if the wait ended some other way.
        const auto listed = std::find(helping.begin(), helping.end(), &self);
        if (listed == helping.end()) return true;
        helping.erase(listed);
        return false;
    }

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
    Crew& crew = *crew_;
    // What a run throws is kept: each thread's run is its own.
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
    {
        std::lock_guard lock(crew.mutex);
        crew.working = count_;
        crew.tickets = count_ - 1;
    }
    crew.part = [&] { crew.Serve(run); };
    imaging::ListenForWork(count_ > 1 ? &crew : nullptr);
    crew.Release();
    std::exception_ptr joinFailure;
    crew.Serve(run, &joinFailure);
    crew.Join();
    imaging::ListenForWork(nullptr);
    if (failure) std::rethrow_exception(failure);
    if (joinFailure) std::rethrow_exception(joinFailure);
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

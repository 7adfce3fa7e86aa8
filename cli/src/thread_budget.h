// SPDX-License-Identifier: GPL-3.0-or-later
// The threads a batch draws on where memory or processes are limited
// (ulimit -v, ulimit -u): the program's own, started before any work is
// handed out, and kept. A thread that cannot start is done without; TBB
// starts none of its own, because a worker it fails to start ends the
// process, and a probe that let its threads go would leave their room to
// whoever comes first (another run of the same user).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace tracel::cli {

// The stack each drawing thread gets.
inline constexpr std::size_t kDrawingThreadStack = std::size_t(4) << 20;

// Starts a thread that runs `run(argument)` on a stack of `stackBytes`;
// nothing when it cannot start.
std::optional<pthread_t> StartThread(std::size_t stackBytes, void* (*run)(void*), void* argument);

class DrawingThreads {
  public:
    // The caller's thread and up to `wanted` - 1 started here. Where not all
    // of them can start, or TBB has no room for all of them, half of those
    // that did are used: the threads' own data and the pictures need room as
    // well. For as long as it lives, TBB starts no thread of its own.
    explicit DrawingThreads(unsigned wanted);
    // Lets the threads go; each has ended before it returns.
    ~DrawingThreads();
    DrawingThreads(const DrawingThreads&) = delete;
    DrawingThreads& operator=(const DrawingThreads&) = delete;

    // The threads the work runs on, the caller's included. At least 1.
    unsigned count() const { return count_; }

    // Runs `work` once for each thread, on all of them in one TBB arena; a
    // thread whose own work is done sleeps until work is offered
    // (imaging::OfferWork: the row bands of the others' pictures, their
    // parallel loops) and helps with it; returns when every run has ended.
    // Once only. The first exception a run throws is rethrown here, once all
    // have ended.
    void Run(const std::function<void()>& work);

  private:
    struct Crew;
    std::unique_ptr<Crew> crew_;
    unsigned count_ = 1;
};

// How the descriptors a process may still open (ulimit -n) are shared: each
// drawing thread holds one at a time (its input, then its encoded drawing),
// each drawing waiting for a commit thread one, each commit thread two (the
// drawing and its new file), and a drawing thread that commits its own two.
struct DescriptorShare {
    unsigned threads = 1;     // drawing threads
    unsigned committers = 0;  // commit threads; 0: each drawing thread commits its own
    std::size_t waiting = 0;  // drawings waiting for a commit thread
};
// The most of `threads` drawing threads (at least 1) and `committers`
// commit threads, with up to 2 x committers + 2 drawings waiting, that the
// descriptors left can serve: more drawing threads first, then more commit
// threads, then more waiting.
DescriptorShare ShareDescriptors(unsigned threads, unsigned committers);

// Where the address space is limited, keeps the allocator from reserving a
// large region for every thread.
void FitAllocatorToAddressSpace();

}  // namespace tracel::cli

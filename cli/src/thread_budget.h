// SPDX-License-Identifier: GPL-3.0-or-later
// How many threads a run can have where memory or processes are limited
// (ulimit -v, ulimit -u): asked for before the batch starts, because a
// worker thread that fails to start later ends the process.
#pragma once

#include <cstddef>

namespace tracel::cli {

// The stack each drawing thread gets; the probe asks for the same.
inline constexpr std::size_t kDrawingThreadStack = std::size_t(4) << 20;

// Drawing threads, up to `wanted`, that can start together with a commit
// thread for each of the first `committers` (the first drawing thread is
// the caller's), with room left for what they need. At least 1.
unsigned ThreadsThatCanStart(unsigned wanted, unsigned committers);

// Where the address space is limited, keeps the allocator from reserving a
// large region for every thread.
void FitAllocatorToAddressSpace();

}  // namespace tracel::cli

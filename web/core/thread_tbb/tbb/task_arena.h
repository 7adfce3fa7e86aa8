// SPDX-License-Identifier: GPL-3.0-or-later
// The arena's size for the threaded WebAssembly build: the pool's threads.
#pragma once

#include "tbb/worker_pool.h"

namespace tbb::this_task_arena {

inline int max_concurrency() {
    return detail::WorkerPool::Instance().Concurrency();
}

}  // namespace tbb::this_task_arena

// SPDX-License-Identifier: GPL-3.0-or-later
// The arena's size for the single-threaded WebAssembly build: one thread.
#pragma once

namespace tbb::this_task_arena {

inline int max_concurrency() {
    return 1;
}

}  // namespace tbb::this_task_arena

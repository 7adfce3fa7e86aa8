// SPDX-License-Identifier: GPL-3.0-or-later
// parallel_for for the threaded WebAssembly build: the range cut into pieces
// of the grain (a few per thread at least) run as one task group.
#pragma once

#include <algorithm>
#include <cstddef>

#include "tbb/blocked_range.h"
#include "tbb/task_arena.h"
#include "tbb/task_group.h"

namespace tbb {

template <class Value, class Body>
void parallel_for(const blocked_range<Value>& range, const Body& body) {
    const std::size_t size = std::size_t(range.end() - range.begin());
    const std::size_t pieces = std::size_t(4) * std::size_t(this_task_arena::max_concurrency());
    const std::size_t step = std::max(range.grainsize(), (size + pieces - 1) / pieces);
    if (size <= step) {
        body(range);
        return;
    }
    task_group group;
    for (Value first = range.begin(); first < range.end();) {
        const Value end =
            Value(std::min<std::size_t>(std::size_t(range.end() - first), step) + first);
        group.run([&body, first, end] { body(blocked_range<Value>(first, end)); });
        first = end;
    }
    group.wait();
}

}  // namespace tbb

// SPDX-License-Identifier: GPL-3.0-or-later
// parallel_for for the single-threaded WebAssembly build: the whole range in
// one call, on the calling thread.
#pragma once

#include "tbb/blocked_range.h"

namespace tbb {

template <class Range, class Body>
void parallel_for(const Range& range, const Body& body) {
    body(range);
}

}  // namespace tbb

// SPDX-License-Identifier: GPL-3.0-or-later
// The part of TBB's blocked_range the drawing core's headers name, for the
// threaded WebAssembly build: the range and the grain it is cut by.
#pragma once

#include <cstddef>

namespace tbb {

template <class Value>
class blocked_range {
  public:
    blocked_range(Value begin, Value end, std::size_t grain = 1)
        : begin_(begin), end_(end), grain_(grain == 0 ? 1 : grain) {}
    Value begin() const { return begin_; }
    Value end() const { return end_; }
    std::size_t grainsize() const { return grain_; }

  private:
    Value begin_, end_;
    std::size_t grain_;
};

}  // namespace tbb

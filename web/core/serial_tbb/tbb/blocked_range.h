// SPDX-License-Identifier: GPL-3.0-or-later
// The part of TBB's blocked_range the drawing core's headers name, for the
// single-threaded WebAssembly build, which has no TBB.
#pragma once

#include <cstddef>

namespace tbb {

template <class Value>
class blocked_range {
  public:
    blocked_range(Value begin, Value end, std::size_t = 1) : begin_(begin), end_(end) {}
    Value begin() const { return begin_; }
    Value end() const { return end_; }

  private:
    Value begin_, end_;
};

}  // namespace tbb

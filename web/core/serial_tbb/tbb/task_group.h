// SPDX-License-Identifier: GPL-3.0-or-later
// task_group for the single-threaded WebAssembly build: a task runs when it
// is handed over, on the calling thread, so there is never one to wait for.
#pragma once

namespace tbb {

class task_group {
  public:
    template <class Fn>
    void run(Fn&& fn) {
        fn();
    }
    void wait() {}
};

}  // namespace tbb

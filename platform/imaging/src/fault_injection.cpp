// SPDX-License-Identifier: GPL-3.0-or-later
#include "fault_injection.h"

#include <atomic>

#include "tracel/pixel_buffer.h"

namespace tracel::imaging {
namespace {
constexpr int kFaults = static_cast<int>(Fault::Count);
// -1: no fault armed; n >= 0: that many calls still succeed. Every kind is
// unarmed from the start (a kind left out of a list of initial values would
// be armed at 0, and fail once as soon as any other fault was injected).
std::atomic<int> g_countdown[kFaults];
std::atomic<bool> g_any{false};
const bool g_unarmed = [] {
    for (auto& c : g_countdown) c.store(-1);
    return true;
}();
}  // namespace

bool ShouldFail(Fault fault) {
    if (!g_any.load(std::memory_order_relaxed)) return false;
    std::atomic<int>& c = g_countdown[static_cast<int>(fault)];
    int value = c.load();
    // With a skip of 2 the counter runs 2, 1, 0, -1: two calls pass, the third fails, later ones
    // pass. A lost exchange reloads `value`, so two threads cannot spend the same count.
    while (value >= 0) {
        if (c.compare_exchange_weak(value, value - 1)) return value == 0;
    }
    return false;
}

}  // namespace tracel::imaging

void TracelInjectFault(TracelFault fault, int skip) {
    tracel::imaging::g_countdown[static_cast<int>(fault)].store(skip < 0 ? 0 : skip);
    tracel::imaging::g_any.store(true);
}

void TracelClearFaults() {
    for (auto& c : tracel::imaging::g_countdown) c.store(-1);
    tracel::imaging::g_any.store(false);
}

void TracelTrimPixelPool() {
    tracel::imaging::TrimPixelBufferPool();
}

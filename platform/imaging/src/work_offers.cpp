// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/work_offers.h"

#include <atomic>

namespace tracel::imaging {

namespace {
// The one listener of the process, not owned here; while null, calls are dropped.
std::atomic<WorkListener*> listening{nullptr};
}  // namespace

void ListenForWork(WorkListener* listener) noexcept {
    // Pairs with the acquire loads below: whoever sees the pointer sees the listener's earlier
    // writes.
    listening.store(listener, std::memory_order_release);
}

void OfferWork(unsigned tasks) noexcept {
    if (tasks == 0) return;
    if (WorkListener* listener = listening.load(std::memory_order_acquire))
        listener->Offered(tasks);
}

void EndWork(unsigned tasks) noexcept {
    if (tasks == 0) return;
    // Loaded afresh, so a listener set after an OfferWork can get its end alone.
    if (WorkListener* listener = listening.load(std::memory_order_acquire)) listener->Ended(tasks);
}

}  // namespace tracel::imaging

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/drawing_bands.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <new>
#include <utility>

#include "tracel/work_offers.h"

namespace tracel {

DrawingBands DrawingBands::For(std::uint32_t width, std::uint32_t height, std::size_t bandBytes) {
    DrawingBands bands;
    bands.height = height;
    const std::size_t rowBytes = std::size_t(width) * 3;
    bands.rows = std::max<std::uint32_t>(
        kMinBandRows, std::uint32_t(std::min<std::size_t>(bandBytes / rowBytes + 1, height)));
    bands.count = std::uint32_t((std::uint64_t(height) + bands.rows - 1) / bands.rows);
    const auto cores = std::uint32_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    bands.slots = std::min(cores, bands.count);
    bands.ring = std::min(std::clamp<std::uint32_t>(2 * cores + 2, 4, 8), bands.count);
    return bands;
}

std::uint32_t DrawingBands::End(std::uint32_t band) const {
    return std::uint32_t(std::min<std::uint64_t>(height, std::uint64_t(First(band)) + rows));
}

BandHandout::BandHandout(std::uint32_t groups, std::uint32_t slots, Draw draw) noexcept
    : groupCount_(std::max<std::uint32_t>(1, groups)),
      slots_(std::max<std::uint32_t>(1, slots)),
      draw_(std::move(draw)) {
    try {
        groups_.reset(new (std::nothrow) tbb::task_group[groupCount_]);
        // Slots are taken from the back: the lowest first.
        for (std::uint32_t s = slots_; s-- > 0;) slotsFree_.push_back(s);
        ready_ = groups_ != nullptr;
    } catch (...) {
    }
}

BandHandout::~BandHandout() {
    WaitForAll();
}

void BandHandout::DrawInSlot(std::uint32_t band) noexcept {
    std::uint32_t slot;
    {
        std::unique_lock lock(slotsMutex_);
        // Never waits while no more bands run than the arena has threads.
        slotFreed_.wait(lock, [&] { return !slotsFree_.empty(); });
        slot = slotsFree_.back();
        slotsFree_.pop_back();
    }
    draw_(band, slot);
    {
        const std::lock_guard lock(slotsMutex_);
        slotsFree_.push_back(slot);
    }
    slotFreed_.notify_one();
}

void BandHandout::Run(std::uint32_t band) noexcept {
    if (!ready_) return;
    // The thread handing bands out goes on decoding: another should draw it.
    imaging::OfferWork(1);
    try {
        groups_[band % groupCount_].run([this, band] {
            DrawInSlot(band);
            imaging::EndWork(1);
        });
    } catch (...) {
        imaging::EndWork(1);
        DrawInSlot(band);  // no room to hand it out: drawn here
    }
}

void BandHandout::WaitFor(std::uint32_t band) noexcept {
    if (!ready_) return;
    try {
        groups_[band % groupCount_].wait();
    } catch (...) {
        // Drawing a band throws nothing; a wait that did leaves it undrawn.
        failed_ = true;
    }
}

void BandHandout::WaitForAll() noexcept {
    if (!ready_) return;
    for (std::uint32_t k = 0; k < groupCount_; ++k) WaitFor(k);
}

}  // namespace tracel

// SPDX-License-Identifier: GPL-3.0-or-later
// How the drawing pass cuts a picture into bands of rows and hands them to
// the arena's threads: one rule and one hand-out for every way the rows come
// (a decoded picture whole, rows streamed while they decode, rows read a band
// at a time from an array). Nothing throws.
#pragma once

#include <tbb/task_group.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tracel {

// A picture's rows cut into bands, and the scratch slots of the bands drawn at once.
struct DrawingBands {
    // About this many bytes of 24-bit rows make a band, and at least 16 rows
    // (a decoder writes an iMCU row of up to 16 rows at once): a band's rows
    // stay in a core's cache from their conversion to their drawing, and its
    // task repays its scheduling.
    static constexpr std::size_t kBandBytes = std::size_t(512) << 10;
    static constexpr std::uint32_t kMinBandRows = 16;

    // The bands of a picture width x height (both above 0), bands of about
    // bandBytes; one slot per thread of the calling thread's arena.
    static DrawingBands For(std::uint32_t width, std::uint32_t height,
                            std::size_t bandBytes = kBandBytes);

    std::uint32_t First(std::uint32_t band) const { return band * rows; }
    std::uint32_t End(std::uint32_t band) const;

    std::uint32_t height = 0;
    std::uint32_t rows = 0;   // per band; the last band may have fewer
    std::uint32_t count = 0;  // bands
    std::uint32_t slots = 0;  // bands that may be drawn at once
    // Bands of rows a drawing of streamed rows holds: at least four, so that
    // the bands a claim waits for were handed out before it; two per thread
    // up to eight: a band is drawn in about a quarter of the time it takes to
    // decode, so more would only hold memory. Never more than the picture.
    std::uint32_t ring = 0;
};

// Hands bands to the arena's threads, each with a slot of its own among
// `slots` (bands drawn at once never share one). Band k runs in group k %
// groups, so that a caller can wait for one band while later ones run.
class BandHandout {
  public:
    // The band's drawing, given its slot.
    using Draw = std::function<void(std::uint32_t band, std::uint32_t slot)>;

    BandHandout(std::uint32_t groups, std::uint32_t slots, Draw draw) noexcept;
    ~BandHandout();
    BandHandout(const BandHandout&) = delete;
    BandHandout& operator=(const BandHandout&) = delete;

    // False when there was no memory for the hand-out.
    bool ok() const { return ready_; }
    // Hands band `band` out (draws it here when it cannot).
    void Run(std::uint32_t band) noexcept;
    void WaitFor(std::uint32_t band) noexcept;
    void WaitForAll() noexcept;
    // A wait failed: some band may not have been drawn.
    bool Failed() const { return failed_; }

  private:
    void DrawInSlot(std::uint32_t band) noexcept;

    std::uint32_t groupCount_, slots_;
    Draw draw_;
    std::unique_ptr<tbb::task_group[]> groups_;
    std::mutex slotsMutex_;
    std::condition_variable slotFreed_;
    std::vector<std::uint32_t> slotsFree_;
    bool ready_ = false;
    bool failed_ = false;
};

}  // namespace tracel

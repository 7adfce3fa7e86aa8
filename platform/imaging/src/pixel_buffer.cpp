// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel/pixel_buffer.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "fault_injection.h"

namespace tracel::imaging {
namespace {

// Blocks below this size come and go through malloc's own caches.
constexpr std::size_t kPoolMinimum = std::size_t(1) << 20;
constexpr std::size_t kPoolMaxBlocks = 64;  // enough for every core of a batch run
constexpr std::size_t kPoolMaxBytes = std::size_t(1) << 30;
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugeMinimum = 2 * kHugePage;

struct Block {
    std::uint8_t* data;
    std::size_t capacity;
};
using Blocks = std::array<Block, kPoolMaxBlocks>;

// std::mutex::lock reports by throwing a lock the system refused; the paths
// that give memory back run in destructors, so they take an empty lock
// instead and free rather than keep.
std::unique_lock<std::mutex> LockQuietly(std::mutex& mutex) noexcept {
    try {
        return std::unique_lock(mutex);
    } catch (...) {
        return {};
    }
}

// The kept blocks live in a fixed array: keeping one never allocates.
struct Pool {
    std::mutex mutex;
    Blocks blocks{};
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::atomic<std::size_t> reusers{0};  // PixelBufferReuse objects alive

    // A kept block at least as large as asked, but not wastefully larger.
    bool Take(std::size_t bytes_wanted, Block& out) noexcept {
        const auto lock = LockQuietly(mutex);
        if (!lock) return false;
        std::size_t best = count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t cap = blocks[i].capacity;
            if (cap >= bytes_wanted && cap / 2 <= bytes_wanted &&
                (best == count || cap < blocks[best].capacity))
                best = i;
        }
        if (best == count) return false;
        out = blocks[best];
        bytes -= out.capacity;
        blocks[best] = blocks[--count];
        return true;
    }

    // False when the block is to be freed: no run of pictures is under way,
    // or the pool is full.
    bool Keep(Block block) noexcept {
        const auto lock = LockQuietly(mutex);
        if (!lock || reusers.load() == 0) return false;
        if (count == kPoolMaxBlocks || bytes + block.capacity > kPoolMaxBytes) return false;
        blocks[count++] = block;
        bytes += block.capacity;
        return true;
    }

    // Every kept block back to the system, freed outside the lock.
    void Trim() noexcept {
        Blocks taken;
        std::size_t n = 0;
        {
            const auto lock = LockQuietly(mutex);
            if (!lock) return;
            taken = blocks;
            n = std::exchange(count, 0);
            bytes = 0;
        }
        for (std::size_t i = 0; i < n; ++i) std::free(taken[i].data);
    }

    std::size_t Bytes() noexcept {
        const auto lock = LockQuietly(mutex);
        return lock ? bytes : 0;
    }
};

// Made before any code runs, with nothing to allocate, and never destroyed:
// buffers may die during exit.
union PoolStorage {
    Pool pool;
    constexpr PoolStorage() : pool() {}
    ~PoolStorage() {}
};
constinit PoolStorage g_pool;

Pool& ThePool() noexcept {
    return g_pool.pool;
}

}  // namespace

PixelBuffer PixelBuffer::Allocate(std::size_t bytes) {
    PixelBuffer buffer;
    if (bytes == 0) bytes = 1;
    if (ShouldFail(Fault::PixelAllocation)) return buffer;
    Block block{};
    if (bytes >= kPoolMinimum && ThePool().Take(bytes, block)) {
        buffer.data_ = block.data;
        buffer.capacity_ = block.capacity;
    } else {
        std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
        if (rounded < bytes) return buffer;
        // Blocks of megabytes start on a huge-page boundary and ask for huge
        // pages: a 2 MiB page costs one fault where 4 KiB pages cost 512, and
        // many jobs streaming through their rasters at once miss the TLB less.
        // The last page is whole too when that wastes at most an eighth.
        const bool huge = rounded >= kHugeMinimum;
        if (huge) {
            const std::size_t whole = (rounded + kHugePage - 1) / kHugePage * kHugePage;
            if (whole - rounded <= rounded / 8) rounded = whole;
        }
        void* p = nullptr;
        if (::posix_memalign(&p, huge ? kHugePage : kAlignment, rounded) != 0) return buffer;
        if (huge) (void)::madvise(p, rounded / kHugePage * kHugePage, MADV_HUGEPAGE);
        buffer.data_ = static_cast<std::uint8_t*>(p);
        buffer.capacity_ = rounded;
    }
    buffer.size_ = bytes;
    return buffer;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() {
    reset();
}

void PixelBuffer::reset() noexcept {
    if (data_ == nullptr) return;
    if (capacity_ < kPoolMinimum || !ThePool().Keep(Block{data_, capacity_})) std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

PixelBufferReuse::PixelBufferReuse() noexcept {
    ThePool().reusers.fetch_add(1);
}

PixelBufferReuse::~PixelBufferReuse() {
    // A block freed after this sees no reuser and is not kept; one kept
    // before it is taken by this trim (both under the pool's lock).
    if (ThePool().reusers.fetch_sub(1) == 1) ThePool().Trim();
}

void TrimPixelBufferPool() noexcept {
    ThePool().Trim();
}

std::size_t PixelBufferPoolBytes() noexcept {
    return ThePool().Bytes();
}

}  // namespace tracel::imaging

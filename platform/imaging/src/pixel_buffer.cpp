#include "tracel/pixel_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

struct Pool {
    std::mutex mutex;
    std::vector<Block> blocks;
    std::size_t bytes = 0;

    ~Pool() {
        for (Block& b : blocks) std::free(b.data);
    }

    // A kept block at least as large as asked, but not wastefully larger.
    bool Take(std::size_t bytes_wanted, Block& out) {
        std::lock_guard lock(mutex);
        std::size_t best = blocks.size();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::size_t cap = blocks[i].capacity;
            if (cap >= bytes_wanted && cap / 2 <= bytes_wanted &&
                (best == blocks.size() || cap < blocks[best].capacity))
                best = i;
        }
        if (best == blocks.size()) return false;
        out = blocks[best];
        bytes -= out.capacity;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
        return true;
    }

    bool Keep(Block block) {
        std::lock_guard lock(mutex);
        if (blocks.size() >= kPoolMaxBlocks || bytes + block.capacity > kPoolMaxBytes) return false;
        blocks.push_back(block);
        bytes += block.capacity;
        return true;
    }

    void Trim() {
        std::lock_guard lock(mutex);
        for (Block& b : blocks) std::free(b.data);
        blocks.clear();
        bytes = 0;
    }
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // never destroyed: buffers may die during exit
    return *pool;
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

void PixelBuffer::reset() {
    if (data_ == nullptr) return;
    if (capacity_ < kPoolMinimum || !ThePool().Keep(Block{data_, capacity_})) std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void TrimPixelBufferPool() {
    ThePool().Trim();
}

}  // namespace tracel::imaging

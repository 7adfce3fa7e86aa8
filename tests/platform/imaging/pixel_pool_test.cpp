// SPDX-License-Identifier: GPL-3.0-or-later
// The pixel-block pool: blocks are kept only while a run of pictures holds a
// PixelBufferReuse, the kept blocks go back to the system when the last one
// ends or the library shuts down, and giving a block up never allocates, so
// no destructor can throw on the way (operator new is refused around it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "imaging_support.h"
#include "tracel/pixel_buffer.h"

namespace {
// Set on a thread, every operator new on that thread fails: the throwing
// forms throw std::bad_alloc, the nothrow forms return null.
thread_local bool t_refuseNew = false;
}  // namespace

// Every single-object form is replaced, so that each new here pairs with a
// delete here (the sanitizers check the pairs).
void* operator new(std::size_t bytes) {
    if (t_refuseNew) throw std::bad_alloc();
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return t_refuseNew ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
}
// GCC takes the free of the replaced delete for a mismatch with the new it
// replaces; both sides here are malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

#if defined(__SANITIZE_ADDRESS__)
// Freed memory leaves the process at once, as without the sanitizer, instead
// of waiting in its quarantine: the resident-memory test looks for it.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0";
}
#endif

namespace tracel::test {
namespace {

using imaging::PixelBuffer;
using imaging::PixelBufferPoolBytes;
using imaging::PixelBufferReuse;

constexpr std::size_t kMiB = std::size_t(1) << 20;

class RefuseNew {
  public:
    RefuseNew() { t_refuseNew = true; }
    ~RefuseNew() { t_refuseNew = false; }
    RefuseNew(const RefuseNew&) = delete;
    RefuseNew& operator=(const RefuseNew&) = delete;
};

class PixelPool : public ::testing::Test {
  protected:
    void SetUp() override { imaging::TrimPixelBufferPool(); }
    void TearDown() override {
        TracelClearFaults();
        imaging::TrimPixelBufferPool();
    }
};

TEST_F(PixelPool, ABlockFreedOutsideARunIsNotKept) {
    PixelBuffer block = PixelBuffer::Allocate(4 * kMiB);
    ASSERT_TRUE(block);
    block.reset();
    EXPECT_EQ(PixelBufferPoolBytes(), 0u);
}

TEST_F(PixelPool, ARunReusesItsBlocksAndGivesThemBackWhenTheLastReuseEnds) {
    std::uint8_t* first = nullptr;
    {
        const PixelBufferReuse outer;
        {
            const PixelBufferReuse inner;
            PixelBuffer block = PixelBuffer::Allocate(4 * kMiB);
            ASSERT_TRUE(block);
            first = block.data();
            block.reset();
            EXPECT_GE(PixelBufferPoolBytes(), 4 * kMiB);
            // A picture of about the same size takes the kept block.
            PixelBuffer again = PixelBuffer::Allocate(3 * kMiB);
            EXPECT_EQ(again.data(), first);
            EXPECT_EQ(PixelBufferPoolBytes(), 0u);
        }
        // The run goes on while the outer reuse lives.
        EXPECT_GE(PixelBufferPoolBytes(), 4 * kMiB);
    }
    EXPECT_EQ(PixelBufferPoolBytes(), 0u);
}

TEST_F(PixelPool, BlocksTooSmallOrTooLargeForTheKeptOnesAreNotHandedOut) {
    const PixelBufferReuse reuse;
    PixelBuffer block = PixelBuffer::Allocate(8 * kMiB);
    ASSERT_TRUE(block);
    const std::uint8_t* kept = block.data();
    block.reset();
    // Less than half of the kept block would waste it; more does not fit.
    const std::size_t sizes[] = {kMiB, 3 * kMiB, 9 * kMiB};
    for (std::size_t bytes : sizes) {
        const PixelBuffer other = PixelBuffer::Allocate(bytes);
        ASSERT_TRUE(other);
        EXPECT_NE(other.data(), kept) << bytes;
        EXPECT_EQ(other.size(), bytes);
    }
}

// The bound: at most 64 blocks are kept, the rest are freed at once.
TEST_F(PixelPool, KeepsAtMostSixtyFourBlocks) {
    const PixelBufferReuse reuse;
    std::vector<PixelBuffer> blocks;
    for (int i = 0; i < 70; ++i) {
        blocks.push_back(PixelBuffer::Allocate(kMiB));
        ASSERT_TRUE(blocks.back());
    }
    blocks.clear();
    EXPECT_EQ(PixelBufferPoolBytes(), 64 * kMiB);
}

TEST_F(PixelPool, TheLibrarysLastShutdownGivesTheKeptBlocksBack) {
    const PixelBufferReuse reuse;
    ULONG_PTR first = 0, second = 0;
    const Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Gdiplus::Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Gdiplus::Ok);
    PixelBuffer(PixelBuffer::Allocate(2 * kMiB)).reset();
    ASSERT_GE(PixelBufferPoolBytes(), 2 * kMiB);
    GdiplusShutdown(first);
    EXPECT_GE(PixelBufferPoolBytes(), 2 * kMiB) << "another session still runs";
    GdiplusShutdown(second);
    EXPECT_EQ(PixelBufferPoolBytes(), 0u);
}

// Pages of the process in memory now.
std::size_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

// What the pool gives back leaves the process, not only the pool's books.
TEST_F(PixelPool, TheEndOfARunReturnsItsMemoryToTheSystem) {
    constexpr std::size_t kBlock = 96 * kMiB;
    std::size_t before = 0, kept = 0;
    {
        const PixelBufferReuse reuse;
        PixelBuffer block = PixelBuffer::Allocate(kBlock);
        ASSERT_TRUE(block);
        before = ResidentBytes();
        std::memset(block.data(), 1, block.size());
        block.reset();
        kept = ResidentBytes();
    }
    const std::size_t after = ResidentBytes();
    ASSERT_GT(before, 0u);
    EXPECT_GE(kept, before + kBlock / 2) << "the kept block is still in memory";
    EXPECT_LE(after, before + kBlock / 4);
}

// Giving a block up runs in destructors (a picture's, a drawing's scratch):
// with operator new refused there, the block is still kept or freed.
TEST_F(PixelPool, GivingABlockUpNeverAllocates) {
    LibrarySession session;
    const PixelBufferReuse reuse;
    PixelBuffer scratch = PixelBuffer::Allocate(2 * kMiB);
    Gdiplus::GpBitmap* picture = nullptr;
    ASSERT_EQ(TracelCreateBitmap(1000, 1000, Gdiplus::PixelFormat24bppRGB, &picture), Gdiplus::Ok);
    ASSERT_TRUE(scratch);
    {
        const RefuseNew refuse;
        scratch.reset();
        GdipDisposeImage(picture);
    }
    EXPECT_GE(PixelBufferPoolBytes(), 2 * kMiB + 3000u * 1000u);
    // The end of the run frees them, also with operator new refused.
    std::vector<PixelBuffer> full;
    for (int i = 0; i < 65; ++i) full.push_back(PixelBuffer::Allocate(kMiB));
    {
        const RefuseNew refuse;
        full.clear();
        imaging::TrimPixelBufferPool();
    }
    EXPECT_EQ(PixelBufferPoolBytes(), 0u);
}

// A picture whose storage cannot be had changes nothing in the pool.
TEST_F(PixelPool, AnInjectedAllocationFailureTakesNoKeptBlock) {
    const PixelBufferReuse reuse;
    PixelBuffer(PixelBuffer::Allocate(2 * kMiB)).reset();
    const std::size_t kept = PixelBufferPoolBytes();
    ASSERT_GE(kept, 2 * kMiB);
    TracelInjectFault(TracelFault::PixelAllocation, 0);
    EXPECT_FALSE(PixelBuffer::Allocate(2 * kMiB));
    EXPECT_EQ(PixelBufferPoolBytes(), kept);
}

// Blocks given up on other threads while the last reuse ends: whichever comes
// first, nothing stays kept once both are over.
TEST_F(PixelPool, NothingStaysKeptWhenTheRunEndsWhileBlocksComeBack) {
    constexpr int kThreads = 6;
    for (int round = 0; round < 100; ++round) {
        auto reuse = std::make_unique<PixelBufferReuse>();
        std::barrier start(kThreads + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                PixelBuffer block = PixelBuffer::Allocate(kMiB);
                start.arrive_and_wait();
                block.reset();
            });
        start.arrive_and_wait();
        reuse.reset();
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(PixelBufferPoolBytes(), 0u) << "round " << round;
    }
}

}  // namespace
}  // namespace tracel::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: a started imaging library, temporary
// folders, and pictures as plain byte arrays for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tracel/gdiplus_flat.h"
#include "tracel/imaging_testing.h"
#include "tracel/utf16.h"

namespace tracel::test {

// Starts the library for the life of the object.
class LibrarySession {
  public:
    LibrarySession();
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

  private:
    ULONG_PTR token_ = 0;
};

// A fixture base: the library is started and injected faults are cleared.
class ImagingTest : public ::testing::Test {
  protected:
    void TearDown() override { TracelClearFaults(); }
    LibrarySession session_;
};

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::u16string U16(const std::filesystem::path& path);
std::filesystem::path Fixture(const std::string& relative);  // under tests/fixtures
// How far the process's peak resident size rose above its resident size
// while `work` ran (the kernel's peak is reset first), in bytes.
std::uint64_t PeakResidentGrowth(const std::function<void()>& work);
// The most a decode of `bytes` bytes may raise the peak resident size: its
// picture at 4 bytes a pixel beside a fixed 16 MiB, or for a refused file
// (`decoded` null) 1032 bytes a byte, deflate's largest ratio, beside that.
std::uint64_t DecodeMemoryBound(Gdiplus::GpBitmap* decoded, std::uint64_t bytes);
// The names in a folder, for "nothing else was written" checks.
std::set<std::string> Listing(const std::filesystem::path& folder);

// A picture as tightly packed rows in its own format (B, G, R[, A] or indexes).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Gdiplus::PixelFormat format = Gdiplus::PixelFormat24bppRGB;
    std::vector<std::uint8_t> pixels;
    std::vector<ARGB> palette;

    std::size_t BytesPerPixel() const { return Gdiplus::BitsPerPixel(format) / 8; }
    std::uint8_t* At(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (std::size_t(y) * width + x) * BytesPerPixel();
    }
    const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t(y) * width + x) * BytesPerPixel();
    }
    friend bool operator==(const Picture&, const Picture&) = default;
};

Picture MakePicture(std::uint32_t width, std::uint32_t height, Gdiplus::PixelFormat format);
// Deterministic pseudo-random pixels.
Picture RandomPicture(std::uint32_t width, std::uint32_t height, Gdiplus::PixelFormat format,
                      std::uint32_t seed);
// Reads a bitmap through a lock in its own format (or `as`, when given).
Picture ReadPicture(Gdiplus::GpBitmap* bitmap,
                    Gdiplus::PixelFormat as = Gdiplus::PixelFormatUndefined);
// A new bitmap holding the picture; the caller disposes it.
Gdiplus::GpBitmap* MakeBitmap(const Picture& picture);
// Same picture seen as opaque B, G, R (indexes through the palette, alpha dropped).
Picture AsBgr(const Picture& picture);

// Owns a bitmap for a test's scope.
struct BitmapPtr {
    Gdiplus::GpBitmap* p = nullptr;
    BitmapPtr() = default;
    explicit BitmapPtr(Gdiplus::GpBitmap* bitmap) : p(bitmap) {}
    ~BitmapPtr() {
        if (p != nullptr) GdipDisposeImage(p);
    }
    BitmapPtr(const BitmapPtr&) = delete;
    BitmapPtr& operator=(const BitmapPtr&) = delete;
    Gdiplus::GpBitmap** out() { return &p; }
    Gdiplus::GpBitmap* get() const { return p; }
};

// Decodes a file or memory; on failure returns the status and a null bitmap.
Gdiplus::Status DecodeFile(const std::filesystem::path& path, BitmapPtr& out);
Gdiplus::Status DecodeMemory(const std::vector<std::uint8_t>& bytes, BitmapPtr& out);
// The JPEG with an EXIF block whose orientation is `orientation`, after SOI.
std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, int orientation);
// The class id of the encoder with this MIME type; fails the test if none.
Gdiplus::CLSID EncoderFor(const std::u16string& mime);

}  // namespace tracel::test

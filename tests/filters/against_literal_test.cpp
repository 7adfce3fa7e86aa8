// SPDX-License-Identifier: GPL-3.0-or-later
// Every production filter against its literal transcription, byte for byte
// over whole rows (padding included, where random markers must survive), on
// odd sizes, narrow pictures and pictures large enough to run in bands.
#include <functional>
#include <string>

#include "filter_support.h"
#include "gray_rule.h"
#include "tracel/filters.h"

namespace tracel::test {
namespace {

// Runs a filter and its literal counterpart on equal copies of a generated picture and compares
// the two rasters byte by byte. A test case is a tuple of an index into kFilters, a size, a kind
// of content and a kernel form, and Combine crosses the four lists. The test sets the AVX2 switch,
// makes the picture from a seed, runs both sides and looks for the first differing byte. The
// switch outlives a test, so TearDown turns it back on.
struct Size {
    std::uint32_t width, height;
};

// Pairs the two sides of a comparison. The production side reports success through its bool, which
// the test asserts; the literal side changes the raster in place and reports nothing.
struct Filter {
    const char* name;
    std::function<bool(Gdiplus::Bitmap&)> production;
    std::function<void(literal::Raster&)> literal;
};

enum class Content { Random, FewValues, TwoValues };

// The blend's sources are fixed pictures derived from the size, made afresh
// in each call so that both sides see the same bytes.
literal::Raster BlendSource(const literal::Raster& like, std::uint32_t seed) {
    // Only the width and height of like count, so the caller can pass the very picture that is
    // about to be overwritten.
    return RandomRaster(like.width, like.height, seed);
}

const Filter kFilters[] = {
    {"Gray", [](Gdiplus::Bitmap& b) { return ConvertToGray(b); }, literal::ConvertToGray},
    {"Sobel", [](Gdiplus::Bitmap& b) { return ApplySobelEdges(b); }, literal::ApplySobelEdges},
    {"Laplacian", [](Gdiplus::Bitmap& b) { return ApplyLaplacianEdges(b); },
     literal::ApplyLaplacianEdges},
    {"Blend",
     [](Gdiplus::Bitmap& b) {
         const literal::Raster like = ReadRaster(b);
         // The seeds 11 and 12 must match those on the literal side below, or the two sides would
         // blend different pictures.
         BitmapObject first = BitmapOf(BlendSource(like, 11)),
                      second = BitmapOf(BlendSource(like, 12));
         return BlendGeometricMean(b, *first, *second);
     },
     [](literal::Raster& r) {
         literal::BlendGeometricMean(r, BlendSource(r, 11), BlendSource(r, 12));
     }},
    {"Clip200", [](Gdiplus::Bitmap& b) { return ClipHighlights(b, 200); },
     [](literal::Raster& r) { literal::ClipHighlights(r, 200); }},
    {"Clip180", [](Gdiplus::Bitmap& b) { return ClipHighlights(b, 180); },
     [](literal::Raster& r) { literal::ClipHighlights(r, 180); }},
    {"ClipMinus5", [](Gdiplus::Bitmap& b) { return ClipHighlights(b, -5); },
     [](literal::Raster& r) { literal::ClipHighlights(r, -5); }},
    {"Clip300", [](Gdiplus::Bitmap& b) { return ClipHighlights(b, 300); },
     [](literal::Raster& r) { literal::ClipHighlights(r, 300); }},
    {"Quantize", [](Gdiplus::Bitmap& b) { return QuantizeByHistogram(b); },
     literal::QuantizeByHistogram},
    {"Otsu", [](Gdiplus::Bitmap& b) { return BinarizeOtsu(b); }, literal::BinarizeOtsu},
};

// 24-bit rows are padded to a multiple of 4 bytes: width 1 has 3 bytes and 1 of padding, width 6
// has 18 and 2. 47x1 and 1x46 lie on either side of the 47-pixel limit in the band quantization.
const Size kSizes[] = {{1, 1},
                       {1, 9},
                       {9, 1},
                       {2, 2},
                       {5, 3},
                       {3, 5},
                       {2, 7},
                       {7, 2},
                       {6, 8},
                       {47, 1},
                       {1, 46},
                       {301, 7},
                       {333, 211},
                       // 1.1 MB of pixels: split into bands that run in parallel
                       {701, 523}};

// Vector: the filters' AVX2 forms where the processor has them; Portable:
// the forms every processor runs, asked for explicitly.
enum class Forms { Vector, Portable };

class AgainstLiteral
    : public FilterTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, Size, Content, Forms>> {
  protected:
    // Runs after a failed ASSERT too, so a failing portable case can't leave AVX2 off for the
    // tests that follow.
    void TearDown() override {
        filters::AllowAvx2(true);
        FilterTest::TearDown();
    }
};

TEST_P(AgainstLiteral, EveryByteAsTheLiteralStepsGiveIt) {
    const auto [filterIndex, size, content, forms] = GetParam();
    filters::AllowAvx2(forms == Forms::Vector);
    const Filter& filter = kFilters[filterIndex];
    // Depends on the size alone, so the Vector and Portable cases of a size and content get the
    // same picture. The factor keeps swapped sides apart: 1x9 gives 7928, 9x1 gives 71272.
    const std::uint32_t seed = size.width * 7919u + size.height;
    literal::Raster picture =
        content == Content::Random      ? RandomRaster(size.width, size.height, seed)
        : content == Content::FewValues ? FewValueRaster(size.width, size.height, seed, 5)
                                        : FewValueRaster(size.width, size.height, seed, 2);
    BitmapObject image = BitmapOf(picture);
    ASSERT_TRUE(filter.production(*image));
    literal::Raster want = picture;
    filter.literal(want);
    const literal::Raster got = ReadRaster(*image);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    // The size stands for "no difference found"; the loop below ends once first holds a real
    // index.
    std::size_t first = got.bytes.size();
    for (std::size_t i = 0; i < got.bytes.size() && first == got.bytes.size(); ++i)
        if (got.bytes[i] != want.bytes[i]) first = i;
    // The message is evaluated only when the check fails, and then first is below the size, so the
    // indexing stays in range. With a stride of 16, a first of 37 is reported as row 2, byte 5.
    EXPECT_EQ(first, got.bytes.size())
        << "first difference at row " << first / got.stride << ", byte " << first % got.stride
        << ": got " << int(got.bytes[first]) << ", want " << int(want.bytes[first]);
}

// Google Test needs unique names made of letters, digits and underscores, so a filter name with a
// minus sign would be rejected. An example is Sobel_5x3_Few_Portable.
std::string Name(const ::testing::TestParamInfo<AgainstLiteral::ParamType>& info) {
    const auto [filterIndex, size, content, forms] = info.param;
    const char* kind = content == Content::Random      ? "Random"
                       : content == Content::FewValues ? "Few"
                                                       : "Two";
    return std::string(kFilters[filterIndex].name) + "_" + std::to_string(size.width) + "x" +
           std::to_string(size.height) + "_" + kind +
           (forms == Forms::Vector ? "_Vector" : "_Portable");
}

// The generators must stand in the order of the fixture's tuple. 10 filters, 14 sizes, 3 contents
// and 2 forms make 840 cases, and a new row in kFilters or kSizes joins them without a change
// here.
INSTANTIATE_TEST_SUITE_P(Filters, AgainstLiteral,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kFilters)),
                                            ::testing::ValuesIn(kSizes),
                                            ::testing::Values(Content::Random, Content::FewValues,
                                                              Content::TwoValues),
                                            ::testing::Values(Forms::Vector, Forms::Portable)),
                         Name);

}  // namespace
}  // namespace tracel::test

// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures whose answer can be worked out by hand, the format gates, and the
// cases the rules leave to us: tiny pictures for the band quantization and
// pictures of a single value for the Otsu threshold.
#include "filter_support.h"
#include "tracel/filters.h"

namespace tracel::test {
namespace {

using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

using EdgeCases = FilterTest;

// Feeds small pictures to the filters and compares the output with values worked out by hand.
// Gray-output tests mostly go through GrayResult, which builds a bitmap, runs the filter, checks
// that the three channels agree and returns channel 0 row by row. Single-pixel tests read the
// pixel directly, and format tests compare the whole picture before and after. The edge filters'
// answers include a final gray conversion, which can lower a value by one, so the gray tests come
// first and the later numbers build on them.
std::vector<std::uint8_t> Channel0(const literal::Raster& r) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x) v.push_back(r.At(x, y)[0]);
    return v;
}

// Runs a filter on a gray picture and returns channel 0 of every pixel after
// checking that each pixel came out gray.
template <class Fn>
std::vector<std::uint8_t> GrayResult(const literal::Raster& picture, Fn filter) {
    BitmapObject image = BitmapOf(picture);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns a vector.
    EXPECT_TRUE(filter(*image));
    const literal::Raster out = ReadRaster(*image);
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint8_t* p = out.At(x, y);
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << "," << y << " not gray";
        }
    return Channel0(out);
}

// --- gray conversion -------------------------------------------------------

TEST_F(EdgeCases, GrayOfKnownColours) {
    struct Case {
        std::uint8_t r, g, b, gray;
    };
    // The answers fit the weights 0.299, 0.587 and 0.114 for red, green and blue with the fraction
    // dropped: pure green gives 0.587 * 255 = 149.685 and so 149, not 150.
    const Case cases[] = {{255, 255, 255, 255}, {0, 0, 0, 0},    {255, 0, 0, 76},
                          {0, 255, 0, 149},     {0, 0, 255, 29}, {200, 100, 50, 124},
                          {100, 150, 200, 140}};
    for (const Case& c : cases) {
        // The table lists red, green, blue, but UniformRaster takes the channels in the order they
        // lie in memory: blue, green, red.
        BitmapObject image = BitmapOf(UniformRaster(1, 1, c.b, c.g, c.r));
        ASSERT_TRUE(ConvertToGray(*image));
        EXPECT_EQ(PixelOf(*image, 0, 0), std::vector<std::uint8_t>(3, c.gray))
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST_F(EdgeCases, GrayPixelsThatLoseOneStep) {
    // Gray values that the conversion doesn't give back unchanged but one lower: 100 stays 100,
    // while 101 becomes 100. Expected values of the edge filters have to allow for this.
    const std::vector<int> darker = {
        1,   2,   4,   8,   11,  13,  16,  22,  26,  27,  32,  39,  44,  51,  52,  54,  57,
        59,  61,  64,  78,  81,  88,  91,  95,  101, 102, 104, 108, 114, 115, 118, 122, 127,
        128, 143, 149, 156, 157, 162, 169, 175, 176, 182, 183, 190, 195, 202, 203, 204, 208,
        209, 216, 223, 225, 228, 230, 235, 236, 239, 241, 244, 249, 251, 254};
    // A 16x16 picture holds each byte value once, and the row-by-row order of the result makes the
    // index in out equal to the input value.
    std::vector<std::uint8_t> values(256);
    for (int v = 0; v < 256; ++v) values[std::size_t(v)] = static_cast<std::uint8_t>(v);
    const std::vector<std::uint8_t> out =
        GrayResult(GrayRaster(16, 16, values), [](auto& b) { return ConvertToGray(b); });
    for (int v = 0; v < 256; ++v) {
        const bool loses = std::find(darker.begin(), darker.end(), v) != darker.end();
        EXPECT_EQ(out[std::size_t(v)], loses ? v - 1 : v) << "gray " << v;
    }
}

TEST_F(EdgeCases, GrayAndEdgeFiltersLeaveOtherFormatsUntouched) {
    using Fn = bool (*)(Gdiplus::Bitmap&);
    const Fn filters[] = {ConvertToGray, ApplySobelEdges, ApplyLaplacianEdges};
    for (Gdiplus::PixelFormat format : {PixelFormat32bppARGB, PixelFormat8bppIndexed})
        for (Fn filter : filters) {
            const Picture before = RandomPicture(5, 4, format, 3);
            BitmapObject image(new Gdiplus::Bitmap(MakeBitmap(before)));
            // A format the filter doesn't handle counts as success with nothing to do, not as an
            // error; the checks below show that neither the pixels nor the status changed.
            EXPECT_TRUE(filter(*image));
            EXPECT_EQ(ReadPicture(static_cast<Gdiplus::GpBitmap*>(image->GetNativeImage())),
                      before);
            EXPECT_EQ(image->GetLastStatus(), Gdiplus::Ok);
        }
}

// --- Sobel -------------------------------------------------------------------

TEST_F(EdgeCases, SobelOnPicturesWorkedOutByHand) {
    struct Case {
        const char* what;
        literal::Raster picture;
        std::vector<std::uint8_t> want;  // after the gray conversion
    };
    // Expected picture for the black dot: a black ring of the 8 neighbours on white. The centre
    // stays white because its own value has no weight in the sums and its neighbours cancel out.
    std::vector<std::uint8_t> dot(49, 255);
    for (std::uint32_t y = 2; y <= 4; ++y)
        for (std::uint32_t x = 2; x <= 4; ++x) dot[y * 7 + x] = 0;
    dot[3 * 7 + 3] = 255;
    std::vector<std::uint8_t> dotPicture(49, 255);
    dotPicture[3 * 7 + 3] = 0;
    // The answers follow from 255 minus half of |gx| + |gy|, limited to 255, with border pixels
    // repeated outwards. A step of 100 gives 4 * 100 / 2 = 200 and so 55; a step of 128 gives 256,
    // limited to 255, and so 0. In the 2x2 case the top left pixel has gx = gy = 30, so 255 - 30 =
    // 225, which the gray conversion lowers to 224.
    const Case cases[] = {
        {"one colour", UniformRaster(5, 3, 10, 200, 70), std::vector<std::uint8_t>(15, 255)},
        {"1x1", UniformRaster(1, 1, 1, 2, 3), {255}},
        {"vertical step 0|100",
         GrayRaster(4, 2, {0, 0, 100, 100, 0, 0, 100, 100}),
         {255, 55, 55, 255, 255, 55, 55, 255}},
        {"horizontal step 0/100",
         GrayRaster(2, 4, {0, 0, 0, 0, 100, 100, 100, 100}),
         {255, 255, 55, 55, 55, 55, 255, 255}},
        {"step of 128 or more", GrayRaster(4, 1, {0, 0, 128, 128}), {255, 0, 0, 255}},
        {"black dot on white", GrayRaster(7, 7, dotPicture), dot},
        {"2x2 of 100 and 110", GrayRaster(2, 2, {100, 110, 110, 110}), {224, 234, 234, 245}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayResult(c.picture, [](auto& b) { return ApplySobelEdges(b); }), c.want)
            << c.what;
}

TEST_F(EdgeCases, SobelComputesEveryChannelFromItsOwnSums) {
    literal::Raster picture = UniformRaster(4, 3, 60, 60, 0);
    // The step is in red alone, so red becomes 55 beside it while blue and green stay 255. The
    // gray of that pixel is 0.299 * 55 + 0.701 * 255 = 195.2, hence 195; had the channels shared
    // one sum, the result would differ.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 2; x < 4; ++x) picture.At(x, y)[2] = 100;  // red only
    const std::vector<std::uint8_t> out =
        GrayResult(picture, [](auto& b) { return ApplySobelEdges(b); });
    EXPECT_EQ(out, (std::vector<std::uint8_t>{255, 195, 195, 255, 255, 195, 195, 255, 255, 195, 195,
                                              255}));
}

// --- Laplacian -----------------------------------------------------------------

TEST_F(EdgeCases, LaplacianOnPicturesWorkedOutByHand) {
    // In a 7x7 field the centre and its neighbours are far enough from the border that repeated
    // border pixels don't enter their sums.
    auto dot = [](std::uint8_t field, std::uint8_t centre) {
        std::vector<std::uint8_t> v(49, field);
        v[3 * 7 + 3] = centre;
        return GrayRaster(7, 7, v);
    };
    // What the gray conversion makes of a gray value (v or v - 1).
    auto g = [](int v) { return literal::Gray(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)); };
    struct Case {
        const char* what;
        literal::Raster picture;
        std::uint32_t x, y;
        int want;
    };
    // The answers follow from 255 minus the sum of the 8 neighbours less 8 times the centre, with
    // the sum limited to 0..255. A dot of 90 on 100 gives 800 - 720 = 80 and so 175, which g
    // lowers to 174; a dot of 68 gives 256, limited to 255, and so 0. Next to the dark dot the sum
    // is 790 - 800 = -10, which counts as 0 and leaves white. In the 2x2 corner, 220 + 220 + 110 -
    // 500 = 50 gives 205.
    const Case cases[] = {
        {"one colour", UniformRaster(5, 3, 10, 200, 70), 0, 0, 255},
        {"one colour, far corner", UniformRaster(5, 3, 10, 200, 70), 4, 2, 255},
        {"1x1", UniformRaster(1, 1, 9, 99, 199), 0, 0, 255},
        {"darker dot", dot(100, 90), 3, 3, g(255 - 80)},
        {"darker dot's neighbour", dot(100, 90), 2, 2, 255},
        {"much darker dot", dot(100, 68), 3, 3, 0},
        {"lighter dot", dot(100, 140), 3, 3, 255},
        {"lighter dot's neighbour", dot(100, 140), 4, 3, g(255 - 40)},
        {"2x2 corner 2b + 2c + d - 5a", GrayRaster(2, 2, {100, 110, 110, 110}), 0, 0, g(205)},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> out =
            GrayResult(c.picture, [](auto& b) { return ApplyLaplacianEdges(b); });
        EXPECT_EQ(out[c.y * c.picture.width + c.x], c.want) << c.what;
    }
}

// --- blend ------------------------------------------------------------------------

TEST_F(EdgeCases, BlendOfKnownPairsEitherWayRound) {
    // Two inputs and the expected square root of their product, with the fraction dropped: 15 and
    // 17 give the root of 255, about 15.97, and so 15.
    const std::uint8_t pairs[][3] = {{255, 255, 255}, {0, 77, 0},     {0, 255, 0}, {255, 128, 180},
                                     {100, 200, 141}, {55, 255, 118}, {1, 2, 1},   {254, 255, 254},
                                     {15, 17, 15},    {16, 16, 16}};
    for (const auto& p : pairs)
        for (int swap = 0; swap < 2; ++swap) {
            // The second round exchanges the sources, so a result that depends on their order
            // would show.
            const std::uint8_t a = swap ? p[1] : p[0], b = swap ? p[0] : p[1];
            BitmapObject target = NewBitmap(1, 1);
            BitmapObject first = BitmapOf(UniformRaster(1, 1, a, a, a));
            BitmapObject second = BitmapOf(UniformRaster(1, 1, b, b, b));
            ASSERT_TRUE(BlendGeometricMean(*target, *first, *second));
            EXPECT_EQ(PixelOf(*target, 0, 0), std::vector<std::uint8_t>(3, p[2]))
                << int(a) << " and " << int(b);
        }
}

TEST_F(EdgeCases, BlendRunsWhenAnyOfTheThreeIs24Bit) {
    // A 32-bit target with 24-bit sources: reached through 24-bit locks.
    BitmapObject target = NewBitmap(3, 2, PixelFormat32bppARGB);
    BitmapObject first = BitmapOf(UniformRaster(3, 2, 100, 255, 0));
    BitmapObject second = BitmapOf(UniformRaster(3, 2, 200, 128, 9));
    ASSERT_TRUE(BlendGeometricMean(*target, *first, *second));
    const Picture out =
        AsBgr(ReadPicture(static_cast<Gdiplus::GpBitmap*>(target->GetNativeImage())));
    // Each channel is blended separately: blue from 100 and 200 gives 141, green from 255 and 128
    // gives 180, and red from 0 and 9 gives 0. The offsets 3 * i rely on the converted picture
    // having no row padding.
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(
            std::vector<std::uint8_t>(out.pixels.begin() + 3 * i, out.pixels.begin() + 3 * i + 3),
            (std::vector<std::uint8_t>{141, 180, 0}));
}

TEST_F(EdgeCases, BlendOfThreeIndexedPicturesDoesNothing) {
    const Picture before = RandomPicture(4, 4, PixelFormat8bppIndexed, 5);
    BitmapObject target(new Gdiplus::Bitmap(MakeBitmap(before)));
    BitmapObject first(
        new Gdiplus::Bitmap(MakeBitmap(RandomPicture(4, 4, PixelFormat8bppIndexed, 6))));
    BitmapObject second(
        new Gdiplus::Bitmap(MakeBitmap(RandomPicture(4, 4, PixelFormat8bppIndexed, 7))));
    // With no 24-bit picture among the three the blend has nothing to do, which it reports as
    // success; the target must keep its bytes.
    EXPECT_TRUE(BlendGeometricMean(*target, *first, *second));
    EXPECT_EQ(ReadPicture(static_cast<Gdiplus::GpBitmap*>(target->GetNativeImage())), before);
}

// A source smaller than the target would be read beyond its last row.
TEST_F(EdgeCases, BlendRefusesSourcesOfAnotherSize) {
    const literal::Raster before = RandomRaster(5, 4, 8);
    // One row short, one column short and one column too wide: the sizes must be equal, so a
    // larger source is refused as well.
    const std::uint32_t sizes[][2] = {{5, 3}, {4, 4}, {6, 4}};
    for (const auto& size : sizes)
        for (int smallOne = 0; smallOne < 2; ++smallOne) {
            // The target is made afresh for each call, so the status and pixels checked below come
            // from that call alone.
            BitmapObject target = BitmapOf(before);
            BitmapObject right = BitmapOf(RandomRaster(5, 4, 9));
            BitmapObject wrong = BitmapOf(RandomRaster(size[0], size[1], 10));
            EXPECT_FALSE(smallOne ? BlendGeometricMean(*target, *wrong, *right)
                                  : BlendGeometricMean(*target, *right, *wrong));
            EXPECT_TRUE(ReadRaster(*target) == before);
            EXPECT_EQ(target->GetLastStatus(), Gdiplus::InvalidParameter);
        }
}

// --- highlight clipping ---------------------------------------------------------

TEST_F(EdgeCases, ClipAtAndAboveTheThreshold) {
    struct Case {
        int threshold;
        std::uint8_t b, g, r, want;
    };
    // Blue alone decides: at or above the threshold the pixel turns white, below it blue is copied
    // to all three channels. Thus 220, 0, 0 at 180 gives 255, and 10, 50, 90 at 100 gives 10. A
    // threshold of 0 or less whitens every pixel and one above 255 whitens none, though a blue of
    // 255 still comes out as 255. The INT32 limits check that extreme thresholds obey the same
    // comparison.
    const Case cases[] = {
        {200, 199, 199, 199, 199}, {200, 200, 200, 200, 255},   {200, 255, 255, 255, 255},
        {180, 179, 179, 179, 179}, {180, 180, 180, 180, 255},   {100, 10, 50, 90, 10},
        {255, 10, 50, 90, 10},     {180, 220, 0, 0, 255},       {0, 0, 0, 0, 255},
        {-7, 3, 100, 200, 255},    {256, 255, 0, 9, 255},       {300, 254, 1, 2, 254},
        {INT32_MIN, 0, 9, 9, 255}, {INT32_MAX, 255, 9, 9, 255},
    };
    for (const Case& c : cases) {
        BitmapObject image = BitmapOf(UniformRaster(1, 1, c.b, c.g, c.r));
        ASSERT_TRUE(ClipHighlights(*image, c.threshold));
        EXPECT_EQ(PixelOf(*image, 0, 0), std::vector<std::uint8_t>(3, c.want))
            << "threshold " << c.threshold << ", blue " << int(c.b);
    }
}

// --- band quantization ------------------------------------------------------------

std::vector<std::uint8_t> Repeat(std::initializer_list<std::pair<int, std::uint8_t>> runs) {
    std::vector<std::uint8_t> v;
    // The counts must add up to width times height of the picture the values are meant for; {15,
    // 10}, {16, 20}, {16, 30} makes 47 values.
    for (const auto& [count, value] : runs) v.insert(v.end(), std::size_t(count), value);
    return v;
}

TEST_F(EdgeCases, QuantizeIntoBandsOfEqualPopulation) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::vector<std::uint8_t> values, want;
    };
    // A band collects values upwards until it holds at least a 47th of the pixels, and its pixels
    // are painted in the value where the band starts. With 47 pixels one is enough: the first band
    // runs from 0 to 10 and is painted 0, the next from 11 to 20 is painted 11, and the last
    // starts at 21. With 94 pixels two are needed, and the 50 pixels of 40 close the first band,
    // so 255 is painted 41.
    const Case cases[] = {
        {"one value, 47 pixels", 47, 1, Repeat({{47, 123}}), Repeat({{47, 0}})},
        {"all white turns black", 8, 8, Repeat({{64, 255}}), Repeat({{64, 0}})},
        {"47 pixels of 10, 20, 30: bands start after each value", 47, 1,
         Repeat({{15, 10}, {16, 20}, {16, 30}}), Repeat({{15, 0}, {16, 11}, {16, 21}})},
        {"94 pixels, band size 2", 94, 1, Repeat({{50, 40}, {44, 255}}),
         Repeat({{50, 0}, {44, 41}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayResult(GrayRaster(c.width, c.height, c.values),
                             [](auto& b) { return QuantizeByHistogram(b); }),
                  c.want)
            << c.what;
}

TEST_F(EdgeCases, QuantizePaintsColourPixelsGray) {
    // 50 pixels of one colour fall into the first band, which starts at 0, so even this colour
    // comes out black in all three channels.
    BitmapObject image = BitmapOf(UniformRaster(10, 5, 90, 10, 250));
    ASSERT_TRUE(QuantizeByHistogram(*image));
    EXPECT_EQ(PixelOf(*image, 9, 4), std::vector<std::uint8_t>(3, 0));
}

// Below 47 pixels the band size is taken as 1: every band then ends at the
// first value present in it, so each present value v is painted in the value
// just after the next lower present one (the lowest in 0).
TEST_F(EdgeCases, QuantizeOfFewerThan47PixelsEnds) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::vector<std::uint8_t> values, want;
    };
    // 46 / 47 is 0 in whole numbers, hence the band size of 1 as a lower limit. For 200, 10, 20,
    // 20, 30 the bands end at 10, 20, 30 and 200, so their starts 0, 11, 21 and 31 are the painted
    // values.
    const Case cases[] = {
        {"1x1", 1, 1, {77}, {0}},
        {"1x1 black", 1, 1, {0}, {0}},
        {"1x1 white", 1, 1, {255}, {0}},
        {"five pixels", 5, 1, {200, 10, 20, 20, 30}, {31, 0, 11, 11, 21}},
        {"46 pixels of two values", 23, 2, Repeat({{23, 255}, {23, 5}}),
         Repeat({{23, 6}, {23, 0}})},
        {"2x2 with 0 and 255", 2, 2, {0, 255, 255, 0}, {0, 1, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayResult(GrayRaster(c.width, c.height, c.values),
                             [](auto& b) { return QuantizeByHistogram(b); }),
                  c.want)
            << c.what;
}

// --- Otsu ----------------------------------------------------------------------------

TEST_F(EdgeCases, OtsuThresholdOfKnownHistograms) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::vector<std::uint8_t> values, want;
    };
    // A pixel equal to the threshold T turns black and only higher ones turn white. For 20, 100
    // and 200, splitting after 20 scores 10 * 20 * 130^2 = 3,380,000, while splitting after 100
    // scores 20 * 10 * 140^2 = 3,920,000 and wins, so 100 goes with the dark side.
    const Case cases[] = {
        {"10 each of 20, 100, 200: T = 100", 30, 1, Repeat({{10, 20}, {10, 100}, {10, 200}}),
         Repeat({{20, 0}, {10, 255}})},
        {"5 of 40 and 95 of 255: T = 40", 100, 1, Repeat({{5, 40}, {95, 255}}),
         Repeat({{5, 0}, {95, 255}})},
        {"two values 3 and 4, T is the lower", 4, 1, {3, 4, 4, 4}, {0, 255, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GrayResult(GrayRaster(c.width, c.height, c.values),
                             [](auto& b) { return BinarizeOtsu(b); }),
                  c.want)
            << c.what;
}

TEST_F(EdgeCases, OtsuJudgesColourPixelsByChannel0) {
    // The other channels point the opposite way: by weighted gray the first pixel would be about
    // 226 and the second about 22, so judging by anything but channel 0 would swap black and
    // white.
    literal::Raster picture = UniformRaster(2, 1, 40, 250, 250);
    picture.At(1, 0)[0] = 200;
    picture.At(1, 0)[1] = picture.At(1, 0)[2] = 0;
    BitmapObject image = BitmapOf(picture);
    ASSERT_TRUE(BinarizeOtsu(*image));
    EXPECT_EQ(PixelOf(*image, 0, 0), std::vector<std::uint8_t>(3, 0));
    EXPECT_EQ(PixelOf(*image, 1, 0), std::vector<std::uint8_t>(3, 255));
}

// One value leaves no threshold: the midpoint stands in, so a light picture
// (128 and above, a clipped white drawing among them) turns white and a dark
// one black.
TEST_F(EdgeCases, OtsuOfASingleValue) {
    // 127 and 128 pin down where the answer changes from black to white.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{255, 255}, {200, 255}, {128, 255},
                                                           {127, 0},   {60, 0},    {0, 0}};
    for (const auto& [value, want] : cases)
        for (const std::uint32_t side : {1u, 3u, 64u}) {
            // Green and red hold 17 and 230 throughout, so the picture isn't gray, yet the answer
            // must follow channel 0 alone.
            EXPECT_EQ(GrayResult(UniformRaster(side, side, value, 17, 230),
                                 [](auto& b) { return BinarizeOtsu(b); }),
                      std::vector<std::uint8_t>(std::size_t(side) * side, want))
                << "value " << int(value) << ", side " << side;
        }
}

// --- pictures without pixels -------------------------------------------------------------

TEST_F(EdgeCases, AFailedDecodeIsVisitedByNoFilter) {
    Gdiplus::Bitmap missing(u"/nonexistent/tracel/picture.png");
    // The returns below rest on there being no native image, so the test stops here if the open
    // somehow succeeded.
    ASSERT_EQ(missing.GetNativeImage(), nullptr);
    EXPECT_TRUE(ConvertToGray(missing));  // the format gate stops it
    EXPECT_TRUE(ApplySobelEdges(missing));
    EXPECT_TRUE(ApplyLaplacianEdges(missing));
    EXPECT_TRUE(BlendGeometricMean(missing, missing, missing));
    EXPECT_FALSE(ClipHighlights(missing, 200));  // no gate: the size queries fail
    EXPECT_FALSE(QuantizeByHistogram(missing));
    EXPECT_FALSE(BinarizeOtsu(missing));
    // The filters that returned true must not have hidden the failed decode: the bitmap still
    // reports an error at the end.
    EXPECT_NE(missing.GetLastStatus(), Gdiplus::Ok);
}

}  // namespace
}  // namespace tracel::test

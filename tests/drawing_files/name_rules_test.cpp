// SPDX-License-Identifier: GPL-3.0-or-later
// The rules every front end names and types its drawings by: the MIME type
// of an extension, the encoder it finds, the path split into its parts (also
// into the save command's fixed buffers), the "sketch_" proposal that fits
// the file system's name limit, and the default output path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"
#include "tracel/utf16.h"

namespace tracel::test {
namespace {

// Checks the naming rules from the extension to the finished output path. Tables cover the MIME
// type built from an extension, the split of a path, the proposed name and the default output
// path, while the encoder lookup is compared with a plain search through the library's own list.
// Most UTF-16 results are compared as UTF-8 through this helper, which also reports a conversion
// that fails. Tests that need the library's encoders use a fixture built on ImagingTest; the
// others work on strings alone.
std::string Narrow(const std::u16string& text) {
    std::string bytes;
    EXPECT_TRUE(Utf16ToUtf8(text, bytes));
    return bytes;
}

TEST(MimeTypeRule, OnlyJpgIgnoresLetterCase) {
    // Apart from .jpg, the letters after the dot are copied as they are, so .JPEG gives image/JPEG
    // and keeps its capitals. The .jpg rule matches the whole extension: .jpg2 stays image/jpg2.
    // An empty extension and a lone dot both give the bare "image/".
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u".jpg", u"image/jpeg"},  {u".JPG", u"image/jpeg"},
        {u".Jpg", u"image/jpeg"},  {u".jPg", u"image/jpeg"},
        {u".jpeg", u"image/jpeg"}, {u".JPEG", u"image/JPEG"},
        {u".png", u"image/png"},   {u".PNG", u"image/PNG"},
        {u".gif", u"image/gif"},   {u".bmp", u"image/bmp"},
        {u".tif", u"image/tif"},   {u".tiff", u"image/tiff"},
        {u"", u"image/"},          {u".", u"image/"},
        {u".jpg2", u"image/jpg2"}, {u".ｊｐｇ", u"image/ｊｐｇ"},  // only A to Z are lowered
    };
    for (const auto& [extension, mime] : cases)
        EXPECT_EQ(Narrow(MimeTypeForExtension(extension)), Narrow(mime)) << Narrow(extension);
}

TEST(DrawingName, SplitsAtTheLastSlashAndTheLastDotOfTheLastElement) {
    struct Case {
        std::u16string path, directory, base, extension;
    };
    // A dot counts only after the last slash, so photos.d/cat has no extension, and only the last
    // dot counts, so cat.tar.gz gives cat.tar and .gz. A name that starts with its only dot is all
    // extension, with an empty base name.
    const std::vector<Case> cases = {
        {u"/photos/cat.png", u"/photos/", u"cat", u".png"},
        {u"cat.png", u"", u"cat", u".png"},
        {u"/photos/cat", u"/photos/", u"cat", u""},
        {u"/photos.d/cat", u"/photos.d/", u"cat", u""},
        {u"a/b/cat.tar.gz", u"a/b/", u"cat.tar", u".gz"},
        {u"dir/.hidden", u"dir/", u"", u".hidden"},
        {u"dir/", u"dir/", u"", u""},
        {u"", u"", u"", u""},
        {u"写真/猫 1.JPG", u"写真/", u"猫 1", u".JPG"},
        {u"back\\slash.png", u"", u"back\\slash", u".png"},  // a file name character here
    };
    for (const Case& c : cases) {
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(Narrow(parts.directory), Narrow(c.directory)) << Narrow(c.path);
        EXPECT_EQ(Narrow(parts.baseName), Narrow(c.base)) << Narrow(c.path);
        EXPECT_EQ(Narrow(parts.extension), Narrow(c.extension)) << Narrow(c.path);
        // The slash stays with the directory and the dot with the extension, so joining the three
        // parts must give back the path unchanged.
        EXPECT_EQ(Narrow(parts.directory + parts.baseName + parts.extension), Narrow(c.path));
    }
    EXPECT_EQ(Narrow(DrawingBaseName(u"/photos/cat.png")), "sketch_cat");
    EXPECT_EQ(Narrow(DrawingBaseName(u"")), "sketch_");
    // The default name drops the directory but keeps the extension with its letter case; without
    // an extension none is added, unlike in DefaultOutputPath below.
    EXPECT_EQ(Narrow(DefaultDrawingName(u"/photos/cat.png")), "sketch_cat.png");
    EXPECT_EQ(Narrow(DefaultDrawingName(u"/photos/cat")), "sketch_cat");
    EXPECT_EQ(Narrow(DefaultDrawingName(u"猫.JPG")), "sketch_猫.JPG");
}

class EncoderLookupTest : public ImagingTest {
  protected:
    // The library's list, read once, for a literal front-to-back search.
    std::vector<Gdiplus::ImageCodecInfo> List() {
        UINT count = 0, size = 0;
        EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Gdiplus::Ok);
        std::vector<Gdiplus::ImageCodecInfo> list(count);
        EXPECT_EQ(GdipGetImageEncoders(count, size, list.data()), Gdiplus::Ok);
        return list;
    }
};

TEST_F(EncoderLookupTest, FindsTheFirstExactMatchAndNothingElse) {
    const auto list = List();
    ASSERT_FALSE(list.empty());
    // Near misses: wrong case, one letter short, one too many, a leading space. The types of the
    // listed codecs join them below, so matches are probed as well.
    std::vector<std::u16string> probes = {u"image/",     u"",          u"image/jpg",
                                          u"IMAGE/PNG",  u"image/PNG", u"image/pn",
                                          u"image/pngx", u"image/tif", u" image/png"};
    for (const auto& codec : list) probes.emplace_back(codec.MimeType);
    for (const std::u16string& mime : probes) {
        // The loop stops at the first match, so if two codecs share a type the lower index is
        // expected; -1 stays when none matches.
        int expected = -1;
        for (std::size_t i = 0; i < list.size() && expected < 0; ++i)
            if (std::u16string(list[i].MimeType) == mime) expected = int(i);
        // Arbitrary non-zero values, so that a write to clsid on a failed lookup would show.
        Gdiplus::CLSID clsid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        const Gdiplus::CLSID untouched = clsid;
        EXPECT_EQ(FindEncoderByMimeType(mime.c_str(), &clsid), expected) << Narrow(mime);
        if (expected >= 0)
            EXPECT_EQ(clsid, list[std::size_t(expected)].Clsid) << Narrow(mime);
        else
            EXPECT_EQ(clsid, untouched) << Narrow(mime);
    }
    // The CLSID pointer may be null when the caller just wants to know whether an encoder exists;
    // the index is still returned.
    for (const char16_t* mime :
         {u"image/bmp", u"image/jpeg", u"image/gif", u"image/tiff", u"image/png", u"image/webp"})
        EXPECT_GE(FindEncoderByMimeType(mime, nullptr), 0) << Narrow(mime);
}

TEST(EncoderLookup, NothingBeforeTheLibraryStarts) {
    Gdiplus::CLSID clsid{};
    // The answer is the same -1 that an unknown type gets, so a caller cannot tell the two apart
    // by the result.
    EXPECT_EQ(FindEncoderByMimeType(u"image/png", &clsid), -1);
}

TEST(NameRules, AsciiLowerTouchesOnlyAToZ) {
    EXPECT_EQ(Narrow(AsciiLower(u".JpG")), ".jpg");
    // Both leading letters have lower-case forms in Unicode and still stay as they are.
    EXPECT_EQ(Narrow(AsciiLower(u"ÄＡ.PNG")), "ÄＡ.png");
    // Path bytes, UTF-8 or not, the same way.
    EXPECT_EQ(AsciiLower(std::string("\xc3\x84\xff.PNG")), "\xc3\x84\xff.png");
}

TEST_F(EncoderLookupTest, DefaultOutputNames) {
    struct Case {
        std::string input;
        std::optional<std::string> outDir;
        std::string format;
        std::string expected;
    };
    // Without a format the extension is kept, letter case included, if a drawing can be written
    // under it; .heic, .AVIF or none becomes .png. With a format it is kept if it already names
    // that format, so cat.JPG stays for jpeg while cat.png becomes .jpg. An output folder replaces
    // the input's own, joined by a single slash even when it ends in one. Names are handled as
    // bytes, so those that are not UTF-8 pass through.
    const std::vector<Case> cases = {
        {"cat.png", {}, "", "sketch_cat.png"},
        {"/photos/cat.JPG", {}, "", "/photos/sketch_cat.JPG"},
        {"/photos/cat.Jpeg", {}, "", "/photos/sketch_cat.Jpeg"},
        {"/photos/cat.TIFF", {}, "", "/photos/sketch_cat.TIFF"},
        {"/photos/cat.heic", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.AVIF", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.tif",
         {},
         "",
         "/photos/sketch_cat.tif"},  // TIFF, as the command line takes it
        {"/photos/cat.Tif", {}, "tiff", "/photos/sketch_cat.Tif"},
        {"/photos/cat", {}, "", "/photos/sketch_cat.png"},
        {"/photos/cat.png", "out", "", "out/sketch_cat.png"},
        {"/photos/cat.png", "out/", "", "out/sketch_cat.png"},
        {"/photos/cat.png", "/", "", "/sketch_cat.png"},
        {"cat.png", {}, "jpeg", "sketch_cat.jpg"},
        {"cat.JPG", {}, "jpeg", "sketch_cat.JPG"},
        {"cat.jpeg", {}, "jpeg", "sketch_cat.jpeg"},
        {"cat.PNG", {}, "png", "sketch_cat.PNG"},
        {"cat.png", {}, "webp", "sketch_cat.webp"},
        {"cat", {}, "bmp", "sketch_cat.bmp"},
        {"写 真/猫.png", {}, "", "写 真/sketch_猫.png"},
        {"\xff\xfe.png", {}, "", "sketch_\xff\xfe.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultOutputPath(c.input, c.outDir, c.format), c.expected) << c.input;
}

TEST(DrawingName, PartsFitTheirBuffersOrAllComeOutEmpty) {
    const std::u16string n255(255, u'n'), n256(256, u'n');
    const std::u16string d255 = u"/" + std::u16string(253, u'd') + u"/";  // 255 with both slashes
    struct Case {
        std::u16string path;
        PathParts parts;
    };
    // The limits are tried from both sides: a directory of 255 units is accepted, and one more
    // letter makes 256 and empties the base name along with it. The backslash path goes wholly
    // into the base name, up to its last dot.
    const Case cases[] = {
        {u"/photos/cat.png", {u"/photos/", u"cat", u".png"}},
        {u"cat", {u"", u"cat", u""}},
        {u"/photos/.hidden", {u"/photos/", u"", u".hidden"}},
        {u"/a.b/c", {u"/a.b/", u"c", u""}},
        {u"C:\\photos\\cat.png", {u"", u"C:\\photos\\cat", u".png"}},  // no drives, one separator
        {n255 + u".png", {u"", n255, u".png"}},
        {n256 + u".png", {}},
        {u"x." + std::u16string(254, u'e'), {u"", u"x", u"." + std::u16string(254, u'e')}},
        {u"x." + n255, {}},
        {d255 + u"cat", {d255, u"cat", u""}},
        {d255 + u"d/cat", {}},
    };
    for (const Case& c : cases) {
        const PathParts got = SplitPathInBuffers(c.path);
        EXPECT_EQ(Narrow(got.directory), Narrow(c.parts.directory)) << Narrow(c.path);
        EXPECT_EQ(Narrow(got.baseName), Narrow(c.parts.baseName)) << Narrow(c.path);
        EXPECT_EQ(Narrow(got.extension), Narrow(c.parts.extension)) << Narrow(c.path);
    }
}

TEST(DrawingName, TheProposalFitsTheNameLimitInBytesWithItsExtension) {
    const std::u16string cat(u"\U0001F431");    // two units, four bytes
    const std::u16string neko(83, u'猫');       // 249 bytes
    const std::u16string raw(u"\xDCFF\xDCFE");  // two bytes that are not UTF-8
    const std::u16string a(u"a");
    auto many = [](std::size_t n, const std::u16string& s) {
        std::u16string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::u16string path;
        DrawingProposal proposal;
    };
    // The limit is 255 bytes for prefix, base name and extension together. With .png, 7 + 244 + 4
    // = 255, so 246 letters lose two. For the CJK name 7 + 81 * 3 + 4 = 254, and another character
    // would make 257. The cat fits after 240 letters (255) but not after 242 (257), where it is
    // dropped whole. An extension of 251 bytes plus the prefix already makes 258, so it is left
    // out and the base name kept.
    const Case cases[] = {
        {"a short name", u"/photos/cat.png", {u"sketch_cat", u".png"}},
        {"no path", u"", {u"sketch_", u""}},
        {"no extension: the name takes its room",
         u"/p/" + many(250, a),
         {u"sketch_" + many(248, a), u""}},
        {"246 characters cut to 244",
         u"/p/" + many(246, a) + u".png",
         {u"sketch_" + many(244, a), u".png"}},
        {"83 CJK characters cut to 81",
         u"/p/" + neko + u".jpg",
         {u"sketch_" + many(81, u"猫"), u".jpg"}},
        {"a four-byte character that fits",
         u"/p/" + many(240, a) + cat + u".png",
         {u"sketch_" + many(240, a) + cat, u".png"}},
        {"a four-byte character is not split",
         u"/p/" + many(242, a) + cat + u".png",
         {u"sketch_" + many(242, a), u".png"}},
        {"raw bytes count one each",
         u"/p/" + many(240, a) + raw + u"xy.png",
         {u"sketch_" + many(240, a) + raw + u"xy", u".png"}},
        {"an extension that leaves no room is dropped",
         u"/p/b." + many(250, u"e"),
         {u"sketch_b", u""}},
        {"a folder too long for its buffer empties the proposal",
         u"/" + many(255, u"f") + u"/cat.png",
         {u"sketch_", u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DrawingProposal got = ProposeDrawingName(c.path);
        EXPECT_EQ(Narrow(got.baseName), Narrow(c.proposal.baseName));
        EXPECT_EQ(Narrow(got.extension), Narrow(c.proposal.extension));
        // Measured after conversion to UTF-8, since the limit counts bytes, not UTF-16 units, and
        // covers the base name and extension joined.
        EXPECT_LE(Narrow(got.baseName + got.extension).size(), kMaxNameBytes);
    }
}

}  // namespace
}  // namespace tracel::test

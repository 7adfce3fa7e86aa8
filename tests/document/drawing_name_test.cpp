// SPDX-License-Identifier: GPL-3.0-or-later
// The path split into the save command's fixed buffers, and the proposal
// built in one of them.
#include "tracel/drawing_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tracel/utf16.h"

namespace tracel {
namespace {

// Checks how a path is cut into directory, base name and extension when each must fit a fixed
// buffer, and how the proposed name is built in such a buffer. Both tests walk a table of paths
// and compare results as UTF-8 through this helper, which keeps failure messages readable.
std::string Narrow(const std::u16string& s) {
    std::string bytes;
    Utf16ToUtf8(s, bytes);
    return bytes;
}

TEST(DrawingName, PartsFitTheirBuffersOrAllComeOutEmpty) {
    const std::u16string n255(255, u'n'), n256(256, u'n');
    const std::u16string d255 = u"/" + std::u16string(253, u'd') + u"/";  // 255 with both slashes
    struct Case {
        std::u16string path;
        PathParts parts;
    };
    // An expected {} means all three parts are empty: one part over its limit empties the others
    // too. 255 units fit and 256 do not, counting the slashes of the directory and the dot of the
    // extension, so "x." with 255 letters fails at 256.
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

TEST(DrawingName, TheProposalKeepsTheStartOfALongBaseName) {
    const std::u16string cat(u"\U0001F431");  // two units
    struct Case {
        std::u16string path;
        std::u16string proposal;
    };
    // The prefix takes 7 units, leaving 248 of 255. After 247 letters one unit is left, too little
    // for the cat's surrogate pair, so it is dropped whole; after 246 it fits exactly. With 256
    // letters the split itself comes out empty and the bare prefix remains.
    const Case cases[] = {
        {u"/photos/cat.png", u"sketch_cat"},
        {u"", u"sketch_"},
        {u"/p/" + std::u16string(248, u'a') + u".png", u"sketch_" + std::u16string(248, u'a')},
        {u"/p/" + std::u16string(255, u'a') + u".png", u"sketch_" + std::u16string(248, u'a')},
        {u"/p/" + std::u16string(256, u'a') + u".png", u"sketch_"},
        {u"/p/" + std::u16string(247, u'a') + cat + u".png",
         u"sketch_" + std::u16string(247, u'a')},
        {u"/p/" + std::u16string(246, u'a') + cat + u".png",
         u"sketch_" + std::u16string(246, u'a') + cat},
    };
    for (const Case& c : cases) {
        const std::u16string got = DrawingBaseNameInBuffer(c.path);
        EXPECT_EQ(Narrow(got), Narrow(c.proposal)) << Narrow(c.path);
        EXPECT_LT(got.size(), kPathPartBuffer);
    }
}

}  // namespace
}  // namespace tracel

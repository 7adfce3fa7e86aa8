// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <tracel/framework/cstring.h>

#include <cstdio>
#include <string>

namespace {

// Compares CString results with values obtained independently: snprintf output for the numeric
// directives, written-out literals elsewhere. Widen turns each char into one UTF-16 unit, which is
// right only for ASCII, and that is all the numeric formats produce. Lengths and positions count
// UTF-16 units, not characters.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Numeric directives against the C library's own formatting, the literal rule.
TEST(CStringFormat, NumbersMatchPrintf) {
    struct Case {
        const char* narrow;
        const char16_t* wide;
        long long value;
    };
    const Case cases[] = {
        {"%dx%d", u"%dx%d", 640},     {"%5d|", u"%5d|", -42}, {"%-5d|", u"%-5d|", 42},
        {"%05d", u"%05d", 7},         {"%+d", u"%+d", 3},     {"%x", u"%x", 255},
        {"%X", u"%X", 48879},         {"%o", u"%o", 8},       {"%d", u"%d", 0},
        {"%d", u"%d", -2147483648LL},
    };
    for (const Case& c : cases) {
        char expected[64];
        // This format takes two numbers, so it has its own path; 640 and 641 differ to show their
        // order.
        if (std::string(c.narrow) == "%dx%d") {
            std::snprintf(expected, sizeof expected, "%lldx%lld", c.value, c.value + 1);
            CString s;
            s.Format(c.wide, static_cast<int>(c.value), static_cast<int>(c.value + 1));
            EXPECT_EQ(s.str(), Widen(expected)) << c.narrow;
            continue;
        }
        std::string recipe(c.narrow);
        std::string ll = recipe;
        // The reference gets a long long, so "%05d" must become "%05lld"; CString takes the same
        // value with the plain directive.
        ll.insert(ll.find_first_of("dxXo"), "ll");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(expected, sizeof expected, ll.c_str(), c.value);
#pragma GCC diagnostic pop
        CString s;
        s.Format(c.wide, c.value);
        EXPECT_EQ(s.str(), Widen(expected)) << c.narrow;
    }
}

TEST(CStringFormat, SizeTextIsWidthFirst) {
    CString s;
    const unsigned width = 1024, height = 768;
    s.Format(u"%dx%d", width, height);
    EXPECT_EQ(s, u"1024x768");
}

TEST(CStringFormat, StringsCharactersAndPercent) {
    CString s;
    // A width pads on the left, a minus sign on the right, and a precision cuts "xyz" to "xy".
    s.Format(u"%s は %d%% [%5s|%-4s|%.2s] %c", CString(u"写真"), 50, u"ab", u"c", u"xyz", u'字');
    EXPECT_EQ(s, u"写真 は 50% [   ab|c   |xy] 字");
}

TEST(CStringFormat, MismatchedArgumentsThrowInsteadOfReadingGarbage) {
    CString s;
    EXPECT_THROW(s.Format(u"%d", u"text"), std::invalid_argument);
    EXPECT_THROW(s.Format(u"%s", 5), std::invalid_argument);
    // The first directive is satisfied; the second has no argument left.
    EXPECT_THROW(s.Format(u"%d %d", 5), std::invalid_argument);
    EXPECT_THROW(s.Format(u"%q", 5), std::invalid_argument);
}

TEST(CString, LengthComparisonAndConversion) {
    const CString emoji(u"a😀");  // one surrogate pair
    // One unit for the letter and two for the emoji, which puts the terminator at index 3.
    EXPECT_EQ(emoji.GetLength(), 3);
    const WCHAR* raw = emoji;
    EXPECT_EQ(raw[3], u'\0');
    EXPECT_EQ(std::u16string(raw), u"a😀");
    EXPECT_TRUE(CString(u"abc") == u"abc");
    EXPECT_FALSE(CString(u"abc") == u"abd");
    EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
    EXPECT_EQ(CString(u".JPG").CompareNoCase(u".jpg"), 0);
    EXPECT_TRUE(CString().IsEmpty());
    EXPECT_EQ(CString(static_cast<const WCHAR*>(nullptr)).GetLength(), 0);
}

TEST(CString, Utf8RoundTrip) {
    const std::string utf8 = "写真 😀 é";
    const CString s = CString::FromUtf8(utf8);
    EXPECT_EQ(s, u"写真 😀 é");
    EXPECT_EQ(s.ToUtf8(), utf8);
}

TEST(CString, PiecesAndSearch) {
    const CString path(u"/photos/猫.png");
    // The first slash is at 0 and the second at 7, so the file name starts at 8.
    EXPECT_EQ(path.ReverseFind(u'/'), 7);
    EXPECT_EQ(path.Mid(8), u"猫.png");
    EXPECT_EQ(path.Left(7), u"/photos");
    EXPECT_EQ(path.Right(4), u".png");
    EXPECT_EQ(path.Find(u"png"), 10);
    EXPECT_EQ(path.Find(u'x'), -1);
    // A start past the end gives an empty string, and too large a count stops at the end.
    EXPECT_EQ(path.Mid(100), u"");
    EXPECT_EQ(path.Mid(3, 100), u"otos/猫.png");
}

TEST(CString, BufferIsCutAtTheTerminator) {
    CString s;
    WCHAR* buffer = s.GetBuffer(10);
    buffer[0] = u'o';
    buffer[1] = u'k';
    buffer[2] = u'\0';
    // Without a length, the text ends at the first zero unit, so the terminator must be written
    // before this call.
    s.ReleaseBuffer();
    EXPECT_EQ(s, u"ok");
    EXPECT_EQ(s.GetLength(), 2);
}

TEST(CString, LoadsFromTheStringTable) {
    CString s;
    EXPECT_TRUE(s.LoadString(AFX_IDS_IDLEMESSAGE));
    EXPECT_EQ(s, u"レディ");
    // A failed load also empties the string, which still held the earlier message.
    EXPECT_FALSE(s.LoadString(12345));
    EXPECT_TRUE(s.IsEmpty());
}

}  // namespace

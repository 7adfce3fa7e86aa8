// SPDX-License-Identifier: GPL-3.0-or-later
// CString: a UTF-16 string over std::u16string. Header only and free of Qt,
// so that layers without widgets can use it. Format takes printf-style
// patterns where %s is a UTF-16 string, as in the original wide-character API.
#pragma once

#include <tracel/ascii_lower.h>
#include <tracel/framework/types.h>
#include <tracel/utf16.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// Gives one std::u16string an int-based interface that accepts null pointers as empty text.
// Positions and counts pass through Clamp, so the cutting and searching methods accept negative or
// oversized values, while GetAt throws. Format wraps its arguments with MakeFormatArg, and
// FormatImpl then walks the pattern and consumes them in order. Those wrappers hold views of the
// caller's text, not copies, so they are valid only during the call.
class CString {
  public:
    CString() = default;
    CString(const WCHAR* s) : m_str(s ? s : u"") {}  // NOLINT: implicit, like the original
    // Takes exactly length units, embedded NULs included, so s must have that many readable; a
    // negative length gives an empty string.
    CString(const WCHAR* s, int length)
        : m_str(s ? std::u16string(s, static_cast<std::size_t>(std::max(length, 0))) : u"") {}
    CString(std::u16string s) : m_str(std::move(s)) {}  // NOLINT
    CString(std::u16string_view s) : m_str(s) {}        // NOLINT
    CString(WCHAR ch, int repeat = 1) : m_str(static_cast<std::size_t>(std::max(repeat, 0)), ch) {}
    // UTF-8 text or a path's bytes: a byte that is not UTF-8 travels as the
    // escape U+DC80..U+DCFF and ToUtf8 gives it back. ToUtf8 is for texts; a
    // path goes to the file system through tracel::Utf16ToUtf8, which refuses
    // what no file name can hold.
    static CString FromUtf8(std::string_view utf8);
    std::string ToUtf8() const;

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    const WCHAR* GetString() const { return m_str.c_str(); }
    // The pointer belongs to this string and can dangle once the string is changed or destroyed.
    operator const WCHAR*() const { return m_str.c_str(); }  // NOLINT: LPCTSTR conversion
    const std::u16string& str() const { return m_str; }
    // A negative index becomes a huge size_t, so at() throws std::out_of_range for it just as for
    // an index at or past the length.
    WCHAR GetAt(int i) const { return m_str.at(static_cast<std::size_t>(i)); }
    WCHAR operator[](int i) const { return GetAt(i); }

    CString& operator=(const WCHAR* s) {
        m_str = s ? s : u"";
        return *this;
    }
    CString& operator+=(const CString& s) {
        m_str += s.m_str;
        return *this;
    }
    CString& operator+=(const WCHAR* s) {
        // Null must be skipped here, since std::u16string would read through it.
        if (s) m_str += s;
        return *this;
    }
    CString& operator+=(WCHAR ch) {
        m_str += ch;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend CString operator+(CString a, const WCHAR* b) { return a += b; }
    friend CString operator+(const WCHAR* a, const CString& b) { return CString(a) += b; }
    friend CString operator+(CString a, WCHAR b) { return a += b; }

    // Orders by UTF-16 code unit, not by locale, and Sign reduces the result to -1, 0 or 1.
    int Compare(const WCHAR* s) const { return Sign(m_str.compare(s ? s : u"")); }
    // Case-insensitive for ASCII letters only, which is what file extensions need.
    int CompareNoCase(const WCHAR* s) const {
        // MakeLower works in place, so both sides are copied first; "A.JPG" against "a.jpg" gives
        // 0.
        CString a(*this), b(s);
        a.MakeLower();
        b.MakeLower();
        return a.Compare(b);
    }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    // The right side ends at its first NUL, so a string with an embedded NUL never equals a
    // pointer's text.
    friend bool operator==(const CString& a, const WCHAR* b) { return a.Compare(b) == 0; }
    friend auto operator<=>(const CString& a, const CString& b) { return a.m_str <=> b.m_str; }

    CString Left(int n) const { return m_str.substr(0, Clamp(n)); }
    CString Right(int n) const {
        // With "abcde" and n = 2, k is 2 and the cut starts at 5 - 2 = 3, giving "de". Clamping
        // keeps the subtraction from wrapping.
        std::size_t k = Clamp(n);
        return m_str.substr(m_str.size() - k);
    }
    CString Mid(int first) const { return m_str.substr(Clamp(first)); }
    CString Mid(int first, int count) const {
        std::size_t f = Clamp(first);
        // f is at most the size, so size - f cannot wrap. Mid(3, 10) on "abcde" has f = 3 and
        // takes min(5, 2) = 2 characters, "de".
        return m_str.substr(f, std::min(Clamp(count), m_str.size() - f));
    }
    int Find(WCHAR ch, int start = 0) const { return Pos(m_str.find(ch, Clamp(start))); }
    int Find(const WCHAR* s, int start = 0) const {
        // Null or empty text is found at once, at the clamped start, rather than reported as -1.
        return Pos(m_str.find(s ? s : u"", Clamp(start)));
    }
    int ReverseFind(WCHAR ch) const { return Pos(m_str.rfind(ch)); }
    CString& MakeLower() {
        m_str = tracel::AsciiLower(m_str);
        return *this;
    }

    // A writable buffer of at least minLength characters plus a terminator;
    // ReleaseBuffer(-1) then cuts the string at the first NUL.
    WCHAR* GetBuffer(int minLength) {
        // Grows but never shrinks, keeping the present text and filling the new part with NULs.
        // The filler counts towards GetLength until ReleaseBuffer cuts it off.
        if (minLength > GetLength()) m_str.resize(static_cast<std::size_t>(minLength));
        return m_str.data();
    }
    void ReleaseBuffer(int newLength = -1) {
        if (newLength < 0) {
            // The view is built from a plain pointer, so its size stops at the first NUL: after
            // GetBuffer(260) and writing "a.jpg", the length becomes 5.
            m_str.resize(std::u16string_view(m_str.c_str()).size());
        } else {
            // The minimum lets an explicit length shorten the string but not extend it.
            m_str.resize(std::min(static_cast<std::size_t>(newLength), m_str.size()));
        }
    }

    // Loads string `id` of the string table; FALSE (and empty) when absent.
    BOOL LoadString(UINT id);

    template <class... Args>
    void Format(const WCHAR* format, const Args&... args);

  private:
    static int Sign(int v) { return (v > 0) - (v < 0); }
    static int Pos(std::size_t p) { return p == std::u16string::npos ? -1 : static_cast<int>(p); }
    std::size_t Clamp(int n) const {
        // max runs before the cast because a negative int would turn into a huge size_t. For
        // "abc", -3 gives 0 and 9 gives 3.
        return std::min(static_cast<std::size_t>(std::max(n, 0)), m_str.size());
    }
    std::u16string m_str;
};

namespace tracel::fw::detail {

// One Format argument, type-erased. Integer and floating conversions go through
// snprintf with the directive rebuilt in ASCII.
struct FormatArg {
    // Tells which of the fields below holds the value; FormatImpl checks it against the directive
    // before reading one.
    enum class Kind { integer, unsignedInteger, floating, string, character, pointer } kind;
    // Integer arguments fill both i and u, so signed and unsigned directives can each read the
    // form they need.
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    // A view only: the characters must outlive this object.
    std::u16string_view s;
    const void* p = nullptr;
};

// Picks the kind at compile time from the static type. The order of the tests matters: WCHAR is
// also an integral type, so it must be caught before the integral branches to be marked as a
// character.
template <class T>
FormatArg MakeFormatArg(const T& v) {
    using D = std::decay_t<T>;
    FormatArg a{};
    if constexpr (std::is_same_v<D, CString>) {
        a.kind = FormatArg::Kind::string;
        a.s = v.str();
    } else if constexpr (std::is_array_v<T>) {
        // Arrays are tested before decay hides them; a narrow literal would otherwise become a
        // char pointer and be accepted for %p.
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, WCHAR>,
                      "CString::Format: only UTF-16 arrays are strings");
        a.kind = FormatArg::Kind::string;
        a.s = std::u16string_view(v);
    } else if constexpr (std::is_same_v<D, const WCHAR*> || std::is_same_v<D, WCHAR*>) {
        a.kind = FormatArg::Kind::string;
        // A null string pointer prints as (null), since a view cannot be built from null.
        a.s = v ? std::u16string_view(v) : std::u16string_view(u"(null)");
    } else if constexpr (std::is_same_v<D, std::u16string> ||
                         std::is_same_v<D, std::u16string_view>) {
        a.kind = FormatArg::Kind::string;
        a.s = v;
    } else if constexpr (std::is_same_v<D, WCHAR>) {
        a.kind = FormatArg::Kind::character;
        a.u = v;
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::floating;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_enum_v<D>) {
        a.kind = FormatArg::Kind::integer;
        a.i = static_cast<long long>(v);
        a.u = static_cast<unsigned long long>(v);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = FormatArg::Kind::integer;
        a.i = v;
        // Widens through the unsigned type of the same size, so the sign is not extended: a 32-bit
        // -1 becomes 4294967295 and %x prints ffffffff, not sixteen digits.
        a.u = static_cast<unsigned long long>(static_cast<std::make_unsigned_t<D>>(v));
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = FormatArg::Kind::unsignedInteger;
        a.u = v;
        a.i = static_cast<long long>(v);
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = FormatArg::Kind::pointer;
        a.p = v;
    } else {
        // D is never void here, so the assertion fails for any type that reaches this branch;
        // naming D delays the check until then.
        static_assert(std::is_same_v<D, void>, "CString::Format: unsupported argument type");
    }
    return a;
}

inline void AppendAscii(std::u16string& out, const char* s) {
    // The cast through unsigned char keeps a byte above 0x7F from being sign-extended into a
    // different unit.
    for (; *s; ++s) out += static_cast<WCHAR>(static_cast<unsigned char>(*s));
}

// Expands `format` with `args`; throws std::invalid_argument on a directive
// without a matching argument or of the wrong kind. One function over 80
// lines on purpose: each directive is parsed, checked against its argument
// and rebuilt in one place, where a reader sees the three agree.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // directives are rebuilt and checked above
inline std::u16string FormatImpl(std::u16string_view format, const FormatArg* args,
                                 std::size_t count) {
    std::u16string out;
    // Index of the next unused argument. Arguments left over at the end are ignored.
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        WCHAR c = format[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // Handled before directive parsing, so %% consumes no argument.
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        std::string directive = "%";
        // j scans ahead while i stays on the percent sign until the directive is finished.
        std::size_t j = i + 1;
        auto isFlagOrDigit = [](WCHAR ch) {
            return ch == u'-' || ch == u'+' || ch == u' ' || ch == u'#' || ch == u'0' ||
                   (ch >= u'1' && ch <= u'9') || ch == u'.';
        };
        // Only ASCII characters pass the test, so narrowing them loses nothing. A star is not
        // accepted as a width and ends up as an unknown conversion.
        while (j < format.size() && isFlagOrDigit(format[j]))
            directive += static_cast<char>(format[j++]);
        // Length modifiers carry no meaning here: arguments know their type.
        while (j < format.size() &&
               (format[j] == u'l' || format[j] == u'h' || format[j] == u'I' || format[j] == u'z' ||
                format[j] == u'j' || format[j] == u't' || format[j] == u'6' || format[j] == u'4')) {
            // For %I64d this steps over I, 6 and 4 and leaves d as the conversion.
            ++j;
        }
        if (j >= format.size())
            throw std::invalid_argument("CString::Format: incomplete directive");
        WCHAR conv = format[j];
        // Must precede the read of args, which is null when Format is called without arguments.
        if (next >= count) throw std::invalid_argument("CString::Format: too few arguments");
        const FormatArg& a = args[next++];
        // snprintf cuts numeric output at 511 characters here; strings are appended directly and
        // have no such limit.
        char buf[512];
        using K = FormatArg::Kind;
        switch (conv) {
            case u'd':
            case u'i':
                if (a.kind != K::integer && a.kind != K::unsignedInteger && a.kind != K::character)
                    throw std::invalid_argument("CString::Format: %d needs an integer");
                // Matches the long long passed below, whatever the argument's own width: %05d with
                // 42 becomes %05lld and prints 00042.
                directive += "lld";
                // A character argument has its value in u only, and its i is still 0.
                std::snprintf(buf, sizeof buf, directive.c_str(),
                              a.kind == K::character ? static_cast<long long>(a.u) : a.i);
                AppendAscii(out, buf);
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o':
                if (a.kind != K::integer && a.kind != K::unsignedInteger && a.kind != K::character)
                    throw std::invalid_argument("CString::Format: %u needs an integer");
                // Matches the unsigned long long in u: %04X with 255 becomes %04llX and prints
                // 00FF.
                directive += "ll";
                directive += static_cast<char>(conv);
                std::snprintf(buf, sizeof buf, directive.c_str(), a.u);
                AppendAscii(out, buf);
                break;
            case u'f':
            case u'e':
            case u'g':
            case u'F':
            case u'E':
            case u'G':
                if (a.kind != K::floating)
                    throw std::invalid_argument("CString::Format: %f needs a floating value");
                // Needs no length modifier, because MakeFormatArg already converted the value to
                // double.
                directive += static_cast<char>(conv);
                std::snprintf(buf, sizeof buf, directive.c_str(), a.d);
                AppendAscii(out, buf);
                break;
            case u'c':
                if (a.kind != K::character && a.kind != K::integer && a.kind != K::unsignedInteger)
                    throw std::invalid_argument("CString::Format: %c needs a character");
                // Writes one UTF-16 unit, so larger integers lose their upper bits; width and
                // flags have no effect.
                out += static_cast<WCHAR>(a.u);
                break;
            case u'p':
                if (a.kind != K::pointer)
                    throw std::invalid_argument("CString::Format: %p needs a pointer");
                // Uses a fixed pattern, so width and flags given for a pointer are dropped.
                std::snprintf(buf, sizeof buf, "%p", a.p);
                AppendAscii(out, buf);
                break;
            case u's':
            case u'S': {
                if (a.kind != K::string)
                    throw std::invalid_argument("CString::Format: %s needs a string");
                // Width and precision in characters, as for the narrow form.
                int width = 0, precision = -1;
                bool left = false;
                // Starts after the percent sign that opens the rebuilt directive.
                std::size_t k = 1;
                while (k < directive.size() &&
                       (directive[k] == '-' || directive[k] == '0' || directive[k] == '+' ||
                        directive[k] == ' ' || directive[k] == '#')) {
                    // Only the minus sign has an effect; the other flags are skipped, so even %05s
                    // pads with spaces.
                    left = left || directive[k] == '-';
                    ++k;
                }
                while (k < directive.size() && directive[k] >= '0' && directive[k] <= '9')
                    width = width * 10 + (directive[k++] - '0');
                if (k < directive.size() && directive[k] == '.') {
                    // A point without digits means precision 0, as in printf, so %.s writes no
                    // characters of the text. Without a point, -1 means no limit.
                    precision = 0;
                    ++k;
                    while (k < directive.size() && directive[k] >= '0' && directive[k] <= '9')
                        precision = precision * 10 + (directive[k++] - '0');
                }
                // Precision cuts the text before the padding is measured: %-6.2s with "abc" keeps
                // "ab", needs 6 - 2 = 4 spaces and appends them on the right.
                std::u16string_view sv = a.s;
                if (precision >= 0 && static_cast<std::size_t>(precision) < sv.size())
                    sv = sv.substr(0, static_cast<std::size_t>(precision));
                // Compared first because the unsigned subtraction would wrap for text longer than
                // the width.
                std::size_t pad = static_cast<std::size_t>(width) > sv.size()
                                      ? static_cast<std::size_t>(width) - sv.size()
                                      : 0;
                if (!left) out.append(pad, u' ');
                out += sv;
                if (left) out.append(pad, u' ');
                break;
            }
            default:
                throw std::invalid_argument("CString::Format: unknown directive");
        }
        // Lands on the conversion character, and the loop's own increment then moves past it.
        i = j;
    }
    return out;
}
#pragma GCC diagnostic pop

}  // namespace tracel::fw::detail

// The whole result is built before m_str is assigned. The string can therefore be one of its own
// arguments, and it keeps its old text when FormatImpl throws.
template <class... Args>
void CString::Format(const WCHAR* format, const Args&... args) {
    // Handled apart because an array of zero elements is not allowed.
    if constexpr (sizeof...(Args) == 0) {
        m_str = tracel::fw::detail::FormatImpl(format ? format : u"", nullptr, 0);
    } else {
        const tracel::fw::detail::FormatArg list[] = {tracel::fw::detail::MakeFormatArg(args)...};
        m_str = tracel::fw::detail::FormatImpl(format ? format : u"", list, sizeof...(Args));
    }
}

inline CString CString::FromUtf8(std::string_view utf8) {
    return CString(tracel::Utf8ToUtf16(utf8));
}

inline std::string CString::ToUtf8() const {
    return tracel::Utf16ToUtf8Text(m_str);
}

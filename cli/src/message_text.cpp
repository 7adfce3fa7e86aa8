// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_text.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace tracel::cli {

namespace {

// The parameter must be unsigned: as a negative signed char, a UTF-8 byte from 0x80 up would pass
// the < 0x20 test and be taken for a control character.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// C1 control characters as UTF-8: U+0080 to U+009F.
bool IsControlPair(unsigned char lead, unsigned char next) {
    return lead == 0xC2 && next >= 0x80 && next <= 0x9F;
}

// The bound on i + 1 lets a name end in a lone 0xC2 without a pair being looked for past its end.
bool NeedsQuoting(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsControl(c)) return true;
        if (i + 1 < name.size() && IsControlPair(c, static_cast<unsigned char>(name[i + 1])))
            return true;
    }
    return false;
}

void AppendOctal(std::string& out, unsigned char c) {
    char text[8];
    // Always three digits, so that a digit following in the name is not read as part of the
    // escape: byte 1 and then "2" give \0012.
    std::snprintf(text, sizeof text, "\\%03o", unsigned(c));
    out += text;
}

std::string DollarQuoted(const std::string& name) {
    std::string out = "$'";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        switch (c) {
            case '\a':
                out += "\\a";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\v':
                out += "\\v";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case 0x1B:
                out += "\\E";
                continue;
            // Inside $'...' a bare backslash would start an escape and a bare quote would end the
            // string.
            case '\\':
                out += "\\\\";
                continue;
            case '\'':
                out += "\\'";
                continue;
            default:
                break;
        }
        // Only control characters without a short form above get here, such as 0x01 or 0x7F.
        if (IsControl(c)) {
            AppendOctal(out, c);
        } else if (i + 1 < name.size() &&
                   IsControlPair(c, static_cast<unsigned char>(name[i + 1]))) {
            AppendOctal(out, c);
            // Both bytes are escaped and the second is skipped: U+0085, bytes C2 85, becomes
            // \302\205.
            AppendOctal(out, static_cast<unsigned char>(name[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

}  // namespace

std::string WriteErrorText(int error) {
    struct rlimit limit {};
    // EFBIG can also come from the file system's own maximum, so the process's limit is named only
    // when one is set.
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "file too large for this process's limit";
    return ErrnoText(error);
}

bool AtFileSizeLimit(int fd) {
    struct rlimit limit {};
    struct stat st {};
    // A size equal to the limit counts, as not one more byte fits: with a limit of 4096, 4096 is
    // true and 4095 false. A failed call gives false.
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<rlim_t>(st.st_size) >= limit.rlim_cur;
}

std::string ShownName(const std::string& name) {
    return NeedsQuoting(name) ? DollarQuoted(name) : name;
}

std::string Quoted(const std::string& path) {
    return NeedsQuoting(path) ? DollarQuoted(path) : "'" + path + "'";
}

}  // namespace tracel::cli

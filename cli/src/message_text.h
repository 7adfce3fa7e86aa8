// Small pieces of the command line's message texts.
#pragma once

#include <string>
#include <system_error>

namespace tracel::cli {

inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// strerror's text without its shared buffer: jobs run in parallel.
inline std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

}  // namespace tracel::cli

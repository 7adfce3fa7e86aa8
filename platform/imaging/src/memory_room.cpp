// SPDX-License-Identifier: GPL-3.0-or-later
#include "memory_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tracel::imaging {

namespace {

// Estimates how many more bytes the process can take by asking three independent sources and
// keeping the smallest answer. A probe that cannot read its source returns kUnlimited, so std::min
// passes over it, while 0 means that limit is already reached. Nothing is cached: each call reads
// the system's files again, and the result is a snapshot.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// The first line of a small file, or "" when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return {};
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read) return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A number that starts the text, or nothing (as "max" says for a limit).
bool Number(const std::string& text, std::uint64_t& value) {
    // strtoull turns "max" into 0, which would pass for a limit of no memory, and it accepts a
    // minus sign; requiring a leading digit rules out both.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // Parsing stops at the first non-digit, so "5120 800 300" gives 5120.
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

std::uint64_t AddressSpaceRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    std::uint64_t pages = 0;  // statm's first field: the mapped size
    if (!Number(FirstLine("/proc/self/statm"), pages)) return kUnlimited;
    // statm counts pages: 5120 pages of 4096 bytes are 20971520 bytes.
    const std::uint64_t mapped = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
    // The values are unsigned, so a plain subtraction would wrap to a huge room once the mapped
    // size passes the limit.
    return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

std::uint64_t ControlGroupRoom() {
    // cgroup v2: "0::/its/path".
    const std::string line = FirstLine("/proc/self/cgroup");
    if (line.rfind("0::", 0) != 0) return kUnlimited;
    // substr(3) keeps the leading slash: "0::/a/b" gives "/sys/fs/cgroup/a/b".
    const std::string folder = "/sys/fs/cgroup" + line.substr(3);
    std::uint64_t max = 0, current = 0;
    if (!Number(FirstLine(folder + "/memory.max"), max) ||
        !Number(FirstLine(folder + "/memory.current"), current))
        return kUnlimited;
    return max > current ? max - current : 0;
}

std::uint64_t AvailableRoom() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return kUnlimited;
    std::uint64_t available = 0, swap = 0;
    bool seen = false;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            available = kb * 1024;
            seen = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
            swap = kb * 1024;
        }
    }
    std::fclose(f);
    // Free swap alone is no answer: without a MemAvailable line the probe sets no limit.
    return seen ? available + swap : kUnlimited;
}

}  // namespace

std::uint64_t MemoryRoom() {
    return std::min({AddressSpaceRoom(), ControlGroupRoom(), AvailableRoom()});
}

}  // namespace tracel::imaging

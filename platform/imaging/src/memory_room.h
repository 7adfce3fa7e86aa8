// SPDX-License-Identifier: GPL-3.0-or-later
// How much more memory this process can take, for work that knows its need
// up front and would rather refuse than run out halfway (or be killed).
#pragma once

#include <cstdint>

namespace tracel::imaging {

// The least of: the address-space limit (ulimit -v) less what is mapped, the
// control group's memory limit less its use, and what the kernel counts
// available (with free swap). Whatever cannot be read does not limit it.
std::uint64_t MemoryRoom();

}  // namespace tracel::imaging

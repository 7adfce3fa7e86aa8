// SPDX-License-Identifier: GPL-3.0-or-later
// The two options the window answers on its own, before any display is
// looked for: --help and --version.
#pragma once

#include <cstdio>
#include <optional>

namespace tracel::app {

// When an argument before "--" is --help or --version, prints the help or
// the version to `out` and gives the exit status (0, or 1 when `out` cannot
// be written); otherwise nullopt, and the window starts.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::FILE* out);

}  // namespace tracel::app

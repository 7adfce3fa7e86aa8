// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces of the command line's message texts.
#pragma once

#include <string>

#include "tracel/errno_text.h"

namespace tracel::cli {

// A name as messages show it: as it is, unless it holds control characters
// (a newline would break the one-line form, an escape sequence would act on
// the terminal); then quoted as the shell would, $'a\nb.jpg'.
std::string ShownName(const std::string& name);

// A name in single quotes, or $'...' where ShownName quotes it.
std::string Quoted(const std::string& path);

// Why a write failed with `error`. Past this process's file size limit
// (ulimit -f) it says so, rather than blame the file.
std::string WriteErrorText(int error);

// The file open on `fd` has grown to this process's file size limit, so a
// write that failed there failed for it.
bool AtFileSizeLimit(int fd);

}  // namespace tracel::cli

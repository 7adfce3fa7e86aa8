// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_options.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "tracel/version.h"

namespace tracel::app {
namespace {

// Answers --help and --version from the bare arguments. AnswerInfoOption takes the first of the
// two it meets and hands its text to Print, whose result becomes the exit status. When it finds
// neither, the caller gets nullopt and goes on.
constexpr char kHelp[] =
    "Usage: tracel [Qt-options] [FILE]\n"
    "The window of Tracel!: open a photograph (ファイル > 開く... or Ctrl+O, or drop\n"
    "it on the window) and see it as a pencil drawing, in shaded gray or in black\n"
    "and white (表示 menu); save the drawing with ファイル > 保存 (Ctrl+S).\n"
    "\n"
    "  FILE       named in the caption; no drawing is made of it\n"
    "  --         every later argument is a file name\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Qt's own options (-style fusion, -platform NAME, -display DISPLAY...) are Qt's.\n"
    "For many photos at once, use tracel-cli. See tracel(1).\n";

// Output is buffered, so a full disk may show only at the flush; the byte count alone would not
// prove that the text arrived.
int Print(std::FILE* out, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fflush(out) == 0 && written && !std::ferror(out)) return 0;
    std::fprintf(stderr, "tracel: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::FILE* out) {
    // Starts at 1 to pass over the program's name. `a.png --version` prints the version, while `--
    // --version` does not.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help") return Print(out, kHelp);
        if (arg == "--version")
            return Print(out, std::string("tracel ") + tracel::version::kVersionString + "\n");
    }
    return std::nullopt;
}

}  // namespace tracel::app

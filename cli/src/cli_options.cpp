// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_options.h"

#include <tbb/info.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "tracel/ascii_lower.h"
#include "tracel/version.h"

namespace tracel::cli {

namespace {

// Turns the argument list into an Options, with CLI11 doing the parsing. ParseCommandLine sets the
// computed defaults, binds some options straight to fields of Options and others to local strings,
// and then parses. Numbers pass through WholeNumber, which checks the text and rewrites it before
// CLI11 converts it. After a successful parse the local strings are copied over and the format is
// brought to one spelling. When a status is returned instead, Options may be only partly filled.
constexpr std::uint64_t kMaxJobs = 1024;

constexpr char kDescription[] =
    "Turns photographs into pencil drawings.\n"
    "\n"
    "Each drawing is written beside its photo as \"sketch_\" + the photo's name\n"
    "(cat.jpg gives sketch_cat.jpg), in the format its extension names, letter\n"
    "case ignored; a photo whose format cannot be written (HEIC, AVIF, ...) gives\n"
    "a PNG drawing. INPUT \"-\" reads standard input and writes the drawing to\n"
    "standard output as PNG.";

// The exit statuses told here repeat kExitAllDrawn, kExitSomeFailed and kExitUsage, so text and
// constants have to change together.
constexpr char kFooter[] =
    "Only pictures that decode as 24-bit colour become drawings. A picture with\n"
    "transparency or a palette (for example any GIF) is written as decoded, as the\n"
    "window shows and saves it, with a warning; it still counts as handled.\n"
    "With --flatten it is put over white (a palette expanded) and drawn instead.\n"
    "\n"
    "Nothing is lost: an input is never overwritten, an existing output only with\n"
    "--force, and every file is written completely or not at all. A file that\n"
    "fails is reported as \"tracel-cli: FILE: reason\" and the others go on.\n"
    "\n"
    "Exit status: 0 when every input was handled, 1 when any failed, 2 for a\n"
    "usage error.";

// A count in plain decimal digits from `low` to `high`; its messages name the
// range a person can type instead of the parser's own floating-point bounds.
// It hands the parser the number without leading zeros, which would
// otherwise read 010 as octal.
CLI::Validator WholeNumber(std::uint64_t low, std::uint64_t high) {
    const std::string range = high == std::numeric_limits<std::uint64_t>::max()
                                  ? "of " + std::to_string(low) + " or more"
                                  : "from " + std::to_string(low) + " to " + std::to_string(high);
    // Captures by value: the validator is kept by the parser and runs long after this function has
    // returned, when references to `range`, `low` and `high` would dangle.
    auto check = [=](std::string& text) -> std::string {
        // from_chars alone is not enough: it reads 12 from "12x" and reports success. An empty
        // text has no digits to check and is refused explicitly.
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Comes before the general message so that a number that is merely too large is told so.
        // With a range of 1 to 1024, "2000" ends here through `high`, and a number beyond 64 bits
        // through result_out_of_range. `digits` keeps out a long number with letters after it.
        if (digits && (error == std::errc::result_out_of_range || value > high))
            return "\"" + text + "\" is more than " + std::to_string(high);
        if (!digits || error != std::errc() || end != text.data() + text.size() || value < low)
            return "expected a whole number " + range + ", not \"" + text + "\"";
        // With 1 to 1024, "010" is read as ten and becomes "10". The rewriting takes effect only
        // where the validator is attached with transform(); check() would drop it.
        text = std::to_string(value);
        return {};
    };
    return CLI::Validator(check, "", "");
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options,
                                    std::ostream& out, std::ostream& err) {
    CLI::App app(kDescription, kProgramName);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string(kProgramName) + " " + version::kVersionString,
                         "Print the version and exit");
    // app.exit() writes this to `err` for parse errors only; the help and version texts go to
    // `out` without it.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kProgramName) + ": " + e.what() + "\nTry '" + kProgramName +
               " --help' for more information.\n";
    });

    // The parser writes through a reference to this string, so it has to live until parse()
    // returns; the same holds for `output` and `outDir`.
    std::string mode = "gray";
    app.add_option("-m,--mode", mode,
                   "gray: shaded pencil drawing; mono: black and white (default gray)")
        ->check(CLI::IsMember({"gray", "mono"}))
        ->option_text("gray|mono");

    std::string output;
    CLI::Option* outputOption =
        app.add_option("-o,--output", output,
                       "Write the drawing to FILE (one INPUT only); - is standard output")
            ->option_text("FILE");
    std::string outDir;
    CLI::Option* outDirOption =
        app.add_option("-d,--out-dir", outDir, "Write the drawings into DIR (made when missing)")
            ->option_text("DIR")
            ->excludes(outputOption);
    app.add_option("-f,--format", options.format,
                   "Format of the drawings, whatever the output's extension")
        ->check(CLI::IsMember({"bmp", "jpeg", "jpg", "gif", "tiff", "tif", "png", "webp"},
                              CLI::ignore_case))
        ->option_text("bmp|jpeg|jpg|gif|tiff|tif|png|webp");

    // A default does not pass through WholeNumber, so the lower limit of one job is applied here.
    options.jobs = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
    app.add_option("-j,--jobs", options.jobs, "Draw N files at once (default: the number of cores)")
        ->transform(WholeNumber(1, kMaxJobs))
        ->option_text("N");
    app.add_flag("-q,--quiet", options.quiet,
                 "No progress bar and no warnings; errors are still shown");
    app.add_flag("--force", options.force,
                 "Replace output files that exist before the run (never an input)");
    app.add_flag("--flatten", options.flatten,
                 "Draw pictures with transparency or a palette too, put over white");
    options.maxPixels = kTracelDefaultMaxPixels;
    app.add_option("--max-pixels", options.maxPixels,
                   "Refuse pictures of more than N pixels (default " +
                       std::to_string(kTracelDefaultMaxPixels) + ")")
        ->transform(WholeNumber(1, std::numeric_limits<std::uint64_t>::max()))
        ->option_text("N");
    app.add_option("INPUT", options.inputs, "Photos to draw; - is standard input")
        ->required()
        ->option_text("...");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 gives each kind of parse error its own code, from 100 up; they all become
        // kExitUsage. Only --help and --version yield 0.
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitAllDrawn : kExitUsage;
    }
    options.mode = mode == "gray" ? RenderMode::Grayscale : RenderMode::Monochrome;
    // An option tests true when it was given, so the optional stays empty for an absent -o or -d.
    if (*outputOption) options.output = output;
    if (*outDirOption) options.outDir = outDir;
    // check() accepted any letter case but left the text as typed, so "JPG" arrives here
    // unchanged, becomes "jpg" and then "jpeg". The aliases are compared in lower case and so must
    // come after this.
    options.format = AsciiLower(options.format);
    if (options.format == "jpg") options.format = "jpeg";
    if (options.format == "tif") options.format = "tiff";
    return std::nullopt;
}

}  // namespace tracel::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "message_text.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"
#include "tracel/target_check.h"
#include "tracel/utf16.h"

namespace tracel::cli {

namespace {

using Gdiplus::CLSID;

std::string DirectoryOf(const std::string& path) {
    PathParts parts = SplitPath(Utf8ToUtf16(path));
    return parts.directory.empty() ? std::string(".") : PathBytes(parts.directory);
}

std::string NameOf(const std::string& path) {
    PathParts parts = SplitPath(Utf8ToUtf16(path));
    return PathBytes(parts.baseName + parts.extension);
}

// The folders of the system's devices and processes: no drawing goes there
// beside its input.
bool InSystemFolder(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        std::error_code error;
        absolute = std::filesystem::current_path(error).string() + "/" + path;
    }
    const std::string clean = std::filesystem::path(absolute).lexically_normal().string();
    return clean.rfind("/dev/", 0) == 0 || clean.rfind("/proc/", 0) == 0;
}

// A name such as /dev/stdin or /proc/self/fd/0 that leads to standard input
// is standard input: "-".
std::vector<std::string> InputsAsGiven(const std::vector<std::string>& inputs) {
    std::vector<std::string> named = inputs;
    struct stat in {};
    if (::fstat(STDIN_FILENO, &in) != 0) return named;
    for (std::string& input : named) {
        struct stat st {};
        if (input != "-" && InSystemFolder(input) && ::stat(input.c_str(), &st) == 0 &&
            st.st_dev == in.st_dev && st.st_ino == in.st_ino)
            input = "-";
    }
    return named;
}

// Why a job may not write its output, from the one check; "" when it may.
std::string Refusal(const TargetCheck& check, const std::string& output) {
    const std::string out = Quoted(output);
    switch (check.verdict) {
        case TargetVerdict::Free:
        case TargetVerdict::Replace:
            return {};
        case TargetVerdict::IsInput:
            return out + " is an input; inputs are never overwritten";
        case TargetVerdict::Folder:
            return out + " is a folder";
        case TargetVerdict::NotAFile:
            return "cannot write " + out + ": " + StatusText(Gdiplus::NotAFile);
        case TargetVerdict::ReadOnly:
            return "cannot write " + out + ": " + StatusText(Gdiplus::AccessDenied);
        case TargetVerdict::Exists:
            return out + " exists; use --force to replace it";
    }
    return {};
}

}  // namespace

Plan PlanJobs(const Options& options, const StandardStreams& streams) {
    Plan plan;
    auto usage = [&](std::string message) {
        plan.usageError = std::move(message);
        plan.jobs.clear();
        return plan;
    };

    const std::vector<std::string> inputs = InputsAsGiven(options.inputs);
    const std::size_t stdinCount = std::size_t(std::count(inputs.begin(), inputs.end(), "-"));
    if (stdinCount > 1) return usage("standard input (-) can be read only once");
    if (options.output && inputs.size() > 1)
        return usage("-o/--output takes a single INPUT; use -d/--out-dir for several");

    std::optional<CLSID> formatEncoder;
    if (!options.format.empty()) {
        formatEncoder = EncoderForFormat(options.format);
        if (!formatEncoder) return usage("no encoder for the format " + options.format);
    }
    const bool outputIsStdout = options.output && *options.output == "-";
    if (options.output && !outputIsStdout && !formatEncoder && !EncoderForFileName(*options.output))
        return usage("cannot tell the format of " + Quoted(*options.output) +
                     " from its extension; use -f/--format or an extension such as .png or .jpg");
    if (stdinCount == 1 && streams.inIsTerminal)
        return usage("will not read a picture from a terminal; redirect standard input");
    if ((outputIsStdout || (stdinCount == 1 && !options.output)) && streams.outIsTerminal)
        return usage(
            "will not write a picture to a terminal; redirect standard output or use -o FILE");

    // A missing -d is made when the first drawing is put there, so that a run
    // that draws nothing leaves nothing behind.
    if (options.outDir) {
        struct stat folder {};
        const int error = ::stat(options.outDir->c_str(), &folder) == 0
                              ? (S_ISDIR(folder.st_mode) ? 0 : EEXIST)
                              : (errno == ENOENT ? 0 : errno);
        if (error != 0) {
            plan.runError =
                "cannot make the folder " + Quoted(*options.outDir) + ": " + ErrnoText(error);
            return plan;
        }
    }

    // Every input that exists, standard input included when it is a file.
    KeptFiles kept;
    std::vector<bool> inputExists(inputs.size(), false);
    std::vector<std::uint64_t> inputBytes(inputs.size(), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const std::optional<FileIdentity> id =
            input == "-" ? IdentityOfFile(STDIN_FILENO) : IdentityOfPath(input);
        struct stat st {};
        if (id) {
            kept.Add(*id);
            inputBytes[i] = std::uint64_t(id->size);
        }
        inputExists[i] = input == "-" || id || ::stat(input.c_str(), &st) == 0;
    }

    OutputClaims claims;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Job job;
        job.input = inputs[i];
        job.fromStdin = job.input == "-";
        job.display = job.fromStdin ? "standard input" : job.input;
        job.toStdout = outputIsStdout || (job.fromStdin && !options.output);
        job.replace = options.force;
        job.inputBytes = inputBytes[i];

        if (job.fromStdin && streams.inClosed) job.refusal = "standard input is closed";
        if (job.toStdout) {
            job.encoder = formatEncoder ? *formatEncoder : *EncoderForFormat("png");
            const std::optional<FileIdentity> out = IdentityOfFile(STDOUT_FILENO);
            if (streams.outClosed)
                job.refusal = "standard output is closed";
            else if (out && kept.Holds(*out))
                job.refusal = "standard output is an input file; inputs are never overwritten";
            plan.jobs.push_back(std::move(job));
            continue;
        }

        if (options.output) {
            job.output = *options.output;
            job.encoder = formatEncoder ? *formatEncoder : *EncoderForFileName(job.output);
        } else {
            job.output = DefaultOutputPath(job.input, options.outDir, options.format);
            const auto encoder = formatEncoder ? formatEncoder : EncoderForFileName(job.output);
            if (!encoder) {
                job.refusal = "no encoder for " + Quoted(job.output);
                plan.jobs.push_back(std::move(job));
                continue;
            }
            job.encoder = *encoder;
            if (!options.outDir && InSystemFolder(job.output))
                job.refusal = "will not write " + Quoted(job.output) +
                              " among the system's devices; use -o FILE or -d DIR";
        }
        // A missing input fails when it is read, with the reader's reason.
        if (!inputExists[i] || !job.refusal.empty()) {
            plan.jobs.push_back(std::move(job));
            continue;
        }

        const std::string out = Quoted(job.output);
        const std::string name = NameOf(job.output);
        const std::string folder = DirectoryOf(job.output);
        // The output goes into -d, which the commit makes when it is missing.
        const bool madeOnCommit = options.outDir && !options.output;
        struct stat folderStat {};
        if (name.empty()) {
            job.refusal = out + " names no file";
        } else if (name.size() > NAME_MAX) {
            job.refusal = "the name " + out + " is too long";
        } else if (::stat(folder.c_str(), &folderStat) != 0 && !(errno == ENOENT && madeOnCommit)) {
            job.refusal = "cannot write " + out + ": " + ErrnoText(errno);
        } else {
            const TargetCheck check = CheckTarget(job.output, options.force, kept);
            job.refusal = Refusal(check, job.output);
            if (check.verdict == TargetVerdict::Replace) job.replacing = check.state.Kept();
            if (madeOnCommit) job.makeFolder = *options.outDir;
        }
        if (job.refusal.empty()) {
            if (const auto other = claims.Claim(job.output, job.display))
                job.refusal = out + " is already the output of " + Quoted(*other);
        }
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

}  // namespace tracel::cli

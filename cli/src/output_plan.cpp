// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "message_text.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"
#include "tracel/utf16.h"

namespace tracel::cli {

namespace {

using Gdiplus::CLSID;

struct FileId {
    dev_t dev;
    ino_t ino;
    friend bool operator==(const FileId&, const FileId&) = default;
};

FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino};
}

std::string DirectoryOf(const std::string& path) {
    PathParts parts = SplitPath(Utf8ToUtf16(path));
    return parts.directory.empty() ? std::string(".") : PathBytes(parts.directory);
}

std::string NameOf(const std::string& path) {
    PathParts parts = SplitPath(Utf8ToUtf16(path));
    return PathBytes(parts.baseName + parts.extension);
}

}  // namespace

Plan PlanJobs(const Options& options, const StandardStreams& streams) {
    Plan plan;
    auto usage = [&](std::string message) {
        plan.usageError = std::move(message);
        plan.jobs.clear();
        return plan;
    };

    const std::size_t stdinCount =
        std::size_t(std::count(options.inputs.begin(), options.inputs.end(), "-"));
    if (stdinCount > 1) return usage("standard input (-) can be read only once");
    if (options.output && options.inputs.size() > 1)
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

    if (options.outDir) {
        std::error_code error;
        std::filesystem::create_directories(*options.outDir, error);
        std::error_code unread;  // a folder whose status cannot be read is not one
        if (error && !std::filesystem::is_directory(*options.outDir, unread)) {
            plan.runError = "cannot make the folder " + Quoted(*options.outDir) + ": " +
                            ErrnoText(error.value());
            return plan;
        }
    }

    // Every input that exists, standard input included when it is a file.
    std::vector<FileId> inputIds;
    std::vector<bool> inputExists(options.inputs.size(), false);
    std::vector<std::uint64_t> inputBytes(options.inputs.size(), 0);
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        struct stat st {};
        const std::string& input = options.inputs[i];
        const bool found = input == "-" ? ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)
                                        : ::stat(input.c_str(), &st) == 0;
        if (found) inputIds.push_back(IdOf(st));
        if (found && S_ISREG(st.st_mode)) inputBytes[i] = std::uint64_t(st.st_size);
        inputExists[i] = found || input == "-";
    }
    auto isInput = [&](const struct stat& st) {
        return std::find(inputIds.begin(), inputIds.end(), IdOf(st)) != inputIds.end();
    };

    // An output is claimed by folder identity and name, so different spellings
    // of one folder (a/../b, a link) still clash.
    std::map<std::tuple<dev_t, ino_t, std::string>, std::string> claimed;
    // Folders' entries, read once per folder and only when needed.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> listings;
    auto ListedName = [&](const struct stat& folder, const std::string& path,
                          const std::string& name) {
        auto [at, added] = listings.try_emplace(std::make_pair(folder.st_dev, folder.st_ino));
        if (added) {
            // A folder that cannot be listed (or stops being listable) lists what was read.
            std::error_code error;
            for (std::filesystem::directory_iterator entry(path, error), end;
                 !error && entry != end; entry.increment(error))
                at->second.push_back(entry->path().filename().string());
        }
        const std::vector<std::string>& names = at->second;
        if (std::find(names.begin(), names.end(), name) != names.end()) return name;
        const std::string lower = PathBytes(AsciiLower(Utf8ToUtf16(name)));
        for (const std::string& listed : names)
            if (PathBytes(AsciiLower(Utf8ToUtf16(listed))) == lower) return listed;
        return name;
    };
    // The files --force replaces, by identity: on a file system that ignores
    // letter case, two names can be one file.
    std::map<std::pair<dev_t, ino_t>, std::string> replaced;
    // Records the file an output replaces; why not, when it cannot.
    auto ClaimReplaced = [&](Job& job, const struct stat& existing) -> std::string {
        const std::string out = Quoted(job.output);
        const TargetState target = InspectTarget(job.output);
        if (target.kind != TargetState::File || target.file.device != existing.st_dev ||
            target.file.inode != existing.st_ino)
            return "cannot write " + out + ": " + StatusText(Gdiplus::NotAFile);
        // Without write permission on the target, replacing it would be a surprise.
        if (!target.writable)
            return "cannot write " + out + ": " + StatusText(Gdiplus::AccessDenied);
        const auto [at, added] =
            replaced.emplace(std::make_pair(existing.st_dev, existing.st_ino), job.display);
        if (!added) return out + " is already the output of " + Quoted(at->second);
        job.replacing = target.Kept();
        return {};
    };

    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        Job job;
        job.input = options.inputs[i];
        job.fromStdin = job.input == "-";
        job.display = job.fromStdin ? "standard input" : job.input;
        job.toStdout = outputIsStdout || (job.fromStdin && !options.output);
        job.replace = options.force;
        job.inputBytes = inputBytes[i];

        if (job.fromStdin && streams.inClosed) job.refusal = "standard input is closed";
        if (job.toStdout) {
            job.encoder = formatEncoder ? *formatEncoder : *EncoderForFormat("png");
            struct stat st {};
            if (streams.outClosed)
                job.refusal = "standard output is closed";
            else if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && isInput(st))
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
        }
        // A missing input fails when it is read, with the reader's reason.
        if (!inputExists[i] || !job.refusal.empty()) {
            plan.jobs.push_back(std::move(job));
            continue;
        }

        const std::string out = Quoted(job.output);
        std::string name = NameOf(job.output);
        struct stat folder {};
        struct stat existing {};
        if (name.empty()) {
            job.refusal = out + " names no file";
        } else if (name.size() > NAME_MAX) {
            job.refusal = "the name " + out + " is too long";
        } else if (::stat(DirectoryOf(job.output).c_str(), &folder) != 0) {
            job.refusal = "cannot write " + out + ": " + ErrnoText(errno);
        } else if (::stat(job.output.c_str(), &existing) == 0) {
            if (isInput(existing))
                job.refusal = out + " is an input; inputs are never overwritten";
            else if (S_ISDIR(existing.st_mode))
                job.refusal = out + " is a folder";
            else if (!options.force)
                job.refusal = out + " exists; use --force to replace it";
            else
                job.refusal = ClaimReplaced(job, existing);
            // Found under another spelling (a file system that ignores
            // letter case): claimed by the name it is listed under.
            name = ListedName(folder, DirectoryOf(job.output), name);
        } else if (!options.force && ::lstat(job.output.c_str(), &existing) == 0) {
            job.refusal = out + " exists; use --force to replace it";
        }
        if (job.refusal.empty()) {
            const auto key = std::make_tuple(folder.st_dev, folder.st_ino, name);
            const auto [at, added] = claimed.emplace(key, job.display);
            if (!added) job.refusal = out + " is already the output of " + Quoted(at->second);
        }
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

}  // namespace tracel::cli

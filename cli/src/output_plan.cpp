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

// Why the options cannot make a run; nothing when they can. `formatEncoder`
// receives -f's encoder.
std::optional<std::string> UsageError(const Options& options,
                                      const std::vector<std::string>& inputs,
                                      const StandardStreams& streams,
                                      std::optional<CLSID>& formatEncoder) {
    const std::size_t stdinCount = std::size_t(std::count(inputs.begin(), inputs.end(), "-"));
    if (stdinCount > 1) return "standard input (-) can be read only once";
    if (options.output && inputs.size() > 1)
        return "-o/--output takes a single INPUT; use -d/--out-dir for several";
    if (!options.format.empty()) {
        formatEncoder = EncoderForFormat(options.format);
        if (!formatEncoder) return "no encoder for the format " + options.format;
    }
    const bool outputIsStdout = options.output && *options.output == "-";
    if (options.output && !outputIsStdout && !formatEncoder && !EncoderForFileName(*options.output))
        return "cannot tell the format of " + Quoted(*options.output) +
               " from its extension; use -f/--format or an extension such as .png or .jpg";
    if (stdinCount == 1 && streams.inIsTerminal)
        return "will not read a picture from a terminal; redirect standard input";
    if ((outputIsStdout || (stdinCount == 1 && !options.output)) && streams.outIsTerminal)
        return "will not write a picture to a terminal; redirect standard output or use -o FILE";
    return std::nullopt;
}

// Why -d cannot be used; nothing when it can. A missing -d is made when the
// first drawing is put there, so that a run that draws nothing leaves
// nothing behind.
std::optional<std::string> OutDirError(const Options& options) {
    if (!options.outDir) return std::nullopt;
    struct stat folder {};
    const int error = ::stat(options.outDir->c_str(), &folder) == 0
                          ? (S_ISDIR(folder.st_mode) ? 0 : EEXIST)
                          : (errno == ENOENT ? 0 : errno);
    if (error == 0) return std::nullopt;
    return "cannot make the folder " + Quoted(*options.outDir) + ": " + ErrnoText(error);
}

// What the planner knows of the inputs before any job: which exist (standard
// input included when it is a file), their sizes, and their files, which no
// output may replace.
struct InputFacts {
    KeptFiles kept;
    std::vector<bool> exists;
    std::vector<std::uint64_t> bytes;
};

InputFacts LookAtInputs(const std::vector<std::string>& inputs) {
    InputFacts facts;
    facts.exists.assign(inputs.size(), false);
    facts.bytes.assign(inputs.size(), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const std::optional<FileIdentity> id =
            input == "-" ? IdentityOfFile(STDIN_FILENO) : IdentityOfPath(input);
        struct stat st {};
        if (id) {
            facts.kept.Add(*id);
            facts.bytes[i] = std::uint64_t(id->size);
        }
        facts.exists[i] = input == "-" || id || ::stat(input.c_str(), &st) == 0;
    }
    return facts;
}

// Plans the jobs of one run, input by input.
class JobPlanner {
  public:
    JobPlanner(const Options& options, const StandardStreams& streams,
               std::optional<CLSID> formatEncoder, const InputFacts& inputs)
        : options_(options),
          streams_(streams),
          formatEncoder_(formatEncoder),
          inputs_(inputs),
          outputIsStdout_(options.output && *options.output == "-") {}

    Job Plan(const std::string& input, std::size_t index);

  private:
    // Standard output: the encoder, or why it may not take the drawing.
    void PlanStandardOutput(Job& job) const;
    // The output file and its encoder, or why there is none.
    void ChooseOutput(Job& job) const;
    // Whether the output may be written, by the one check and this run's claims.
    void CheckOutput(Job& job);

    const Options& options_;
    const StandardStreams& streams_;
    std::optional<CLSID> formatEncoder_;
    const InputFacts& inputs_;
    bool outputIsStdout_;
    OutputClaims claims_;
};

Job JobPlanner::Plan(const std::string& input, std::size_t index) {
    Job job;
    job.input = input;
    job.fromStdin = job.input == "-";
    job.display = job.fromStdin ? "standard input" : job.input;
    job.toStdout = outputIsStdout_ || (job.fromStdin && !options_.output);
    job.replace = options_.force;
    job.inputBytes = inputs_.bytes[index];
    if (job.fromStdin && streams_.inClosed) job.refusal = "standard input is closed";
    if (job.toStdout) {
        PlanStandardOutput(job);
        return job;
    }
    ChooseOutput(job);
    // A missing input fails when it is read, with the reader's reason.
    if (inputs_.exists[index] && job.refusal.empty()) CheckOutput(job);
    return job;
}

void JobPlanner::PlanStandardOutput(Job& job) const {
    job.encoder = formatEncoder_ ? *formatEncoder_ : *EncoderForFormat("png");
    const std::optional<FileIdentity> out = IdentityOfFile(STDOUT_FILENO);
    if (streams_.outClosed)
        job.refusal = "standard output is closed";
    else if (out && inputs_.kept.Holds(*out))
        job.refusal = "standard output is an input file; inputs are never overwritten";
}

void JobPlanner::ChooseOutput(Job& job) const {
    if (options_.output) {
        job.output = *options_.output;
        job.encoder = formatEncoder_ ? *formatEncoder_ : *EncoderForFileName(job.output);
        return;
    }
    job.output = DefaultOutputPath(job.input, options_.outDir, options_.format);
    const auto encoder = formatEncoder_ ? formatEncoder_ : EncoderForFileName(job.output);
    if (!encoder) {
        job.refusal = "no encoder for " + Quoted(job.output);
        return;
    }
    job.encoder = *encoder;
    if (!options_.outDir && InSystemFolder(job.output))
        job.refusal = "will not write " + Quoted(job.output) +
                      " among the system's devices; use -o FILE or -d DIR";
}

void JobPlanner::CheckOutput(Job& job) {
    const std::string out = Quoted(job.output);
    const std::string name = NameOf(job.output);
    // With its slash, so that a file where the folder should be is no folder.
    const std::string folder = FolderOf(job.output) + "/";
    // The output goes into -d, which the commit makes when it is missing.
    const bool madeOnCommit = options_.outDir && !options_.output;
    struct stat folderStat {};
    if (name.empty()) {
        job.refusal = out + " names no file";
    } else if (name.size() > NAME_MAX) {
        job.refusal = "the name " + out + " is too long";
    } else if (::stat(folder.c_str(), &folderStat) != 0 && !(errno == ENOENT && madeOnCommit)) {
        job.refusal = "cannot write " + out + ": " + ErrnoText(errno);
    } else {
        const TargetCheck check = CheckTarget(job.output, options_.force, inputs_.kept);
        job.refusal = Refusal(check, job.output);
        if (check.verdict == TargetVerdict::Replace) job.replacing = check.state.Kept();
        if (madeOnCommit) job.makeFolder = *options_.outDir;
    }
    if (job.refusal.empty()) {
        if (const auto other = claims_.Claim(job.output, job.display))
            job.refusal = out + " is already the output of " + Quoted(*other);
    }
}

}  // namespace

Plan PlanJobs(const Options& options, const StandardStreams& streams) {
    Plan plan;
    const std::vector<std::string> inputs = InputsAsGiven(options.inputs);
    std::optional<CLSID> formatEncoder;
    if (std::optional<std::string> usage = UsageError(options, inputs, streams, formatEncoder)) {
        plan.usageError = std::move(usage);
        return plan;
    }
    if (std::optional<std::string> error = OutDirError(options)) {
        plan.runError = std::move(error);
        return plan;
    }
    const InputFacts facts = LookAtInputs(inputs);
    JobPlanner planner(options, streams, formatEncoder, facts);
    for (std::size_t i = 0; i < inputs.size(); ++i) plan.jobs.push_back(planner.Plan(inputs[i], i));
    return plan;
}

}  // namespace tracel::cli

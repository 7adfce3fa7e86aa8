#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "message_text.h"
#include "tracel/image_objects.h"
#include "tracel/utf16.h"

namespace tracel::cli {

namespace {

using namespace Gdiplus;

// The same bound the library puts on a file it reads.
constexpr std::size_t kMaxInputBytes = std::size_t(2) << 30;

std::string ReadReason(Status status) {
    std::string reason = StatusText(status);
    if (status == ImageTooLarge)
        reason +=
            " (over " + std::to_string(TracelGetMaxDecodePixels()) + " pixels; see --max-pixels)";
    return reason;
}

// Standard input in full; false with a reason when it cannot be read.
bool ReadStandardInput(std::vector<std::uint8_t>& bytes, std::string& reason) {
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::string("read error: ") + ErrnoText(errno);
            return false;
        }
        if (n == 0) return true;
        if (bytes.size() + std::size_t(n) > kMaxInputBytes) {
            reason = "picture too large";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

const char* WhyNotDrawn(PixelFormat format) {
    switch (format) {
        case PixelFormat32bppARGB:
            return "the picture has transparency";
        case PixelFormat8bppIndexed:
            return "the picture has a palette";
        default:
            return "the picture is not 24-bit colour";
    }
}

// Puts `temporary` at `target` unless something already exists there.
int LinkNoReplace(const std::string& temporary, const std::string& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links (some network and FUSE file systems): look, then rename.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Writes a new file and refuses, without a race, a file that appeared at the
// target since the batch was planned.
std::string SaveAsNewFile(Image& image, const std::string& target, const CLSID& encoder) {
    static std::atomic<unsigned> counter{0};
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + ".tracel-cli-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return "cannot write " + Quoted(target) + ": " + ErrnoText(errno);
    ::close(fd);

    const Status s = GdipSaveImageToFile(image.GetNativeImage(), Utf8ToUtf16(temporary).c_str(),
                                         &encoder, nullptr);
    if (s != Ok) {
        ::unlink(temporary.c_str());
        return "cannot write " + Quoted(target) + ": " + StatusText(s);
    }
    const int error = LinkNoReplace(temporary, target);
    if (error == 0) return {};
    ::unlink(temporary.c_str());
    if (error == EEXIST) return Quoted(target) + " exists; use --force to replace it";
    return "cannot write " + Quoted(target) + ": " + ErrnoText(error);
}

Outcome RunJobUnguarded(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels) {
    if (!job.refusal.empty()) {
        console.Error(job.display, job.refusal);
        return Outcome::Failed;
    }

    std::vector<std::uint8_t> bytes;
    if (job.fromStdin) {
        std::string reason;
        if (!ReadStandardInput(bytes, reason)) {
            console.Error(job.display, reason);
            return Outcome::Failed;
        }
        if (bytes.empty()) {
            console.Error(job.display, StatusText(EmptyFile));
            return Outcome::Failed;
        }
    }
    std::optional<Bitmap> decodedImage;
    if (job.fromStdin)
        decodedImage.emplace(bytes.data(), bytes.size());
    else
        decodedImage.emplace(Utf8ToUtf16(job.input).c_str());
    std::vector<std::uint8_t>().swap(bytes);
    Bitmap& image = *decodedImage;
    if (image.GetLastStatus() != Ok || image.GetNativeImage() == nullptr) {
        console.Error(job.display, ReadReason(image.GetLastStatus()));
        return Outcome::Failed;
    }
    pixels = std::uint64_t(image.GetWidth()) * image.GetHeight();

    const PixelFormat decoded = image.GetPixelFormat();
    // A step that failed leaves a partial drawing, which must not pass for a result.
    if (const Status drawn = ApplyDrawingSteps(image, mode); drawn != Ok) {
        console.Error(job.display, std::string("drawing failed: ") + StatusText(drawn));
        return Outcome::Failed;
    }

    std::string failure;
    if (job.toStdout) {
        const Status s = TracelSaveImageToFd(image.GetNativeImage(), STDOUT_FILENO, &job.encoder);
        if (s != Ok) failure = std::string("cannot write standard output: ") + StatusText(s);
    } else if (job.replace) {
        const Status s = GdipSaveImageToFile(
            image.GetNativeImage(), Utf8ToUtf16(job.output).c_str(), &job.encoder, nullptr);
        if (s != Ok) failure = "cannot write " + Quoted(job.output) + ": " + StatusText(s);
    } else {
        failure = SaveAsNewFile(image, job.output, job.encoder);
    }
    if (!failure.empty()) {
        console.Error(job.display, failure);
        return Outcome::Failed;
    }
    if (decoded != PixelFormat24bppRGB) {
        console.Warning(job.display,
                        std::string("not drawn, written as decoded: ") + WhyNotDrawn(decoded));
        return Outcome::WrittenAsDecoded;
    }
    return Outcome::Drawn;
}

}  // namespace

Outcome RunJob(const Job& job, RenderMode mode, Console& console, std::uint64_t& pixels) {
    try {
        return RunJobUnguarded(job, mode, console, pixels);
    } catch (const std::bad_alloc&) {
        console.Error(job.display, StatusText(OutOfMemory));
    } catch (const std::exception& e) {
        console.Error(job.display, e.what());
    }
    return Outcome::Failed;
}

int RunBatch(const std::vector<Job>& jobs, RenderMode mode, unsigned threads, Console& console) {
    std::atomic<bool> anyFailed{false};
    console.StartProgress(jobs.size());
    // More threads than cores only when asked for; TBB caps at the core count otherwise.
    std::optional<tbb::global_control> widen;
    if (static_cast<int>(threads) > tbb::info::default_concurrency())
        widen.emplace(tbb::global_control::max_allowed_parallelism, threads);
    // The largest files first, so that no big picture is left running alone at
    // the end; a single thread keeps the order given.
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (threads > 1)
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return jobs[a].inputBytes > jobs[b].inputBytes;
        });
    std::atomic<std::size_t> next{0};
    auto drawFiles = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
            std::uint64_t pixels = 0;
            if (RunJob(jobs[order[k]], mode, console, pixels) == Outcome::Failed)
                anyFailed.store(true, std::memory_order_relaxed);
            console.FileDone(pixels);
        }
    };
    tbb::task_arena arena{static_cast<int>(threads)};
    arena.execute([&] {
        // One file at a time per thread; the filters' row bands share the same threads.
        tbb::task_group group;
        for (unsigned t = 1; t < threads; ++t) group.run(drawFiles);
        drawFiles();
        group.wait();
    });
    console.EndProgress();
    return anyFailed.load() ? kExitSomeFailed : kExitAllDrawn;
}

}  // namespace tracel::cli

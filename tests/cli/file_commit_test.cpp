// SPDX-License-Identifier: GPL-3.0-or-later
// Drawings written beside their targets and put in place later, on the
// commit threads: what reaches the target, what is refused, what is left.
#include "file_commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging_support.h"
#include "message_text.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using cli::CommitQueue;
using cli::PendingFile;

class FileCommitTest : public ImagingTest {
  protected:
    void SetUp() override {
        ImagingTest::SetUp();
        Gdiplus::GpBitmap* native =
            MakeBitmap(RandomPicture(37, 23, Gdiplus::PixelFormat24bppRGB, 7));
        ASSERT_NE(native, nullptr);
        image_ = std::make_unique<Gdiplus::Bitmap>(native);  // owns it from here
        WriteFileBytes(dir_ / "neighbour.txt", {});
    }
    // The picture as the encoder stores it, saved the ordinary way for comparison.
    std::vector<std::uint8_t> Expected() {
        const fs::path reference = reference_ / "reference.png";
        const Gdiplus::CLSID png = EncoderFor(u"image/png");
        EXPECT_EQ(
            GdipSaveImageToFile(image_->GetNativeImage(), U16(reference).c_str(), &png, nullptr),
            Gdiplus::Ok);
        return ReadFileBytes(reference);
    }
    // With `replace`, as --force plans it: the file at the target now is the one replaced.
    std::string Write(PendingFile& file, const fs::path& target, bool replace,
                      cli::RunOutputs* outputs = nullptr, const std::string& input = "in.png") {
        cli::Destination to{target.string(), replace, std::nullopt, input, outputs, std::nullopt};
        if (replace) to.replacing = InspectTarget(target.string()).Kept();
        return file.Write(*image_, to, EncoderFor(u"image/png"));
    }

    TempDir dir_;
    TempDir reference_;
    std::unique_ptr<Gdiplus::Bitmap> image_;
};

TEST_F(FileCommitTest, NewFileAppearsOnlyOnCommitAndNothingElseRemains) {
    const fs::path target = dir_ / "sketch.png";
    PendingFile file;
    ASSERT_EQ(Write(file, target, false), "");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Bytes(), Expected().size());
    // Held in memory until committed: nothing at the target, nothing beside it.
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt"}));
    EXPECT_EQ(file.Commit(), "");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFileBytes(target), Expected());
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt", "sketch.png"}));
}

TEST_F(FileCommitTest, DroppedOrRefusedFilesLeaveNoTemporary) {
    const fs::path target = dir_ / "sketch.png";
    {
        PendingFile dropped;
        ASSERT_EQ(Write(dropped, target, false), "");
        PendingFile movedTo = std::move(dropped);
        EXPECT_FALSE(dropped.IsOpen());
        EXPECT_TRUE(movedTo.IsOpen());
    }
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt"}));

    // A file that appeared at the target after the batch was checked stays.
    PendingFile late;
    ASSERT_EQ(Write(late, target, false), "");
    const std::vector<std::uint8_t> intruder{'l', 'a', 't', 'e'};
    WriteFileBytes(target, intruder);
    EXPECT_EQ(late.Commit(), cli::Quoted(target.string()) + " exists; use --force to replace it");
    EXPECT_EQ(ReadFileBytes(target), intruder);
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt", "sketch.png"}));

    // A folder that went away before the commit: nothing to write into.
    PendingFile nowhere;
    const fs::path missing = dir_ / "no-such-folder" / "sketch.png";
    ASSERT_EQ(Write(nowhere, missing, false), "");
    EXPECT_EQ(nowhere.Commit(),
              "cannot write " + cli::Quoted(missing.string()) + ": " + tracel::ErrnoText(ENOENT));
    EXPECT_FALSE(nowhere.IsOpen());
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt", "sketch.png"}));
}

TEST_F(FileCommitTest, ReplacingKeepsThePermissionBits) {
    const fs::path target = dir_ / "sketch.png";
    WriteFileBytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    PendingFile file;
    ASSERT_EQ(Write(file, target, true), "");
    ASSERT_EQ(file.Commit(), "");
    EXPECT_EQ(ReadFileBytes(target), Expected());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"neighbour.txt", "sketch.png"}));
}

// --force replaces the file that was at the target when the batch was
// planned and nothing else: not a file that appeared since, not one put in
// its place, and above all not another drawing of the same run (two names
// that a file system takes for one).
TEST_F(FileCommitTest, ForcedFilesReplaceOnlyWhatWasThereBefore) {
    enum class Meanwhile { Appears, IsSwapped, IsAnotherDrawing };
    struct Row {
        const char* what;
        bool existedBefore;
        Meanwhile meanwhile;
        std::string says;  // after the target's quoted name
    };
    const Row rows[] = {
        {"a file appears", false, Meanwhile::Appears,
         " appeared during the run; --force replaces only what was there before"},
        {"the file is swapped", true, Meanwhile::IsSwapped,
         " was replaced during the run; --force replaces only what was there before"},
        {"another drawing of the run lands first", false, Meanwhile::IsAnotherDrawing,
         " is already the output of 'A/Cat.png'"},
        {"another drawing replaces the file first", true, Meanwhile::IsAnotherDrawing,
         " is already the output of 'A/Cat.png'"},
    };
    const std::vector<std::uint8_t> intruder{'l', 'a', 't', 'e'};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path target = dir / "sketch_cat.png";
        if (row.existedBefore) WriteFileBytes(target, {'o', 'l', 'd'});
        cli::RunOutputs outputs;
        PendingFile file;
        ASSERT_EQ(Write(file, target, true, &outputs, "B/cat.png"), "");
        std::vector<std::uint8_t> expected = intruder;
        if (row.meanwhile == Meanwhile::IsAnotherDrawing) {
            PendingFile first;
            ASSERT_EQ(Write(first, target, true, &outputs, "A/Cat.png"), "");
            ASSERT_EQ(first.Commit(), "");
            expected = Expected();
        } else {
            WriteFileBytes(dir / "other", intruder);
            fs::rename(dir / "other", target);
        }
        EXPECT_EQ(file.Commit(), cli::Quoted(target.string()) + row.says);
        EXPECT_EQ(ReadFileBytes(target), expected);
        EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"sketch_cat.png"});
    }
}

// However few files or bytes may wait, even fewer than one file has, every
// file submitted is committed once and reported once, and all of them are in
// place when the queue is gone.
TEST_F(FileCommitTest, QueueCommitsEverythingBeforeItEnds) {
    struct Case {
        unsigned threads;
        std::size_t maxWaiting;
        std::size_t maxWaitingBytes;
    };
    const std::size_t any = std::size_t(1) << 30;
    for (const Case c : {Case{1, 1, any}, Case{3, 1, any}, Case{4, 16, any}, Case{3, 16, 1}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.maxWaiting) +
                     " files, " + std::to_string(c.maxWaitingBytes) + " bytes");
        TempDir out;
        constexpr int kFiles = 24;
        std::vector<std::atomic<int>> reports(kFiles);
        std::atomic<int> failures{0};
        {
            CommitQueue queue(c.threads, c.maxWaiting, c.maxWaitingBytes);
            for (int i = 0; i < kFiles; ++i) {
                PendingFile file;
                ASSERT_EQ(Write(file, out / ("sketch-" + std::to_string(i) + ".png"), false), "");
                queue.Submit(std::move(file), [&, i](const std::string& failure) {
                    ++reports[std::size_t(i)];
                    if (!failure.empty()) ++failures;
                });
            }
        }
        EXPECT_EQ(failures.load(), 0);
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(reports[std::size_t(i)].load(), 1) << i;
        const std::vector<std::uint8_t> expected = Expected();
        EXPECT_EQ(Listing(out.path()).size(), std::size_t(kFiles));
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(ReadFileBytes(out / ("sketch-" + std::to_string(i) + ".png")), expected);
    }
}

}  // namespace
}  // namespace tracel::test

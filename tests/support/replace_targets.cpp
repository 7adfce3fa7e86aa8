// SPDX-License-Identifier: GPL-3.0-or-later
#include "replace_targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "imaging_support.h"

namespace tracel::test {

namespace fs = std::filesystem;

// Checks how a writer treats whatever already stands at its output's name, by comparing a scratch
// folder before and after. The table's rows become cases, PrepareReplaceTarget() builds one and
// returns the first snapshot, the caller runs its writer on TargetPath(), and
// ExpectReplaceOutcome() takes the second snapshot and compares. A case's name selects its setup,
// so the table and the branches must spell it alike.
std::vector<ReplaceTargetCase> ReplaceTargetCases() {
    std::ifstream table(TRACEL_REPLACE_TARGETS);
    EXPECT_TRUE(table) << TRACEL_REPLACE_TARGETS;
    std::vector<ReplaceTargetCase> cases;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ReplaceTargetCase c;
        std::string outcome, about;
        std::getline(fields, c.name, '\t');
        std::getline(fields, c.target, '\t');
        std::getline(fields, outcome, '\t');
        // A row with only three fields leaves this empty, so aboutInput becomes false.
        std::getline(fields, about, '\t');
        // Without this check a misspelled outcome would pass for "refused".
        EXPECT_TRUE(outcome == "written" || outcome == "refused") << line;
        c.written = outcome == "written";
        c.aboutInput = about == "input";
        cases.push_back(c);
    }
    // An empty list would let a loop over the cases succeed with nothing tested.
    EXPECT_FALSE(cases.empty());
    return cases;
}

// Times are not recorded, so a file rewritten with the same bytes, mode and link count looks
// unchanged. std::hash need only agree within one run, so compare snapshots of the same run and
// don't store them.
FolderSnapshot SnapshotOf(const fs::path& folder) {
    FolderSnapshot snapshot;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        // The link count exposes a broken hard link: replacing out.png when it shares in.png's
        // inode takes in.png from 2 to 1.
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
        if (S_ISLNK(st.st_mode)) {
            what += "link " + fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
            // Its size and a hash: short enough to read in a failure.
            what +=
                "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
        } else {
            // Folders and pipes end here unread; opening a pipe to read it could block for want of
            // a writer.
            what += "other";
        }
        snapshot[fs::relative(path, folder).string()] = what;
    }
    return snapshot;
}

// The folder must exist and hold no in.png yet, since copy_file throws when its destination is
// there.
FolderSnapshot PrepareReplaceTarget(const ReplaceTargetCase& c, const fs::path& folder,
                                    const fs::path& picture) {
    fs::copy_file(picture, folder / "in.png");
    fs::permissions(folder / "in.png", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(folder / "sub");
    fs::create_directories(folder / "elsewhere" / "folder");
    WriteFileBytes(folder / "elsewhere" / "victim.png", {'v', 'i', 'c', 't', 'i', 'm'});
    WriteFileBytes(folder / "elsewhere" / "read-only.png", {'k', 'e', 'e', 'p'});
    // Made read-only after the write, which the mode could otherwise prevent.
    fs::permissions(folder / "elsewhere" / "read-only.png", fs::perms::owner_read);
    const fs::path out = folder / "out.png";
    const std::string& n = c.name;
    if (n == "file") {
        WriteFileBytes(out, {'o', 'l', 'd'});
    } else if (n == "read-only file") {
        WriteFileBytes(out, {'o', 'l', 'd'});
        fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
    } else if (n == "folder") {
        fs::create_directory(out);
        // A child makes the folder non-empty, so losing its contents would show.
        WriteFileBytes(out / "kept", {'k'});
    } else if (n == "pipe") {
        EXPECT_EQ(::mkfifo(out.c_str(), 0644), 0);
    } else if (n == "link to a file") {
        fs::create_symlink("elsewhere/victim.png", out);
    } else if (n == "link to a read-only file") {
        fs::create_symlink("elsewhere/read-only.png", out);
    } else if (n == "link to a folder") {
        fs::create_symlink("elsewhere/folder", out);
    } else if (n == "dangling link") {
        fs::create_symlink("elsewhere/nowhere.png", out);
    } else if (n == "a link to the input") {
        fs::create_symlink("in.png", out);
    } else if (n == "a hard link of the input") {
        fs::create_hard_link(folder / "in.png", out);
    } else if (n == "a link to a link to the input") {
        // Link text is resolved from the link's own folder, hence the "../": out.png leads to
        // sub/link.png, and that back up to in.png.
        fs::create_symlink("../in.png", folder / "sub" / "link.png");
        fs::create_symlink("sub/link.png", out);
    } else {
        // These three cases need nothing beyond the common files; an unknown name fails here.
        EXPECT_TRUE(n == "nothing" || n == "the input" || n == "the input spelled otherwise")
            << "a case the table names and no setup knows: " << n;
    }
    return SnapshotOf(folder);
}

fs::path TargetPath(const ReplaceTargetCase& c, const fs::path& folder) {
    return folder / c.target;  // an absolute target stays as it is
}

void ExpectReplaceOutcome(const ReplaceTargetCase& c, const fs::path& folder,
                          const FolderSnapshot& before, bool reportedSuccess) {
    EXPECT_EQ(reportedSuccess, c.written);
    FolderSnapshot after = SnapshotOf(folder);
    FolderSnapshot expected = before;
    if (c.written) {
        const fs::path target = TargetPath(c, folder);
        struct stat st {};
        // A missing target ends the check here, as the reads below need the file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name holds a file, not a link";
        // Brings other spellings to one key: "sub/../in.png" becomes "in.png".
        const std::string name = fs::relative(target, folder).lexically_normal().string();
        const std::vector<std::uint8_t> bytes = ReadFileBytes(target);
        // The longest text the setup writes is 6 bytes, so none of those can pass for output.
        EXPECT_GT(bytes.size(), 8u);
        // A name absent before counts as an empty text, so a newly made file differs too.
        EXPECT_NE(before.count(name) ? before.at(name) : "", after[name]);
        // The target's change is already checked, so it leaves both maps and the rest must match
        // exactly.
        expected.erase(name);
        after.erase(name);
    }
    // After a refusal nothing was erased, so the whole folder is compared; a leftover temporary
    // file fails as an extra entry.
    EXPECT_EQ(after, expected) << "nothing else changes: no file written through a link";
}

}  // namespace tracel::test

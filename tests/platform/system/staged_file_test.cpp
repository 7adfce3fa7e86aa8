// SPDX-License-Identifier: GPL-3.0-or-later
// Files made beside their targets and put in place once complete: what the
// target holds afterwards, what is refused, and that nothing planted beside
// the target (a link above all) is opened, and nothing is left behind.
#include "tracel/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging_support.h"
#include "tracel/write_all.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using Placement = StagedFile::Placement;

// The four contents differ so that reading a file back tells who wrote it: kOld is what stood at
// the target, kNew what a staged file writes, kOutside the file that links lead to, and kPlanted a
// file set on a waiting name beforehand.
const std::vector<std::uint8_t> kOld{'o', 'l', 'd'};
const std::vector<std::uint8_t> kNew{'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};
const std::vector<std::uint8_t> kOutside{'o', 'u', 't', 's', 'i', 'd', 'e'};
const std::vector<std::uint8_t> kPlanted{'p', 'l', 'a', 'n', 't', 'e', 'd'};

// Read with lstat, so a link reports on itself and not on the file behind it. The mask drops the
// file type but keeps the set-id and sticky bits, so a mode such as 04640 would not pass for 0640.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The overload with an error code does not throw: a path that is missing or is no link gives an
// empty path, which then fails the caller's comparison as an ordinary expectation.
fs::path LinkTarget(const fs::path& link) {
    std::error_code notALink;
    return fs::read_symlink(link, notALink);
}

// The umask can only be read by setting it, so it is zero for a moment and then put back; call
// this while no other thread makes files. With a mask of 022 the result is 0644.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Files wait under names only, for the life of the object.
class NamesOnly {
  public:
    // The switch belongs to the whole process, not to one file, and the destructor turns it off
    // instead of restoring an earlier setting. An inner object that ends therefore also ends the
    // mode of an outer one.
    explicit NamesOnly(bool on) { StagedFile::WaitUnderNamesOnly(on); }
    ~NamesOnly() { StagedFile::WaitUnderNamesOnly(false); }
    NamesOnly(const NamesOnly&) = delete;
    NamesOnly& operator=(const NamesOnly&) = delete;
};

// The names the next `count` files staged in `folder` take, to wait under
// or on their way over a file: a probe under a name shows this process's
// next name, and they are numbered in the order made.
std::vector<std::string> NextWaitingNames(const fs::path& folder, int count, bool namesOnly) {
    // The folder is listed before and during the probe's life, and the one name that is new is the
    // probe's. The probe is never committed and goes at the end of the block, ahead of the mode
    // object declared before it.
    const std::set<std::string> before = Listing(folder);
    std::string probed;
    {
        NamesOnly probing(true);
        StagedFile probe;
        EXPECT_EQ(probe.Create((folder / "probe").string(), Placement::NoReplace), 0);
        for (const std::string& name : Listing(folder))
            if (before.count(name) == 0) probed = name;
    }
    // The name must end in a dash, a number and .tmp. From .tracel-4711-17.tmp come the prefix
    // .tracel-4711- and the number 17. Without those parts an empty list is returned, since substr
    // and stoul below would throw.
    const auto dash = probed.rfind('-');
    const auto dot = probed.rfind(".tmp");
    EXPECT_TRUE(dash != std::string::npos && dot == probed.size() - 4) << probed;
    if (dash == std::string::npos || dot == std::string::npos) return {};
    // The probe's mode object has switched waiting names off by now, whatever was set before, so
    // the mode the caller wants is set again here.
    StagedFile::WaitUnderNamesOnly(namesOnly);
    const unsigned long n = std::stoul(probed.substr(dash + 1, dot - dash - 1));
    std::vector<std::string> names;
    // Counting starts at 1 because the probe has used up n itself: after 17, a count of 5 gives 18
    // to 22. The list holds only as long as this process stages no other file in between.
    for (int i = 1; i <= count; ++i)
        names.push_back(probed.substr(0, dash + 1) + std::to_string(n + unsigned(i)) + ".tmp");
    return names;
}

// What stands at the target before the file is made.
enum class Before {
    Nothing,
    File0640,
    Folder,
    LinkOutside,
    DanglingLink,
    // Made between Create and Commit: the target is still absent when it is inspected, and only
    // Commit can find it taken.
    FileAfterCreate,
    File0640SwappedAfterCreate,  // another file takes its name
    // Removed between Create and Commit. Its mode was already handed to Create, so the new file
    // still gets 0640.
    File0640GoneAfterCreate,
};
// What stands where the next files would wait.
enum class Planted { Nothing, LinksOutside, Files, LinksAtEveryNameTried };
// What the target holds afterwards.
enum class After { NewBytes, OldFile, Folder, DanglingLink };

struct Case {
    const char* what;
    Before before;
    Planted planted;
    Placement placement;
    // The errno from Create for a file that waits under a name. For an unnamed file an EEXIST here
    // is expected from Commit instead, as that is when it first takes a name.
    int createError;
    bool commit;  // or drop it uncommitted
    // Compared only in rows that commit and whose createError is not EEXIST.
    int commitError;
    After after;
};

// Each row runs once with unnamed files and once with named ones. It sets up the target, plants
// files or links on the coming names, inspects, creates and writes, disturbs the target if the row
// says so, then commits or drops. The folder's listing, the target, the planted names and the file
// outside are all compared at the end.
TEST(StagedFile, PutsTheWholeFileInPlaceOrLeavesEverythingAsItWas) {
    const Case cases[] = {
        {"new file", Before::Nothing, Planted::Nothing, Placement::NoReplace, 0, true, 0,
         After::NewBytes},
        {"new file where replacing is allowed", Before::Nothing, Planted::Nothing,
         Placement::Replace, 0, true, 0, After::NewBytes},
        {"replacing keeps the old file's mode", Before::File0640, Planted::Nothing,
         Placement::Replace, 0, true, 0, After::NewBytes},
        {"dropped uncommitted", Before::File0640, Planted::Nothing, Placement::Replace, 0, false, 0,
         After::OldFile},
        {"no-replace refuses a file", Before::File0640, Planted::Nothing, Placement::NoReplace, 0,
         true, EEXIST, After::OldFile},
        {"no-replace refuses a file made after Create", Before::FileAfterCreate, Planted::Nothing,
         Placement::NoReplace, 0, true, EEXIST, After::OldFile},
        {"links planted at the next names are passed over", Before::Nothing, Planted::LinksOutside,
         Placement::NoReplace, 0, true, 0, After::NewBytes},
        {"files planted at the next names are passed over", Before::File0640, Planted::Files,
         Placement::Replace, 0, true, 0, After::NewBytes},
        {"every name tried is taken", Before::File0640, Planted::LinksAtEveryNameTried,
         Placement::Replace, EEXIST, false, 0, After::OldFile},
        {"a link is replaced, not what it points to", Before::LinkOutside, Planted::Nothing,
         Placement::Replace, 0, true, 0, After::NewBytes},
        {"no-replace refuses even a dangling link", Before::DanglingLink, Planted::Nothing,
         Placement::NoReplace, 0, true, EEXIST, After::DanglingLink},
        {"a folder is not replaced", Before::Folder, Planted::Nothing, Placement::Replace, 0, true,
         EISDIR, After::Folder},
        {"nor taken without replace", Before::Folder, Planted::Nothing, Placement::NoReplace, 0,
         true, EEXIST, After::Folder},
        {"that file is replaced", Before::File0640, Planted::Nothing, Placement::ReplaceThatFile, 0,
         true, 0, After::NewBytes},
        {"another file in its place is not", Before::File0640SwappedAfterCreate, Planted::Nothing,
         Placement::ReplaceThatFile, 0, true, EEXIST, After::OldFile},
        {"where it went, the file is new", Before::File0640GoneAfterCreate, Planted::Nothing,
         Placement::ReplaceThatFile, 0, true, 0, After::NewBytes},
        {"that file through a link: the link is replaced", Before::LinkOutside, Planted::Nothing,
         Placement::ReplaceThatFile, 0, true, 0, After::NewBytes},
        {"a folder is not that file", Before::Folder, Planted::Nothing, Placement::ReplaceThatFile,
         0, true, EEXIST, After::Folder},
        {"that dangling link is replaced", Before::DanglingLink, Planted::Nothing,
         Placement::ReplaceThatFile, 0, true, 0, After::NewBytes},
    };
    for (const bool namesOnly : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (namesOnly ? ", under a name" : ", unnamed"));
            // The second folder is reachable from the first only through links. Its one file has
            // the mode 0604, which no other file here is given, so a write or a chmod that
            // followed a link would show in its bytes or its mode.
            TempDir dir, outside;
            const fs::path target = dir / "picture.png";
            const fs::path victim = outside / "victim";
            WriteFileBytes(victim, kOutside);
            ASSERT_EQ(::chmod(victim.c_str(), 0604), 0);
            switch (c.before) {
                // These three rows start alike, with kOld at mode 0640; the last two part from the
                // first only after Create.
                case Before::File0640:
                case Before::File0640SwappedAfterCreate:
                case Before::File0640GoneAfterCreate:
                    WriteFileBytes(target, kOld);
                    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
                    break;
                case Before::Folder:
                    fs::create_directory(target);
                    WriteFileBytes(target / "kept", kOld);
                    break;
                case Before::LinkOutside:
                    fs::create_symlink(victim, target);
                    break;
                case Before::DanglingLink:
                    fs::create_symlink(outside / "nowhere", target);
                    break;
                case Before::Nothing:
                case Before::FileAfterCreate:
                    break;
            }
            // Asked for right before the file under test is staged, because each staged file moves
            // the numbering on. Five planted names leave later ones free to fall back on, while
            // kNamesTried of them leave none.
            const std::vector<std::string> planted = NextWaitingNames(
                dir.path(),
                c.planted == Planted::LinksAtEveryNameTried ? StagedFile::kNamesTried : 5,
                namesOnly);
            const NamesOnly mode(namesOnly);
            const bool links =
                c.planted == Planted::LinksOutside || c.planted == Planted::LinksAtEveryNameTried;
            for (const std::string& name : planted) {
                if (c.planted == Planted::Files) WriteFileBytes(dir / name, kPlanted);
                if (links) fs::create_symlink(victim, dir / name);
            }
            // Taken after planting, so the planted names count as expected; from here on the set
            // is changed along with each deliberate change to the folder.
            std::set<std::string> expectedListing = Listing(dir.path());

            // Inspected before Create and before any swap, so that Kept() describes the file first
            // found. ReplaceThatFile has only this to tell that file from a later one under the
            // same name.
            const TargetState existing = InspectTarget(target.string());
            // An unnamed file meets taken names only when it takes one, on Commit.
            const bool namesOnCommit = !namesOnly && c.createError == EEXIST;
            {
                // The block ends the file's life before the folder is listed again; in the rows
                // that do not commit, it is the destructor that must clear away what was staged.
                StagedFile file;
                ASSERT_EQ(file.Create(target.string(), c.placement, existing.Kept()),
                          namesOnCommit ? 0 : c.createError);
                if (!namesOnly) {
                    EXPECT_EQ(Listing(dir.path()), expectedListing);  // no name yet
                }
                if (c.createError == 0 || namesOnCommit) {
                    ASSERT_EQ(WriteAll(file.fd(), kNew.data(), kNew.size()), 0);
                    if (c.before == Before::FileAfterCreate ||
                        c.before == Before::File0640SwappedAfterCreate) {
                        // Written under another name while the old target still exists, so the two
                        // cannot share an inode number, then renamed over it. Bytes and mode equal
                        // the old file's, so only its identity gives the swap away; rewriting the
                        // target in place would have kept that identity.
                        WriteFileBytes(dir / "other", kOld);
                        ASSERT_EQ(::chmod((dir / "other").c_str(), 0640), 0);
                        fs::rename(dir / "other", target);
                        expectedListing.insert(target.filename().string());
                    }
                    if (c.before == Before::File0640GoneAfterCreate) {
                        fs::remove(target);
                        expectedListing.erase(target.filename().string());
                    }
                    // An unnamed file in the row where every name is taken commits although the
                    // row says not to, since its EEXIST can only show here. Whether Commit
                    // succeeds or fails, the file is closed afterwards.
                    if (c.commit || namesOnCommit) {
                        EXPECT_EQ(file.Commit(), namesOnCommit ? EEXIST : c.commitError);
                        EXPECT_FALSE(file.IsOpen());
                    }
                }
            }
            if (c.after == After::NewBytes) expectedListing.insert(target.filename().string());
            EXPECT_EQ(Listing(dir.path()), expectedListing);  // nothing left beside it

            switch (c.after) {
                case After::NewBytes: {
                    EXPECT_FALSE(fs::is_symlink(target));
                    EXPECT_EQ(ReadFileBytes(target), kNew);
                    // A regular file passes on its mode even when it was gone by the time of
                    // Commit. A replaced link passes on nothing, so the result has the mode of any
                    // new file, not the 0604 of the file the link led to.
                    const mode_t expected =
                        c.before == Before::File0640 || c.before == Before::File0640GoneAfterCreate
                            ? 0640
                            : NewFileMode();
                    EXPECT_EQ(ModeOf(target), expected);
                    break;
                }
                case After::OldFile:
                    EXPECT_EQ(ReadFileBytes(target), kOld);
                    EXPECT_EQ(ModeOf(target), 0640u);
                    break;
                case After::Folder:
                    EXPECT_EQ(Listing(target), std::set<std::string>{"kept"});
                    EXPECT_EQ(ReadFileBytes(target / "kept"), kOld);
                    break;
                case After::DanglingLink:
                    // The link's own text is compared, which works although nothing exists where
                    // it points.
                    EXPECT_EQ(LinkTarget(target), outside / "nowhere");
                    break;
            }
            // What was planted is as it was, and nothing was written through a link.
            for (const std::string& name : planted) {
                if (c.planted == Planted::Files) {
                    EXPECT_EQ(ReadFileBytes(dir / name), kPlanted);
                } else if (links) {
                    // Had the link been replaced by a file, LinkTarget would give an empty path
                    // and this would fail.
                    EXPECT_EQ(LinkTarget(dir / name), victim);
                }
            }
            EXPECT_EQ(ReadFileBytes(victim), kOutside);
            EXPECT_EQ(ModeOf(victim), 0604u);
            EXPECT_EQ(Listing(outside.path()), std::set<std::string>{"victim"});
        }
}

TEST(StagedFile, FoldersThatCannotTakeAFileAreRefusedOnCreate) {
    TempDir dir;
    const fs::path file = dir / "file";
    WriteFileBytes(file, kOld);
    struct Row {
        std::string target;
        std::set<int> errors;
    };
    const Row cases[] = {
        // No one may create files there, root included (read-only where mounted so).
        {"/sys/picture.png", {EACCES, EROFS}},
        {(dir / "missing" / "picture.png").string(), {ENOENT}},
        {(file / "picture.png").string(), {ENOTDIR}},
        {"", {ENOENT}},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.target);
        StagedFile staged;
        // The count is 1 only if the returned errno is among those allowed. A Create that
        // succeeded returns 0, which is in none of the sets, so it fails here too.
        EXPECT_EQ(row.errors.count(staged.Create(row.target, Placement::Replace)), 1u);
        EXPECT_FALSE(staged.IsOpen());
        // After a refused Create there is no open file, and Commit reports that as EBADF without
        // making anything at the target.
        EXPECT_EQ(staged.Commit(), EBADF);
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"file"});
    EXPECT_EQ(ReadFileBytes(file), kOld);
}

TEST(StagedFile, InspectTargetSaysWhatAFileWouldReplace) {
    TempDir dir;
    WriteFileBytes(dir / "file", kOld);
    ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "folder", dir / "link to a folder");
    struct Row {
        const char* name;
        TargetState::Kind kind;
        std::optional<mode_t> kept;  // the mode a new file keeps
    };
    // A link is what stands at its name, whatever it points to, and the
    // file that replaces it keeps nothing of it.
    for (const Row& row :
         {Row{"file", TargetState::File, 0640}, Row{"link", TargetState::Link, std::nullopt},
          Row{"folder", TargetState::Folder, std::nullopt},
          Row{"dangling", TargetState::Link, std::nullopt},
          Row{"link to a folder", TargetState::Link, std::nullopt},
          Row{"missing", TargetState::Absent, std::nullopt}}) {
        SCOPED_TRACE(row.name);
        const TargetState state = InspectTarget((dir / row.name).string());
        EXPECT_EQ(state.kind, row.kind);
        const std::optional<ReplacedFile> kept = state.Kept();
        // Only a file or a link yields something to hand to Create; a folder and an absent target
        // yield nothing.
        EXPECT_EQ(kept.has_value(), row.kind == TargetState::File || row.kind == TargetState::Link);
        // A link does yield a value, but one flagged as a link, whose mode is not to be used. It
        // is turned into no mode here, to match the rows.
        EXPECT_EQ(kept && !kept->link ? std::optional<mode_t>(kept->mode) : std::nullopt, row.kept);
        EXPECT_EQ(state.writable, kept.has_value());  // ours to write
    }
    // A device is neither file, folder nor link, and has a kind of its own.
    EXPECT_EQ(InspectTarget("/dev/null").kind, TargetState::NotAFile);
}

// Replacing a file as root must not hand a user's file to root, nor make a
// set-uid program of it.
TEST(StagedFile, ReplacingKeepsOwnerAndGroupButNeverSetIdOrStickyBits) {
    TempDir dir;
    const fs::path target = dir / "picture.png";
    const bool root = ::geteuid() == 0;
    // One mode each with the set-uid, set-gid and sticky bit, and one plain. The replacement
    // should keep only the lower nine bits: 04777 becomes 0777, 02750 becomes 0750, 01644 becomes
    // 0644, and 0600 stays.
    for (const mode_t before : {mode_t(04777), mode_t(02750), mode_t(01644), mode_t(0600)}) {
        SCOPED_TRACE(before);
        WriteFileBytes(target, kOld);
        ASSERT_EQ(::chmod(target.c_str(), before), 0);
        if (root) {
            ASSERT_EQ(::chown(target.c_str(), 1234, 2345), 0);
        }
        struct stat old {};
        ASSERT_EQ(::stat(target.c_str(), &old), 0);
        for (const Placement placement : {Placement::Replace, Placement::ReplaceThatFile}) {
            // Inspected anew for each placement, because the first Commit has put another file at
            // the target; with the older state, ReplaceThatFile would answer EEXIST.
            const TargetState existing = InspectTarget(target.string());
            StagedFile file;
            ASSERT_EQ(file.Create(target.string(), placement, existing.Kept()), 0);
            ASSERT_EQ(WriteAll(file.fd(), kNew.data(), kNew.size()), 0);
            ASSERT_EQ(file.Commit(), 0);
            struct stat now {};
            ASSERT_EQ(::stat(target.c_str(), &now), 0);
            EXPECT_EQ(now.st_mode & 07777, before & 0777);
            EXPECT_EQ(now.st_uid, old.st_uid);
            EXPECT_EQ(now.st_gid, old.st_gid);
        }
    }
    // The skip comes last, so the modes have been checked for every user by then.
    if (!root) GTEST_SKIP() << "owner and group checked only as root, who may set them";
}

// A child that stages files and waits to be ended: it writes one byte on
// `ready` once they exist. `namesOnly`: as on file systems without unnamed files.
pid_t StageFilesAndWait(const fs::path& dir, bool namesOnly, bool watchSignals, int ready) {
    // Only the parent returns from here, with the child's pid or -1. The child leaves through
    // _exit with a status for each failed step, so it never runs the destructors it copied from
    // the test, such as the one of the shared temporary folder.
    const pid_t child = ::fork();
    if (child != 0) return child;
    StagedFile::WaitUnderNamesOnly(namesOnly);
    // The watch starts before the first file is staged, so there is no moment when a signal could
    // end the child with a file waiting and nothing to remove it.
    if (watchSignals && !RemoveStagedFilesOnSignals()) ::_exit(3);
    WriteFileBytes(dir / "old.png", kOld);
    StagedFile files[3];
    const Placement placements[3] = {Placement::NoReplace, Placement::Replace,
                                     Placement::ReplaceThatFile};
    for (int i = 0; i < 3; ++i) {
        // The first file aims at a free name and the other two at old.png, so each placement is
        // waiting once when the signal comes.
        const fs::path target = dir / (i == 0 ? "new.png" : "old.png");
        const TargetState existing = InspectTarget(target.string());
        if (files[i].Create(target.string(), placements[i], existing.Kept()) != 0 ||
            WriteAll(files[i].fd(), kNew.data(), kNew.size()) != 0)
            ::_exit(4);
    }
    if (::write(ready, "r", 1) != 1) ::_exit(5);
    // pause returns after a handled signal, so it is called again; the child must end by the
    // signal alone.
    for (;;) ::pause();
}

// Writers that found one file at the target and replace only it: however
// their commits interleave, exactly one replaces it, and the others are
// told something else stands there (two --force runs over one folder).
TEST(StagedFile, WritersOfThatFileNeverBothReplaceIt) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 100;
    TempDir dir;
    const fs::path target = dir / "picture.png";
    for (const bool namesOnly : {false, true}) {
        const NamesOnly mode(namesOnly);
        int doubles = 0;
        for (int round = 0; round < kRounds; ++round) {
            WriteFileBytes(target, kOld);
            // Inspected once for all four writers, so each holds the same file as the one it may
            // replace, and the first Commit makes that untrue for the other three.
            const TargetState existing = InspectTarget(target.string());
            StagedFile files[kWriters];
            for (int w = 0; w < kWriters; ++w) {
                ASSERT_EQ(
                    files[w].Create(target.string(), Placement::ReplaceThatFile, existing.Kept()),
                    0);
                const std::vector<std::uint8_t> mine{'w', std::uint8_t('0' + w)};
                ASSERT_EQ(WriteAll(files[w].fd(), mine.data(), mine.size()), 0);
            }
            std::atomic<int> ready{0};
            int results[kWriters] = {};
            std::vector<std::thread> threads;
            for (int w = 0; w < kWriters; ++w)
                threads.emplace_back([&, w] {
                    ready.fetch_add(1);
                    // Each thread spins until all four have arrived, so that the commits start as
                    // close together as possible; starting the threads alone would let the first
                    // finish before the last begins.
                    while (ready.load() < kWriters) {
                    }
                    results[w] = files[w].Commit();
                });
            for (std::thread& t : threads) t.join();
            int replaced = 0;
            for (int w = 0; w < kWriters; ++w) {
                EXPECT_TRUE(results[w] == 0 || results[w] == EEXIST) << results[w];
                replaced += results[w] == 0;
            }
            // Counts rounds with no replacement as well as those with several. After four such
            // rounds the loop stops, to keep a failing run short.
            doubles += replaced != 1;
            EXPECT_EQ(replaced, 1) << "round " << round;
            // The staged files are still alive here, so a writer that lost must have removed its
            // waiting file in Commit, not in its destructor.
            EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"picture.png"});
            EXPECT_NE(ReadFileBytes(target), kOld);
            if (doubles > 3) break;  // enough said
        }
    }
}

// What a process that dies with files still waiting leaves in their folder:
// nothing, for unnamed files whatever ends it; for named ones, nothing when a
// signal that the clean-up watches ends it.
TEST(StagedFile, AProcessThatDiesLeavesNoWaitingFileBehind) {
    struct Row {
        const char* what;
        bool namesOnly;
        bool watchSignals;
        int signal;
    };
    const Row rows[] = {
        {"unnamed, killed", false, false, SIGKILL},
        {"unnamed, interrupted", false, true, SIGINT},
        {"named, interrupted", true, true, SIGINT},
        {"named, terminated", true, true, SIGTERM},
        {"named, hung up", true, true, SIGHUP},
        {"named, broken pipe", true, true, SIGPIPE},
        // Every other signal whose default ends the process.
        {"named, quit", true, true, SIGQUIT},
        {"named, user signal 1", true, true, SIGUSR1},
        {"named, user signal 2", true, true, SIGUSR2},
        {"named, alarm", true, true, SIGALRM},
        {"named, file size limit", true, true, SIGXFSZ},
        {"named, CPU limit", true, true, SIGXCPU},
        {"named, real-time", true, true, SIGRTMIN + 2},
    };
    // Signals that dump core leave no core file in the test's folder.
    struct rlimit noCore {};
    // The current limits are read first, so that they can be restored at the end. Only the soft
    // limit is lowered, which a process may raise again up to the hard one; the children inherit
    // it over fork.
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &noCore), 0);
    const struct rlimit saved = noCore;
    noCore.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child =
            StageFilesAndWait(dir.path(), row.namesOnly, row.watchSignals, pipeFds[1]);
        ASSERT_GT(child, 0);
        ::close(pipeFds[1]);
        char byte = 0;
        // The parent has closed its own writing end, so a child that exits early makes this read
        // return 0 instead of waiting forever.
        const bool staged = ::read(pipeFds[0], &byte, 1) == 1;
        ::close(pipeFds[0]);
        if (staged && row.namesOnly) {
            // Three waiting files and old.png; new.png does not exist, as nothing has been
            // committed.
            EXPECT_EQ(Listing(dir.path()).size(), 4u);  // three waiting
        }
        ::kill(child, row.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Checked only after waitpid, so that the child is reaped even if it failed; its status 3,
        // 4 or 5 names the step.
        ASSERT_TRUE(staged) << "the child could not stage its files: " << status;
        // The child must die of the very signal it was sent. A clean-up that ended with an
        // ordinary exit would hide from a parent why the process stopped.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"old.png"});
        EXPECT_EQ(ReadFileBytes(dir / "old.png"), kOld);
    }
    ::setrlimit(RLIMIT_CORE, &saved);
}

// What a process killed outright (SIGKILL, a power cut) leaves under names
// on file systems without unnamed files is removed by the next process that
// writes into that folder: only names of processes that are gone, files of
// this user, and none that a process still holds.
TEST(StagedFile, LeftoversOfEndedProcessesGoBeforeTheFirstFileInTheirFolder) {
    TempDir dir, other;
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    // Until it is waited for, an ended child remains as a zombie whose pid still counts as in use,
    // and its files would not look like leftovers.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const pid_t alive = ::fork();
    ASSERT_GE(alive, 0);
    if (alive == 0) {
        for (;;) ::pause();
    }
    const std::string gone = ".tracel-" + std::to_string(ended) + "-";
    const std::string running = ".tracel-" + std::to_string(alive) + "-";
    const std::vector<std::string> removed = {gone + "0.tmp", gone + "17.tmp"};
    std::vector<std::string> kept = {
        running + "3.tmp",  // its process is running
        gone + "5.tmp",     // held, as by a process we cannot see
        gone + "7.tmp",     // a link, never followed
        gone + "x.tmp",     "tracel-" + std::to_string(ended) + "-1.tmp",
        gone + "1.tmp.png", ".tracel-0-1.tmp",
        "photo.png",
    };
    for (const std::string& name : removed) WriteFileBytes(dir / name, kOld);
    for (const std::string& name : kept)
        if (name != gone + "7.tmp") WriteFileBytes(dir / name, kOld);
    fs::create_symlink(other / "victim", dir / (gone + "7.tmp"));
    WriteFileBytes(other / "victim", kOld);
    WriteFileBytes(other / (gone + "2.tmp"), kOld);  // another folder: not written into
    if (::geteuid() == 0) {
        kept.push_back(gone + "9.tmp");  // another user's
        WriteFileBytes(dir / kept.back(), kOld);
        ASSERT_EQ(::chown((dir / kept.back()).c_str(), 65534, 65534), 0);
    }
    const int held = ::open((dir / (gone + "5.tmp")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, not to the process, so this lock conflicts with one tried
    // through another open even in this same process. That lets the test stand in for a foreign
    // holder.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    for (const bool namesOnly : {false, true}) {
        SCOPED_TRACE(namesOnly ? "under a name" : "unnamed");
        const NamesOnly mode(namesOnly);
        StagedFile file;
        ASSERT_EQ(file.Create((dir / "new.png").string(), Placement::NoReplace), 0);
        ASSERT_EQ(WriteAll(file.fd(), kNew.data(), kNew.size()), 0);
        ASSERT_EQ(file.Commit(), 0);
        // The second pass finds the leftovers already gone and shows that the kept names also
        // survive in the other mode.
        std::set<std::string> expected(kept.begin(), kept.end());
        expected.insert("new.png");
        EXPECT_EQ(Listing(dir.path()), expected);
        // Cleared so that the next pass, which also uses NoReplace, finds its target free.
        fs::remove(dir / "new.png");
    }
    EXPECT_EQ(Listing(other.path()), (std::set<std::string>{"victim", gone + "2.tmp"}));
    EXPECT_EQ(ReadFileBytes(other / "victim"), kOld);
    ::close(held);
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
}

// The watch blocks the signals in every thread; a program started afterwards
// must not inherit that, or it could never be interrupted or terminated.
TEST(StagedFile, ProgramsStartedUnderTheWatchStillEndBySignals) {
    // The watch is started in a child, so the signals it blocks stay unblocked in the test process
    // and the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!RemoveStagedFilesOnSignals()) ::_exit(3);
        const pid_t shell = ::fork();
        if (shell < 0) ::_exit(4);
        // A signal mask survives exec. If both signals were still blocked, the shell would reach
        // its exit 7 and the status would be 107; with only SIGINT blocked it would be SIGTERM's
        // number.
        if (shell == 0) {
            ::execl("/bin/sh", "sh", "-c", "kill -INT $$; kill -TERM $$; exit 7",
                    static_cast<char*>(nullptr));
            ::_exit(5);
        }
        int status = 0;
        if (::waitpid(shell, &status, 0) != shell) ::_exit(6);
        // The shell's fate, as its exit status: its signal, or 100 + its exit code.
        ::_exit(WIFSIGNALED(status) ? WTERMSIG(status) : 100 + WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), SIGINT) << "the shell's signal, or 100 + its exit code";
}

// Only the folder has to exist: any.png is never made, and the path serves just to name its
// folder. A missing folder comes back as the errno itself.
TEST(StagedFile, SyncFolderOfFlushesTheFolderOfAPath) {
    TempDir dir;
    EXPECT_EQ(SyncFolderOf((dir / "any.png").string()), 0);
    EXPECT_EQ(SyncFolderOf((dir / "missing" / "any.png").string()), ENOENT);
}

}  // namespace
}  // namespace tracel::test

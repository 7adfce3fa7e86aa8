// SPDX-License-Identifier: GPL-3.0-or-later
// Files written beside their targets and put in place only once complete: a
// reader of the target sees the old file or the whole new one, and a failure
// at any step leaves the target as it was and nothing beside it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tracel {

// What a new file takes over from the file it replaces, and which file that is.
struct ReplacedFile {
    mode_t mode = 0;  // permission bits only: never set-uid, set-gid or sticky
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // A symbolic link: replaced itself, and the new file keeps nothing of it.
    bool link = false;
};

// What stands at the path a new file is to take. A symbolic link is what
// stands there, whatever it points to: the new file replaces the link itself.
struct TargetState {
    enum Kind { Absent, File, Link, Folder, NotAFile };
    Kind kind = Absent;
    bool writable = false;  // a File this process may write, or a Link
    ReplacedFile file;      // a File's or a Link's attributes

    // What a file put in its place replaces, and keeps.
    std::optional<ReplacedFile> Kept() const {
        return kind == File || kind == Link ? std::optional<ReplacedFile>(file) : std::nullopt;
    }
};
TargetState InspectTarget(const std::string& path);

// A new file for a target, written by the caller through fd(). It waits
// without a name where the file system allows (nothing is left if the process
// dies), else under a hidden name of its own beside the target,
// `.tracel-PID-N.tmp`, locked while open: the first Create in a folder
// removes such names left by processes of this user that no longer exist.
class StagedFile {
  public:
    enum class Placement {
        Replace,    // over whatever file is at the target
        NoReplace,  // only where nothing is at the target
        // Over the very file (or link) `replacing` names, and no other, in
        // one step: what it takes the place of is checked after an atomic
        // exchange and put back when it is another, so that two writers never
        // both replace one file. Where nothing is at the target any more, as
        // NoReplace.
        ReplaceThatFile,
    };
    // Names tried before Create (or Commit, for a file waiting unnamed) gives
    // up with EEXIST.
    static constexpr int kNamesTried = 100;

    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { Discard(); }

    // Creates the empty file, never through a link or over anything already
    // there. It takes the permission bits, owner and group of `replacing` on
    // Commit (owner and group where the process may), or keeps a new file's
    // defaults. 0 or the errno of the failure.
    int Create(const std::string& target, Placement placement,
               std::optional<ReplacedFile> replacing = std::nullopt);
    int fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Flushes the file to the disk and puts it at the target as its placement
    // says; EEXIST when the placement forbids what is there, even something
    // that appeared after Create. 0 or the errno; the waiting file is gone
    // either way. The folder is not flushed: see SyncFolderOf.
    int Commit();
    // Removes the waiting file; the target is not touched.
    void Discard();

    // While set, every file waits under a name, as on file systems without
    // unnamed files. For tests of that path.
    static void WaitUnderNamesOnly(bool namesOnly);

  private:
    int fd_ = -1;
    std::string waiting_;  // the name it waits under; empty while unnamed
    std::string target_;
    Placement placement_ = Placement::NoReplace;
    std::optional<ReplacedFile> replacing_;
};

// The folder holding `path`, as written in it: "." for a bare name.
std::string FolderOf(const std::string& path);

// Flushes the folder holding `path` to the disk, so that names put there by
// Commit survive a power cut. Once per folder after its last Commit is
// enough. 0 or the errno.
int SyncFolderOf(const std::string& path);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE, and every other signal that
// would end the process at its default (SIGQUIT, SIGUSR1, SIGXFSZ, the
// real-time ones...; one the program ignores or handles stays as it is),
// remove every staged file that waits under a name before they end the
// process as they would have. Call
// it before any other thread starts: the signals are blocked in the calling
// thread and those it starts, and one thread of its own waits for them. A
// SIGPIPE meant for a thread is no longer delivered: writes to a closed pipe
// fail with EPIPE, and a caller that wants to end there raises it with
// EndOnBrokenPipe. False when its thread cannot start (signals act as before).
bool RemoveStagedFilesOnSignals();
// Ends the process as a SIGPIPE would, staged files removed first.
[[noreturn]] void EndOnBrokenPipe();

}  // namespace tracel

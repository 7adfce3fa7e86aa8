// SPDX-License-Identifier: GPL-3.0-or-later
// The one check every writer makes before a new file takes a name: what
// stands there, and whether it may be replaced. A symbolic link at the name
// is replaced itself, never written through; the file it leads to is judged
// only to keep inputs whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tracel/staged_file.h"

namespace tracel {

// A file as the check knows it again: by device and inode, and where a file
// system gives one file several of those (each letter case on FAT through
// FUSE, each mount of a bindfs view), by what it holds.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;  // last modification, in nanoseconds
    // A hash of the file's first block; unset when it could not be read.
    std::optional<std::uint64_t> head;
    // Its file system gives each file one device and inode, whatever the spelling.
    bool numbersTrusted = true;
};

// The identity of the regular file open at `fd`; unset for anything else.
std::optional<FileIdentity> IdentityOfFile(int fd);
// The identity of the regular file `path` leads to (links followed); unset
// when there is none.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
// The identity of a file whose first bytes the caller holds already.
std::optional<FileIdentity> IdentityOfFile(int fd, const void* head, std::size_t size);

// Files no new file may replace: the inputs of a run, the picture a window
// shows.
class KeptFiles {
  public:
    void Add(const FileIdentity& file);
    // Adds the file at `path`, when there is one.
    void AddPath(const std::string& path);
    bool Empty() const { return numbers_.empty(); }
    // `file` is one of them: the same device and inode, or, where those
    // cannot be trusted, the same size, modification time and first block.
    // Refuses rather than guesses: a first block that cannot be read counts
    // as the same.
    bool Holds(const FileIdentity& file) const;

  private:
    // Looked up by numbers, and by size and time: a run of 10,000 inputs
    // checks 10,000 outputs against them.
    std::set<std::pair<dev_t, ino_t>> numbers_;
    std::multimap<std::pair<off_t, std::int64_t>, FileIdentity> bySizeAndTime_;
};

// What the check says of a target.
enum class TargetVerdict {
    Free,      // nothing there: a new file may take the name
    Replace,   // a file (or a symbolic link) this process may replace
    Folder,    // a folder stands there
    NotAFile,  // a device, a pipe or a socket stands there
    ReadOnly,  // a file this process may not write
    Exists,    // something stands there and the caller does not replace
    IsInput,   // the name leads to a kept file, through any spelling or link
};

struct TargetCheck {
    TargetVerdict verdict = TargetVerdict::Free;
    TargetState state;  // what stands there, for StagedFile::Create

    bool MayWrite() const {
        return verdict == TargetVerdict::Free || verdict == TargetVerdict::Replace;
    }
    // The placement that puts the new file at the name only while what the
    // check saw is still there.
    StagedFile::Placement Placement() const {
        return verdict == TargetVerdict::Replace ? StagedFile::Placement::ReplaceThatFile
                                                 : StagedFile::Placement::NoReplace;
    }
    // The errno a writer reports for a refusal (0 when it may write).
    int Errno() const;
};

// Checks `target` for a new file: `replace` says whether an existing file
// may be replaced, `kept` the files that never are.
TargetCheck CheckTarget(const std::string& target, bool replace, const KeptFiles& kept = {});

// Names that jobs of one run have taken, so that two never write one file.
// A name is claimed by its folder's identity and its spelling in that
// folder's listing, so that a/../b, a link to the folder and, where the file
// system ignores letter case, Cat and cat are one name.
class OutputClaims {
  public:
    // Claims `target` for `owner`; the owner that claimed it first, when
    // another did.
    std::optional<std::string> Claim(const std::string& target, const std::string& owner);

  private:
    std::mutex mutex_;
    std::map<std::tuple<dev_t, ino_t, std::string>, std::string> claimed_;
    std::map<std::string, std::string> claimedInMissingFolders_;
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> listings_;
};

}  // namespace tracel

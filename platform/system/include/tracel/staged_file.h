// Files written beside their targets and put in place only once complete: a
// reader of the target sees the old file or the whole new one, and a failure
// at any step leaves the target as it was and nothing beside it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tracel {

// What stands at the path a new file is to take. Symbolic links are judged by
// what they point to; the new file replaces the link itself.
struct TargetState {
    enum Kind { Absent, File, NotAFile };
    Kind kind = Absent;
    bool writable = false;  // a File this process may write
    mode_t mode = 0;        // a File's permission bits

    // What a file put in its place keeps: a File's permission bits.
    std::optional<mode_t> KeptMode() const {
        return kind == File ? std::optional<mode_t>(mode) : std::nullopt;
    }
};
TargetState InspectTarget(const std::string& path);

// A new file under a name of its own beside its target, written by the caller
// through fd(). Where the file waits is not part of the interface, so that it
// may become an unnamed file linked in on Commit.
class StagedFile {
  public:
    enum class Placement { Replace, NoReplace };
    // Names tried before Create gives up with EEXIST.
    static constexpr int kNamesTried = 100;

    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { Discard(); }

    // Creates the empty file, never through a link or over anything already
    // there. It takes `mode` (the permission bits of the file it replaces) on
    // Commit, or keeps a new file's default. 0 or the errno of the failure.
    int Create(const std::string& target, Placement placement,
               std::optional<mode_t> mode = std::nullopt);
    int fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Flushes the file to the disk and puts it at the target: over whatever is
    // there with Replace; with NoReplace, EEXIST when anything is there, even
    // something that appeared after Create. 0 or the errno; the waiting file
    // is gone either way.
    int Commit();
    // Removes the waiting file; the target is not touched.
    void Discard();

  private:
    int fd_ = -1;
    std::string waiting_;  // the name it waits under
    std::string target_;
    Placement placement_ = Placement::NoReplace;
    std::optional<mode_t> mode_;
};

}  // namespace tracel

// SPDX-License-Identifier: GPL-3.0-or-later
// The cases of replace_targets.tsv: what stands at an output's name, made in
// a scratch folder, and whether a writer replaced it or left everything as
// it was. Every front end's test runs the same table.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tracel::test {

struct ReplaceTargetCase {
    std::string name;
    std::string target;  // relative to the case's folder, or absolute
    bool written = false;
    bool aboutInput = false;
};

std::vector<ReplaceTargetCase> ReplaceTargetCases();

// Everything under a folder, links not followed: kind, bytes or link text, mode.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot SnapshotOf(const std::filesystem::path& folder);

// Makes the case in `folder`: the input in.png (a copy of `picture`), and
// what stands at the target. The snapshot taken afterwards is returned.
FolderSnapshot PrepareReplaceTarget(const ReplaceTargetCase& c, const std::filesystem::path& folder,
                                    const std::filesystem::path& picture);

// The target as a writer is given it.
std::filesystem::path TargetPath(const ReplaceTargetCase& c, const std::filesystem::path& folder);

// Checks the outcome: a refusal reported and everything as it was, or the
// target replaced by a regular file (a link itself, never what it points to)
// and everything else as it was.
void ExpectReplaceOutcome(const ReplaceTargetCase& c, const std::filesystem::path& folder,
                          const FolderSnapshot& before, bool reportedSuccess);

}  // namespace tracel::test

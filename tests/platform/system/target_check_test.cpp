// SPDX-License-Identifier: GPL-3.0-or-later
// How the one check before a file is replaced knows a kept file again: by
// numbers, and where a file system gives one file several (FAT through FUSE,
// bindfs), by size, time and first block. The front ends' table of targets
// is in tests/support/replace_targets.tsv.
#include "tracel/target_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace tracel {
namespace {

FileIdentity Photo() {
    FileIdentity id;
    id.device = 44;
    id.inode = 4;
    id.size = 47152;
    id.modifiedNs = 1798722492000000000;
    id.head = 0x1234;
    return id;
}

// The photo as another name or mount shows it.
FileIdentity Seen(void (*change)(FileIdentity&)) {
    FileIdentity id = Photo();
    change(id);
    return id;
}

TEST(KeptFiles, KnowsAFileByItsNumbersOrWhereThoseCannotBeTrustedByWhatItHolds) {
    struct Row {
        const char* what;
        bool keptTrusted;
        FileIdentity seen;
        bool held;
    };
    const Row rows[] = {
        {"the same numbers", true, Photo(), true},
        {"other numbers where they are trusted", true, Seen([](FileIdentity& id) { id.inode = 5; }),
         false},
        {"another spelling on FAT: other inode, same contents", false, Seen([](FileIdentity& id) {
             id.inode = 7;
             id.numbersTrusted = false;
         }),
         true},
        {"another mount (bindfs): other device, same contents", true, Seen([](FileIdentity& id) {
             id.device = 45;
             id.numbersTrusted = false;
         }),
         true},
        {"another file there: another first block", false, Seen([](FileIdentity& id) {
             id.inode = 8;
             id.numbersTrusted = false;
             id.head = 0x9999;
         }),
         false},
        {"another file there: another size", false, Seen([](FileIdentity& id) {
             id.inode = 8;
             id.numbersTrusted = false;
             id.size += 1;
         }),
         false},
        {"another file there: another time", false, Seen([](FileIdentity& id) {
             id.inode = 8;
             id.numbersTrusted = false;
             id.modifiedNs += 1;
         }),
         false},
        {"a first block that cannot be read: refused rather than guessed", false,
         Seen([](FileIdentity& id) {
             id.inode = 9;
             id.numbersTrusted = false;
             id.head.reset();
         }),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FileIdentity photo = Photo();
        photo.numbersTrusted = row.keptTrusted;
        KeptFiles kept;
        EXPECT_TRUE(kept.Empty());
        FileIdentity other = Photo();  // another input, of other numbers and contents
        other.inode = 100;
        other.size = 5;
        other.head = 0x77;
        kept.Add(other);
        kept.Add(photo);
        EXPECT_EQ(kept.Holds(row.seen), row.held);
    }
}

}  // namespace
}  // namespace tracel

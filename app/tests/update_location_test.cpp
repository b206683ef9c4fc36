// SPDX-License-Identifier: GPL-3.0-or-later
// Where the running copy is installed and the sentence that says why it can't replace itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/InstallLocation.hpp"

namespace halvora::update_location_test {
namespace {

TEST(InstallLocation, AnInstallTheUserMayChangeHasNoProblem) {
    QTemporaryDir root;
    const QString prefix = SelfTest::fakeRelease(root.filePath("prefix"), 1, "1.0.0", "com.kestrune.halvora");
    const InstallLocation here = InstallLocation::of(prefix);
    // The prefix is given back as it was passed in.
    EXPECT_EQ(here.prefix, prefix);
    EXPECT_TRUE(here.isWritable);
    EXPECT_EQ(here.problem(), std::nullopt);
    // share/halvora is made when missing: the prefix must take it then.
    QDir(prefix + "/share").removeRecursively();
    EXPECT_TRUE(InstallLocation::of(prefix).isWritable);
}

TEST(InstallLocation, WhatIsNoInstallIsNeverReplaced) {
    QTemporaryDir root;
    // A path with nothing there isn't writable, even though the folder above it would allow making
    // it.
    EXPECT_FALSE(InstallLocation::of(root.filePath("nothing")).isWritable);
    const QString prefix = SelfTest::fakeRelease(root.filePath("prefix"), 1, "1.0.0", "com.kestrune.halvora");
    // Without lib the tree is no longer an install, although the user may write everywhere in it.
    QDir(prefix + "/lib").removeRecursively();
    EXPECT_FALSE(InstallLocation::of(prefix).isWritable);
}

TEST(InstallLocation, AFolderTheUserMayNotChange) {
    // Root passes over permission bits, so the check below would fail for that user.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    QTemporaryDir root;
    const QString prefix = SelfTest::fakeRelease(root.filePath("prefix"), 1, "1.0.0", "com.kestrune.halvora");
    // Swapping a place renames entries in its holder, which needs write permission there. One
    // closed holder is enough to rule out the whole prefix.
    QFile::setPermissions(prefix + "/libexec", QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(InstallLocation::of(prefix).isWritable);
    // Opened again so that the temporary folder can delete what lies inside.
    QFile::setPermissions(prefix + "/libexec", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(InstallLocation, TheProblemNamesThePrefix) {
    // A new InstallLocation starts as not writable, so it has a problem until the flag is set.
    InstallLocation l;
    l.prefix = "/usr/local";
    EXPECT_EQ(l.problem(), "Halvora can't replace itself in /usr/local: your user may not change the files there. "
                           "Install the new version the way this one was installed.");
    // The sentence depends on the flag alone; problem() doesn't look at the disk again.
    l.isWritable = true;
    EXPECT_EQ(l.problem(), std::nullopt);
}

}  // namespace
}  // namespace halvora::update_location_test

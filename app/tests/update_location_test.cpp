// SPDX-License-Identifier: GPL-3.0-or-later
// Where the running copy lies and the sentence that says why it can't replace itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Update/InstallLocation.hpp"

namespace halvora::update_location_test {
namespace {

TEST(InstallLocation, AWritableFolderHasNoProblem) {
    QTemporaryDir root;
    const QString app = root.filePath("Halvora.app");
    QDir().mkpath(app);
    const InstallLocation here = InstallLocation::of(app);
    EXPECT_EQ(here.original, app);
    EXPECT_FALSE(here.isTranslocated);
    EXPECT_TRUE(here.isWritable);
    EXPECT_FALSE(here.inApplications);
    EXPECT_FALSE(here.isOnDiskImage);
    EXPECT_FALSE(here.volume);
    EXPECT_EQ(here.problem(), std::nullopt);
}

TEST(InstallLocation, TheUsersApplicationsFolderCounts) {
    const QString app = QDir::homePath() + "/Applications/Halvora.app";
    QDir().mkpath(app);
    EXPECT_TRUE(InstallLocation::of(app).inApplications);
    QDir(QDir::homePath() + "/Applications").removeRecursively();
}

TEST(InstallLocation, ProblemsInTheirOrder) {
    InstallLocation l;
    l.bundle = l.original = "/opt/tools/Halvora.app";
    EXPECT_EQ(l.problem(), "Halvora can't replace itself in /opt/tools.");
    l.isWritable = true;
    EXPECT_EQ(l.problem(), std::nullopt);
    l.isTranslocated = true;
    EXPECT_EQ(l.problem(), "The system runs this copy from a temporary read-only location, because it was opened where it "
                           "was downloaded.");
    l.isOnDiskImage = true;
    EXPECT_EQ(l.problem(), "Halvora is running from its disk image, which can't be changed.");
}

TEST(InstallLocation, DiskImagePaths) {
    for (const char* yes : {"/media/me/Halvora/Halvora.app", "/run/media/me/H/Halvora.app", "/tmp/.mount_HalvorXYZ/Halvora.app"})
        EXPECT_TRUE(InstallLocation::isDiskImagePath(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"/Applications/Halvora.app", "/home/me/media/Halvora.app", "/mediaX/Halvora.app", "/opt/.mountain/H.app"})
        EXPECT_FALSE(InstallLocation::isDiskImagePath(QString::fromUtf8(no))) << no;
}

}  // namespace
}  // namespace halvora::update_location_test

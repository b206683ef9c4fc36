// SPDX-License-Identifier: GPL-3.0-or-later
// Putting a new version in place: the swap of each of the install's places, the way back after a
// failure halfway, refusals that leave the install as it was, the helper's command line, its
// result file and the update log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Model/AppPaths.hpp"
#include "Update/UpdateInstaller.hpp"
#include "app_tests/update_fixtures.hpp"

namespace halvora::update_installer_test {
namespace {

using testing::entries;
using Strings = std::vector<std::string>;

// The build the fake release's library names ("" when it is gone), so each place is followed.
QString libraryBuild(const QString& prefix) { return QString::fromUtf8(testing::readFile(prefix + "/lib/halvora/libhalvora_gui.so")); }
// The text of the file standing in for the helper program. The test of the way back compares it
// with "helper", so a libexec/halvora that was moved away and not returned would fail there.
QString helper(const QString& prefix) { return QString::fromUtf8(testing::readFile(prefix + "/libexec/halvora/halvora-read-health")); }

// Each test gets a fresh temporary folder with a complete new release, build 200, already staged
// in it. The prefix is only a path until installOld() fills it with build 100, so a test reads the
// build number to learn which version is in place.
class Installing : public ::testing::Test {
protected:
    // Declared first because the initialisers of prefix and staged use it, and members are
    // initialised in order of declaration. Its destructor removes everything a test made below it.
    QTemporaryDir root;
    QString prefix = root.filePath("prefix");
    QString staged = SelfTest::fakeRelease(root.filePath("staged"), 200, "1.1.0", "com.kestrune.halvora");
    // Filled by install() when the test passes no log of its own.
    QStringList logged;

    // An install as cmake --install leaves one: no release manifest, nothing in share/halvora,
    // and the launcher and icons beside it, which an update never touches.
    void installOld() {
        // Starts from a complete fake release and takes away what a plain install lacks, so the
        // places themselves are as a release has them.
        SelfTest::fakeRelease(prefix, 100, "1.0.0", "com.kestrune.halvora");
        QFile::remove(prefix + "/" + InstallTree::kManifest);
        // With share/halvora gone, the tests can tell that an update makes it and that a failed
        // one doesn't leave it behind.
        QDir(prefix + "/share/halvora").removeRecursively();
        QDir().mkpath(prefix + "/share/applications");
        testing::writeFile(prefix + "/share/applications/halvora.desktop", "launcher");
        // A neighbour in the same bin folder. It would be lost if an update swapped bin as a whole
        // instead of bin/halvora alone.
        testing::writeFile(prefix + "/bin/other-program", "someone else's");
    }
    // Turns the outcome into a value: nothing when the install went through, otherwise the message
    // of what was thrown, so a test compares refusals as plain text. A log passed in replaces the
    // recording one, and `logged` then gets nothing from that call.
    std::optional<QString> install(const QString& source, const QString& target,
                                   const std::function<void(const QString&)>& log = {}) {
        try {
            const std::function<void(const QString&)> record = [&](const QString& line) { logged << line; };
            UpdateInstaller::install(source, target, log ? log : record);
            return std::nullopt;
        } catch (const std::exception& e) {
            return describe(e);
        }
    }
    // Every name under the prefix's holders, hidden ones included.
    Strings everything() const {
        // Looks one level deep only. A working copy left beside a place shows up here, but a
        // change inside lib/halvora doesn't, which is why the tests read the library's build as
        // well.
        Strings out;
        for (const char* holder : {"bin", "lib", "libexec", "share"})
            for (const std::string& name : entries(prefix + '/' + holder)) out.push_back(std::string(holder) + '/' + name);
        // Grouped by holder in the loop's order, bin first and share last. The expected lists in
        // the tests are written in that same order.
        return out;
    }
};

// A successful update from start to end: what is replaced, what is added, what is left alone, and
// the order in which it happens.
TEST_F(Installing, SwapsEachPlaceTheProgramLastAndRemovesTheOldOnes) {
    installOld();
    // A library the old version had and the new one hasn't (an older name of the engine's) goes with its place.
    testing::writeFile(prefix + "/lib/halvora/libzelvar_ffi.so", "old engine");
    // Written into the staged release before the install. The old install has no share/halvora, so
    // this file can reach the prefix only from here.
    testing::writeFile(staged + "/share/halvora/notes.txt", "new data");
    // An ASSERT, because every check below reads the tree this call is to have put in place.
    ASSERT_EQ(install(staged, prefix), std::nullopt);
    EXPECT_EQ(libraryBuild(prefix), "200");
    // The whole list is compared, not just the new file: the place is replaced, not merged, so
    // libzelvar_ffi.so must not survive.
    EXPECT_EQ(entries(prefix + "/lib/halvora"), Strings{"libhalvora_gui.so"});
    EXPECT_EQ(testing::readFile(prefix + "/share/halvora/notes.txt"), "new data");
    // The program is swapped after the three places it goes with, so a run that stops earlier
    // still has the old bin/halvora. share/halvora is reported like the others although there was
    // none before.
    EXPECT_EQ(logged, (QStringList{"swapped lib/halvora in place", "swapped libexec/halvora in place",
                                   "swapped share/halvora in place", "swapped bin/halvora in place"}));
    // The complete list also shows that no hidden .halvora-incoming or .halvora-previous name
    // stays behind after a success.
    EXPECT_EQ(everything(), (Strings{"bin/halvora", "bin/other-program", "lib/halvora", "libexec/halvora",
                                     "share/applications", "share/halvora"}));
    EXPECT_EQ(testing::readFile(prefix + "/share/applications/halvora.desktop"), "launcher");
    // The copy must carry the mode over: without the execute bits the new program couldn't be
    // started.
    EXPECT_EQ(testing::permissions(prefix + "/bin/halvora"), 0755u);
    // What the update put in place is listed for the uninstall; the release's manifest isn't installed.
    const QString list = prefix + "/share/halvora/" + UpdateInstaller::kInstalledFiles;
    // One absolute path to a line, in sorted order. The list names itself last, so that removing
    // what it names removes it too.
    EXPECT_EQ(QString::fromUtf8(testing::readFile(list)).split('\n', Qt::SkipEmptyParts),
              (QStringList{prefix + "/bin/halvora", prefix + "/lib/halvora/libhalvora_gui.so",
                           prefix + "/libexec/halvora/halvora-read-health", prefix + "/share/halvora/notes.txt", list}));
    EXPECT_FALSE(QFileInfo::exists(prefix + "/" + InstallTree::kManifest));
    EXPECT_EQ(libraryBuild(staged), "200");  // the source stays
}

// The log callback is the way to fail at a chosen point: it is called after each swap, and what it
// throws must undo the swaps made so far.
TEST_F(Installing, AFailureHalfwaySwapsBackWhatItHadSwapped) {
    installOld();
    // Taken before the attempt, and compared as a whole afterwards.
    const Strings before = everything();
    // The second swap's report fails: the first place was already in, the program not yet.
    int swaps = 0;
    // In the order of the first test, the second report is the one for libexec/halvora. At that
    // point lib/halvora has been swapped as well, while share/halvora and bin/halvora are still to
    // come.
    const auto failing = [&](const QString&) {
        if (++swaps == 2) throw UpdateError(UpdateError::Kind::install, "The disk went away.");
    };
    // The caller gets the message of the failure itself, unchanged by the way back.
    EXPECT_EQ(install(staged, prefix, failing), "The disk went away.");
    // Build 100 again: the old lib/halvora was kept until the end and could be returned to its
    // place.
    EXPECT_EQ(libraryBuild(prefix), "100");
    EXPECT_EQ(helper(prefix), "helper");
    EXPECT_EQ(everything(), before);  // no working copy left, no share/halvora made
    EXPECT_TRUE(QFileInfo(prefix + "/bin/halvora").isExecutable());

    // The next try goes through.
    ASSERT_EQ(install(staged, prefix), std::nullopt);
    // The same staged release serves for the second try, so the failed one must not have used it
    // up.
    EXPECT_EQ(libraryBuild(prefix), "200");
}

// Each refusal must come before anything is made in the prefix. One snapshot taken at the start is
// therefore enough to check them all at the end.
TEST_F(Installing, RefusalsLeaveTheInstallAndNoWorkingCopy) {
    installOld();
    const Strings before = everything();
    // A well-formed release with a higher version and build than the installed one. Only its
    // identifier differs, so that alone has to stop it.
    const QString stranger = SelfTest::fakeRelease(root.filePath("stranger"), 300, "9.0.0", "local.tolvena");
    EXPECT_EQ(install(stranger, prefix), "The update isn't Halvora.");
    // A source that doesn't exist gets the same answer as a foreign one.
    EXPECT_EQ(install(root.filePath("nothing"), prefix), "The update isn't Halvora.");
    const QString noManifest = SelfTest::fakeRelease(root.filePath("nomanifest"), 200, "1.1.0", "com.kestrune.halvora");
    // Everything else in this tree is right, but without the manifest nothing says which program
    // it is.
    QFile::remove(noManifest + "/" + InstallTree::kManifest);
    EXPECT_EQ(install(noManifest, prefix), "The update isn't Halvora.");

    // Whatever is at the target must be Halvora's install.
    const QString other = root.filePath("other");
    QDir().mkpath(other + "/bin");
    testing::writeFile(other + "/bin/halvora", "not ours");
    // A file at bin/halvora doesn't make an install: the library and helper places are missing.
    // The message names the folder so the user knows which one was meant.
    EXPECT_EQ(install(staged, other), "The install to replace (" + other + ") isn't Halvora, so it was left unchanged.");
    // Neither lib, libexec nor share may have been made on the way to the refusal.
    EXPECT_EQ(entries(other), Strings{"bin"});
    EXPECT_EQ(entries(other + "/bin"), Strings{"halvora"});
    const QString linked = root.filePath("linked");
    QDir().mkpath(linked + "/bin");
    // Both links lead into the real install under prefix. If they were followed, the check would
    // find Halvora's own files and the swap would work on somebody's links.
    QFile::link(prefix + "/lib", linked + "/lib");
    QFile::link(prefix + "/bin/halvora", linked + "/bin/halvora");
    EXPECT_EQ(install(staged, linked), "The install to replace (" + linked + ") isn't Halvora, so it was left unchanged.");

    // Checked on the real install as well, since the links above point into it.
    EXPECT_EQ(libraryBuild(prefix), "100");
    EXPECT_EQ(everything(), before);
}

TEST_F(Installing, LeftoversOfAnInterruptedInstallAreRemoved) {
    installOld();
    // The names an interrupted run can leave: a dot, halvora, incoming or previous, then a number.
    // They lie beside the places, in whichever holder was being worked on.
    for (const char* name : {"lib/.halvora-incoming-12", "bin/.halvora-previous-9", "libexec/.halvora-incoming-3"})
        QDir().mkpath(prefix + '/' + name);
    // The same pattern under another program's name, which must stay.
    testing::writeFile(prefix + "/lib/.other-incoming-1", "not ours");
    UpdateInstaller::removeLeftovers(prefix);
    // The three leftovers are gone and the installed places are still there. The cleaning doesn't
    // add a share/halvora either.
    EXPECT_EQ(everything(), (Strings{"bin/halvora", "bin/other-program", "lib/.other-incoming-1", "lib/halvora",
                                     "libexec/halvora", "share/applications"}));
}

TEST(UpdateInstaller, SystemErrorsInWords) {
    const QString appManagement =
        "Linux didn't let Halvora replace itself in /opt/apps: its permissions don't let your user write there. "
        "Install the new version as the user who installed this one, or download it from " +
        UpdateConfig::hostName() + ".";
    // EACCES and EPERM share one text, which names the folder and says what the user can do about
    // it.
    EXPECT_EQ(UpdateInstaller::posixErrorText(EACCES, "/opt/apps"), appManagement);
    EXPECT_EQ(UpdateInstaller::posixErrorText(EPERM, "/opt/apps"), appManagement);
    // Another error number falls back to a general sentence with the system's own words in
    // brackets, here glibc's text for EXDEV.
    EXPECT_EQ(UpdateInstaller::posixErrorText(EXDEV, "/opt/apps"),
              "The new version couldn't be put in place (Invalid cross-device link). The previous version is unchanged.");
}

// The helper is started with these words, so parse() and arguments() have to agree. Process
// number, source and target are required, and parse() gives nothing if one is missing or unusable.
TEST(UpdateInstallerOptions, ParsingTheCommandLine) {
    using O = UpdateInstaller::Options;
    const QString cwd = QDir::currentPath();
    const auto parse = [](QStringList words) { return O::parse(words); };
    EXPECT_FALSE(parse({"--install-update", "--source", "/a", "--target", "/b"}));
    // The number must be a positive int written without blanks: 2147483648 is one above the
    // largest, 2147483647. A leading plus is accepted, as "+7" shows below.
    for (const char* pid : {"0", "-4", "abc", " 5", "2147483648", ""})
        EXPECT_FALSE(parse({"--pid", pid, "--source", "/a", "--target", "/b"})) << pid;
    EXPECT_FALSE(parse({"--pid", "5", "--source", "/a"}));
    EXPECT_FALSE(parse({"--pid", "5", "--source", "", "--target", "/b"}));
    // --target is the last word here, so it has no value to take.
    EXPECT_FALSE(parse({"--pid", "5", "--source", "/a", "--target"}));

    // One call for several rules: "/a/./x/../b" is tidied to "/a/b", a relative target is
    // completed from the current folder, and unknown words are passed over.
    const auto o = parse({"--install-update", "--pid", "+7", "--source", "/a/./x/../b", "--target", "rel/prefix",
                          "--unknown", "--pid", "9", "--relaunch", "--later"});
    ASSERT_TRUE(o);
    // The later --pid wins, 9 over 7. It also shows that --unknown takes no value: had it
    // swallowed the next word, the second --pid would have been lost.
    EXPECT_EQ(o->pid, 9);
    EXPECT_EQ(o->source, "/a/b");
    EXPECT_EQ(o->target, cwd + "/rel/prefix");
    EXPECT_TRUE(o->relaunch);
    EXPECT_FALSE(o->credentialsOnStdin);
    // Without --log and --result both files go to the caches folder.
    EXPECT_EQ(o->log, AppPaths::caches() + "/halvora-update.log");
    EXPECT_EQ(o->result, AppPaths::caches() + "/halvora-update-result.json");
    // Writing the options out and parsing them again gives the same options, so they can be handed
    // to another process.
    EXPECT_EQ(O::parse(o->arguments()), o);
    // The order is fixed, whatever order the words came in. The defaults for log and result are
    // written out, and a switch that is off is left out.
    EXPECT_EQ(o->arguments(), (QStringList{"--install-update", "--pid", "9", "--source", "/a/b", "--target",
                                           cwd + "/rel/prefix", "--relaunch", "--log",
                                           o->log, "--result", o->result}));
}

TEST(UpdateInstallerResult, TheResultFile) {
    using R = UpdateInstaller::Result;
    // A member without a value is left out rather than written as null. The raw string needs its j
    // delimiter because the text itself contains a closing bracket followed by a quote.
    EXPECT_EQ(R({true, std::nullopt, "1.1.0 (200)"}).json(), R"j({"ok":true,"installed":"1.1.0 (200)"})j");
    EXPECT_EQ(R({false, "No.", std::nullopt}).json(), R"({"ok":false,"message":"No."})");
    // The order of members and unknown ones among them make no difference to reading.
    EXPECT_EQ(R::decode(R"({"installed":"x","ok":true,"more":1})"), R({true, std::nullopt, "x"}));
    // A message that isn't a string is dropped while the result still counts; only `ok` decides
    // whether there is a result.
    EXPECT_EQ(R::decode(R"({"ok":false,"message":3})"), R({false, std::nullopt, std::nullopt}));
    // The word "true" in quotes is a string, not a boolean, so there is no result at all.
    EXPECT_FALSE(R::decode(R"({"ok":"true"})"));
    EXPECT_FALSE(R::decode(R"({"message":"x"})"));
    EXPECT_FALSE(R::decode("ok"));
}

TEST(UpdateLog, AppendsOneStampedLinePerCall) {
    QTemporaryDir root;
    // The two folders above the file don't exist yet: the first call has to make them.
    const QString log = root.filePath("Logs/Halvora/updates.log");
    UpdateInstaller::appendLog("first", log);
    // Line feed, carriage return and U+2028 each become one space, hence the two spaces before
    // "end" below. Otherwise text from outside could start what looks like an entry of its own.
    UpdateInstaller::appendLog("forged\nline\r\u2028end", log);
    const QStringList lines = QString::fromUtf8(testing::readFile(log)).split('\n');
    // Two entries, each closed by a line feed, split into three pieces of which the last is empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "");
    // Date and time to the second with a Z for UTC, then one space and the text.
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (.*)$");
    EXPECT_EQ(stamped.match(lines[0]).captured(1), "first");
    EXPECT_EQ(stamped.match(lines[1]).captured(1), "forged line  end");
    // Only the owner may read or write the log.
    EXPECT_EQ(testing::permissions(log), 0600u);
}

TEST(UpdateLog, ControlCharactersFromOutsideAreWrittenEscaped) {
    const struct {
        QString line;
        const char* logged;
    } cases[] = {
        {QString::fromUtf8("\x1b[31mred\x07", 9), "\\x1B[31mred\\x07"},
        {QString::fromUtf8("nul\0end", 7), "nul\\x00end"},
        {QString::fromUtf8("del\x7f c1\xc2\x9b tab\tkept"), "del\\x7F c1\\x9B tab\tkept"},
        {QString::fromUtf8("broken\nline"), "broken line"},
        {QString::fromUtf8("Halvora 1.2.0 \xe2\x80\x9cok\xe2\x80\x9d"), "Halvora 1.2.0 \xe2\x80\x9cok\xe2\x80\x9d"},
        // Invisible format characters: a right-to-left override, a zero-width space, a soft hyphen,
        // a tag character beyond the first plane.
        {QString::fromUtf8("Halvora \xe2\x80\xae"
                           "3.2.1\xe2\x80\x8b is\xc2\xadready\xf3\xa0\x80\x81"),
         "Halvora \\u202E3.2.1\\u200B is\\u00ADready\\U000E0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateInstaller::logText(c.line), QString::fromUtf8(c.logged)) << c.logged;
}

// A link where the log belongs must not redirect the line into another file. The call still
// returns normally, so a log that can't be written doesn't stop the caller.
TEST(UpdateLog, NeverWritesThroughALink) {
    QTemporaryDir root;
    const QString victim = root.filePath("victim");
    testing::writeFile(victim, "keep");
    QFile::link(victim, root.filePath("updates.log"));
    UpdateInstaller::appendLog("line", root.filePath("updates.log"));
    EXPECT_EQ(testing::readFile(victim), "keep");
}

}  // namespace
}  // namespace halvora::update_installer_test

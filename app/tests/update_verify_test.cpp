// SPDX-License-Identifier: GPL-3.0-or-later
// Checking downloaded archives: size, checksum and signature in that order; unpacking that refuses
// hostile archives; inspecting the unpacked app; reading ELF headers; running tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "App/SelfTest+Updates.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateVerifier.hpp"
#include "update_fixtures.hpp"

namespace halvora::update_verify_test {
namespace {

using testing::refusal;

using Kind = UpdateError::Kind;
using testing::ZipItem;

TEST(UpdateVerify, SizeThenChecksumThenKeyThenSignature) {
    const auto release = testing::signRelease(QByteArray(5000, 'z') + "halvora");
    const QByteArray& good = release.archive;
    QByteArray flipped = good;
    flipped[100] = char(~flipped[100]);
    UpdateManifest fixedSum = release.manifest;
    fixedSum.sha256 = UpdateCrypto::sha256Hex(flipped);
    UpdateManifest upper = release.manifest;
    upper.sha256 = upper.sha256.toUpper();
    UpdateManifest unsigned_ = release.manifest;
    unsigned_.signature = QString();
    const QString otherKey = UpdateCrypto::encodeBase64(UpdateCrypto::SigningKey::generate().publicKey());
    const QString shortKey = UpdateCrypto::encodeBase64(QByteArray(31, 'k'));

    const UpdateError size(Kind::size, QStringLiteral("The download has 5006 bytes instead of 5007, so it is not installed."));
    const UpdateError longer(Kind::size, QStringLiteral("The download has 5008 bytes instead of 5007, so it is not installed."));
    const UpdateError checksum(Kind::checksum, QStringLiteral("The download's checksum doesn't match the release "
                                                              "information: it was changed or damaged on the way, so it "
                                                              "is not installed."));
    const UpdateError noKey(Kind::signature, QStringLiteral("This copy of Halvora has no key to check updates with. "
                                                            "Download the new version from ") +
                                                 UpdateConfig::hostName() + u'.');
    const UpdateError notSigned(Kind::signature,
                                QStringLiteral("The download isn't signed with the Halvora release key, so it is not installed."));
    const struct {
        const char* name;
        QByteArray archive;
        UpdateManifest manifest;
        QString key;
        std::optional<UpdateError> expected;
    } cases[] = {
        {"good", good, release.manifest, release.publicKey, std::nullopt},
        {"upper-case digest", good, upper, release.publicKey, std::nullopt},
        {"one byte short", good.chopped(1), release.manifest, release.publicKey, size},
        {"one byte short without a key", good.chopped(1), release.manifest, QString(), size},
        {"one byte long", good + "x", release.manifest, release.publicKey, longer},
        {"one byte flipped", flipped, release.manifest, release.publicKey, checksum},
        {"flipped without a key", flipped, release.manifest, QString(), checksum},
        {"flipped with its checksum", flipped, fixedSum, release.publicKey, notSigned},
        {"unsigned", good, unsigned_, release.publicKey, notSigned},
        {"another key", good, release.manifest, otherKey, notSigned},
        {"no key", good, release.manifest, QString(), noKey},
        {"31-byte key", good, release.manifest, shortKey, noKey},
        {"key with white space", good, release.manifest, release.publicKey + u' ', noKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { UpdateVerifier::verify(c.archive, c.manifest, c.key); }), c.expected) << c.name;
}

TEST(UpdateCrypto, Base64IsStrict) {
    EXPECT_EQ(UpdateCrypto::decodeBase64(QStringLiteral("aGk=")), QByteArray("hi"));
    EXPECT_EQ(UpdateCrypto::decodeBase64(QStringLiteral("")), QByteArray());
    for (const char* bad : {"aGk", "aGl=", "aG=k", "a Gk=", "aGk=\n", "aGk==", "aGk=aGk=", "aG-k"})
        EXPECT_FALSE(UpdateCrypto::decodeBase64(QString::fromUtf8(bad))) << bad;
    for (int n = 0; n < 5; ++n) {
        const QByteArray bytes = QByteArray("\xff\x00\x7f\x80\x01", n);
        EXPECT_EQ(UpdateCrypto::decodeBase64(UpdateCrypto::encodeBase64(bytes)), bytes);
        EXPECT_EQ(UpdateCrypto::encodeBase64(bytes), QString::fromLatin1(bytes.toBase64()));
    }
}

class Unpacking : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const char* name) const { return root.filePath(QString::fromUtf8(name)); }

    // The unpack of a hand-made archive: the app it gave, or the refusal.
    std::variant<QString, UpdateError> unpack(const std::vector<ZipItem>& items) {
        testing::writeFile(path("in.zip"), testing::storedZip(items));
        try {
            return UpdateVerifier::unpack(path("in.zip"), path("out"));
        } catch (const UpdateError& e) {
            return e;
        }
    }
};

ZipItem dir(const char* name) { return {name, 040755, ""}; }
ZipItem file(const char* name, const char* data = "x", mode_t mode = 0100644) { return {name, mode, data}; }
ZipItem link(const char* name, const char* target) { return {name, 0120777, target}; }

TEST_F(Unpacking, TakesTheOneAppFolderAndIgnoresMacResourceForks) {
    const auto result = unpack({dir("Halvora.app/"), dir("Halvora.app/Contents/"), file("Halvora.app/Contents/a.txt", "hello"),
                                file("Halvora.app/Contents/run", "#!", 0100755), link("Halvora.app/Contents/b", "a.txt"),
                                dir("__MACOSX/"), file("__MACOSX/._Halvora.app")});
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << std::get<UpdateError>(result).what();
    const QString app = std::get<QString>(result);
    EXPECT_EQ(app, path("out/Halvora.app"));
    EXPECT_EQ(testing::readFile(app + "/Contents/b"), "hello");
    EXPECT_EQ(testing::permissions(app + "/Contents/run"), 0755u);
    EXPECT_EQ(testing::permissions(app + "/Contents/a.txt"), 0644u);
}

TEST_F(Unpacking, AReadOnlyFolderStillReceivesItsContents) {
    const auto result = unpack({{"Halvora.app/", 040555, ""}, file("Halvora.app/a")});
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(testing::permissions(path("out/Halvora.app")), 0755u);
    EXPECT_TRUE(QFile::exists(path("out/Halvora.app/a")));
}

TEST_F(Unpacking, RefusesHostileArchivesWithoutWritingOutside) {
    const QString unpacked = QStringLiteral("The download couldn't be unpacked: ");
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        const char* reason;
    } cases[] = {
        {"absolute name", {file("/tmp/evil")}, "“/tmp/evil” would land outside the folder"},
        {"zip slip", {file("Halvora.app/../../evil")}, "“Halvora.app/../../evil” would land outside the folder"},
        {"absolute link", {dir("Halvora.app/"), link("Halvora.app/l", "/etc")}, "“Halvora.app/l” is a link that leaves the folder"},
        {"link upwards", {dir("Halvora.app/"), link("Halvora.app/l", "../..")}, "“Halvora.app/l” is a link that leaves the folder"},
        {"link loop", {link("Halvora.app", "."), file("Halvora.app/x")}, "“Halvora.app” is a link that leaves the folder"},
        {"write through a link",
         {dir("Halvora.app/"), link("Halvora.app/l", "sub"), file("Halvora.app/l/x")},
         "“Halvora.app/l/x” lies inside a link or a file"},
        {"device node", {dir("Halvora.app/"), {"Halvora.app/null", 020666, ""}}, "“Halvora.app/null” is a device or another special file"},
        {"setuid", {dir("Halvora.app/"), file("Halvora.app/su", "x", 0104755)}, "“Halvora.app/su” has the setuid or setgid bit"},
        {"setgid folder", {{"Halvora.app/", 042755, ""}}, "“Halvora.app/” has the setuid or setgid bit"},
        {"twice", {file("Halvora.app/a"), file("Halvora.app/a")}, "“Halvora.app/a” is in the archive twice"},
        {"file then folder", {file("Halvora.app/a"), dir("Halvora.app/a/")}, "“Halvora.app/a/” is in the archive twice"},
    };
    for (const auto& c : cases) {
        const auto result = unpack(c.items);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << c.name;
        EXPECT_EQ(std::get<UpdateError>(result), UpdateError(Kind::install, unpacked + QString::fromUtf8(c.reason) + u'.'))
            << c.name;
    }
    EXPECT_FALSE(QFile::exists(root.filePath("evil")));
    EXPECT_FALSE(QFile::exists(QDir::tempPath() + "/evil"));
}

TEST_F(Unpacking, RefusesWhatHoldsNoSingleAppFolder) {
    const UpdateError missing(Kind::bundle, QStringLiteral("The download doesn't contain Halvora.app."));
    const std::vector<std::vector<ZipItem>> cases = {
        {dir("Contents/"), file("Contents/Info.plist")},
        {dir("Halvora.app/"), file("README")},
        {dir("Halvora.app/"), file(".hidden")},
        {file("Halvora.app")},
        {link("Halvora.app", "Contents"), dir("Contents/")},
        {},
    };
    for (const auto& items : cases) {
        const auto result = unpack(items);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << items.size();
        EXPECT_EQ(std::get<UpdateError>(result), missing);
    }
}

TEST_F(Unpacking, DamagedArchivesAndLimits) {
    testing::writeFile(path("junk.zip"), "PK\x03\x04 this is not a zip at all");
    const auto junk = refusal([&] { UpdateVerifier::unpack(path("junk.zip"), path("out")); });
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->kind(), Kind::install);
    EXPECT_TRUE(junk->message().startsWith("The download couldn't be unpacked: ")) << junk->what();

    testing::writeFile(path("big.zip"), testing::storedZip({file("a", "12345"), file("b", "678")}));
    QDir().mkpath(path("x"));
    const auto tooBig = refusal([&] { UpdateArchive::extract(path("big.zip"), path("x"), {7, 100}); });
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->message(), "The download couldn't be unpacked: it unpacks to more than 7 bytes.");
    QDir().mkpath(path("y"));
    const auto tooMany = refusal([&] { UpdateArchive::extract(path("big.zip"), path("y"), {100, 1}); });
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->message(), "The download couldn't be unpacked: it holds more than 1 items.");
}

TEST_F(Unpacking, WrittenZipsOfAFolderComeBackWhole) {
    const QString app = SelfTest::fakeApp(path("src"), 5, "1.0.0", "com.kestrune.halvora");
    QFile::link("Info.plist", app + "/Contents/Alias");
    ASSERT_TRUE(UpdateArchive::zip(app, path("kept.zip"), true));
    const QString out = UpdateVerifier::unpack(path("kept.zip"), path("out"));
    EXPECT_EQ(testing::entries(out + "/Contents"), (std::vector<std::string>{"Alias", "Info.plist", "MacOS"}));
    EXPECT_EQ(QFile::symLinkTarget(out + "/Contents/Alias"), out + "/Contents/Info.plist");
    EXPECT_EQ(testing::readFile(out + "/Contents/MacOS/Halvora"), testing::readFile(app + "/Contents/MacOS/Halvora"));
    EXPECT_EQ(testing::permissions(out + "/Contents/MacOS/Halvora"), 0755u);
}

class Inspection : public ::testing::Test {
protected:
    QTemporaryDir root;
    UpdateManifest manifest = SelfTest::sampleRelease();
    QString app(const char* folder, std::int64_t build = 202611011200, const char* version = "1.2.0",
                const char* identifier = "com.kestrune.halvora") {
        return SelfTest::fakeApp(root.filePath(folder), build, version, identifier);
    }
    std::optional<UpdateError> inspect(const QString& bundle) {
        return refusal([&] { UpdateVerifier::inspect(bundle, manifest, SelfTest::running()); });
    }
    void setInfo(const QString& bundle, const QString& key, PlistValue value) {
        const QString plist = bundle + "/Contents/Info.plist";
        auto info = *Plist::read(plist);
        if (std::holds_alternative<PlistOther>(value))
            info.erase(key);
        else
            info[key] = value;
        Plist::write(plist, info);
    }
};

TEST_F(Inspection, AcceptsOnlyTheAnnouncedNewerBuildOfThisApp) {
    EXPECT_FALSE(inspect(app("good")));

    const QString noPlist = app("noplist");
    QFile::remove(noPlist + "/Contents/Info.plist");
    const QString noId = app("noid");
    setInfo(noId, "CFBundleIdentifier", PlistOther{});
    const QString dotted = app("dotted");
    setInfo(dotted, "CFBundleVersion", QStringLiteral("1.2"));
    const QString noBuild = app("nobuild");
    setInfo(noBuild, "CFBundleVersion", std::int64_t(202611011200));
    manifest.build = 202611011200;
    const struct {
        const char* name;
        QString bundle;
        UpdateError expected;
    } cases[] = {
        {"no Info.plist", noPlist, {Kind::bundle, "The downloaded app has no Info.plist."}},
        {"another app", app("other", 202611011200, "1.2.0", "local.tolvena"),
         {Kind::bundle, "The download is a different app (local.tolvena), so it is not installed."}},
        {"no identifier", noId, {Kind::bundle, "The download is a different app (no bundle identifier), so it is not installed."}},
        {"dotted build", dotted,
         {Kind::bundle, "The downloaded app is build 1.2, not 202611011200 as announced, so it is not installed."}},
        {"build not text", noBuild,
         {Kind::bundle, "The downloaded app is build ?, not 202611011200 as announced, so it is not installed."}},
        {"other version", app("version", 202611011200, "1.2.1"),
         {Kind::bundle, "The downloaded app's version doesn't match the release information (1.2.0)."}},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect(c.bundle), c.expected) << c.name;

    manifest.build = SelfTest::running().build;
    EXPECT_EQ(inspect(app("older", SelfTest::running().build)),
              UpdateError(Kind::downgrade,
                          "The downloaded app (build 202610010000) isn't newer than this copy (build 202610010000)."));
}

TEST_F(Inspection, TheProgramMustBeARealExecutableForThisMachine) {
    const UpdateError noProgram(Kind::bundle, "The downloaded app has no program inside.");
    const QString missing = app("missing");
    QFile::remove(missing + "/Contents/MacOS/Halvora");
    const QString linked = app("linked");
    QFile::remove(linked + "/Contents/MacOS/Halvora");
    QFile::link("/usr/bin/true", linked + "/Contents/MacOS/Halvora");
    const QString plain = app("plain");
    QFile::setPermissions(plain + "/Contents/MacOS/Halvora", QFile::ReadOwner | QFile::WriteOwner);
    const QString renamed = app("renamed");
    setInfo(renamed, "CFBundleExecutable", QStringLiteral("Other"));
    QFile::copy(renamed + "/Contents/MacOS/Halvora", renamed + "/Contents/MacOS/Other");
    const QString script = app("script");
    testing::writeFile(script + "/Contents/MacOS/Halvora", "#!/bin/sh\nexit 0\n");

    EXPECT_EQ(inspect(missing), noProgram);
    EXPECT_EQ(inspect(linked), noProgram);
    EXPECT_EQ(inspect(plain), noProgram);
    EXPECT_EQ(inspect(renamed), noProgram);
    EXPECT_EQ(inspect(script),
              UpdateError(Kind::architecture, "The downloaded app doesn't run on this computer's processor, so it is not installed."));
}

TEST(UpdateVerify, ReadsTheMachineFromElfHeaders) {
    QTemporaryDir root;
    const auto machines = [&](const QByteArray& header) {
        testing::writeFile(root.filePath("f"), header);
        return UpdateVerifier::executableArchitectures(root.filePath("f"));
    };
    const auto elf = [](char elfClass, char data, unsigned type, unsigned machine) {
        QByteArray h(64, '\0');
        h.replace(0, 4, "\x7f" "ELF");
        h[4] = elfClass;
        h[5] = data;
        h[16] = char(type);
        h[18] = char(machine & 0xff);
        h[19] = char(machine >> 8);
        return h;
    };
    using M = std::vector<std::int32_t>;
    EXPECT_EQ(UpdateVerifier::executableArchitectures("/proc/self/exe"), M{UpdateVerifier::hostMachine()});
    EXPECT_EQ(machines(elf(2, 1, 2, 183)), M{183});
    EXPECT_EQ(machines(elf(2, 1, 3, 62)), M{62});
    EXPECT_EQ(machines(elf(2, 1, 1, 62)), M{});  // an object file
    EXPECT_EQ(machines(elf(1, 1, 2, 3)), M{});   // 32-bit
    EXPECT_EQ(machines(elf(2, 2, 2, 62)), M{});  // big-endian
    EXPECT_EQ(machines(elf(2, 1, 2, 62).left(19)), M{});
    EXPECT_EQ(machines("#!/bin/sh\n"), M{});
    EXPECT_THROW(UpdateVerifier::executableArchitectures(root.filePath("missing")), PlatformError);
}

TEST(UpdateVerify, ToolFailuresCarryTheirErrorOutput) {
    const auto run = [](const QString& tool, const QStringList& args) {
        return refusal([&] { UpdateVerifier::runTool(tool, args, "The download couldn't be unpacked"); });
    };
    EXPECT_FALSE(run("/bin/sh", {"-c", "echo fine; exit 0"}));
    EXPECT_EQ(run("/bin/false", {}), UpdateError(Kind::install, "The download couldn't be unpacked."));
    EXPECT_EQ(run("/bin/sh", {"-c", "echo out; printf '  disk full\\n\\n' >&2; exit 1"}),
              UpdateError(Kind::install, "The download couldn't be unpacked: disk full."));
    EXPECT_EQ(run("/bin/sh", {"-c", "printf '\\377' >&2; exit 3"}),
              UpdateError(Kind::install, "The download couldn't be unpacked: \uFFFD."));
    EXPECT_THROW(run("/nonexistent/tool", {}), PlatformError);
}

}  // namespace
}  // namespace halvora::update_verify_test

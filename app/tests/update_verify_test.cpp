// SPDX-License-Identifier: GPL-3.0-or-later
// Checking downloaded archives: size, checksum and signature in that order; unpacking that refuses
// hostile archives; inspecting the unpacked app; reading ELF headers; running tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateVerifier.hpp"
#include "app_tests/update_fixtures.hpp"

namespace halvora::update_verify_test {
namespace {

using testing::refusal;

using Kind = UpdateError::Kind;
using testing::ZipItem;

// Several cases carry two faults at once, and these pin the order of the checks. A short archive
// with no key still reports its size, and a flipped one with no key still reports its checksum, so
// the key is only judged once the bytes match the manifest.
TEST(UpdateVerify, SizeThenChecksumThenKeyThenSignature) {
    // 5000 filler bytes plus the 7 of "halvora" make 5007, the number the two size messages are
    // built around.
    const auto release = testing::signRelease(QByteArray(5000, 'z') + "halvora");
    const QByteArray& good = release.archive;
    QByteArray flipped = good;
    // Inverting all the bits guarantees a different byte whatever was there, while the length
    // stays 5007, so the size check passes and the checksum has to catch it.
    flipped[100] = char(~flipped[100]);
    UpdateManifest fixedSum = release.manifest;
    // The digest now fits the altered archive but the signature is still the one made for the
    // original, so only the signature step can refuse this pair.
    fixedSum.sha256 = UpdateCrypto::sha256Hex(flipped);
    UpdateManifest upper = release.manifest;
    // Hex digits count the same in either case, so this manifest has to be accepted.
    upper.sha256 = upper.sha256.toUpper();
    UpdateManifest unsigned_ = release.manifest;
    unsigned_.signature = QString();
    const QString otherKey = UpdateCrypto::encodeBase64(UpdateCrypto::SigningKey::generate().publicKey());
    // This is well-formed Base64 of the wrong length. It must be reported as having no key, not as
    // a bad signature.
    const QString shortKey = UpdateCrypto::encodeBase64(QByteArray(31, 'k'));

    const UpdateError size(Kind::size, QStringLiteral("The download has 5006 bytes instead of 5007, so it is not installed."));
    const UpdateError longer(Kind::size, QStringLiteral("The download has 5008 bytes instead of 5007, so it is not installed."));
    const UpdateError checksum(Kind::checksum, QStringLiteral("The download's checksum doesn't match the release "
                                                              "information: it was changed or damaged on the way, so it "
                                                              "is not installed."));
    // A missing or malformed key gives this error, while a well-formed key that doesn't match
    // gives notSigned. The first is about this copy of the program, the second about the download.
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
        // An empty value means the archive must be accepted.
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

// Decoding accepts only the one canonical spelling of the bytes, so two different texts can't
// stand for the same key or signature.
TEST(UpdateCrypto, Base64IsStrict) {
    EXPECT_EQ(UpdateCrypto::decodeBase64(QStringLiteral("aGk=")), QByteArray("hi"));
    EXPECT_EQ(UpdateCrypto::decodeBase64(QStringLiteral("")), QByteArray());
    // "aGl=" is the subtle one: three characters carry 18 bits for two bytes, and the last two
    // must be zero. "k" is 100100 and passes, "l" is 100101 and leaves a stray bit. The others
    // have missing, misplaced or extra padding, white space, joined texts, or the URL alphabet's
    // "-".
    for (const char* bad : {"aGk", "aGl=", "aG=k", "a Gk=", "aGk=\n", "aGk==", "aGk=aGk=", "aG-k"})
        EXPECT_FALSE(UpdateCrypto::decodeBase64(QString::fromUtf8(bad))) << bad;
    // Lengths 0 to 4 go through each padding form: none, two signs, one, none, and two again after
    // a full group.
    for (int n = 0; n < 5; ++n) {
        // The length is passed explicitly because the second byte is zero and would otherwise end
        // the string.
        const QByteArray bytes = QByteArray("\xff\x00\x7f\x80\x01", n);
        EXPECT_EQ(UpdateCrypto::decodeBase64(UpdateCrypto::encodeBase64(bytes)), bytes);
        // Qt's own encoder serves as an independent reference, so a mistake shared by our encoder
        // and decoder would still show.
        EXPECT_EQ(UpdateCrypto::encodeBase64(bytes), QString::fromLatin1(bytes.toBase64()));
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty temporary
// folder, which is removed with the fixture.
class Unpacking : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const char* name) const { return root.filePath(QString::fromUtf8(name)); }

    // The unpack of a hand-made archive: the app it gave, or the refusal.
    std::variant<QString, UpdateError> unpack(const std::vector<ZipItem>& items) {
        // A test may call this repeatedly. The same archive name and the same "out" folder are
        // used each time, so the unpacking must cope with what an earlier call left there.
        testing::writeFile(path("in.zip"), testing::storedZip(items));
        try {
            return UpdateVerifier::unpack(path("in.zip"), path("out"));
        } catch (const UpdateError& e) {
            // Only an UpdateError becomes a result. An exception of another type leaves the helper
            // and fails the test.
            return e;
        }
    }
};

// The modes are full Unix ones, with the file type in the upper digits: 040000 is a folder,
// 0100000 a regular file and 0120000 a symbolic link.
ZipItem dir(const char* name) { return {name, 040755, ""}; }
ZipItem file(const char* name, const char* data = "x", mode_t mode = 0100644) { return {name, mode, data}; }
// A zip stores a symbolic link as an entry whose contents are the target path.
ZipItem link(const char* name, const char* target) { return {name, 0120777, target}; }

// The install's layout as a release archive holds it, with what the case adds.
std::vector<ZipItem> layout(std::vector<ZipItem> extra = {}) {
    std::vector<ZipItem> items{file("halvora-release.json", "{}"), dir("bin/"), file("bin/halvora", "#!", 0100755),
                               dir("lib/"), dir("lib/halvora/"), file("lib/halvora/libzelvar_ffi.so.0.1", "hello"),
                               link("lib/halvora/libzelvar_ffi.so.0", "libzelvar_ffi.so.0.1"), dir("libexec/"),
                               dir("libexec/halvora/"), file("libexec/halvora/halvora-fsck", "x", 0100755)};
    // The extras go last, so a repeated name or a stray link meets a layout that is already
    // complete and valid on its own.
    items.insert(items.end(), extra.begin(), extra.end());
    return items;
}

TEST_F(Unpacking, TakesTheInstallsLayoutWithItsManifest) {
    const auto result = unpack(layout({dir("share/"), dir("share/halvora/"), file("share/halvora/notes.txt")}));
    // The streamed message is only evaluated when the assertion fails, which is when the variant
    // does hold the error.
    ASSERT_TRUE(std::holds_alternative<QString>(result)) << std::get<UpdateError>(result).what();
    const QString tree = std::get<QString>(result);
    EXPECT_EQ(tree, path("out"));
    // Reading through the link gives the library's contents, which shows that the link was
    // recreated with a target that resolves inside the tree.
    EXPECT_EQ(testing::readFile(tree + "/lib/halvora/libzelvar_ffi.so.0"), "hello");
    EXPECT_EQ(testing::permissions(tree + "/bin/halvora"), 0755u);
    EXPECT_EQ(testing::permissions(tree + "/lib/halvora/libzelvar_ffi.so.0.1"), 0644u);
    EXPECT_TRUE(std::holds_alternative<QString>(unpack(layout())));  // share/halvora may be missing
}

// A folder entry can come without write permission, yet the entries after it have to be created
// inside it. The expected 0755 is the archive's 0555 with the owner's write bit added.
TEST_F(Unpacking, AReadOnlyFolderStillReceivesItsContents) {
    // The result isn't examined: this archive lacks most of the install's layout, so the test
    // looks at what was written to "out" instead.
    const auto result = unpack({{"lib/", 040555, ""}, file("lib/a")});
    EXPECT_EQ(testing::permissions(path("out/lib")), 0755u);
    EXPECT_TRUE(QFile::exists(path("out/lib/a")));
}

TEST_F(Unpacking, RefusesHostileArchivesWithoutWritingOutside) {
    const QString unpacked = QStringLiteral("The download couldn't be unpacked: ");
    // Links are held to a tighter rule than staying under the root: "../lib" from bin, and "."
    // from the top, both resolve inside the tree and are still refused. A link to a plain
    // neighbouring name such as "sub" may be created, but nothing may then be written through it.
    // Names are compared without the trailing slash, so "lib/a" and "lib/a/" collide.
    const struct {
        const char* name;
        std::vector<ZipItem> items;
        // Just the part that differs; the common opening and the full stop are added when
        // comparing.
        const char* reason;
    } cases[] = {
        {"absolute name", {file("/tmp/evil")}, "“/tmp/evil” would land outside the folder"},
        {"zip slip", layout({file("lib/halvora/../../../evil")}), "“lib/halvora/../../../evil” would land outside the folder"},
        {"absolute link", layout({link("lib/halvora/l", "/etc")}), "“lib/halvora/l” is a link that leaves the folder"},
        {"link upwards", layout({link("lib/halvora/l", "../..")}), "“lib/halvora/l” is a link that leaves the folder"},
        {"link to the prefix's libraries", layout({link("bin/halvora2", "../lib")}), "“bin/halvora2” is a link that leaves the folder"},
        {"link loop", {link("lib", "."), file("lib/x")}, "“lib” is a link that leaves the folder"},
        {"write through a link",
         {dir("lib/"), link("lib/halvora", "sub"), file("lib/halvora/x")},
         "“lib/halvora/x” lies inside a link or a file"},
        {"device node", layout({{"libexec/halvora/null", 020666, ""}}), "“libexec/halvora/null” is a device or another special file"},
        {"setuid", layout({file("libexec/halvora/su", "x", 0104755)}), "“libexec/halvora/su” has the setuid or setgid bit"},
        {"setgid folder", {{"lib/", 042755, ""}}, "“lib/” has the setuid or setgid bit"},
        {"twice", layout({file("bin/halvora")}), "“bin/halvora” is in the archive twice"},
        {"file then folder", {file("lib/a"), dir("lib/a/")}, "“lib/a/” is in the archive twice"},
    };
    for (const auto& c : cases) {
        const auto result = unpack(c.items);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << c.name;
        EXPECT_EQ(std::get<UpdateError>(result), UpdateError(Kind::install, unpacked + QString::fromUtf8(c.reason) + u'.'))
            << c.name;
    }
    // From out/lib/halvora, three steps up lead to the fixture's root, so this is where the "zip
    // slip" entry would have landed.
    EXPECT_FALSE(QFile::exists(root.filePath("evil")));
    // Where the temporary folder is /tmp, this is the target of the absolute name.
    EXPECT_FALSE(QFile::exists(QDir::tempPath() + "/evil"));
}

// These archives unpack without trouble but hold the wrong things, so they are refused with the
// bundle kind and one shared message, not with the install kind used for entries that can't be
// unpacked.
TEST_F(Unpacking, RefusesWhatIsNotExactlyTheInstallsLayout) {
    const UpdateError missing(Kind::bundle, QStringLiteral("The download doesn't hold Halvora's install (bin/halvora, "
                                                           "lib/halvora, libexec/halvora and its release manifest)."));
    // The first case is an empty archive. In the others a single stray item is enough for refusal,
    // even beside a complete layout, and each required place must have the right type: a folder
    // called bin/halvora, or a link called lib/halvora, doesn't count.
    const std::vector<std::vector<ZipItem>> cases = {
        {},
        {dir("Halvora.app/"), dir("Halvora.app/Contents/"), file("Halvora.app/Contents/Info.plist")},
        // Anything beside the install's own places: the launcher, polkit's actions, a second program.
        layout({dir("share/"), dir("share/applications/"), file("share/applications/halvora.desktop")}),
        layout({dir("share/"), dir("share/polkit-1/"), dir("share/halvora/")}),
        layout({file("bin/other", "x", 0100755)}),
        layout({dir("etc/")}),
        layout({file(".hidden")}),
        // A place of the wrong kind, or through a link.
        {file("halvora-release.json", "{}"), dir("bin/"), dir("bin/halvora/"), dir("lib/"), dir("lib/halvora/"),
         dir("libexec/"), dir("libexec/halvora/")},
        {file("halvora-release.json", "{}"), dir("bin/"), file("bin/halvora"), dir("lib/"), link("lib/halvora", "x"),
         dir("lib/x/"), dir("libexec/"), dir("libexec/halvora/")},
        layout({dir("share/"), file("share/halvora")}),
        // No manifest, or a folder in its place.
        {dir("bin/"), file("bin/halvora"), dir("lib/"), dir("lib/halvora/"), dir("libexec/"), dir("libexec/halvora/")},
        {dir("halvora-release.json/"), dir("bin/"), file("bin/halvora"), dir("lib/"), dir("lib/halvora/"),
         dir("libexec/"), dir("libexec/halvora/")},
        // No libexec/halvora.
        {file("halvora-release.json", "{}"), dir("bin/"), file("bin/halvora"), dir("lib/"), dir("lib/halvora/")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto result = unpack(cases[i]);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << i;
        // The cases have no names, so the index identifies a failing one.
        EXPECT_EQ(std::get<UpdateError>(result), missing) << i;
    }
}

TEST_F(Unpacking, DamagedArchivesAndLimits) {
    // The text begins with the signature of a zip's local header, so looking at the first four
    // bytes wouldn't be enough to reject it.
    testing::writeFile(path("junk.zip"), "PK\x03\x04 this is not a zip at all");
    const auto junk = refusal([&] { UpdateVerifier::unpack(path("junk.zip"), path("out")); });
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->kind(), Kind::install);
    // Only the opening of the message is fixed here; the detail after it is left open.
    EXPECT_TRUE(junk->message().startsWith("The download couldn't be unpacked: ")) << junk->what();

    // The two files hold 5 and 3 bytes. Each fits the limit of 7 alone but together they make 8,
    // so the limit has to apply to the running total.
    testing::writeFile(path("big.zip"), testing::storedZip({file("a", "12345"), file("b", "678")}));
    QDir().mkpath(path("x"));
    // The limits are total bytes first, then number of items. Each call sets one of them
    // generously so that only the other can refuse.
    const auto tooBig = refusal([&] { UpdateArchive::extract(path("big.zip"), path("x"), {7, 100}); });
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->message(), "The download couldn't be unpacked: it unpacks to more than 7 bytes.");
    // A second folder keeps anything the first extraction wrote from affecting this one.
    QDir().mkpath(path("y"));
    const auto tooMany = refusal([&] { UpdateArchive::extract(path("big.zip"), path("y"), {100, 1}); });
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->message(), "The download couldn't be unpacked: it holds more than 1 items.");
}

// An archive written by our own zip must pass the same checks as a downloaded one, with links,
// permissions and the release manifest intact.
TEST_F(Unpacking, WrittenZipsOfAFolderComeBackWhole) {
    const QString tree = SelfTest::fakeRelease(path("src"), 5, "1.0.0", "com.kestrune.halvora");
    // The target is relative, as the link rule demands, so it still resolves once the tree sits in
    // another place.
    QFile::link("libhalvora_gui.so", tree + "/lib/halvora/libhalvora_gui.so.0");
    ASSERT_TRUE(UpdateArchive::zip(tree, path("kept.zip"), false));
    const QString out = UpdateVerifier::unpack(path("kept.zip"), path("out"));
    EXPECT_EQ(testing::entries(out + "/lib/halvora"), (std::vector<std::string>{"libhalvora_gui.so", "libhalvora_gui.so.0"}));
    // Qt returns the target as an absolute path, so this proves that the link points into the new
    // tree and not back to the source.
    EXPECT_EQ(QFile::symLinkTarget(out + "/lib/halvora/libhalvora_gui.so.0"), out + "/lib/halvora/libhalvora_gui.so");
    EXPECT_EQ(testing::readFile(out + "/bin/halvora"), testing::readFile(tree + "/bin/halvora"));
    EXPECT_EQ(testing::permissions(out + "/bin/halvora"), 0755u);
    EXPECT_EQ(releaseIn(out), releaseIn(tree));
}

// An inspection compares three things: the unpacked tree, the announced manifest and the running
// copy. The defaults of app() agree with the sample manifest, so a test changes just the one value
// it is about.
class Inspection : public ::testing::Test {
protected:
    QTemporaryDir root;
    // Not constant, because a test may need to change what was announced.
    UpdateManifest manifest = SelfTest::sampleRelease();
    QString app(const char* folder, std::int64_t build = 202611011200, const char* version = "1.2.0",
                const char* identifier = "com.kestrune.halvora") {
        return SelfTest::fakeRelease(root.filePath(folder), build, version, identifier);
    }
    std::optional<UpdateError> inspect(const QString& tree) {
        return refusal([&] { UpdateVerifier::inspect(tree, manifest, SelfTest::running()); });
    }
    // The tree's manifest with one member changed.
    void edit(const QString& tree, const std::function<void(ReleaseInfo&)>& change) {
        const QString file = tree + "/" + InstallTree::kManifest;
        // The tree must already hold a readable manifest, since the result is dereferenced
        // directly.
        auto info = *ReleaseInfo::read(file);
        change(info);
        testing::writeFile(file, QByteArray::fromStdString(info.encode()));
    }
};

TEST_F(Inspection, AcceptsOnlyTheAnnouncedNewerBuildOfThisApp) {
    EXPECT_FALSE(inspect(app("good")));

    const QString noManifest = app("nomanifest");
    QFile::remove(noManifest + "/" + InstallTree::kManifest);
    const QString damaged = app("damaged");
    // This is valid JSON, but the build is a string and other members are absent. It must be
    // reported just like a missing manifest.
    testing::writeFile(damaged + "/" + InstallTree::kManifest, R"({"name":"Halvora","build":"202611011200"})");
    const QString otherName = app("othername");
    // The identifier stays right, so this shows that the name is compared as well.
    edit(otherName, [](ReleaseInfo& i) { i.name = "Tolvena"; });
    const QString otherSystem = app("othersystem");
    edit(otherSystem, [](ReleaseInfo& i) { i.minimumSystemVersion = "2.99"; });
    const struct {
        const char* name;
        QString tree;
        UpdateError expected;
    } cases[] = {
        {"no manifest", noManifest, {Kind::bundle, "The download has no readable release manifest."}},
        {"damaged manifest", damaged, {Kind::bundle, "The download has no readable release manifest."}},
        {"another app", app("other", 202611011200, "1.2.0", "local.tolvena"),
         {Kind::bundle, "The download is a different app (Halvora, local.tolvena), so it is not installed."}},
        {"another name than the feed's", otherName,
         {Kind::bundle, "The download is a different app (Tolvena, com.kestrune.halvora), so it is not installed."}},
        {"another build", app("build", 202611011201),
         {Kind::bundle, "The downloaded app is build 202611011201, not 202611011200 as announced, so it is not installed."}},
        {"other version", app("version", 202611011200, "1.2.1"),
         {Kind::bundle, "The downloaded app's version doesn't match the release information (1.2.0)."}},
        {"other minimum system", otherSystem,
         {Kind::bundle, "The downloaded app's minimum system doesn't match the release information (14.0)."}},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect(c.tree), c.expected) << c.name;

    // The announcement is set to the running build so that the comparison with the manifest passes
    // and only the check for a newer build is left to refuse. An equal build counts as not newer.
    manifest.build = SelfTest::running().build;
    EXPECT_EQ(inspect(app("older", SelfTest::running().build)),
              UpdateError(Kind::downgrade,
                          "The downloaded app (build 202610010000) isn't newer than this copy (build 202610010000)."));
}

TEST_F(Inspection, TheProgramMustBeARealExecutableForThisMachine) {
    const UpdateError noProgram(Kind::bundle, "The downloaded app has no program inside.");
    const QString missing = app("missing");
    QFile::remove(missing + "/bin/halvora");
    const QString linked = app("linked");
    QFile::remove(linked + "/bin/halvora");
    // The link itself is grounds for refusal, whatever it points to: the program has to be a
    // regular file in the tree.
    QFile::link("/usr/bin/true", linked + "/bin/halvora");
    const QString plain = app("plain");
    // Without any execute bit the file doesn't count as a program.
    QFile::setPermissions(plain + "/bin/halvora", QFile::ReadOwner | QFile::WriteOwner);
    const QString script = app("script");
    // The expected error is about the processor, so the rewritten file must keep its execute bits;
    // without them it would be refused earlier as no program.
    testing::writeFile(script + "/bin/halvora", "#!/bin/sh\nexit 0\n");

    EXPECT_EQ(inspect(missing), noProgram);
    EXPECT_EQ(inspect(linked), noProgram);
    EXPECT_EQ(inspect(plain), noProgram);
    EXPECT_EQ(inspect(script),
              UpdateError(Kind::architecture, "The downloaded app doesn't run on this computer's processor, so it is not installed."));
}

TEST(UpdateVerify, ReadsTheMachineFromElfHeaders) {
    QTemporaryDir root;
    const auto machines = [&](const QByteArray& header) {
        testing::writeFile(root.filePath("f"), header);
        return UpdateVerifier::executableArchitectures(root.filePath("f"));
    };
    // Builds a bare 64-byte ELF header. Byte 4 is the class (2 for 64-bit), byte 5 the byte order
    // (1 for little-endian), bytes 16 and 17 the file type, and 18 and 19 the machine, low byte
    // first. For machine 183 that gives 0xB7 and 0.
    const auto elf = [](char elfClass, char data, unsigned type, unsigned machine) {
        QByteArray h(64, '\0');
        // The literal is split because "E" is a hex digit and would otherwise be taken as part of
        // the \x7f escape.
        h.replace(0, 4, "\x7f" "ELF");
        h[4] = elfClass;
        h[5] = data;
        h[16] = char(type);
        h[18] = char(machine & 0xff);
        h[19] = char(machine >> 8);
        return h;
    };
    using M = std::vector<std::int32_t>;
    // The running test program is a real executable for this machine, which ties the reader to
    // hostMachine() without naming a processor.
    EXPECT_EQ(UpdateVerifier::executableArchitectures("/proc/self/exe"), M{UpdateVerifier::hostMachine()});
    EXPECT_EQ(machines(elf(2, 1, 2, 183)), M{183});
    // Type 3 is a shared object, the form that position-independent executables take, so it has to
    // count as a program.
    EXPECT_EQ(machines(elf(2, 1, 3, 62)), M{62});
    EXPECT_EQ(machines(elf(2, 1, 1, 62)), M{});  // an object file
    EXPECT_EQ(machines(elf(1, 1, 2, 3)), M{});   // 32-bit
    EXPECT_EQ(machines(elf(2, 2, 2, 62)), M{});  // big-endian
    // 19 bytes end between the two halves of the machine field, so there is no complete value to
    // read.
    EXPECT_EQ(machines(elf(2, 1, 2, 62).left(19)), M{});
    EXPECT_EQ(machines("#!/bin/sh\n"), M{});
    // A file that can't be read is an error of the system, unlike a readable file that isn't a
    // suitable program, which gives an empty list.
    EXPECT_THROW(UpdateVerifier::executableArchitectures(root.filePath("missing")), PlatformError);
}

TEST(UpdateVerify, ToolFailuresCarryTheirErrorOutput) {
    const auto run = [](const QString& tool, const QStringList& args) {
        return refusal([&] { UpdateVerifier::runTool(tool, args, "The download couldn't be unpacked"); });
    };
    EXPECT_FALSE(run("/bin/sh", {"-c", "echo fine; exit 0"}));
    // With no error output, the message closes with a full stop straight after the opening text.
    EXPECT_EQ(run("/bin/false", {}), UpdateError(Kind::install, "The download couldn't be unpacked."));
    // Standard output is left out, and the white space around the error text is trimmed before it
    // joins the sentence.
    EXPECT_EQ(run("/bin/sh", {"-c", "echo out; printf '  disk full\\n\\n' >&2; exit 1"}),
              UpdateError(Kind::install, "The download couldn't be unpacked: disk full."));
    // The byte 0xFF can't occur in UTF-8, so it shows up as the replacement character instead of
    // spoiling the message.
    EXPECT_EQ(run("/bin/sh", {"-c", "printf '\\377' >&2; exit 3"}),
              UpdateError(Kind::install, "The download couldn't be unpacked: \uFFFD."));
    // A tool that can't be started at all is a PlatformError, not a refusal of the download, so it
    // passes through refusal() uncaught.
    EXPECT_THROW(run("/nonexistent/tool", {}), PlatformError);
}

}  // namespace
}  // namespace halvora::update_verify_test

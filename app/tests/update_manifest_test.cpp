// SPDX-License-Identifier: GPL-3.0-or-later
// The release manifest's strict reading and its writing, version order, release identities
// and the update host's settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <variant>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/InstallTree.hpp"
#include "Update/UpdateManifest.hpp"
#include "app_tests/update_fixtures.hpp"

namespace halvora::update_manifest_test {
namespace {

// The manifest reader takes the signature as plain text, so any string will do in these tests.
const std::string kSignature(88, 'A');

// A JSON string of `text`, which has nothing to escape. (Built in one piece: GCC 12 misreads the
// bounds of a chained concatenation of temporaries.)
std::string quoted(const std::string& text) {
    std::string json;
    json.reserve(text.size() + 2);
    json.push_back('"');
    json.append(text);
    json.push_back('"');
    return json;
}

// A complete manifest with one member's JSON replaced (or removed, with an empty value).
std::string manifestWith(const std::string& key, const std::string& value) {
    // The values are raw JSON, not text to be quoted. A test can therefore put in a wrong type,
    // broken JSON, or even a second member after a comma.
    std::vector<std::pair<std::string, std::string>> members = {
        {"app", R"("Halvora")"},
        {"version", R"("1.2.0")"},
        {"build", "202611011200"},
        {"minimumSystemVersion", R"("14.0")"},
        {"architectures", R"(["arm64"])"},
        {"url", R"("/mac-apps/halvora/1.2.0/halvora-1.2.0.zip")"},
        {"size", "5"},
        {"sha256", quoted(std::string(64, 'a'))},
        {"signature", quoted(kSignature)},
    };
    bool replaced = false;
    for (auto& [k, v] : members)
        if (k == key) {
            v = value;
            replaced = true;
        }
    // A key the manifest doesn't have is added at the end, which is how the optional and the
    // unknown members get in.
    if (!replaced) members.emplace_back(key, value);
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (v.empty()) continue;
        // More than the opening brace means that a member is already there. Counting written text
        // rather than the index keeps the commas right when the first member is left out.
        if (out.size() > 1) out += ',';
        out += '"' + k + "\":" + v;
    }
    return out + '}';
}

// Nothing is converted for a required member: a number in quotes, a fraction or an exponent is
// refused for the build. 9223372036854775808 is one more than a signed 64-bit integer holds, and
// the empty value for the signature leaves that member out.
TEST(UpdateManifest, RequiredMembersKeepTheirExactTypes) {
    const struct {
        const char* key;
        const char* value;
    } refused[] = {
        {"build", R"("202611011200")"}, {"build", "2.0"},          {"build", "1e3"},
        {"build", "9223372036854775808"}, {"build", "null"},       {"signature", ""},
        {"size", R"("5")"},              {"architectures", R"(["arm64", 1])"}, {"app", "1"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(UpdateManifest::decode(manifestWith(c.key, c.value))) << c.key << " = " << c.value;
    EXPECT_FALSE(UpdateManifest::decode("[]"));
    // The first 60 characters end in the middle of the object, so the text is incomplete JSON.
    EXPECT_FALSE(UpdateManifest::decode(manifestWith("app", "\"Halvora\"").substr(0, 60)));
    // A negative build is still a whole number, so reading accepts it. Whether a build makes sense
    // is decided later, by UpdateRules::evaluate.
    ASSERT_TRUE(UpdateManifest::decode(manifestWith("build", "-3")));
}

TEST(UpdateManifest, OptionalMembersOfAnotherTypeReadAsAbsent) {
    // Dereferenced without a check because decoding has to succeed here: a wrong optional member
    // must not cost the whole manifest.
    const auto m = [](const char* key, const char* value) { return *UpdateManifest::decode(manifestWith(key, value)); };
    EXPECT_FALSE(m("critical", "1").critical);
    EXPECT_FALSE(m("critical", R"("true")").critical);
    EXPECT_TRUE(m("critical", "true").critical);
    // One element of another type drops the whole list, not only that element.
    EXPECT_TRUE(m("notes", R"(["a", 2])").notes.isEmpty());
    // A note of nothing but spaces and tabs is left out, while one that is a line feed stays. The
    // notes that are kept aren't trimmed, as "  b " shows.
    EXPECT_EQ(m("notes", R"(["a", " \t ", "\n", "  b "])").notes, (QStringList{"a", "\n", "  b "}));
    EXPECT_FALSE(m("publishedAt", "12").publishedAt);
    EXPECT_FALSE(m("displayName", "null").displayName);
    // An older host's second download is one more member nothing reads.
    const std::string withDownload = manifestWith("dmg", R"({"url":"/x.dmg","size":1,"sha256":"ab","signature":"cd"})");
    // The two manifests carry different unknown members and still compare equal, so nothing of
    // such a member is kept.
    EXPECT_EQ(UpdateManifest::decode(withDownload), UpdateManifest::decode(manifestWith("other", "1")));
}

TEST(UpdateManifest, WritesWhatItReadsBack) {
    UpdateManifest bare = SelfTest::sampleRelease();
    const std::string json = bare.encode();
    // The sample has no publication date, and an absent text is left out rather than written as
    // null.
    EXPECT_EQ(json.find("publishedAt"), std::string::npos);
    // Notes and the critical flag are written even when they are empty and false.
    EXPECT_NE(json.find(R"("notes":[],"critical":false)"), std::string::npos);
    EXPECT_EQ(UpdateManifest::decode(json), bare);

    // Every optional member is set now, with text outside ASCII, so that both forms make the round
    // trip.
    UpdateManifest full = bare;
    full.publishedAt = QStringLiteral("2026-11-01T12:00:00Z");
    full.notes = {QStringLiteral("Faster “listing”")};
    full.critical = true;
    full.displayName = QStringLiteral("Halvora");
    EXPECT_EQ(UpdateManifest::decode(full.encode()), full);
}

// The output is compared byte for byte: the order of the members, the missing white space and the
// way each character is escaped are all fixed.
TEST(UpdateManifest, WritesTheSameBytesAsEver) {
    UpdateManifest m;
    m.app = QStringLiteral("Halvora");
    m.version = QStringLiteral("1.2.0-rc.1");
    m.build = -3;
    m.minimumSystemVersion = QStringLiteral("2.36");
    m.architectures = {QStringLiteral("x86_64"), QStringLiteral("arm64")};
    m.url = QStringLiteral("/a/b.zip?x=1");
    // The largest signed 64-bit number. It has to be written as an integer, since a detour through
    // a double would round it.
    m.size = 9223372036854775807;
    m.sha256 = QStringLiteral("AB");
    m.signature = QStringLiteral("cd/+=");
    // The optional now holds an empty text, which is not the same as holding none: it is written
    // as "" instead of being left out.
    m.publishedAt = QString();
    // Quotes, backslashes and control characters below U+0020 are escaped, tab and line feed in
    // their short form. U+007F, curly quotes and the slashes in the address are written as they
    // are.
    m.notes = {QStringLiteral("“quoted” \"and\" back\\slash"), QStringLiteral("tab\tline\nbell\u0001\u001f\u007f")};
    m.critical = true;
    m.displayName = QStringLiteral("Halvora ✓");
    EXPECT_EQ(m.encode(),
              R"({"app":"Halvora","version":"1.2.0-rc.1","build":-3,"minimumSystemVersion":"2.36",)"
              R"("architectures":["x86_64","arm64"],"url":"/a/b.zip?x=1","size":9223372036854775807,"sha256":"AB",)"
              R"("signature":"cd/+=","publishedAt":"","notes":["“quoted” \"and\" back\\slash",)"
              "\"tab\\tline\\nbell\\u0001\\u001f\x7f\"],\"critical\":true,\"displayName\":\"Halvora ✓\"}");
    EXPECT_EQ(UpdateManifest::decode(m.encode()), m);
}

TEST(UpdateManifest, RefusalsNameTheMember) {
    // 200 lists inside each other, properly closed. Only the depth is wrong with it, and it is
    // refused even in a member nobody reads.
    std::string nested(200, '[');
    nested.append(200, ']');
    std::string trailing = manifestWith("app", R"("Halvora")");
    trailing += 'x';
    // Two of the values carry a second member behind a comma, which makes a duplicate key for a
    // required and for an optional member. The sizes show two kinds of overflow:
    // 9223372036854775808 is an integer past the signed range, 1e400 is too large for any double.
    const struct {
        std::string text;
        const char* says;
    } refused[] = {
        {manifestWith("build", R"("202611011200")"),
         "member `build`: a string where a whole number from -9223372036854775808 to 9223372036854775807 was "
         "expected"},
        {manifestWith("size", "9223372036854775808"), "member `size`: an integer out of range where a whole number"},
        {manifestWith("size", "1e400"), "member `size`: number out of range"},
        {manifestWith("architectures", R"(["arm64",1])"),
         "member `architectures`: an integer where a string was expected"},
        {manifestWith("signature", ""), "missing field `signature`"},
        {manifestWith("app", "\"Halvora\",\"app\":\"Other\""), "duplicate field `app`"},
        {manifestWith("critical", "true,\"critical\":false"), "duplicate field `critical`"},
        {manifestWith("other", nested), "recursion limit exceeded"},
        {manifestWith("other", "[1,]"), "trailing comma"},
        {"[]", "a list where an update manifest was expected"},
        {trailing, "trailing characters"},
    };
    for (const auto& c : refused) {
        // read() gives either the manifest or the sentence that says what is wrong, where decode()
        // only tells whether there is a manifest.
        const auto read = UpdateManifest::read(c.text);
        ASSERT_TRUE(std::holds_alternative<QString>(read)) << c.text.substr(0, 80);
        const QString& said = std::get<QString>(read);
        // Only the beginning is compared, as the position follows it. The position is checked
        // separately, without its column.
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.says))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral(" at line 1 column "))) << said.toStdString();
    }
    // A byte order mark before the text, and white space around it, are no fault.
    const std::string plain = manifestWith("other", "1");
    // The three bytes are the UTF-8 form of the byte order mark. The blank and line feed after it
    // show that white space may follow the mark.
    std::string marked = "\xEF\xBB\xBF \n";
    marked += plain;
    marked += '\n';
    EXPECT_EQ(UpdateManifest::decode(marked), UpdateManifest::decode(plain));
}

TEST(SemanticVersion, ParsesOnlyThreeShortNumbersAndAPrerelease) {
    // A leading zero is accepted and lost, so "01" becomes 1. Only the first hyphen separates, so
    // the rest, "rc-1", is the prerelease with its own hyphen.
    const auto v = SemanticVersion::parse(QStringLiteral("01.2.3-rc-1"));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemanticVersion{1, 2, 3, QStringLiteral("rc-1")}));
    EXPECT_EQ(v->description(), "1.2.3-rc-1");
    // Among them a fourth number, an empty prerelease, a plus suffix, a leading blank and a
    // full-width digit, which is a digit in Unicode but not in ASCII. The last has a number of ten
    // digits.
    for (const char* bad : {"1.0.0.0", "a.b.c", "1.0.0-", "1.2", "1.2.3+4", " 1.2.3", "1.2.\uff13", "1234567890.0.0"})
        EXPECT_FALSE(SemanticVersion::parse(QString::fromUtf8(bad))) << bad;
    // Nine digits are the most a number may have, which also keeps it within an int.
    EXPECT_TRUE(SemanticVersion::parse(QStringLiteral("123456789.0.0")));
}

TEST(SemanticVersion, OrdersNumbersThenPrereleases) {
    const auto v = [](const char* t) { return *SemanticVersion::parse(QString::fromUtf8(t)); };
    // Numeric parts of a prerelease compare as numbers, so beta.2 comes before beta.10, and a
    // version comes after all its prereleases.
    const char* ascending[] = {"1.0.0-beta.2", "1.0.0-beta.10", "1.0.0-rc.2", "1.0.0-rc.10", "1.0.0",
                               "1.0.1-alpha",  "1.0.1",         "1.99.99",    "2.0.0"};
    // Compares neighbours, each pair in both directions, so an order that calls both lower would
    // be caught.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i];
        EXPECT_FALSE(v(ascending[i + 1]) < v(ascending[i])) << ascending[i];
    }
    EXPECT_FALSE(v("1.0.0") < v("1.0.0"));
    // Compared as text, "02" would come before "2"; as numbers neither is lower.
    EXPECT_FALSE(v("1.0.0-beta.02") < v("1.0.0-beta.2"));
    EXPECT_LT(v("1.0.0-Beta"), v("1.0.0-beta"));  // by code point, not by locale
}

TEST(ReleaseInfo, TheArchivesManifestReadsStrictly) {
    const ReleaseInfo sample{"Halvora", "com.kestrune.halvora", "1.2.0", 202611011200, "2.36"};
    EXPECT_EQ(ReleaseInfo::decode(sample.encode()), sample);
    // An unknown member is passed over here too, whatever its type.
    EXPECT_EQ(ReleaseInfo::decode(R"({"name":"Halvora","identifier":"x.y","version":"1.0.0","build":5,)"
                                  R"("minimumSystemVersion":"2.31","extra":[1]})"),
              (ReleaseInfo{"Halvora", "x.y", "1.0.0", 5, "2.31"}));
    // The refusals: no text, a list, the build as a string, as a fraction and as
    // 18446744073709551615, which is beyond the signed range, then a missing name and a version
    // that is a number.
    for (const char* text : {"", "[]", R"({"name":"Halvora","identifier":"x","version":"1","build":"5","minimumSystemVersion":"2"})",
                             R"({"name":"Halvora","identifier":"x","version":"1","build":5.5,"minimumSystemVersion":"2"})",
                             R"({"name":"Halvora","identifier":"x","version":"1","build":18446744073709551615,"minimumSystemVersion":"2"})",
                             R"({"identifier":"x","version":"1","build":5,"minimumSystemVersion":"2"})",
                             R"({"name":"Halvora","identifier":"x","version":1,"build":5,"minimumSystemVersion":"2"})"})
        EXPECT_FALSE(ReleaseInfo::decode(text)) << text;
}

TEST(ReleaseInfo, TheArchivesManifestIsWrittenAsEver) {
    const ReleaseInfo sample{"Halvora", "com.kestrune.halvora", "1.2.0", 202611011200, "2.36"};
    // Unlike the update manifest this one is laid out for reading, with two spaces of indent and a
    // final line feed.
    EXPECT_EQ(sample.encode(),
              "{\n  \"name\": \"Halvora\",\n  \"identifier\": \"com.kestrune.halvora\",\n"
              "  \"version\": \"1.2.0\",\n  \"build\": 202611011200,\n"
              "  \"minimumSystemVersion\": \"2.36\"\n}\n");
}

TEST(ReleaseInfo, AnUnpackedReleaseNamesItsIdentity) {
    QTemporaryDir root;
    const QString tree = SelfTest::fakeRelease(root.filePath("tree"), 7, "1.2.0", "x.y");
    auto app = releaseIn(tree);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->label(), "1.2.0 (7)");
    EXPECT_EQ(app->identifier, "x.y");
    // The system isn't taken from the archive: it is the version of the machine the test runs on.
    EXPECT_EQ(app->system, runningSystemVersion());
    EXPECT_TRUE(InstallTree::isInstall(tree));
    // Only a regular file is the manifest: a pipe there is never waited on.
    const QString manifest = tree + "/" + InstallTree::kManifest;
    QFile::remove(manifest);
    // Opening a pipe that has no writer blocks the reader, so if the kind of file weren't checked
    // first, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(manifest).constData(), 0600), 0);
    EXPECT_FALSE(releaseIn(tree));
    EXPECT_FALSE(releaseIn(root.filePath("missing")));
    // The program through a link is no install.
    QFile::rename(tree + "/bin/halvora", tree + "/bin/real");
    // The link's target is relative to its own folder, so it leads to the renamed program and
    // works. It is refused for being a link, not for being broken.
    QFile::link("real", tree + "/bin/halvora");
    EXPECT_FALSE(InstallTree::isInstall(tree));
}

TEST(UpdateIdentity, TheRunningSystemIsTheCLibrarysVersion) {
    const auto system = runningSystemVersion();
    ASSERT_EQ(system.size(), 3u);
    // The major version of glibc has been 2 for decades, so anything lower means that the version
    // was misread.
    EXPECT_GE(system[0], 2);
    // The identity is the one built in.
    const InstalledApp& current = InstalledApp::current();
    EXPECT_EQ(current.identifier, "com.kestrune.halvora");
    EXPECT_NE(current.version, "0.0.0");
    EXPECT_GT(current.build, 0);
    EXPECT_EQ(current.system, system);
}

// An address from the environment counts only with http or https. Anything else, the empty text
// included, falls back to the built-in address without an error.
TEST(UpdateConfig, BaseURLFollowsTheEnvironmentOnlyForWebAddresses) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765"},
        {"https://mirror.example/halvora", "https://mirror.example/halvora"},
        {"", nullptr},
        {"ftp://example.net", nullptr},
        {"not a url", nullptr},
    };
    for (const auto& c : cases) {
        // The last argument lets each case overwrite the one before. The address must be read
        // afresh on every call, since a remembered one would fail the next case.
        setenv("HALVORA_BASE_URL", c.value, 1);
        const QUrl expected = c.expected ? QUrl(QString::fromUtf8(c.expected)) : UpdateConfig::builtInBaseURL();
        EXPECT_EQ(UpdateConfig::baseURL(), expected) << c.value;
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("HALVORA_BASE_URL");
    EXPECT_EQ(UpdateConfig::baseURL(), QUrl(QStringLiteral("https://") + UpdateConfig::hostName()));
}

TEST(UpdateConfig, UserAgentNamesTheVersionAndTheMachine) {
    EXPECT_EQ(UpdateConfig::userAgent(), QStringLiteral("Halvora/") + InstalledApp::current().version + QStringLiteral(" (Linux; ") + UpdateConfig::architecture() + u')');
}

TEST(HostText, ShortenedWithinItsBound) {
    // The limit counts UTF-16 units and includes the ellipsis: "1.2.0" at 4 keeps three units and
    // adds "…". "a😀b" has four units; at 3 there is room for two, which would split the emoji, so
    // only "a" stays.
    const struct {
        QString text;
        qsizetype limit;
        QString shown;
    } cases[] = {
        {QStringLiteral("1.2.0"), 5, QStringLiteral("1.2.0")},
        {QStringLiteral("1.2.0"), 4, QStringLiteral("1.2…")},
        {QStringLiteral("a😀b"), 3, QStringLiteral("a…")},  // the pair of units stays whole
        {QStringLiteral("a😀b"), 4, QStringLiteral("a😀b")},
        {QString(1 << 20, u'x'), HostText::kMessage, QString(HostText::kMessage - 1, u'x') + u'…'},
    };
    for (const auto& c : cases) EXPECT_EQ(HostText::shortened(c.text, c.limit), c.shown) << c.text.left(8).toStdString();

    // The notes: the first twelve, within the bound all together.
    QStringList thirteen;
    // One more than the number of notes shown, so that the thirteenth has to go.
    for (int i = 1; i <= 13; ++i) thirteen << QStringLiteral("Note %1").arg(i);
    EXPECT_EQ(HostText::notes(thirteen), thirteen.mid(0, 12));
    // The first note takes half the bound plus 100, which leaves half less 100 for the second. It
    // is cut to 101 less than half plus the ellipsis, which fills the bound exactly, and the third
    // gets nothing.
    const QString half(HostText::kNotes / 2 + 100, u'x');
    EXPECT_EQ(HostText::notes({half, half, QStringLiteral("left out")}),
              (QStringList{half, QString(HostText::kNotes / 2 - 101, u'x') + u'…'}));
    // A single huge note is cut to the whole bound, and the notes after it are left out.
    EXPECT_EQ(HostText::notes({QString(1 << 20, u'x'), QStringLiteral("left out")}),
              QStringList{QString(HostText::kNotes - 1, u'x') + u'…'});
}

TEST(UpdateError, DescriptionIsTheMessage) {
    const UpdateError e(UpdateError::Kind::size, QStringLiteral("“Quoted” text."));
    EXPECT_EQ(describe(e), QStringLiteral("“Quoted” text."));
    // what() gives the same message as UTF-8 bytes, so the curly quotes survive there as well.
    EXPECT_STREQ(e.what(), "“Quoted” text.");
    EXPECT_EQ(describe(PlatformError(QStringLiteral("No route to host"))), QStringLiteral("No route to host"));
}

}  // namespace
}  // namespace halvora::update_manifest_test

// SPDX-License-Identifier: GPL-3.0-or-later
// The release rules in their order, with every refusal's exact text, and the archive address.
#include <gtest/gtest.h>

#include <functional>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateRules.hpp"

namespace halvora::update_rules_test {
namespace {

using Kind = UpdateError::Kind;

// Built from the host name that the expected messages quote, so the address and the texts stay in
// step.
const QUrl kBase(QStringLiteral("https://") + UpdateConfig::hostName());
const QString kHost = UpdateConfig::hostName();

// The sample of a running copy with another system version; everything else about it stays the
// same.
InstalledApp runningOn(std::vector<int> system) {
    InstalledApp app = SelfTest::running();
    app.system = std::move(system);
    return app;
}

// Each case breaks a valid sample release and expects both the kind and the exact sentence. Where
// a case breaks several things, it fixes which rule answers first.
TEST(UpdateRules, EvaluateRefusesInOrderWithTheExactText) {
    // Whichever architecture this machine isn't, so the case is refused on either of them.
    const QString other = UpdateConfig::architecture() == u"arm64" ? QStringLiteral("x86_64") : QStringLiteral("arm64");
    const QString on = QStringLiteral("The release information on ") + kHost;
    // The change is a std::function because some cases capture `other` and others capture nothing.
    // 536870913 is 512 MiB plus one byte, the first size that is refused.
    const struct {
        const char* name;
        std::function<void(UpdateManifest&)> change;
        Kind kind;
        QString message;
    } cases[] = {
        {"another app",
         [](UpdateManifest& m) { m.app = QStringLiteral("TOLVENA"); },
         Kind::wrongApp,
         on + QStringLiteral(" is for “TOLVENA”, not Halvora.")},
        {"another app before anything else",
         [&](UpdateManifest& m) {
             // Three faults at once, and the name is the one reported. It also differs from the
             // right name only in its first letter, so the comparison heeds case.
             m.app = QStringLiteral("halvora");
             m.architectures = {other};
             m.size = 0;
         },
         Kind::wrongApp,
         on + QStringLiteral(" is for “halvora”, not Halvora.")},
        {"another architecture",
         [&](UpdateManifest& m) { m.architectures = {other}; },
         Kind::architecture,
         QStringLiteral("Halvora 1.2.0 on ") + kHost +
             QStringLiteral(" isn't built for this computer's processor, so it can't be installed.")},
        {"bad version",
         [](UpdateManifest& m) { m.version = QStringLiteral("1.2"); },
         Kind::malformed,
         on + QStringLiteral(" has an invalid version (1.2, build 202611011200).")},
        {"build 0", [](UpdateManifest& m) { m.build = 0; }, Kind::malformed,
         on + QStringLiteral(" has an invalid version (1.2.0, build 0).")},
        {"size 0", [](UpdateManifest& m) { m.size = 0; }, Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"size above 512 MiB", [](UpdateManifest& m) { m.size = 536870913; }, Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"63 hex digits", [](UpdateManifest& m) { m.sha256.chop(1); }, Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"63-byte signature",
         [](UpdateManifest& m) { m.signature = UpdateCrypto::encodeBase64(QByteArray(63, 'x')); },
         Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"signature with a line break",
         [](UpdateManifest& m) { m.signature.insert(44, u'\n'); },
         Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"incomplete even at the running build",
         [](UpdateManifest& m) {
             // At the running build there would be nothing to offer. The broken checksum is
             // reported all the same, so completeness is checked before the builds are compared.
             m.build = SelfTest::running().build;
             m.sha256 = QStringLiteral("xyz");
         },
         Kind::malformed,
         on + QStringLiteral(" is incomplete (size, checksum or signature).")},
        {"absolute address",
         [](UpdateManifest& m) { m.url = QStringLiteral("https://example.net/x.zip"); },
         Kind::malformed,
         QStringLiteral("The release's download address (https://example.net/x.zip) isn't on ") + kHost + u'.'},
        {"lower version at a higher build",
         [](UpdateManifest& m) {
             // The build is higher, so this would count as an update, but 1.0.5 is below the
             // running 1.1.0. The version is a second barrier against going back.
             m.version = QStringLiteral("1.0.5");
             m.build = 202612010000;
         },
         Kind::downgrade,
         kHost + QStringLiteral(" offers Halvora 1.0.5, which is older than this copy (1.1.0), so it is not installed.")},
        {"bad minimum system",
         [](UpdateManifest& m) { m.minimumSystemVersion = QStringLiteral("14."); },
         Kind::malformed,
         on + QStringLiteral(" has an invalid system version (14.).")},
        {"newer system needed",
         [](UpdateManifest& m) { m.minimumSystemVersion = QStringLiteral("28.0"); },
         Kind::system,
         QStringLiteral("Halvora 1.2.0 needs the C library (glibc) 28.0 or later.")},
        // The host's texts are quoted shortened, however long they come.
        {"a long name",
         [](UpdateManifest& m) { m.app = QString(100000, u'H'); },
         Kind::wrongApp,
         on + QStringLiteral(" is for “") + QString(63, u'H') + QStringLiteral("…”, not Halvora.")},
        {"a long prerelease",
         [](UpdateManifest& m) {
             // The prerelease is valid however long it is, so the refusal has to come from the
             // system rule, which quotes the version. "1.2.0-" is 6 characters; with 57 more and
             // the ellipsis that makes 64, the same bound as for the name.
             m.version = QStringLiteral("1.2.0-") + QString(100000, u'b');
             m.minimumSystemVersion = QStringLiteral("28.0");
         },
         Kind::system,
         QStringLiteral("Halvora 1.2.0-") + QString(57, u'b') + QStringLiteral("… needs the C library (glibc) 28.0 or later.")},
        {"a long system version",
         [](UpdateManifest& m) { m.minimumSystemVersion = QStringLiteral("28.") + QString(100000, u'x'); },
         Kind::malformed,
         on + QStringLiteral(" has an invalid system version (28.") + QString(60, u'x') + QStringLiteral("…).")},
        {"a long address",
         [](UpdateManifest& m) { m.url = QStringLiteral("//") + QString(100000, u'a'); },
         Kind::malformed,
         QStringLiteral("The release's download address (//") + QString(197, u'a') + QStringLiteral("…) isn't on ") +
             kHost + u'.'},
    };
    for (const auto& c : cases) {
        // A fresh sample for every case, so that one change doesn't carry over into the next.
        UpdateManifest m = SelfTest::sampleRelease();
        c.change(m);
        try {
            // Only the exception matters here. Returning at all, with or without an address, is a
            // failure.
            UpdateRules::evaluate(m, SelfTest::running(), kBase);
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const UpdateError& e) {
            // An exception of another type isn't caught here and fails the test by itself.
            EXPECT_EQ(e, UpdateError(c.kind, c.message)) << c.name << ": " << e.what();
        }
    }
}

TEST(UpdateRules, EvaluateOffersOnlyNewerBuilds) {
    // Gives the archive's address when the release is newer and nothing when it isn't; a refusal
    // would throw and fail the test. The system has a default because most calls are about build
    // and version only.
    const auto evaluate = [](std::int64_t build, const char* version, std::vector<int> system = {27, 0, 1}) {
        UpdateManifest m = SelfTest::sampleRelease();
        m.build = build;
        m.version = QString::fromUtf8(version);
        return UpdateRules::evaluate(m, runningOn(std::move(system)), kBase);
    };
    EXPECT_EQ(evaluate(202611011200, "1.2.0"), QUrl(kBase.toString() + "/mac-apps/halvora/1.2.0/halvora-1.2.0.zip"));
    // The build decides, not the version: 9.0.0 at the running build is still nothing new.
    EXPECT_FALSE(evaluate(202610010000, "9.0.0"));  // same build, higher version: no update
    // An older build is no update, and its lower version isn't reported as a downgrade: the builds
    // are compared first.
    EXPECT_FALSE(evaluate(202601010000, "1.0.0"));
    EXPECT_TRUE(evaluate(202611011200, "1.2.0", {14, 0, 0}));
    UpdateManifest fourteen = SelfTest::sampleRelease();
    // One part against the three of the running system. Missing parts count as 0, so 14 is met by
    // 14.0.0.
    fourteen.minimumSystemVersion = QStringLiteral("14");
    EXPECT_TRUE(UpdateRules::evaluate(fourteen, runningOn({14, 0, 0}), kBase));
    InstalledApp unversioned = SelfTest::running();
    // "dev" can't be read as a version, so there is nothing to compare for a downgrade and the
    // higher build alone is enough, even for 0.0.1.
    unversioned.version = QStringLiteral("dev");
    UpdateManifest older = SelfTest::sampleRelease();
    older.version = QStringLiteral("0.0.1");
    EXPECT_TRUE(UpdateRules::evaluate(older, unversioned, kBase));
}

TEST(UpdateRules, ArchiveAddressReplacesTheBasePath) {
    // Path, query and fragment of the base are dropped, while its user and port stay. The
    // release's path must start with a single slash and end in a named, lower-case .zip file; a
    // query may follow but no fragment. Two slashes would name another host.
    const struct {
        const char* base;
        const char* path;
        const char* expected;  // none: refused
    } cases[] = {
        {"http://127.0.0.1:8765", "/a/b.zip", "http://127.0.0.1:8765/a/b.zip"},
        {"https://h.example/base/path?x=1#f", "/a/b.zip", "https://h.example/a/b.zip"},
        {"https://h.example", "/a/b.zip?token=1", "https://h.example/a/b.zip?token=1"},
        {"https://user@h.example:444", "/a%20b.zip", "https://user@h.example:444/a%20b.zip"},
        {"https://h.example", "/a/b.ZIP", nullptr},
        {"https://h.example", "/a/b.zip.sig", nullptr},
        {"https://h.example", "/a/.zip", nullptr},
        {"https://h.example", "/a/b.zip#frag", nullptr},
        {"https://h.example", "//evil.example/b.zip", nullptr},
        {"https://h.example", "https://h.example/b.zip", nullptr},
        {"https://h.example", "b.zip", nullptr},
        {"https://h.example", "", nullptr},
        {"https://h.example", "/mac-apps/halvora/latest.json", nullptr},
    };
    for (const auto& c : cases) {
        const QUrl base(QString::fromUtf8(c.base));
        const QString path = QString::fromUtf8(c.path);
        if (c.expected) {
            // Compared fully encoded, so that %20 in the path is seen to stay as it was and isn't
            // decoded or encoded twice.
            EXPECT_EQ(UpdateRules::archiveURL(path, base).toString(QUrl::FullyEncoded), c.expected) << c.path;
            continue;
        }
        try {
            UpdateRules::archiveURL(path, base);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const UpdateError& e) {
            // The path is quoted as it came. The host can be written out because the refused cases
            // all have h.example as their base.
            EXPECT_EQ(e, UpdateError(Kind::malformed, QStringLiteral("The release's download address (") + path +
                                                          QStringLiteral(") isn't on h.example.")));
        }
    }
}

TEST(UpdateRules, SystemVersionsAndTheirOrder) {
    using V = std::vector<int>;
    // The parts stay as many as were written; nothing is filled up to three.
    EXPECT_EQ(UpdateRules::systemVersion(QStringLiteral("14")), V{14});
    EXPECT_EQ(UpdateRules::systemVersion(QStringLiteral("14.2.1")), (V{14, 2, 1}));
    // A leading plus is accepted, while a minus in a later part is refused below.
    EXPECT_EQ(UpdateRules::systemVersion(QStringLiteral("+2.36")), (V{2, 36}));
    // More than three parts, no text, an empty part at either end, a word and a negative part all
    // give nothing.
    for (const char* bad : {"14.0.0.0", "", "14.", "fourteen", "14.-1", ".1"})
        EXPECT_FALSE(UpdateRules::systemVersion(QString::fromUtf8(bad))) << bad;

    // The first part that differs decides, so 13.6 is below 14. Missing parts count as 0: 14
    // equals 14.0.0 and no parts at all equal 0, and equal versions aren't lower.
    const struct {
        V a, b;
        bool lower;
    } cases[] = {
        {{14, 5, 0}, {14, 0}, false}, {{13, 6}, {14}, true},     {{14}, {14, 0, 0}, false},
        {{14, 0, 0}, {14, 1}, true},  {{27, 0, 1}, {14, 0}, false}, {{}, {0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateRules::isLower(c.a, c.b), c.lower);
}

}  // namespace
}  // namespace halvora::update_rules_test

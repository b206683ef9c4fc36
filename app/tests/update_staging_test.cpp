// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching the manifest and staging a release from a local test host: the answers and their
// texts, the limits on what is read, and the staged folder a good release leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateDownloader.hpp"
#include "app_tests/stores_support.hpp"
#include "app_tests/update_fixtures.hpp"
#include "app_tests/update_test_host.hpp"

namespace halvora::update_staging_test {
namespace {

using testing::refusal;
using testing::TestHost;

using Kind = UpdateError::Kind;

const std::string kManifestPath = "/mac-apps/halvora/latest.json";

TEST(UpdateFetch, AnswersAndTheirTexts) {
    TestHost host;
    const QString name = UpdateConfig::hostName();
    const UpdateManifest sample = SelfTest::sampleRelease();
    const QByteArray json = QByteArray::fromStdString(sample.encode());
    const auto fetch = [&](TestHost::Answer a) {
        host.answer(kManifestPath, std::move(a));
        return refusal([&] { EXPECT_EQ(UpdateDownloader::fetchManifest(host.base()), sample); });
    };
    const UpdateError unreadable(Kind::malformed, "The release information on " + name + " can't be read.");
    EXPECT_EQ(fetch({200, json, json.size()}), std::nullopt);
    EXPECT_EQ(fetch({200, json, std::nullopt}), std::nullopt);
    EXPECT_EQ(fetch({404, "no", 2}), UpdateError(Kind::download, name + " has no Halvora release yet."));
    EXPECT_EQ(fetch({500, "", 0}), UpdateError(Kind::download, name + " answered 500 when asked for the latest release."));
    EXPECT_EQ(fetch({200, "<html>hello</html>", 18}), unreadable);
    EXPECT_EQ(fetch({200, json.chopped(3), json.size() - 3}), unreadable);
    // A body past 1 MiB is not read to its end, whether announced or not.
    const QByteArray padded = json.chopped(1) + QByteArray(UpdateDownloader::kMaxManifestBytes, ' ') + '}';
    EXPECT_EQ(fetch({200, padded, padded.size()}), unreadable);
    EXPECT_EQ(fetch({200, padded, std::nullopt}), unreadable);

    for (const std::string& agent : host.userAgents())
        EXPECT_EQ(QString::fromStdString(agent), UpdateConfig::userAgent());
    EXPECT_GE(host.userAgents().size(), 8u);
}

TEST(UpdateFetch, NoHostIsATransportError) {
    QUrl closed;
    {
        TestHost host;
        closed = host.base();
    }
    EXPECT_THROW(UpdateDownloader::fetchManifest(closed), PlatformError);
}

class Staging : public ::testing::Test {
protected:
    QTemporaryDir root;
    TestHost host;
    QString folder = root.filePath("Updates/staged");
    const std::string zipPath = "/mac-apps/halvora/1.2.0/halvora-1.2.0.zip";
    testing::SignedRelease release =
        testing::signRelease(testing::releaseZip(root.filePath("work"), 202611011200, "1.2.0"));

    QString stage(const UpdateManifest& manifest, TestHost::Answer answer) {
        host.answer(zipPath, std::move(answer));
        const QUrl url = host.base().resolved(QUrl(QString::fromStdString(zipPath)));
        return UpdateDownloader::stage(manifest, url, folder, SelfTest::running(), release.publicKey);
    }
    std::optional<UpdateError> refused(const UpdateManifest& manifest, TestHost::Answer answer) {
        return refusal([&] { stage(manifest, std::move(answer)); });
    }
};

TEST_F(Staging, AGoodReleaseLeavesItsAppAndManifestOnly) {
    QDir().mkpath(folder + "/app/old");
    const mode_t mask = ::umask(0);
    const QString app = stage(release.manifest, {200, release.archive, release.archive.size()});
    ::umask(mask);
    EXPECT_EQ(app, folder + "/app");
    EXPECT_EQ(testing::entries(folder), (std::vector<std::string>{"app", "manifest.json"}));
    EXPECT_EQ(testing::entries(folder + "/app"),
              (std::vector<std::string>{"bin", "halvora-release.json", "lib", "libexec", "share"}));
    EXPECT_EQ(testing::permissions(folder), 0700u);
    EXPECT_EQ(UpdateManifest::decode(testing::readFile(folder + "/manifest.json").toStdString()), release.manifest);

    const auto restored = UpdateDownloader::restore(folder, SelfTest::running());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->manifest, release.manifest);
    EXPECT_EQ(restored->app, app);
    InstalledApp caughtUp = SelfTest::running();
    caughtUp.build = release.manifest.build;
    EXPECT_FALSE(UpdateDownloader::restore(folder, caughtUp));
    QFile::remove(folder + "/manifest.json");
    EXPECT_FALSE(UpdateDownloader::restore(folder, SelfTest::running()));
}

TEST_F(Staging, RefusalsAndTheirTexts) {
    const QString name = UpdateConfig::hostName();
    const UpdateManifest& m = release.manifest;
    const qint64 size = release.archive.size();
    const auto sizeText = [&](qint64 got) {
        return UpdateError(Kind::size, QStringLiteral("The download has %1 bytes instead of %2, so it is not installed.")
                                           .arg(got)
                                           .arg(size));
    };
    QByteArray flipped = release.archive;
    flipped[10] = char(~flipped[10]);

    EXPECT_EQ(refused(m, {404, "gone", 4}),
              UpdateError(Kind::download, name + " answered 404 for the download of Halvora 1.2.0. It will be tried again later."));
    EXPECT_EQ(testing::entries(folder), std::vector<std::string>{});
    EXPECT_EQ(refused(m, {200, release.archive.chopped(1), size - 1}), sizeText(size - 1));
    EXPECT_EQ(refused(m, {200, release.archive + "xx", size + 2}), sizeText(size + 2));
    const auto streamed = refused(m, {200, release.archive + QByteArray(8 << 20, 'x'), std::nullopt});
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->kind(), Kind::size);
    EXPECT_LE(QFileInfo(folder + "/Halvora.zip").size(), size);  // stopped before writing past the size
    EXPECT_EQ(refused(m, {200, flipped, size})->kind(), Kind::checksum);

    const testing::SignedRelease stranger = testing::signRelease(
        testing::releaseZip(root.filePath("other"), 202611011200, "1.2.0", "local.tolvena"));
    release = stranger;
    EXPECT_EQ(refused(stranger.manifest, {200, stranger.archive, stranger.archive.size()}),
              UpdateError(Kind::bundle, "The download is a different app (Halvora, local.tolvena), so it is not installed."));

    // Signed with the release key is not enough: a release whose own manifest says another
    // version, or whose archive reaches outside its folder, is refused all the same.
    const testing::SignedRelease mislabelled =
        testing::signRelease(testing::releaseZip(root.filePath("mislabelled"), 202611011200, "1.3.0"));
    release = mislabelled;
    EXPECT_EQ(refused(mislabelled.manifest, {200, mislabelled.archive, mislabelled.archive.size()}),
              UpdateError(Kind::bundle, "The downloaded app's version doesn't match the release information (1.2.0)."));
    const testing::SignedRelease hostile = testing::signRelease(testing::storedZip(
        {{"halvora-release.json", 0100644, SelfTest::sampleRelease().encode()}, {"bin/", 040755, ""},
         {"bin/halvora", 0100755, "x"}, {"lib/", 040755, ""}, {"lib/halvora", 0120777, "../../../../etc"}}));
    release = hostile;
    EXPECT_EQ(refused(hostile.manifest, {200, hostile.archive, hostile.archive.size()}),
              UpdateError(Kind::install, "The download couldn't be unpacked: “lib/halvora” is a link that leaves the folder."));
    EXPECT_FALSE(UpdateDownloader::restore(folder, SelfTest::running()));
}

// The pace rule over a transfer's life, looked at once a second as the downloader does: what
// came fast earlier is no cushion, so a host below the pace is left about a window after it fell
// below, and one above it never. A host that sends nothing at all is the request time-out's to
// leave (at 60 s); the pace leaves it only as a backstop, three minutes on.
TEST(UpdatePace, AHostBelowThePaceIsLeftAboutAWindowLater) {
    using namespace std::chrono_literals;
    using Verdict = UpdateDownloader::PaceWatch::Verdict;
    constexpr qint64 kKiB = 1024;
    struct Case {
        const char* name;
        qint64 (*rate)(qint64 second);  // bytes in the second that ends then
        std::optional<qint64> cutAt;    // the second the transfer is left, none: never in two hours
        Verdict verdict;
    };
    const Case cases[] = {
        {"steady below", [](qint64) { return 15 * kKiB; }, 60, Verdict::tooSlow},
        {"steady just below", [](qint64) { return 16 * kKiB - 100; }, 60, Verdict::tooSlow},
        {"steady above", [](qint64) { return 16 * kKiB + 100; }, std::nullopt, Verdict::keepingUp},
        {"fast then stalled", [](qint64 s) { return s <= 10 ? 10 * kKiB * kKiB : 0; }, 190, Verdict::stalled},
        {"fast then below", [](qint64 s) { return s <= 600 ? 1000 * kKiB : 8 * kKiB; }, 660, Verdict::tooSlow},
        {"silent from the start", [](qint64) { return qint64(0); }, 180, Verdict::stalled},
        {"silent for two minutes, then fast", [](qint64 s) { return s <= 120 ? 0 : 10 * kKiB * kKiB; }, std::nullopt,
         Verdict::keepingUp},
        {"a byte a minute", [](qint64 s) { return qint64(s % 60 == 0); }, 60, Verdict::tooSlow},
        {"slow to start, then above", [](qint64 s) { return s <= 30 ? 0 : 40 * kKiB; }, std::nullopt,
         Verdict::keepingUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateDownloader::PaceWatch watch(UpdateDownloader::Pace{});
        qint64 received = 0;
        std::optional<qint64> cut;
        Verdict verdict = Verdict::keepingUp;
        for (qint64 second = 1; second <= 2 * 3600 && !cut; ++second) {
            received += c.rate(second);
            verdict = watch.note(std::chrono::seconds(second), received);
            if (verdict != Verdict::keepingUp) cut = second;
        }
        EXPECT_EQ(cut, c.cutAt);
        EXPECT_EQ(verdict, c.verdict);
    }
}

// Answers a host may give to hold the updater: an error with a long body, a body dripped a byte
// at a time, no answer at all, a download that stops. Each ends early, as a download failure
// that says what happened, and the host sees its transfer stop.
TEST_F(Staging, AnErrorReplyOrADripEndsEarly) {
    using namespace std::chrono_literals;
    const QString name = UpdateConfig::hostName();
    const UpdateDownloader::Pace pace{200ms, 1024};
    // Only the request time-out, at 300 ms, can end these: the pace's window and backstop are far
    // longer.
    const UpdateDownloader::Pace patient{1h, 1, 300ms};
    // Only the pace's backstop, at 300 ms, can end these: the time-out is far off.
    const UpdateDownloader::Pace backstop{200ms, 1024, 1h, 300ms};
    constexpr qint64 kLong = 64 << 20;  // more than the sockets between the two ends hold
    const QByteArray& archive = release.archive;
    struct Case {
        const char* name;
        bool manifest;
        TestHost::Answer answer;
        QString message;
        UpdateDownloader::Pace pace;
    };
    const Case cases[] = {
        {"manifest 404 with a long body",
         true,
         TestHost::Answer(404, "no").withFiller(kLong),
         name + " has no Halvora release yet.",
         pace},
        {"manifest dripped",
         true,
         TestHost::Answer(200, QByteArray::fromStdString(release.manifest.encode())).dripped(10ms),
         name + " answered too slowly when asked for the latest release.",
         pace},
        {"archive 404 with a long body",
         false,
         TestHost::Answer(404, "gone").withFiller(kLong),
         name + " answered 404 for the download of Halvora 1.2.0. It will be tried again later.",
         pace},
        {"archive 500 dripped",
         false,
         TestHost::Answer(500, QByteArray(200, '.'), 200).dripped(10ms),
         name + " answered 500 for the download of Halvora 1.2.0. It will be tried again later.",
         pace},
        {"archive dripped",
         false,
         TestHost::Answer(200, archive, archive.size()).dripped(10ms),
         name + " sent the download of Halvora 1.2.0 too slowly. It will be tried again later.",
         pace},
        {"manifest never answered, up to the backstop",
         true,
         TestHost::Answer(200, archive, archive.size()).unanswered(),
         "The update host didn't answer in time.",
         backstop},
        {"manifest never answered, up to the time-out",
         true,
         TestHost::Answer(200, archive, archive.size()).unanswered(),
         "The update host didn't answer in time.",
         patient},
        {"archive never answered, up to the backstop",
         false,
         TestHost::Answer(200, archive, archive.size()).unanswered(),
         "The update host didn't answer in time. It will be tried again later.",
         backstop},
        {"archive never answered, up to the time-out",
         false,
         TestHost::Answer(200, archive, archive.size()).unanswered(),
         "The update host didn't answer in time. It will be tried again later.",
         patient},
        {"archive stalled, up to the backstop",
         false,
         TestHost::Answer(200, archive, archive.size()).stalledAfter(archive.size() / 2),
         "The download stalled. It will be tried again later.",
         backstop},
        {"archive stalled, up to the time-out",
         false,
         TestHost::Answer(200, archive, archive.size()).stalledAfter(archive.size() / 2),
         "The download stalled. It will be tried again later.",
         patient},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "/row" + std::to_string(++row);
        const std::string path = prefix + (c.manifest ? kManifestPath : zipPath);
        host.answer(path, c.answer);
        const QUrl url = host.base().resolved(QUrl(QString::fromStdString(path)));
        const auto error = refusal([&] {
            if (c.manifest)
                UpdateDownloader::fetchManifest(host.base().resolved(QUrl(QString::fromStdString(prefix + "/"))), c.pace);
            else
                UpdateDownloader::stage(release.manifest, url, folder, SelfTest::running(), release.publicKey, c.pace);
        });
        EXPECT_EQ(error, UpdateError(Kind::download, c.message));
        EXPECT_FALSE(QFileInfo::exists(folder + "/Halvora.zip"));
        ASSERT_TRUE(testing::waitUntil([&] { return host.sent(path).has_value(); }));
        EXPECT_LT(*host.sent(path), c.answer.body.size() + c.answer.filler);
    }
}

// A redirect the network layer follows is not taken for the answer.
TEST_F(Staging, ARedirectIsFollowed) {
    const std::string moved = "/moved.zip";
    host.answer(moved, TestHost::Answer(302, "", 0).withHeader("Location: " + zipPath));
    host.answer(zipPath, {200, release.archive, release.archive.size()});
    const QUrl url = host.base().resolved(QUrl(QString::fromStdString(moved)));
    EXPECT_EQ(UpdateDownloader::stage(release.manifest, url, folder, SelfTest::running(), release.publicKey),
              folder + "/app");
}

TEST_F(Staging, TheArchiveNeverTakesItsNameFromTheManifest) {
    UpdateManifest hostile = release.manifest;
    hostile.version = QStringLiteral("1.2.0-../../../escaped");
    const auto error = refused(hostile, {200, release.archive, release.archive.size()});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::bundle);  // the app's version isn't the manifest's
    EXPECT_FALSE(QFileInfo::exists(root.filePath("escaped.zip")));
    EXPECT_EQ(testing::entries(folder), (std::vector<std::string>{"Halvora.zip", "app"}));
}

}  // namespace
}  // namespace halvora::update_staging_test

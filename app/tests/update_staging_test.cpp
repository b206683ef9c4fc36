// Fetching the manifest and staging a release from a local test host: the answers and their
// texts, the limits on what is read, and the staged folder a good release leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "App/SelfTest+Updates.hpp"
#include "Update/UpdateDownloader.hpp"
#include "update_fixtures.hpp"
#include "update_test_host.hpp"

namespace halvora {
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
    EXPECT_EQ(app, folder + "/app/Halvora.app");
    EXPECT_EQ(testing::entries(folder), (std::vector<std::string>{"app", "manifest.json"}));
    EXPECT_EQ(testing::entries(folder + "/app"), std::vector<std::string>{"Halvora.app"});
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
              UpdateError(Kind::bundle, "The download is a different app (local.tolvena), so it is not installed."));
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
}  // namespace halvora

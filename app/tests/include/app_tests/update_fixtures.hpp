// SPDX-License-Identifier: GPL-3.0-or-later
// Shared fixtures of the update tests: hand-made zip archives (any name, type and mode, hostile
// ones included), signed test releases and small file helpers.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Update/UpdateCrypto.hpp"
#include "Update/UpdateManifest.hpp"

extern char** environ;

namespace halvora::testing {

struct ZipItem {
    std::string name;
    mode_t mode = 0100644;  // type and permission bits, as a Unix zip tool stores them
    std::string data;       // a file's bytes, or a link's target
};

// A zip archive of stored (uncompressed) items, written exactly as given.
QByteArray storedZip(const std::vector<ZipItem>& items);

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The names in a folder, hidden ones included, sorted.
std::vector<std::string> entries(const QString& folder);
// The permission bits of a path (not following a link).
mode_t permissions(const QString& path);

// An archive with its manifest, signed by a key made for the test.
struct SignedRelease {
    QByteArray archive;
    UpdateManifest manifest;  // the sample release with the archive's size, digest and signature
    QString publicKey;        // base64
};
SignedRelease signRelease(const QByteArray& archive);
// The same, signed with the given key.
SignedRelease signRelease(const QByteArray& archive, const UpdateCrypto::SigningKey& key);

// The refusal a step throws, or none when it throws none.
std::optional<UpdateError> refusal(const std::function<void()>& step);

// A zip of a fake release (SelfTest::fakeRelease) of the build and version (and identifier), its
// install layout and manifest at the top, made in `work`.
QByteArray releaseZip(const QString& work, std::int64_t build, const QString& version,
                      const QString& identifier = QStringLiteral("com.kestrune.halvora"));

// A process the install helper can wait for (it stands in for the application), ended when the
// test says so.
class Sleeper {
public:
    Sleeper() {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
        posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    ~Sleeper() { end(); }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace halvora::testing

namespace halvora {
// Refusals print their message in test failures.
void PrintTo(const UpdateError& error, std::ostream* out);
}  // namespace halvora

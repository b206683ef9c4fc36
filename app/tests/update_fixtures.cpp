// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_tests/update_fixtures.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cstdint>

#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Update/UpdateArchive.hpp"
#include "Update/UpdateCrypto.hpp"

namespace halvora::testing {

namespace {

// Makes the inputs that update tests feed in and the values they compare afterwards: ZIP archives
// built byte by byte, release archives with matching signed manifests, and plain views of files,
// folders and permissions. storedZip gathers file records and their directory separately, both
// through one header writer, and joins them at the end. releaseZip instead lets UpdateArchive pack
// a fake release tree from disk, and signRelease turns such bytes into an archive, manifest and
// public key that agree with each other. refusal turns a thrown UpdateError into a value, which
// PrintTo makes readable in a failed check.
std::uint32_t crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // The low bit decides whether the polynomial is mixed in after each shift. For i =
            // 128, seven steps only shift it down to 1, and the eighth gives 0xedb88320.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Low byte first, as ZIP stores numbers: 0x0800 becomes 00 08. Higher bits are dropped, which
// put32 relies on to split its value.
void put16(QByteArray& out, unsigned v) {
    out.append(char(v & 0xff));
    out.append(char(v >> 8 & 0xff));
}
void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

}  // namespace

QByteArray storedZip(const std::vector<ZipItem>& items) {
    QByteArray out, central;
    for (const ZipItem& item : items) {
        // The offset is taken before the local header is appended, so the central record points at
        // that header; the first item gets 0.
        const std::uint32_t crc = crc32(item.data), offset = std::uint32_t(out.size());
        const auto size = std::uint32_t(item.data.size());
        const auto header = [&](QByteArray& to, bool centralRecord) {
            put32(to, centralRecord ? 0x02014b50u : 0x04034b50u);
            if (centralRecord) put16(to, 3u << 8 | 20);  // made by a Unix tool
            put16(to, 20);
            put16(to, 0x0800);  // names in UTF-8
            put16(to, 0);       // stored
            put16(to, 0);
            put16(to, 0x21);  // 1 January 1980
            put32(to, crc);
            put32(to, size);
            put32(to, size);
            put16(to, unsigned(item.name.size()));
            put16(to, 0);
            if (centralRecord) {
                put16(to, 0);
                put16(to, 0);
                put16(to, 0);
                // Unix permissions sit in the upper half of the external attributes: mode 0755
                // (0x1ed) becomes 0x01ed0000.
                put32(to, std::uint32_t(item.mode) << 16);
                put32(to, offset);
            }
            to.append(item.name.data(), qsizetype(item.name.size()));
        };
        header(out, false);
        out.append(item.data.data(), qsizetype(item.data.size()));
        header(central, true);
    }
    // Must be read before the directory is appended, or the end record would point past it.
    const auto centralOffset = std::uint32_t(out.size());
    out.append(central);
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, unsigned(items.size()));
    put16(out, unsigned(items.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::string> entries(const QString& folder) {
    std::vector<std::string> out;
    // System also lists broken links and special files, so leftovers of those kinds aren't missed.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        out.push_back(name.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t permissions(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    // lstat looks at a link itself, not its target. The mask drops the file type, so 0100755
    // becomes 0755.
    return st.st_mode & 07777;
}

SignedRelease signRelease(const QByteArray& archive) { return signRelease(archive, UpdateCrypto::SigningKey::generate()); }

SignedRelease signRelease(const QByteArray& archive, const UpdateCrypto::SigningKey& key) {
    SignedRelease r{archive, SelfTest::sampleRelease(), UpdateCrypto::encodeBase64(key.publicKey())};
    r.manifest.size = archive.size();
    r.manifest.sha256 = UpdateCrypto::sha256Hex(archive);
    // Size, hash and signature all come from the same bytes; changing the archive afterwards makes
    // all three stale unless the size stays the same.
    r.manifest.signature = UpdateCrypto::encodeBase64(key.sign(archive));
    return r;
}

std::optional<UpdateError> refusal(const std::function<void()>& step) {
    try {
        step();
    } catch (const UpdateError& e) {
        return e;
    }
    return std::nullopt;
}

QByteArray releaseZip(const QString& work, std::int64_t build, const QString& version, const QString& identifier) {
    const QString tree = SelfTest::fakeRelease(work + QStringLiteral("/release"), build, version, identifier);
    const QString zip = work + QStringLiteral("/release.zip");
    UpdateArchive::zip(tree, zip, false);
    return readFile(zip);
}

}  // namespace halvora::testing

namespace halvora {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in UpdateError's own
// namespace, halvora.
void PrintTo(const UpdateError& error, std::ostream* out) {
    *out << "UpdateError(" << int(error.kind()) << ", \"" << error.what() << "\")";
}
}  // namespace halvora

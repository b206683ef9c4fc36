// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/UpdateArchive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Update/UpdateManifest.hpp"

namespace halvora::UpdateArchive {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
namespace fs = std::filesystem;

// Ends the unpacking by throwing, so code after a call may rely on the check having passed. The
// reason is given without a full stop, which is added here.
[[noreturn]] void refuse(const QString& reason) {
    throw UpdateError(UpdateError::Kind::install, QStringLiteral("The download couldn't be unpacked: ") + reason + u'.');
}

QString quoted(const std::string& name) {
    return QStringLiteral("\u201c") + QString::fromUtf8(name.data(), qsizetype(name.size())) + QStringLiteral("\u201d");
}

// The library may have no text for an error, so a null or empty one falls back to a general
// reason.
QString archiveReason(archive* a) {
    const char* text = archive_error_string(a);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("the archive is damaged");
}

// The name's components without "." and empty ones; none for an absolute name or one with "..".
std::optional<std::vector<std::string>> components(const std::string& name) {
    // An absolute name is refused outright rather than made relative.
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> out;
    std::size_t start = 0;
    // For "a//b/./c" the pieces are "a", "", "b", "." and "c", which leaves a, b, c. The last
    // piece ends at the name's size, which puts start one past it and ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out.push_back(part);
        start = end + 1;
    }
    // A name such as "." gives an empty list, which is not the same as none: entry() skips such an
    // item, while link() refuses such a target.
    return out;
}

// Joins the first `count` parts, so {a, b, c} with 2 gives "a/b". `count` may not exceed the
// number of parts.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// What a path was created as. Links are kept apart from folders so that no later item can be
// placed through one.
enum class Made { folder, file, link };

// Unpacks one archive below root_: entry() is called once for each header in archive order, then
// finish() once. What may be created is decided from made_, the record of this extraction's own
// work, and not by looking at the disk. A refusal throws midway and leaves what was already
// written for the caller to deal with.
class Extraction {
public:
    Extraction(std::string root, const Limits& limits) : root_(std::move(root)), limits_(limits) {}

    // Checks an item's name, permissions and kind of link before creating its parents, then hands
    // it on by type. The body of a regular file is read from `a` here, before the next header is
    // asked for.
    void entry(archive* a, archive_entry* e) {
        // Counted before anything else, so items that are skipped, such as the top folder, use up
        // the limit too.
        if (++entries_ > limits_.maxEntries)
            refuse(QStringLiteral("it holds more than %1 items").arg(limits_.maxEntries));
        const char* raw = archive_entry_pathname_utf8(e);
        if (!raw) raw = archive_entry_pathname(e);
        if (!raw) refuse(QStringLiteral("an item has a name that can't be read"));
        const std::string name = raw;
        const auto parts = components(name);
        if (!parts) refuse(quoted(name) + QStringLiteral(" would land outside the folder"));
        if (parts->empty()) return;  // the archive's own top folder
        const mode_t perm = archive_entry_perm(e);
        if (perm & (S_ISUID | S_ISGID)) refuse(quoted(name) + QStringLiteral(" has the setuid or setgid bit"));
        // Asked before the type is looked at, because a hard link isn't a file type of its own and
        // would otherwise be handled as whatever type the entry states.
        if (archive_entry_hardlink(e)) refuse(quoted(name) + QStringLiteral(" is a hard link"));
        // Rebuilt from the cleaned parts, so "a/./b" and "a/b" share one key in made_ and count as
        // the same item.
        const std::string path = joined(*parts, parts->size());
        makeParents(*parts, name);

        switch (archive_entry_filetype(e)) {
            case AE_IFDIR:
                // Group and others never get write permission, and the owner keeps full access:
                // 0777 becomes 0755, and 0555 becomes 0755 as well.
                folder(path, name, (perm & 0755) | 0700);
                break;
            case AE_IFREG:
                // The owner can always read and write: 0444 becomes 0644, and 0777 becomes 0755.
                file(a, path, name, (perm & 0755) | 0600);
                break;
            case AE_IFLNK:
                link(e, path, name);
                break;
            default:
                refuse(quoted(name) + QStringLiteral(" is a device or another special file"));
        }
    }

    // Folders get their own permissions last, so a read-only folder still receives its contents.
    void finish() {
        // The map sorts a folder before its contents, so going backwards sets the modes of inner
        // folders before those of the folders around them.
        for (auto it = folderModes_.rbegin(); it != folderModes_.rend(); ++it)
            ::chmod(absolute(it->first).c_str(), it->second);
    }

private:
    std::string absolute(const std::string& path) const { return root_ + '/' + path; }

    // Makes sure each folder above the item exists, for "a/b/c" first "a" and then "a/b"; the item
    // itself is left to the caller. A parent recorded as a link or file is refused, which keeps
    // writes from passing through a link the archive brought along.
    void makeParents(const std::vector<std::string>& parts, const std::string& name) {
        for (std::size_t n = 1; n < parts.size(); ++n) {
            const std::string prefix = joined(parts, n);
            const auto it = made_.find(prefix);
            if (it != made_.end()) {
                if (it->second != Made::folder) refuse(quoted(name) + QStringLiteral(" lies inside a link or a file"));
                continue;
            }
            // Something on disk that made_ doesn't know makes this fail, and the archive is
            // refused. That includes a name differing only in case where the file system ignores
            // case.
            if (::mkdir(absolute(prefix).c_str(), 0700) != 0)
                refuse(quoted(name) + QStringLiteral(" can't be created (") + QString::fromUtf8(std::strerror(errno)) +
                       u')');
            made_.emplace(prefix, Made::folder);
            // The mode for a folder the archive only implies; an entry of its own, if one follows,
            // replaces it in folder().
            folderModes_.emplace(prefix, 0755);
        }
    }

    // Records a path before it is created. Only a folder may come up again, as when "a/b" has
    // implied "a" and "a/" is listed later.
    void claim(const std::string& path, const std::string& name, Made kind) {
        const auto [it, inserted] = made_.emplace(path, kind);
        if (!inserted && !(kind == Made::folder && it->second == Made::folder))
            refuse(quoted(name) + QStringLiteral(" is in the archive twice"));
    }

    void folder(const std::string& path, const std::string& name, mode_t mode) {
        // Must be read before claim(), which adds the path and would make every folder look as if
        // it existed.
        const bool existed = made_.count(path) > 0;
        claim(path, name, Made::folder);
        if (!existed && ::mkdir(absolute(path).c_str(), 0700) != 0)
            refuse(quoted(name) + QStringLiteral(" can't be created (") + QString::fromUtf8(std::strerror(errno)) + u')');
        folderModes_[path] = mode;
    }

    void file(archive* a, const std::string& path, const std::string& name, mode_t mode) {
        claim(path, name, Made::file);
        // O_EXCL and O_NOFOLLOW make this fail on anything already there, so an existing file or
        // link is never written to.
        const int fd = ::open(absolute(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            refuse(quoted(name) + QStringLiteral(" can't be created (") + QString::fromUtf8(std::strerror(errno)) + u')');
        // Closes the file on every way out, including the refusals thrown while writing.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            // A warning still delivers its block; only results below it are failures.
            if (r < ARCHIVE_WARN) refuse(archiveReason(a));
            // Adds up the bytes really unpacked, over all files together, instead of relying on
            // sizes the archive states. The check comes before the write, so a block that crosses
            // the limit isn't stored.
            total_ += static_cast<std::int64_t>(size);
            if (total_ > limits_.maxBytes)
                refuse(QStringLiteral("it unpacks to more than %1 bytes").arg(limits_.maxBytes));
            const char* p = static_cast<const char*>(block);
            // Each block says where it belongs, and a gap between two blocks is left unwritten and
            // reads as zeros.
            off_t at = static_cast<off_t>(offset);
            while (size > 0) {
                // May write less than asked, so the loop moves on by what was taken and retries
                // after an interrupting signal.
                const ssize_t n = ::pwrite(fd, p, size, at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    refuse(quoted(name) + QStringLiteral(" can't be written (") +
                           QString::fromUtf8(std::strerror(errno)) + u')');
                p += n;
                at += n;
                size -= static_cast<size_t>(n);
            }
        }
        ::fchmod(fd, mode);
    }

    // A link may only point down from its own folder: a target that is absolute or holds ".."
    // could lead out of the folder, through other links, in ways its text doesn't show.
    void link(archive_entry* e, const std::string& path, const std::string& name) {
        const char* raw = archive_entry_symlink_utf8(e);
        if (!raw) raw = archive_entry_symlink(e);
        // A missing target becomes an empty one, which components() refuses.
        const std::string target = raw ? raw : "";
        const auto parts = components(target);
        if (!parts || parts->empty()) refuse(quoted(name) + QStringLiteral(" is a link that leaves the folder"));
        claim(path, name, Made::link);
        // The link gets its target as the archive spelled it; the cleaned parts served only for
        // the check.
        if (::symlink(target.c_str(), absolute(path).c_str()) != 0)
            refuse(quoted(name) + QStringLiteral(" can't be created (") + QString::fromUtf8(std::strerror(errno)) + u')');
    }

    std::string root_;
    Limits limits_;
    std::int64_t entries_ = 0;
    std::int64_t total_ = 0;
    std::map<std::string, Made> made_;
    // Filled while unpacking and applied by finish(), which relies on the sorted order.
    std::map<std::string, mode_t> folderModes_;
};

}  // namespace

// The folder must already exist, since only items below it are created. Any failure throws through
// refuse(), and the reader is freed on the way out.
void extract(const QString& archivePath, const QString& folder, const Limits& limits) {
    Reader a(archive_read_new(), archive_read_free);
    if (!a) refuse(QStringLiteral("out of memory"));
    // No other format is enabled, so a different kind of archive is refused.
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        refuse(archiveReason(a.get()));
    Extraction extraction(QFile::encodeName(folder).toStdString(), limits);
    archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) refuse(archiveReason(a.get()));
        extraction.entry(a.get(), e);
    }
    extraction.finish();
}

// Reports failure by returning false, which may leave an incomplete archive behind. For the folder
// /t/App holding x, keepParent gives the names "App/" and "App/x"; without it there is just "x".
bool zip(const QString& folder, const QString& archivePath, bool keepParent) {
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code ec;
    std::vector<fs::path> items;
    if (keepParent) items.push_back(root);
    // Links to folders are listed but not entered. The list is complete before the archive is
    // opened, so an archive newly created inside the folder doesn't pick itself up.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
    if (ec) return false;
    // Makes the order independent of the file system's and puts a folder ahead of its contents.
    std::sort(items.begin(), items.end());

    Writer w(archive_write_new(), archive_write_free);
    if (!w || archive_write_set_format_zip(w.get()) != ARCHIVE_OK ||
        archive_write_open_filename(w.get(), QFile::encodeName(archivePath).constData()) != ARCHIVE_OK)
        return false;
    const fs::path base = keepParent ? root.parent_path() : root;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    std::vector<char> buffer(1 << 16);
    for (const fs::path& item : items) {
        struct stat st {};
        // Describes a link itself, not what it points to, so that it is stored as a link.
        if (::lstat(item.c_str(), &st) != 0) return false;
        // One entry serves all items, so a link target or size left from the previous one must go.
        archive_entry_clear(entry.get());
        std::string name = item.lexically_relative(base).generic_string();
        if (S_ISDIR(st.st_mode)) name += '/';
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_mode(entry.get(), st.st_mode);
        archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
        std::string target;
        if (S_ISLNK(st.st_mode)) {
            std::error_code le;
            target = fs::read_symlink(item, le).string();
            if (le) return false;
            archive_entry_set_symlink_utf8(entry.get(), target.c_str());
        }
        archive_entry_set_size(entry.get(), S_ISREG(st.st_mode) ? st.st_size : 0);
        if (archive_write_header(w.get(), entry.get()) != ARCHIVE_OK) return false;
        if (!S_ISREG(st.st_mode)) continue;
        const int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            if (archive_write_data(w.get(), buffer.data(), static_cast<size_t>(n)) != n) break;
        ::close(fd);
        // Zero means the end of the file was reached. A read error leaves -1 and a failed write
        // leaves the count of the piece just read, so both end here.
        if (n != 0) return false;
    }
    // Closing writes the zip's directory and can still fail; left to the writer's destructor, that
    // result would be lost.
    return archive_write_close(w.get()) == ARCHIVE_OK;
}

}  // namespace halvora::UpdateArchive

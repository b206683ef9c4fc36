// SPDX-License-Identifier: GPL-3.0-or-later
// What can lie where one of our files should be, for the tests that plant it: a link to a file of
// ours, a pipe nobody reads, a folder, and a link to /dev/zero (which never ends); at a lock
// file's name also a link leading nowhere.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <vector>

namespace halvora::testing {

struct Planted {
    enum class Kind { linkToOurs, pipe, folder, linkToZero, linkToNowhere };
    const char* name;
    Kind kind;
};

inline const std::vector<Planted>& plantedItems() {
    static const std::vector<Planted> all{{"a link to a file of ours", Planted::Kind::linkToOurs},
                                          {"a pipe nobody reads", Planted::Kind::pipe},
                                          {"a folder", Planted::Kind::folder},
                                          {"a link to /dev/zero", Planted::Kind::linkToZero}};
    return all;
}

// The same and a link leading nowhere, for a lock file's name.
inline const std::vector<Planted>& plantedAtLocks() {
    static const std::vector<Planted> all = [] {
        std::vector<Planted> items = plantedItems();
        items.push_back({"a link leading nowhere", Planted::Kind::linkToNowhere});
        return items;
    }();
    return all;
}

// Where a planted link leading nowhere leads, beside the file of ours: nothing may be made there.
inline QString nowhereOf(const QString& victim) { return victim + QStringLiteral(".nowhere"); }

// What the file of ours that a planted link leads to holds, before and after.
inline const QByteArray kVictimText = "{\"keep\": true}\n";

inline QByteArray victimText(const QString& victim) {
    QFile f(victim);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the item at `path`; the link to a file of ours leads to `victim`, made here.
inline bool plant(const Planted& what, const QString& path, const QString& victim) {
    const QByteArray native = QFile::encodeName(path);
    switch (what.kind) {
        case Planted::Kind::linkToOurs: {
            QFile f(victim);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(kVictimText) != kVictimText.size())
                return false;
            f.close();
            return ::symlink(QFile::encodeName(victim).constData(), native.constData()) == 0;
        }
        case Planted::Kind::pipe:
            return ::mkfifo(native.constData(), 0600) == 0;
        case Planted::Kind::folder: {
            if (!QDir().mkpath(path)) return false;
            QFile f(path + "/inside");
            return f.open(QIODevice::WriteOnly) && f.write("inside") == 6;
        }
        case Planted::Kind::linkToZero:
            return ::symlink("/dev/zero", native.constData()) == 0;
        case Planted::Kind::linkToNowhere:
            return ::symlink(QFile::encodeName(nowhereOf(victim)).constData(), native.constData()) == 0;
    }
    return false;
}

// Whether the item at `path` is the one planted, as it was: of the same kind, a link leading to
// the same place, a folder with what it held.
inline bool stillPlanted(const Planted& what, const QString& path, const QString& victim) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0) return false;
    char target[4096] = {};
    const auto linked = [&](const QByteArray& to) {
        const ssize_t n = ::readlink(native.constData(), target, sizeof target - 1);
        return S_ISLNK(st.st_mode) && n >= 0 && QByteArray(target, int(n)) == to;
    };
    switch (what.kind) {
        case Planted::Kind::linkToOurs:
            return linked(QFile::encodeName(victim)) && victimText(victim) == kVictimText;
        case Planted::Kind::pipe:
            return S_ISFIFO(st.st_mode);
        case Planted::Kind::folder: {
            QFile f(path + "/inside");
            return S_ISDIR(st.st_mode) && f.open(QIODevice::ReadOnly) && f.readAll() == "inside" &&
                   QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 1;
        }
        case Planted::Kind::linkToZero:
            return linked("/dev/zero");
        case Planted::Kind::linkToNowhere:
            return linked(QFile::encodeName(nowhereOf(victim))) && !QFileInfo::exists(nowhereOf(victim));
    }
    return false;
}

}  // namespace halvora::testing

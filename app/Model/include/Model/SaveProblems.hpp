// SPDX-License-Identifier: GPL-3.0-or-later
// The files Halvora writes as it goes (the history, the drive records, the tests' records, the
// scheduled self-tests' starts, the settings) that the last save couldn't write, and why: said
// apart from the drives' readings, in one text for the window that names every such file, and one
// log line for each cause, until the next save of that file works. A file that wasn't written
// keeps what it held.
//
// Why, as the kernel tells it: the write's failure and, where Linux refused the change itself
// (EPERM), the attribute of the file or its folder that refuses it, asked of the file when the
// save failed. An immutable file refuses root too; the way out says so, and how to clear it.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "Bridge/DriveRecords.hpp"
#include "os/file_attributes.hpp"

namespace halvora {

class SaveProblems {
public:
    // The files, the one the window names first first.
    enum class File { history, drives, tests, driveSelfTests, settings };

    // Why a file wasn't written.
    struct Cause {
        WriteFailure failure = WriteFailure::Other;
        // For a refused change: what keeps the file (or its folder) as it is, where the file
        // system says.
        std::optional<zelvar::platform::os::Attribute> barrier;
        bool onFolder = false;  // the barrier is the folder's, not the file's
        // Whose words the way out is in: root needs no sudo.
        bool root = false;
        auto operator<=>(const Cause&) const = default;
    };
    // The cause of a failed write of `path` as things stand: the barrier, if any, is asked of the
    // file and then of its folder now.
    static Cause causeOf(const QString& path, WriteFailure failure);

    // How the last save of `file` at `path` ended: none when it was written. True when what the
    // window says changed. The first save to fail for a cause (a full volume, a read-only one…) is
    // logged, whichever file met it; a cause that stays is not logged again.
    bool saved(File file, const QString& path, std::optional<WriteFailure> failure);

    bool any() const { return !failing_.empty(); }
    bool failing(File file) const { return failing_.count(file) != 0; }
    // The window's text: every failing file, those in one folder for one cause in one sentence
    // with the way out; empty when every file is written.
    QString line() const;
    // Why `file` isn't written and the way out, as the window's text says it ("the volume holding
    // … is full. Free some space; Halvora tries again when the next test ends."); empty while it is.
    QString why(File file) const;

    // The window's text for `file` at `path` alone failing for `failure`.
    static QString line(File file, const QString& path, WriteFailure failure);
    // What keeps `path` from being written, and what to do, without when Halvora tries again
    // ("the volume holding … is read-only. Make it writable again"), for a change that failed once.
    static QString reason(const QString& path, WriteFailure failure);

private:
    std::map<File, std::pair<QString, Cause>> failing_;
    // The causes already logged.
    std::set<WriteFailure> logged_;
};

}  // namespace halvora

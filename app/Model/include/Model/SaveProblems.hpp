// SPDX-License-Identifier: GPL-3.0-or-later
// The files Halvora writes as it goes (the history, the drive records, the tests' records, the
// scheduled self-tests' starts, the settings) that the last save couldn't write, and why: said
// apart from the drives' readings, in one line for the window and one log line for each cause,
// until the next save of that file works. A file that wasn't written keeps what it held.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "Bridge/DriveRecords.hpp"

namespace halvora {

class SaveProblems {
public:
    // The files, the one the window names first first.
    enum class File { history, drives, tests, selfTests, settings };

    // How the last save of `file` at `path` ended: none when it was written. True when what the
    // window says changed. The first save to fail for a cause (a full volume, a read-only one…) is
    // logged, whichever file met it; a cause that stays is not logged again.
    bool saved(File file, const QString& path, std::optional<WriteFailure> failure);

    bool any() const { return !failing_.empty(); }
    // The window's line, for the first failing file; empty when every file is written.
    QString line() const;

    // The line for `file` at `path` failing for `failure`, with the way out.
    static QString line(File file, const QString& path, WriteFailure failure);

private:
    std::map<File, std::pair<QString, WriteFailure>> failing_;
    // The causes already logged.
    std::set<WriteFailure> logged_;
};

}  // namespace halvora

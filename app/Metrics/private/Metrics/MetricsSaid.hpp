// SPDX-License-Identifier: GPL-3.0-or-later
// What the metrics mode's run says on standard error: its problems gathered so that each is said
// once and the files it couldn't keep are said by their cause, and the words its lines share. A text
// read from a drive or a file reaches a line with its control characters escaped.
#pragma once

#include <sys/types.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace halvora::Metrics {

// One line on standard error, at once.
void sayOnStandardError(const QString& line);

// The system's words for an errno value.
QString systemText(int error);

// A drive's name, model or key in a line of the journal: read from a drive or a file, so its control
// characters are escaped, and no line is split.
QString said(std::string_view text);

// What stands at a path in place of a file, in an error's words.
QString notAFile(mode_t mode);

// What the run says on standard error: a line a problem, said once, and the files of what it keeps
// that it couldn't write gathered by their cause, so a read-only or full folder is one line, not
// one a file. Each is written again by the next run, and the metrics are written all the same.
class Problems {
public:
    void insert(const QString& line) { lines_.insert(line); }
    void unkept(const QString& what, const QString& file, int error) {
        unkept_[{QFileInfo(file).absolutePath(), error}].push_back(what + QStringLiteral(" (") + fileName(file) +
                                                                   QStringLiteral(")"));
    }
    bool empty() const { return lines_.empty() && unkept_.empty(); }
    std::vector<QString> all() const {
        std::vector<QString> out(lines_.begin(), lines_.end());
        for (const auto& [where, whats] : unkept_)
            out.push_back(QStringLiteral("Halvora couldn\u2019t keep ") + listed(whats) +
                          QStringLiteral(" in ") + where.first + QStringLiteral(": ") + systemText(where.second) +
                          QStringLiteral(". Its next run tries again."));
        return out;
    }

private:
    static QString fileName(const QString& file) { return QFileInfo(file).fileName(); }
    static QString listed(QStringList whats) {
        const QString last = whats.takeLast();
        return whats.isEmpty() ? last : whats.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    }
    std::set<QString> lines_;
    std::map<std::pair<QString, int>, QStringList> unkept_;
};

}  // namespace halvora::Metrics

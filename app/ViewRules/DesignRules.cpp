// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/DesignRules.hpp"

#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Model/Wording.hpp"

namespace halvora {

namespace {

// The largest double below 2^63, and -2^63 itself: the ends a double can be held to and still
// convert to a 64-bit integer.
constexpr double kHighest = 9223372036854774784.0;
constexpr double kLowest = -9223372036854775808.0;

std::int64_t held(double value) {
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    // From 2^63 - 1024 upwards, infinity included, the result is the largest integer; the cast
    // below then sees only values that fit.
    if (value >= kHighest) return std::numeric_limits<std::int64_t>::max();
    if (value <= kLowest) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::int64_t truncated(double value) { return held(std::trunc(value)); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t rounded(double value) { return held(std::round(value)); }

QString grouped(std::int64_t value) { return wordingLocale().toString(static_cast<qlonglong>(value)); }

namespace CopyProgressText {

QString timeLeft(double seconds) {
    if (std::isnan(seconds) || seconds < 60) return QStringLiteral("Less than a minute left");
    const std::int64_t minutes = rounded(seconds / 60);
    // The rounded value picks the unit, so "60 minutes" can't appear: 3569 seconds round to 59
    // minutes, while 3570 round to 60 and are told as 1 hour.
    if (minutes <= 59) return QStringLiteral("About ") + counted(minutes, QStringLiteral("minute")) + QStringLiteral(" left");
    const std::int64_t hours = rounded(seconds / 3600);
    return QStringLiteral("About ") + counted(hours, QStringLiteral("hour")) + QStringLiteral(" left");
}

QStringList factParts(std::int64_t done, std::int64_t total, std::optional<double> speed) {
    QStringList parts;
    // A total below 1 counts as unknown, and then the amount done stands alone. With nothing done
    // either, no size is shown.
    if (total >= 1)
        parts << byteString(done) + QStringLiteral(" of ") + byteString(total);
    else if (done >= 1)
        parts << byteString(done);
    // NaN isn't above 0, so a speed that can't be told is left out like a missing one.
    if (speed && *speed > 0) parts << byteString(truncated(*speed)) + QStringLiteral("/s");
    return parts;
}

QString facts(std::int64_t done, std::int64_t total, std::optional<double> speed) {
    return factParts(done, total, speed).join(QString::fromUtf16(kFactSeparator));
}

}  // namespace CopyProgressText

namespace DesignRules {

double iconButtonOutset(double size) {
    // The outset is for one side, bringing the button to 44 in all: a size of 20 gets 12. From 44
    // on it is 0.
    const double outset = (44.0 - size) * 0.5;
    return outset > 0 ? outset : 0.0;
}

// With an odd count the extra one goes left, so 5 are split into 3 and 2.
int shortcutLeftCount(int count) { return count <= 0 ? 0 : (count + 1) / 2; }

QString abbreviatedPath(const QString& path, const QString& home) {
    // With "/" as home, every absolute path would count as lying inside it.
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    QString root = home;
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    if (path == root || path == root + u'/') return QStringLiteral("~");
    // The slash is part of the test, so /home/ab isn't taken to be inside /home/a.
    if (path.startsWith(root + u'/')) return u'~' + path.mid(root.size());
    return path;
}

QString abbreviatedDate(const QDateTime& date) {
    return wordingLocale().toString(date.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

namespace {

// Where `text` may be cut: between its user-perceived characters.
std::vector<qsizetype> cuts(const QString& text) {
    std::vector<qsizetype> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Starts with 0 and ends with the text's length, after which the finder returns -1. There is
    // thus one entry more than there are characters, and an empty text gives just 0.
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) out.push_back(at);
    return out;
}

}  // namespace

QString unitsKept(const QString& text) {
    QString out = text;
    // The first and last characters are left out because both neighbours of a blank are read.
    for (qsizetype i = 1; i + 1 < out.size(); ++i) {
        if (out[i] != u' ' || !out[i - 1].isDigit()) continue;
        const QChar next = out[i + 1];
        // In "5 GB free" the blank after 5 becomes a no-break space, while the one after GB stays
        // a place to wrap.
        if (next.isLetterOrNumber() || next.isSymbol() || next == u'%') out[i] = QChar(0x00A0);
    }
    return out;
}

QString elided(const QString& text, Qt::TextElideMode mode, double width,
               const std::function<double(const QString&)>& measure) {
    if (mode == Qt::ElideNone || measure(text) <= width) return text;
    const QString mark = QString::fromUtf16(kEllipsis);
    const std::vector<qsizetype> at = cuts(text);
    const qsizetype characters = qsizetype(at.size()) - 1;
    // `keep` characters of the text with the mark in the cut.
    auto shortened = [&](qsizetype keep) {
        // The middle mode gives an odd character to the front: 5 kept means 3 before the mark and
        // 2 after.
        const qsizetype head = mode == Qt::ElideLeft ? 0 : mode == Qt::ElideMiddle ? (keep + 1) / 2 : keep;
        const qsizetype tail = keep - head;
        QString before = text.left(at[std::size_t(head)]), after = text.mid(at[std::size_t(characters - tail)]);
        // No blank stands beside the mark.
        while (!before.isEmpty() && before.back().isSpace()) before.chop(1);
        while (!after.isEmpty() && after.front().isSpace()) after.remove(0, 1);
        return before + mark + after;
    };
    // The most characters that fit: widths grow with the characters kept.
    qsizetype fits = 0, over = characters;
    // `over` is known not to fit, as the whole text was measured above. `fits` starts at 0
    // unmeasured, so the mark alone comes back even when it is too wide. With 10 characters of
    // which 6 fit, the tries are 5, 7 and 6.
    while (over - fits > 1) {
        const qsizetype mid = (fits + over) / 2;
        (measure(shortened(mid)) <= width ? fits : over) = mid;
    }
    return shortened(fits);
}

QString fitParts(const QStringList& parts, const QString& separator, double width,
                 const std::function<double(const QString&)>& measure, std::optional<qsizetype> name) {
    const QString all = parts.join(separator);
    const qsizetype n = parts.size();
    if (n == 0 || measure(all) <= width) return all;
    const qsizetype named = name.value_or(-1) < n ? name.value_or(-1) : -1;  // -1: no name
    const QString mark = QString::fromUtf16(kEllipsis);
    // Parts are dropped from the middle, one more each round. Keeping 3 of 5 leaves the first two
    // and the last.
    for (qsizetype keep = n; keep >= 2; --keep) {
        const qsizetype head = (keep + 1) / 2, tail = keep - head;
        QStringList shown = parts.mid(0, head) + parts.mid(n - tail);
        if (keep < n && measure(shown.join(separator)) <= width) return shown.join(separator);
        if (named < 0 || (named >= head && named < n - tail)) continue;
        // The name's place among the shown parts: as part 4 of 5 with 3 kept, it stands at 2 + (4
        // - 4) = 2.
        const qsizetype at = named < head ? named : head + (named - (n - tail));
        const QString whole = shown[at];
        shown[at].clear();
        const double room = width - measure(shown.join(separator));
        // The name is shortened only if it keeps a third of the width; otherwise another part goes
        // first. With two parts left, one character and the mark are enough.
        const double least = keep > 2 ? width / 3 : measure(whole.left(1) + mark);
        if (room >= least) {
            shown[at] = elided(whole, Qt::ElideRight, room, measure);
            return shown.join(separator);
        }
    }
    if (named >= 0) return elided(parts[named], Qt::ElideRight, width, measure);
    // Without a name, whole parts are added from the front while they fit. The first is returned
    // even if it is too wide.
    QString leading = parts.front();
    for (qsizetype i = 1; i < n && measure(leading + separator + parts[i]) <= width; ++i)
        leading += separator + parts[i];
    return leading;
}

SheetRoom sheetRoom(QSize window, int top) {
    // The margin counts twice across but once down, since `top` already takes the space above.
    return {std::max(0, window.width() - 2 * kSheetMargin), std::max(0, window.height() - std::max(top, 0) - kSheetMargin)};
}

int sheetWidth(int width, const SheetRoom& room) { return std::max(0, std::min(width, room.width)); }

int sheetContentHeight(int maxContentHeight, const SheetRoom& room, int chrome) {
    const int asked = std::max(maxContentHeight, 0);
    // The least content height wins over a room that is too small, but a sheet that asked for less
    // than that gets what it asked for.
    return std::min(asked, std::max(room.height - chrome, kSheetLeastContent));
}

QPoint sheetOrigin(QSize window, int top, QSize sheet) {
    return {(window.width() - sheet.width()) / 2, std::max(top, 0)};
}

Thumb scrollThumb(int track, int minimum, int maximum, int page, int value, int least) {
    track = std::max(track, 0);
    // Widened before subtracting, as the distance between two ints may not fit an int.
    const long long range = static_cast<long long>(maximum) - minimum;
    if (range <= 0) return {0, track};
    const long long whole = range + std::max(page, 0);
    const long long share = static_cast<long long>(track) * std::max(page, 0) / whole;
    // With track 200, range 900 and page 100 the share is 200 * 100 / 1000 = 20. A `least` of 24
    // raises it to 24, and value 450 then puts the thumb at 176 * 450 / 900 = 88.
    const int length = int(std::clamp<long long>(std::max<long long>(share, least), 0, track));
    const long long at = std::clamp<long long>(static_cast<long long>(value) - minimum, 0, range);
    return {int((track - length) * at / range), length};
}

namespace {

double channel(double value) {
    // std::clamp lets NaN through, so it is turned into 0 first.
    const double c = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 255.0) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Srgb& c) {
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}

}  // namespace

Srgb over(const Srgb& top, const Srgb& ground) {
    const double a = std::clamp(std::isnan(top.alpha) ? 0.0 : top.alpha, 0.0, 1.0);
    auto mix = [a](double t, double g) { return t * a + g * (1 - a); };
    return {mix(top.red, ground.red), mix(top.green, ground.green), mix(top.blue, ground.blue), 1};
}

double contrast(const Srgb& ink, const Srgb& ground) {
    // The ground counts as opaque whatever its alpha, because nothing is known of what lies below
    // it.
    const Srgb base{ground.red, ground.green, ground.blue, 1};
    const double a = luminance(over(ink, base)) + 0.05;
    const double b = luminance(base) + 0.05;
    // Lighter over darker, so swapping two opaque colours changes nothing. Equal colours give 1,
    // black and white 1.05 / 0.05 = 21.
    return std::max(a, b) / std::min(a, b);
}

}  // namespace DesignRules

}  // namespace halvora

// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the shared components: wording of a running copy's progress, whole numbers
// from measured values, and the small geometry and text rules of icon buttons, shortcut tables,
// paths and dates. No widgets; Qt Core only, so they are tested in tables without a window.
//
// Every function returns text or a number for every input: a value that is huge, negative or not
// a number is held inside the 64-bit range (not a number counting as 0) before it becomes a whole
// number, so no conversion is ever undefined.
#pragma once

#include <QDateTime>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace halvora {

// A measured value as a whole number: truncated toward zero (`truncated`) or rounded to the
// nearest, halves away from zero (`rounded`); not a number gives 0, values beyond the 64-bit range
// give its ends.
std::int64_t truncated(double value);
std::int64_t rounded(double value);

// A whole number in the locale's format, with digit grouping ("1,204").
QString grouped(std::int64_t value);

namespace CopyProgressText {

// "Less than a minute left" under 60 s (negative and not-a-number included); else the rounded
// minutes up to 59 ("About 1 minute left", "About 59 minutes left"); else the rounded hours
// ("About 1 hour left", "About 1,000 hours left").
QString timeLeft(double seconds);

// "412 GB of 1 TB · 83 MB/s": done of total when there is a total, else done when there is any;
// then the speed, truncated to whole bytes, when it is above 0. Parts joined by " · "; empty
// when there are none. `factParts` gives the parts, each a whole fact, for a line that shows
// them whole or not at all (`DesignRules::fitParts`).
QStringList factParts(std::int64_t done, std::int64_t total, std::optional<double> speed);
QString facts(std::int64_t done, std::int64_t total, std::optional<double> speed);

}  // namespace CopyProgressText

namespace DesignRules {

// The margin by which an icon button of `size` reaches out so that it can be clicked over at
// least 44 × 44 points: (44 − size) / 2, never below 0.
double iconButtonOutset(double size);

// How many of `count` rows a two-column shortcut table puts in its left column: the first half,
// rounded up.
int shortcutLeftCount(int count);

// A path as the user reads it: the home folder at its start written "~" ("~/Documents",
// "~" for the home folder itself); any other path unchanged.
QString abbreviatedPath(const QString& path, const QString& home);

// A date in the abbreviated style without a time of day, in local time ("Mar 14, 2026").
QString abbreviatedDate(const QDateTime& date);

// `text` as the window lays it out: each blank between a number and the unit, noun or number after
// it ("13 %", "39 °C", "1.2 GB", "3 tests") made a no-break space, so that no line ends between
// the two. The texts themselves keep their plain blanks; every wrapping label and cell lays out
// this one instead.
QString unitsKept(const QString& text);

// The ellipsis that marks a text cut short: one character, never three full stops.
inline constexpr char16_t kEllipsis[] = u"\u2026";

// `text` as it fits `width` (as `measure` gives widths): whole when it fits, else cut between whole
// characters at its end, middle or start (`mode`) with kEllipsis in the cut and no blank beside it;
// "…" alone when not even one character fits with it.
QString elided(const QString& text, Qt::TextElideMode mode, double width,
               const std::function<double(const QString&)>& measure);

// A one-line text of `parts` joined by `separator` that fits `width`. The part at `name`, when
// given, is a name and the only part that may be cut short, at its end ("iPhone 16 Pro, i… · 184,211
// files"), keeping at least a third of the line; every other part (a count, a size, a date, a state)
// shows whole or not at all. Where the name at that length still leaves too little room, whole
// parts go from the middle, the first and the last kept longest, with nothing in their place;
// with two parts left the name gives up the rest of its room. Narrower still: the name alone, cut
// short, or without a name the leading parts that fit whole (at least the first, for the caller
// to cut).
QString fitParts(const QStringList& parts, const QString& separator, double width,
                 const std::function<double(const QString&)>& measure, std::optional<qsizetype> name = 0);

// A sheet hangs from the bottom of its window's toolbar (`top`, in the window's points), centred
// across the window, and keeps `kSheetMargin` from the window's sides and bottom: however wide or
// tall it asks to be, it gets no more room than that, and its content scrolls within.
inline constexpr int kSheetMargin = 20;
// The least a scrolling content area keeps, so a sheet on a very small window still shows some.
inline constexpr int kSheetLeastContent = 120;
struct SheetRoom {
    int width = 0;   // the widest the sheet may be
    int height = 0;  // the tallest, header and action row included
    bool operator==(const SheetRoom&) const = default;
};
SheetRoom sheetRoom(QSize window, int top);
// The width a sheet asking for `width` takes in `room`.
int sheetWidth(int width, const SheetRoom& room);
// The height its scrolling content may take: what it asks for, at most the room's height less the
// header and action row (`chrome`), and never below kSheetLeastContent (nor above what it asks).
int sheetContentHeight(int maxContentHeight, const SheetRoom& room, int chrome);
// Where the sheet's top-leading corner sits in the window: centred across, at `top`.
QPoint sheetOrigin(QSize window, int top, QSize sheet);

// The thumb of a scroll bar whose track is `track` points long, scrolling `minimum` to `maximum`
// with `page` in view at `value`: as long as the share of the whole in view, never shorter than
// `least` (nor longer than the track), placed along the track as the value lies in its range.
// With nothing to scroll it fills the track.
struct Thumb {
    int start = 0;
    int length = 0;
    bool operator==(const Thumb&) const = default;
};
Thumb scrollThumb(int track, int minimum, int maximum, int page, int value, int least);

// Contrast between two colours, as the accessibility guidelines measure it: the ratio of their
// relative luminances, each plus 0.05, the lighter over the darker; from 1 (the same) to 21 (black
// and white). Text needs at least 4.5, the edge of a control at least 3. A colour is its sRGB
// channels (0–255) and its opacity (0–1); a translucent colour counts as laid over its ground
// (`over`), and the ground of a contrast is taken as opaque.
inline constexpr double kTextContrast = 4.5;
inline constexpr double kEdgeContrast = 3.0;
struct Srgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Srgb&) const = default;
};
// `top` laid over `ground`, opaque.
Srgb over(const Srgb& top, const Srgb& ground);
double contrast(const Srgb& ink, const Srgb& ground);

}  // namespace DesignRules

}  // namespace halvora

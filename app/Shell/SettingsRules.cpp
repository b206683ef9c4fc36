// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include <QLocale>
#include <algorithm>

#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"

namespace halvora {

namespace SettingsRules {

// Turns drive records, counts and notification causes into the settings panes' wording and order,
// without keeping any state. The display name drives both the sorting in `listOrder` and the
// choice in `detailLine` of whether the model is worth showing. Title, covered events and section
// of a cause come from three separate switches, so a new cause needs a case in each.
QString displayName(const DriveRecord& record) {
    return QString::fromStdString(record.customName ? *record.customName : record.autoName);
}

// Composition makes “é” typed as one character equal to “e” with a combining accent. Comparing
// code points instead of UTF-16 units keeps characters beyond U+FFFF after all others; their
// surrogates would otherwise sort before U+FF21. “Zoe” comes before “adam” (90 against 97), and
// “Disk” before “Disk 2”, as a prefix sorts first.
bool nameBefore(const QString& a, const QString& b) {
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

std::vector<DriveRecord> listOrder(const DriveRecords& records) {
    std::vector<DriveRecord> out;
    out.reserve(records.size());
    for (const auto& [key, record] : records) out.push_back(record);
    // Has to be a stable sort: drives with equal names and the same `isInternal` keep the order in
    // which the records were walked.
    std::stable_sort(out.begin(), out.end(), [](const DriveRecord& a, const DriveRecord& b) {
        // Names count only between two drives of the same kind; when the kinds differ, `a` goes
        // first exactly if it is the internal one.
        if (a.isInternal != b.isInternal) return a.isInternal;
        return nameBefore(displayName(a), displayName(b));
    });
    return out;
}

QString detailLine(const DriveRecord& record, bool connected) {
    QStringList parts;
    const QString model = QString::fromStdString(record.model);
    // A drive whose shown name is its model would otherwise carry the same text twice. Once it is
    // renamed to “Backup”, say, the model appears here.
    if (!model.isEmpty() && model != displayName(record)) parts << model;
    if (record.serial && !record.serial->empty()) {
        // Counted in code points, so the cut can't split a surrogate pair.
        const QList<uint> serial = QString::fromStdString(*record.serial).toUcs4();
        // Eight characters start at 8 - 6 = 2, so “S1234567” gives “234567”. With three, 3 - 6 is
        // raised to 0 and the whole serial is kept.
        const QList<uint> tail = serial.mid(std::max<qsizetype>(0, serial.size() - 6));
        // The length is passed because the list has no terminating zero to stop at.
        parts << QStringLiteral("serial …") + QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()),
                                                                 tail.size());
    }
    parts << QStringLiteral("first seen ") + DesignRules::abbreviatedDate(record.firstSeen);
    parts << (connected ? QStringLiteral("connected")
                        : QStringLiteral("last seen ") + DesignRules::abbreviatedDate(record.lastSeen));
    return parts.join(QStringLiteral(" · "));
}

// Zero has a sentence of its own, so “Removed 0 files” never appears.
QString removedText(std::int64_t removed) {
    if (removed == 0) return QStringLiteral("None found");
    return QStringLiteral("Removed ") + counted(removed, QStringLiteral("file"));
}

// The installed check comes first: without it, `status` plays no part. Every status but
// `requiresApproval` gets the same sentence, whether the login item is on or off.
QString loginNote(bool application, LoginItem::Status status) {
    if (!application) return QStringLiteral("Start Halvora as installed (from the desktop’s menus or with “halvora”) to turn this on.");
    if (status == LoginItem::Status::requiresApproval)
        return QStringLiteral("It is turned off in the desktop’s autostart settings; allow it there.");
    return QStringLiteral("Adds an autostart entry in your home folder, so it starts when you log in.");
}

QString hideDockNote(bool menuBar) {
    return menuBar ? QStringLiteral("The tray icon’s Open shows the window and the menus.")
                   : QStringLiteral("Show it in the system tray first.");
}

QString noTrayNote() {
    return QStringLiteral("This desktop has no system tray to keep Halvora in. Starting Halvora again from the "
                          "applications menu brings its window back.");
}

// A copy that isn't installed, or runs under automation, gets `thisCopy` even when the status is
// “denied”. Any status other than exactly “denied”, “undetermined” included, shows no note.
NotificationNote notificationNote(bool bundleIdentifier, bool automation, const QString& status) {
    if (!bundleIdentifier || automation) return NotificationNote::thisCopy;
    if (status == QStringLiteral("denied")) return NotificationNote::denied;
    return NotificationNote::none;
}

QString notificationTitle(NotificationCause cause) {
    switch (cause) {
        case NotificationCause::watch:
            return QStringLiteral("A drive needs watching");
        case NotificationCause::replace:
            return QStringLiteral("A drive should be replaced soon");
        case NotificationCause::newErrors:
            return QStringLiteral("A drive reports new errors");
        case NotificationCause::temperature:
            return QStringLiteral("A drive runs hot for 10 minutes");
        case NotificationCause::wear:
            return QStringLiteral("Wear passes 90 % or 100 %");
        case NotificationCause::tests:
            return QStringLiteral("A test finishes while Halvora is in the background");
    }
    // Reached only by a value outside the six causes above. With no default case, compilers that
    // check enum switches can point out a cause that was left out.
    return {};
}

// A drive's own self-test is split between two switches: a failed one belongs to `watch`, one that
// ends without failing to `tests`. Keep both texts in step when either changes.
QString notificationCovers(NotificationCause cause) {
    switch (cause) {
        case NotificationCause::watch:
            return QStringLiteral("When a drive moves from Good to Watch, and when a drive’s own self-test fails.");
        case NotificationCause::replace:
            return QStringLiteral("When a drive gets to Replace soon, and when such a drive is connected again.");
        case NotificationCause::newErrors:
            return QStringLiteral("When the count of media errors a drive reports goes up.");
        case NotificationCause::temperature:
            return QStringLiteral("When a drive stays at or above its warning temperature.");
        case NotificationCause::wear:
            return QStringLiteral("Once for each mark, when a drive’s used life passes it.");
        case NotificationCause::tests:
            return QStringLiteral("Each test you ran that completes, and a drive’s own self-test that ends without "
                                  "failing.");
    }
    return {};
}

// The text is also the key by which the Notifications pane groups its switches, so causes meant to
// share a section must return exactly the same string.
QString notificationSection(NotificationCause cause) {
    switch (cause) {
        case NotificationCause::watch:
        case NotificationCause::replace:
        case NotificationCause::newErrors:
            return QStringLiteral("Health changes");
        case NotificationCause::temperature:
            return QStringLiteral("Temperature");
        case NotificationCause::wear:
            return QStringLiteral("Wear");
        case NotificationCause::tests:
            return QStringLiteral("Tests");
    }
    return {};
}

}  // namespace SettingsRules

}  // namespace halvora

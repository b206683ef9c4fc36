// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/MainWindowRules.hpp"

#include <algorithm>

#include "Model/DriveStore.hpp"
#include "Model/Wording.hpp"

namespace halvora::MainWindowRules {

namespace {

// Decides what the main window shows for the current selection: the page, its title and subtitle,
// the text of an empty page and the sidebar's width. The functions keep no state and read the
// drive store afresh on each call. A selection is either the System Data key or a drive key, and
// the System Data test comes first wherever both are possible. Drive names, interface labels and
// the volume name pass through embedded() before they join other words, so they stay on one line.
bool breaksLine(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028' ||
           c == u'\u2029';
}

// Invisible Unicode controls that steer text direction: the Arabic letter mark, the two direction
// marks, the embeddings and overrides, and the isolates.
bool formatsDirection(char16_t c) {
    return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
           (c >= u'\u2066' && c <= u'\u2069');
}

QString join(const QString& a, const QString& b) { return a + QString::fromUtf16(kFactSeparator) + b; }

bool isSystemData(const std::optional<std::string>& selection) { return selection && *selection == kSystemData; }

// The selected drive key, when a record or a connected drive has it.
std::optional<std::string> shownKey(const DriveStore& store, const std::optional<std::string>& selection) {
    if (!selection || isSystemData(selection)) return std::nullopt;
    // A saved record is enough, so a drive that is unplugged now can still be shown.
    if (store.records().count(*selection) || store.drive(selection)) return selection;
    return std::nullopt;
}

}  // namespace

// Replaces each line break with one space. Breaks in a row are not merged, so two newlines leave
// two spaces.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!breaksLine(c)) {
            out += QChar(c);
            continue;
        }
        // Skips the second half of a CR LF pair: "a\r\nb" becomes "a b" with one space, not two.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        out += u' ';
    }
    return out;
}

// Text with direction controls goes between U+2068 (first strong isolate) and U+2069 (pop
// directional isolate), which set it apart from the words around it. Other text is only put on one
// line.
QString embedded(const QString& text) {
    const QString line = oneLine(text);
    for (const QChar c : line)
        if (formatsDirection(c.unicode())) return QChar(0x2068) + line + QChar(0x2069);
    return line;
}

// The order of the tests is the rule. System Data opens even when the engine has a problem, while
// that problem hides a drive's page. A key that no record or drive has counts as no choice.
Page page(const DriveStore& store, const std::optional<std::string>& selection) {
    if (isSystemData(selection)) return {PageKind::systemData, {}};
    if (store.engineProblem()) return {PageKind::engineProblem, {}};
    if (const auto key = shownKey(store, selection)) return {PageKind::drive, *key};
    if (!store.drives().empty()) return {PageKind::chooseDrive, {}};
    return {PageKind::noDrives, {}};
}

EmptyState emptyState(PageKind kind, const std::optional<QString>& engineProblem) {
    const QString symbol = QStringLiteral("internaldrive");
    switch (kind) {
        case PageKind::engineProblem:
            return {QStringLiteral("Drives can\u2019t be read"), engineProblem.value_or(QString()), symbol};
        case PageKind::chooseDrive:
            return {QStringLiteral("Choose a drive"), QStringLiteral("Its health, history and tests appear here."),
                    symbol};
        // Any other kind lands here, so a new page kind that can be empty needs its own case
        // above.
        default:
            return {QStringLiteral("No drives found"),
                    QStringLiteral("Halvora lists the computer\u2019s internal drives and every drive plugged in."), symbol};
    }
}

QString busWord(bool isInternal, const std::string& interfaceLabel) {
    return isInternal ? QStringLiteral("Internal") : embedded(QString::fromStdString(interfaceLabel));
}

QString title(const DriveStore& store, const std::optional<std::string>& selection) {
    if (isSystemData(selection)) return QStringLiteral("System Data");
    if (const auto key = shownKey(store, selection)) return embedded(store.name(*key));
    return QStringLiteral("Halvora");
}

QString windowTitle(const DriveStore& store, const std::optional<std::string>& selection) {
    const QString app = QStringLiteral("Halvora");
    // Without this test an empty selection would give the app's name twice, once from title() and
    // once as the suffix.
    if (!isSystemData(selection) && !shownKey(store, selection)) return app;
    return title(store, selection) + QStringLiteral(" \u2014 ") + app;
}

QString subtitle(const DriveStore& store, const std::optional<std::string>& selection,
                 const std::optional<StorageReport>& storage) {
    if (isSystemData(selection))
        return storage ? embedded(QString::fromStdString(storage->volume_name)) : QStringLiteral("This computer");
    if (!selection) return {};
    // The connected drive comes before the saved record, so current facts win when both exist.
    if (const auto drive = store.drive(selection))
        return join(busWord(drive->internal, drive->interface_label), byteString(drive->capacity));
    if (const auto it = store.records().find(*selection); it != store.records().end())
        return join(busWord(it->second.isInternal, it->second.interfaceLabel), byteString(it->second.capacity));
    return {};
}

int sidebarWidth(int available, int need) {
    const int widest = std::min(kSidebarMax, available - kDetailRoomy);
    // The lower bound is applied last, so the sidebar keeps kSidebarIdeal even when the space left
    // after kDetailRoomy is smaller.
    return std::max(kSidebarIdeal, std::min(need, widest));
}

QString forgetTitle(const DriveStore& store, const std::optional<std::string>& key) {
    return QStringLiteral("Forget \u201C") + (key ? embedded(store.name(*key)) : QString()) + QStringLiteral("\u201D?");
}

}  // namespace halvora::MainWindowRules

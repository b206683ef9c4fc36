// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewRules/SidebarRules.hpp"

#include <cmath>
#include <type_traits>
#include <variant>

#include "Model/DriveList.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/MainWindowRules.hpp"
#include "ViewRules/TestWords.hpp"
#include "ViewRules/TestsSheetRules.hpp"

namespace halvora::SidebarRules {

namespace {

Mark::Level levelLook(VerdictLevel level) {
    using Tone = Mark::Tone;
    // The title is taken from a DriveState made for this level, so the words here cannot drift
    // from those a drive in that state shows.
    const QString title = DriveState{DriveState::Verdict{level}}.title();
    switch (level) {
        case VerdictLevel::good: return {QStringLiteral("checkmark.circle.fill"), Tone::green, title};
        case VerdictLevel::watch: return {QStringLiteral("exclamationmark.triangle.fill"), Tone::orange, title};
        case VerdictLevel::replaceSoon: return {QStringLiteral("xmark.octagon.fill"), Tone::red, title};
        case VerdictLevel::noData: break;
    }
    // Placed after the switch rather than in the noData case, so a value outside the enumeration
    // also gets a look.
    return {QStringLiteral("questionmark.circle"), Tone::secondary, title};
}

// The level a drive shows that its state's own symbol hides: asleep or unreadable, it still counts
// in the status line and the tray. No health data is no level to show.
std::optional<Mark::Level> hiddenLevel(const DriveState& state) {
    std::optional<VerdictLevel> last;
    if (const auto* asleep = std::get_if<DriveState::Asleep>(&state.value)) last = asleep->last;
    if (const auto* failed = std::get_if<DriveState::Failed>(&state.value)) last = failed->last;
    // A drive whose last level was never known is treated like one whose last level was noData.
    if (!last || *last == VerdictLevel::noData) return std::nullopt;
    return levelLook(*last);
}

Mark symbolMark(const DriveState& state) {
    using Tone = Mark::Tone;
    // Leaves help empty; it is filled in below for all states at once.
    const auto look = [](const QString& symbol, Tone tone) { return Mark{Mark::Kind::symbol, 0, symbol, tone, {}}; };
    Mark m = std::visit(
        [&](const auto& s) -> Mark {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, DriveState::Verdict>) {
                const Mark::Level verdict = levelLook(s.level);
                return look(verdict.symbol, verdict.tone);
            } else if constexpr (std::is_same_v<S, DriveState::Asleep>) {
                return look(QStringLiteral("moon.zzz"), Tone::secondary);
            } else if constexpr (std::is_same_v<S, DriveState::Failed>) {
                // The outlined triangle sets a failed reading apart from the watch level, which
                // uses the filled one in the same orange.
                return look(QStringLiteral("exclamationmark.triangle"), Tone::orange);
            } else {
                // Takes every remaining state. mark() turns Checking into a spinner before it
                // calls this function, so that state does not show this symbol there.
                return look(QStringLiteral("externaldrive.badge.xmark"), Tone::secondary);
            }
        },
        state.value);
    m.help = state.title();
    // Empty for a drive that shows a verdict, since its symbol already is the level.
    m.level = hiddenLevel(state);
    return m;
}

}  // namespace

// Drives keep the order of the list's rows within their section. The first section is returned
// even without drives because it also carries the system data entry; the other two are dropped
// when empty.
std::vector<Section> sections(const DriveList& list) {
    Section thisMac{QStringLiteral("This Computer"), {}, true};
    Section connected{QStringLiteral("Connected"), {}, false};
    Section seen{QStringLiteral("Seen Before"), {}, false};
    for (int row = 0; row < list.rowCount(); ++row) {
        switch (list.section(row)) {
            case DriveList::Section::thisComputer:
                thisMac.keys.push_back(list.key(row));
                break;
            case DriveList::Section::connected:
                connected.keys.push_back(list.key(row));
                break;
            case DriveList::Section::seenBefore:
                seen.keys.push_back(list.key(row));
                break;
        }
    }
    std::vector<Section> out{thisMac};
    if (!connected.keys.empty()) out.push_back(connected);
    if (!seen.keys.empty()) out.push_back(seen);
    return out;
}

// Flattens the sections from top to bottom, with the system data tag right after the drives of the
// section that has it. Keys a and b there and c under "Connected" give a, b, system data, c.
std::vector<std::string> tags(const std::vector<Section>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) {
        out.insert(out.end(), s.keys.begin(), s.keys.end());
        if (s.systemData) out.emplace_back(MainWindowRules::kSystemData);
    }
    return out;
}

// The order of the checks is the priority: a test run by the app, then the drive's own self-test,
// then a reading in progress, and last the symbol of the state.
Mark mark(const DriveList& list, const TestCenter& tests, const std::string& key) {
    const DriveState state = list.state(key);
    if (tests.isTesting(key)) {
        // The run can be absent even while the key counts as testing, and the ring then starts at
        // 0.
        const auto& run = tests.run();
        Mark m{Mark::Kind::progress, run ? run->fraction() : 0.0, {}, Mark::Tone::secondary, state.title()};
        if (tests.paused()) {
            m.paused = true;
            m.label = QStringLiteral("Paused");
        }
        return m;
    }
    // The drive's own self-test, while its newest reading says it runs one; the readings taken
    // meanwhile keep the ring rather than a spinner.
    if (const auto report = list.kept().reports().find(key); report != list.kept().reports().end() && list.drive(key)) {
        // Reports are kept for drives that are gone, so the condition above also asks for a
        // connected drive; otherwise an old report could show a ring that never moves.
        const DriveSelfTest* test = report->second.drive_self_test ? &*report->second.drive_self_test : nullptr;
        if (const auto words = DriveSelfTestRules::runningShort(test)) {
            // Dereferencing test and running relies on runningShort giving no words for a null
            // test or one that is not running. A percentage of 35 fills the ring to 0.35.
            const auto done = DriveSelfTestRules::percentDone(*test->running);
            return {Mark::Kind::progress, static_cast<double>(done) / 100.0, {}, Mark::Tone::secondary, *words,
                    percentText(done)};
        }
    }
    if (std::holds_alternative<DriveState::Checking>(state.value))
        return {Mark::Kind::spinner, 0, {}, Mark::Tone::secondary, state.title()};
    return symbolMark(state);
}

bool connected(const DriveList& list, const std::string& key) { return list.drive(key).has_value(); }

// A connected drive is judged by its live data and an absent one by its kept record. With neither,
// it counts as external.
QString busSymbol(const DriveList& list, const std::string& key) {
    if (const auto drive = list.drive(key)) return VerdictRules::busGlyph(*drive);
    const auto record = list.kept().records().find(key);
    const bool internal = record != list.kept().records().end() && record->second.isInternal;
    return internal ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive");
}

double opacity(const DriveList& list, const std::string& key) {
    return connected(list, key) ? 1.0 : kNotConnectedOpacity;
}

// Reads name, bus, state and then the hidden level, so a listener learns the last verdict of a
// sleeping or unreadable drive, which its state alone does not tell.
QString accessibleLabel(const DriveList& list, const std::string& key) {
    QString bus = QStringLiteral("not connected");
    if (const auto drive = list.drive(key)) bus = MainWindowRules::busWord(drive->internal, drive->interface_label);
    const QString comma = QStringLiteral(", ");
    const DriveState state = list.state(key);
    QString label = MainWindowRules::embedded(list.name(key)) + comma + bus + comma + state.title();
    if (const auto level = hiddenLevel(state)) label += comma + level->help;
    return label;
}

// Covers tests run by the app and is empty otherwise; a drive's own self-test adds nothing here.
QString accessibleValue(const TestCenter& tests, const std::string& key) {
    if (!tests.isTesting(key)) return {};
    const auto& run = tests.run();
    QString word = QStringLiteral("Test");
    // The sign is checked before the cast, because -1 as an unsigned size would be a huge number.
    // Without a valid index the general word "Test" stays.
    if (run && run->index >= 0 && std::size_t(run->index) < run->tests.size())
        word = TestWords::title(run->tests[std::size_t(run->index)].kind);
    // Cutting instead of rounding keeps an unfinished test from being read out as complete: 0.996
    // gives 99.
    const long long percent = truncated((run ? run->fraction() : 0.0) * 100);
    QString value = word + QStringLiteral(", ") + QString::asprintf("%lld", percent) + QStringLiteral(" percent");
    if (tests.paused()) value += QStringLiteral(", ") + QString::fromUtf16(RunningRules::kPaused);
    return value;
}

std::vector<ContextItem> contextMenu(const DriveList& list, const std::string& key) {
    using Kind = ContextItem::Kind;
    const bool isConnected = connected(list, key);
    // Check Now stays in the menu for an absent drive but is disabled, so the first two entries
    // keep their places.
    std::vector<ContextItem> items{{Kind::checkNow, QStringLiteral("Check Now"), isConnected},
                                   {Kind::rename, QStringLiteral("Rename\u2026")}};
    // A connected drive cannot be forgotten from this menu; the entry and its divider come only
    // once the drive is absent.
    if (!isConnected) {
        items.push_back({Kind::divider, {}});
        items.push_back({Kind::forget, QStringLiteral("Forget Drive\u2026"), true, true});
    }
    return items;
}

}  // namespace halvora::SidebarRules

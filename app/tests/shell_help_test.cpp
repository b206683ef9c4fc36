// SPDX-License-Identifier: GPL-3.0-or-later
// The help window's topics and texts, and the view: its first topic, a click on another, a
// deselection that keeps the topic, and its picture in both appearances.
#include <gtest/gtest.h>

#include <QScrollBar>

#include <QScrollArea>

#include <QListWidget>

#include "Shell/HelpView.hpp"
#include "Shell/Settings.hpp"
#include "Update/UpdateManifest.hpp"
#include "UpdateViews/UpdateViewRules.hpp"
#include "Views/Controls.hpp"
#include "app_tests/views_support.hpp"

namespace halvora::shell_help_test {
namespace {

using HelpRules::Topic;
using testing::RenderTest;

QStringList subheadings(Topic topic) {
    QStringList out;
    for (const QString& p : HelpRules::paragraphs(topic))
        if (const auto heading = HelpRules::subheading(p)) out << *heading;
    return out;
}

TEST(HelpRulesTest, TopicsInOrderWithTheirTitlesAndSymbols) {
    QStringList titles;
    for (const Topic t : HelpRules::allTopics) {
        titles << HelpRules::title(t);
        EXPECT_EQ(HelpRules::topic(HelpRules::title(t)), t);
        EXPECT_FALSE(HelpRules::symbol(t).isEmpty());
    }
    EXPECT_EQ(titles, (QStringList{"How Verdicts Work", "Which Drives Report Health", "What the Tests Prove",
                                   "What System Data Is", "Permissions and Privacy", "Keyboard Shortcuts"}));
    EXPECT_EQ(HelpRules::symbol(Topic::verdicts), "waveform.path.ecg");
    EXPECT_EQ(HelpRules::symbol(Topic::permissions), "lock");
    EXPECT_EQ(HelpRules::topic("how verdicts work"), std::nullopt);
    EXPECT_EQ(HelpRules::topic("How Verdicts Work "), std::nullopt);
}

TEST(HelpRulesTest, ParagraphsAndSubheadings) {
    struct Case {
        Topic topic;
        int paragraphs;
        QStringList headings;
    };
    const Case cases[] = {
        {Topic::verdicts,
         14,
         {"Good", "Watch", "Replace soon", "No health data", "What doesn’t count", "Settling"}},
        {Topic::drives, 7, {"Reports health", "Doesn’t report health"}},
        {Topic::tests, 14, {"Read test", "Free-space test", "Speed test", "Filesystem check", "Drive self-test"}},
        {Topic::systemData, 9, {"Safety", "Cleaning", "Sizes", "Unreadable folders"}},
        {Topic::permissions, 5, {}},
        {Topic::keyboard, 17, {"Commands", "Moving around"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HelpRules::paragraphs(c.topic).size(), c.paragraphs) << HelpRules::title(c.topic);
        EXPECT_EQ(subheadings(c.topic), c.headings) << HelpRules::title(c.topic);
    }
    // What a failed self-test does, where the self-tests are told.
    const QStringList tests = HelpRules::paragraphs(Topic::tests);
    EXPECT_TRUE(tests.last().contains("A failed self-test means") && tests.last().contains("turns Watch"));
    const QStringList verdicts = HelpRules::paragraphs(Topic::verdicts);
    EXPECT_EQ(verdicts.first(), "Halvora turns what the drive reports into one word and one sentence that says why.");
    EXPECT_TRUE(verdicts[4].startsWith("Something worth keeping an eye on: Watch when the drive has used 90 %"));
    // The one cause that rests on the kernel's counters says so.
    EXPECT_TRUE(verdicts[4].contains("Linux counted read or write errors on it (only where the kernel keeps error "
                                     "counters for the drive"));
    EXPECT_EQ(HelpRules::paragraphs(Topic::drives).last(),
              "Disks offers no SMART data for these drives, for the same reason.");
    EXPECT_EQ(HelpRules::paragraphs(Topic::permissions, UpdateViewRules::networkUse()).last(),
              "No account, no tracking. The only network use is the update check on " + UpdateConfig::hostName() +
                  ", which you can turn off in Settings › Updates.");
    // A program without the updater (a package's) uses no network at all.
    EXPECT_EQ(HelpRules::paragraphs(Topic::permissions).last(), "No account, no tracking. Halvora uses no network.");
}

// Help lists every shortcut of the Keyboard pane, F2 for Rename among them, and what Tab and
// Return do.
TEST(HelpRulesTest, TheKeyboardTopicListsTheShortcuts) {
    const QStringList paragraphs = HelpRules::paragraphs(Topic::keyboard);
    for (const auto& [action, keys] : KeyboardShortcuts::rows())
        EXPECT_TRUE(paragraphs.contains(keys + ": " + action)) << action.toStdString();
    EXPECT_TRUE(paragraphs.contains("F2: Rename the chosen drive"));
    const QString all = paragraphs.join(u'\n');
    for (const char* words : {"Tab goes through an open category’s items", "Return presses the button that has the focus"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(words))) << words;
}

// How health is read on Linux, as docs/drives.md and docs/without-root.md say it: as root directly,
// otherwise through the helper polkit lets the person at the desk run once installed for every user;
// the USB bridges read by name; nothing to read for virtio disks and unknown enclosures.
TEST(HelpRulesTest, TheDrivesAndPermissionsTopicsSayHowLinuxReadsHealth) {
    const QString drives = HelpRules::paragraphs(Topic::drives).join(u'\n');
    for (const char* words : {"only root", "as root", "helper", "polkit", "installed for every user", "JMS583",
                              "JMS581", "JMS586", "ASM2362", "ASM2364", "ASM2464PD", "RTL9210", "RTL9211", "RTL9220",
                              "SAT", "virtio", "doesn’t know"})
        EXPECT_TRUE(drives.contains(QString::fromUtf8(words))) << words;
    EXPECT_FALSE(drives.contains("never asked")) << "NVMe drives in known USB enclosures are read";
    const QString permissions = HelpRules::paragraphs(Topic::permissions).join(u'\n');
    for (const char* words : {"only root", "polkit", "installed for every user", "tray icon"})
        EXPECT_TRUE(permissions.contains(QString::fromUtf8(words))) << words;
    EXPECT_FALSE(permissions.contains("needs no permission"));
}

TEST(HelpRulesTest, AboutNamesVersionLicenceAddressAndCommit) {
    EXPECT_EQ(AboutRules::lines({"Halvora", "0.1.0 (1)", "GPL-3.0-or-later", "https://example.org/halvora", "commit v0.1-3-gabc"}),
              (QStringList{"Version 0.1.0 (1)", "Licence: GPL-3.0-or-later", "https://example.org/halvora",
                           "Built from commit v0.1-3-gabc"}));
}

TEST(HelpRulesTest, OnlyALeadingDoubleHashAndBlankMakesASubheading) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"## Good", QString("Good")},
        {"## ", QString("")},
        {"### Deeper", std::nullopt},
        {"##Good", std::nullopt},
        {" ## Good", std::nullopt},
        {"Body with ## in the middle", std::nullopt},
        {"# One", std::nullopt},
    };
    for (const auto& [paragraph, heading] : cases) EXPECT_EQ(HelpRules::subheading(paragraph), heading) << paragraph;
}

QStringList shownTexts(const HelpView& view) {
    QStringList out;
    for (const TextLabel* label : view.detail()->findChildren<TextLabel*>()) out << label->text();
    return out;
}

TEST(HelpViewTest, StartsOnTheFirstTopicAndKeepsItWhenNothingIsChosen) {
    HelpView view;
    EXPECT_EQ(view.topic(), Topic::verdicts);
    QStringList expected{"How Verdicts Work"};
    for (const QString& p : HelpRules::paragraphs(Topic::verdicts))
        expected << HelpRules::subheading(p).value_or(p);
    EXPECT_EQ(shownTexts(view), expected);

    view.sidebar()->setCurrentRow(2);
    EXPECT_EQ(view.topic(), Topic::tests);
    EXPECT_EQ(shownTexts(view).first(), "What the Tests Prove");
    EXPECT_EQ(shownTexts(view).size(), 15);

    view.sidebar()->clearSelection();
    EXPECT_EQ(view.topic(), Topic::tests);
    EXPECT_EQ(view.sidebar()->currentRow(), 2);
    EXPECT_EQ(view.sidebar()->selectedItems().size(), 1);
    EXPECT_EQ(shownTexts(view).first(), "What the Tests Prove");
}

class HelpRender : public RenderTest {};

TEST_P(HelpRender, SidebarRowsAndTheTopic) {
    HelpView view;
    view.resize(820, 600);
    view.setTopic(Topic::systemData);
    const QImage image = picture(&view, "help-window");
    // The chosen row (the fourth, 36 points high, after 8 points of margin) is filled with the
    // window's action colour, dark enough for its white title in both appearances.
    const QColor tint = Domain::tint().resolve(dark() ? Appearance::dark : Appearance::light);
    const QColor chosen = testing::at(image, 100, 8 + 3 * 36 + 4);
    EXPECT_TRUE(testing::near(chosen, Theme::actionColor(), 6));
    EXPECT_GE(testing::contrast(Qt::white, chosen), DesignRules::kTextContrast);
    // The other rows are not.
    EXPECT_FALSE(testing::tinted(testing::at(image, 150, 8 + 36 + 18), tint));
    // The title's text is drawn near the detail's top-left corner.
    EXPECT_TRUE(testing::anyIn(image, QRectF(230 + 24, 24, 200, 24),
                               [&](const QColor& c) { return dark() ? c.lightness() > 180 : c.lightness() < 80; }));
    // The tests topic, its self-test section at the end.
    view.setTopic(Topic::tests);
    if (auto* scroll = view.findChild<QScrollArea*>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    (void)picture(&view, "help-window-tests");
}

// The shortcuts, one a line, whole at the window's smallest size.
TEST_P(HelpRender, TheKeyboardTopic) {
    HelpView view;
    view.resize(760, 520);
    view.setTopic(Topic::keyboard);
    picture(&view, "help-keyboard");
    EXPECT_TRUE(shownTexts(view).contains("F2: Rename the chosen drive"));
}

INSTANTIATE_TEST_SUITE_P(Looks, HelpRender, ::testing::Values(Appearance::light, Appearance::dark), testing::lookName);

}  // namespace
}  // namespace halvora::shell_help_test

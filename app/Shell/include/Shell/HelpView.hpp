// SPDX-License-Identifier: GPL-3.0-or-later
// The help window's content: six topics in a sidebar, the chosen topic's fixed English text
// beside it. It reads no application state; the texts are constants.
//
// `HelpRules` holds the topics and their texts as plain functions. A paragraph that begins with
// "## " is a subheading shown without those three characters; every other paragraph is body
// text, shown as it is (plain text, no other markup). `HelpView` starts on the first topic and
// changes it only when the user picks another row; a click that would leave no row selected keeps
// the topic it had.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class QListWidget;
class QScrollArea;

namespace halvora {

namespace HelpRules {

enum class Topic { verdicts, drives, tests, systemData, permissions, keyboard };
inline constexpr std::array<Topic, 6> allTopics{Topic::verdicts,   Topic::drives,      Topic::tests,
                                                Topic::systemData, Topic::permissions, Topic::keyboard};

// The topic's title, which is also its raw value ("How Verdicts Work").
QString title(Topic topic);
// The symbol beside the title in the sidebar.
QString symbol(Topic topic);
// The topic whose title is exactly `raw`; none for any other text.
std::optional<Topic> topic(const QString& raw);
// The topic's paragraphs, in order. `networkUse` is what the updater says of its check for new
// releases, the only network use; a program without the updater (a package's, which apt updates)
// has none and uses none.
QStringList paragraphs(Topic topic, const QString& networkUse = {});
// The subheading a paragraph stands for (the text after a leading "## "), none for body text.
std::optional<QString> subheading(const QString& paragraph);

}  // namespace HelpRules

// Help › About Halvora: the application's name, version, licence, the project's address and the
// commit the build was made from ("unknown" for a build outside a git checkout), or a package's
// source package.
namespace AboutRules {

struct Facts {
    QString name;
    QString version;  // the bundle's label ("0.1.0 (1)"), else the version the build was made as
    QString licence;
    QString address;
    QString builtFrom;  // "commit 726c3ab", "source package halvora 0.1.0"
};
// This copy's facts.
Facts current();
// The lines under the name: "Version 0.1.0 (1)", "Licence: …", the address, "Built from commit …".
QStringList lines(const Facts& facts);

}  // namespace AboutRules

// The About window's content: the icon, the name in large type, the facts' lines (selectable, as
// plain text) and a Close button.
class AboutView : public QWidget {
    Q_OBJECT

public:
    explicit AboutView(const AboutRules::Facts& facts = AboutRules::current(), QWidget* parent = nullptr);
};

class HelpView : public QWidget {
    Q_OBJECT

public:
    explicit HelpView(QWidget* parent = nullptr);

    HelpRules::Topic topic() const { return topic_; }
    // Shows a topic as a click on its row would.
    void setTopic(HelpRules::Topic topic);

    QListWidget* sidebar() const { return sidebar_; }
    // The detail column's content: the title, then one label per paragraph.
    QWidget* detail() const { return detail_; }

private:
    void showTopic();
    void selectionChanged();

    HelpRules::Topic topic_ = HelpRules::Topic::verdicts;
    QListWidget* sidebar_;
    QScrollArea* scroll_;
    QWidget* detail_ = nullptr;
};

}  // namespace halvora

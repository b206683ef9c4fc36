// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/Settings.hpp"

#include <QComboBox>
#include <QHBoxLayout>

#include "Shell/SettingsParts.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/SettingsForm.hpp"

namespace halvora {

using Theme::TextStyle;
using namespace SettingsParts;

// Lays out the Advanced pane: how long history is kept, the export of all history, the clearing of
// test file leftovers and the path of the data folder. The constructor wires each control straight
// to the object that does the work. Only the history choice has a method of its own,
// keepChanged(), which stores the days first and prunes afterwards. The button handlers hold
// references or pointers to the shell, the tests and the services, so these must outlive the pane.
AdvancedSettings::AdvancedSettings(std::int64_t keep, DriveStore& store, TestCenter& tests,
                                   Platform::Services& services, ShellServices& shell, QWidget* parent)
    : QWidget(parent), store_(store), prefs_(services.prefs) {
    SettingsForm form(this, kAdvancedHeight);
    SectionBox* box = form.section();

    // Forever is stored as 0, which is also what SettingsView passes when no number of days is
    // stored, so an unset preference selects Forever.
    auto* days = picker(Prefs::kKeepHistoryDays,
                        {{QStringLiteral("90 days"), qlonglong(90)},
                         {QStringLiteral("1 year"), qlonglong(365)},
                         {QStringLiteral("Forever"), qlonglong(0)}},
                        qlonglong(keep));
    // Connected after picker() has been given the current value, so setting up the initial choice
    // can't store anything or prune the history.
    connect(days, &QComboBox::currentIndexChanged, this,
            [this, days] { keepChanged(days->currentData().toLongLong()); });
    box->add(SettingsForm::labeledRow(QStringLiteral("Keep history for"), days));

    auto* exportAll = new Button(QStringLiteral("Export All History…"));
    exportAll->setObjectName(QStringLiteral("exportAllHistory"));
    connect(exportAll, &QPushButton::clicked, this, [&shell] { shell.exportAllHistory(); });
    box->add(SettingsForm::labeledRow(QStringLiteral("History"), exportAll));

    auto* files = new QWidget;
    auto* filesRow = new QHBoxLayout(files);
    filesRow->setContentsMargins(0, 0, 0, 0);
    removed_ = new TextLabel({}, TextStyle::body, Ink::secondary());
    removed_->setObjectName(QStringLiteral("removed"));
    // Hidden until a first clearing has a result to tell. After that it stays, and each further
    // click replaces its text.
    removed_->hide();
    filesRow->addWidget(removed_, 0, Qt::AlignVCenter);
    auto* clear = new Button(QStringLiteral("Clear Test File Leftovers"));
    clear->setObjectName(QStringLiteral("clearLeftovers"));
    connect(clear, &QPushButton::clicked, this, [this, tests = &tests] {
        removed_->setText(SettingsRules::removedText(tests->cleanLeftovers()));
        removed_->show();
    });
    filesRow->addWidget(clear, 0, Qt::AlignVCenter);
    box->add(SettingsForm::labeledRow(QStringLiteral("Test files"), files));

    auto* folder = new QWidget;
    auto* folderRow = new QHBoxLayout(folder);
    folderRow->setContentsMargins(0, 0, 0, 0);
    // Read once and copied into the click handler, so the button opens the same folder that the
    // label shows.
    const QString data = AppPaths::data();
    auto* path = new PathText(data, QStringLiteral("No folder chosen"));
    path->setObjectName(QStringLiteral("dataFolder"));
    path->setMaximumWidth(220);
    folderRow->addWidget(path, 1, Qt::AlignVCenter);
    auto* reveal = new Button(QStringLiteral("Show in Files"));
    reveal->setObjectName(QStringLiteral("showInFinder"));
    // The workspace is looked up at the click, not while the pane is built. Where there is none,
    // the click does nothing.
    connect(reveal, &QPushButton::clicked, this, [data, &services] {
        if (const auto& workspace = services.workspace) workspace->selectFile(data);
    });
    folderRow->addWidget(reveal, 0, Qt::AlignVCenter);
    box->add(SettingsForm::labeledRow(QStringLiteral("Data folder"), folder));

    form.footer(
        QStringLiteral("Halvora reads files for the read test and writes one temporary file for the speed and "
                       "free-space tests. Run as root, it reads drives’ health directly; otherwise through its own "
                       "read-only helper, which an install for every user registers with polkit."));
}

// For example, when 90 is picked but the settings still report 365 after the write, this returns
// before pruneHistory(90) is called.
void AdvancedSettings::keepChanged(std::int64_t days) {
    prefs_.set(Prefs::kKeepHistoryDays, days);
    // The history is pruned only once the settings hold the new days: where they refused them, it
    // keeps what the days they still hold keep. Where the history can't be pruned now, the next
    // start prunes again.
    if (prefs_.keepHistoryDays() != days) return;
    // The days come from the picker, so they are 0, 90 or 365 and the narrowing to int loses
    // nothing.
    store_.pruneHistory(static_cast<int>(days));
}

}  // namespace halvora

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/VolumesSection.hpp"

#include <QAction>
#include <QPushButton>
#include <QVBoxLayout>

#include "Model/DriveStore.hpp"
#include "Model/VerdictRules.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/WindowUI.hpp"
#include "ViewRules/OverviewRules.hpp"
#include "Views/PageComponents.hpp"
#include "Views/TestsSheet.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;

// ---------------------------------------------------------------------------------------------
// VolumesSection

VolumesSection::VolumesSection(Drive drive, DriveStore& store, QWidget* parent)
    : QWidget(parent), drive_(std::move(drive)), store_(store), layout_(column(this, 8)) {
    // Builds the first content. drive_ already equals the argument here, so it is built_, still
    // false, that lets this call past the equality check.
    setDrive(drive_);
}

// Rebuilds the whole section when the drive differs in anything its comparison covers; an equal
// drive returns early, which keeps the present rows and their buttons in place.
void VolumesSection::setDrive(Drive drive) {
    if (built_ && drive == drive_) return;
    built_ = true;
    drive_ = std::move(drive);
    // The old widgets are hidden now but deleted later from the event loop, so a rebuild set off
    // by a click in a row doesn't destroy the button still handling it. rows_ points into those
    // widgets and has to be emptied along with them.
    ViewParts::clear(layout_);
    rows_.clear();

    const auto volumes = VerdictRules::userVolumes(drive_);
    // Also works before the section has a parent: it is then left to appear with its parent
    // instead of opening as a window of its own.
    ViewParts::setShown(this, !volumes.empty());
    if (volumes.empty()) return;
    layout_->addWidget(new PageSectionTitle(QStringLiteral("Volumes"), OverviewRules::volumesDetail(volumes.size())));
    auto* list = new QWidget;
    auto* column = halvora::column(list, 0);
    for (const Volume& volume : volumes) {
        // rows_ is still empty at the first volume, so dividers fall between rows only: three
        // volumes get two.
        if (!rows_.isEmpty()) column->addWidget(new Divider(40));
        rows_ << makeRow(volume);
        column->addWidget(rows_.back());
    }
    layout_->addWidget(new ContentCard(std::nullopt, 0, list));
    // Runs last, once the new buttons are in the tree, since it searches this widget's descendants
    // and has each button announce its size again.
    ViewParts::settleButtons(this);
}

QWidget* VolumesSection::makeRow(const Volume& volume) {
    auto* row = new QWidget;
    auto* layout = halvora::row(row, 12, {16, 10, 16, 10});
    auto* symbol = new SymbolView(OverviewRules::volumeSymbol(volume), 13, Ink::secondary());
    symbol->setFrame({20, Symbols::iconSide(13)});
    layout->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QWidget;
    auto* stack = column(texts, 2);
    stack->addWidget(ViewParts::text(OverviewRules::volumeName(volume), TextStyle::body, Ink::primary(), 1));
    // Gets the drive's full volume list, not just the user volumes shown as rows.
    stack->addWidget(ViewParts::text(OverviewRules::volumeFacts(volume, drive_.volumes), TextStyle::callout,
                                     Ink::secondary(), 1));
    layout->addWidget(texts, 1, Qt::AlignVCenter);

    // The control depends on the volume and on whether the drive is internal; a row gets an eject
    // button, a mount button with a note, or nothing.
    switch (OverviewRules::volumeControl(volume, drive_.internal)) {
        case OverviewRules::VolumeControl::eject: {
            // Ejecting works on the drive, not on this one volume, so the handler keeps a copy of
            // the drive's key.
            auto* eject = new IconButton(QStringLiteral("eject"), OverviewRules::ejectHelp(volume), std::nullopt, 30,
                                         [this, key = drive_.key] { store_.eject(key); });
            addWithOutset(layout, eject, Qt::AlignVCenter);
            break;
        }
        case OverviewRules::VolumeControl::mount: {
            layout->addWidget(ViewParts::text(QStringLiteral("Not mounted"), TextStyle::callout, Ink::secondary(), 1),
                              0, Qt::AlignVCenter);
            auto* mount = new Button(QStringLiteral("Mount"));
            // Captures a copy of the volume: the parameter refers to an element of a list local to
            // setDrive(), which is gone by the time of a click.
            connect(mount, &QPushButton::clicked, this, [this, volume] { store_.mount(volume); });
            layout->addWidget(mount, 0, Qt::AlignVCenter);
            break;
        }
        case OverviewRules::VolumeControl::none:
            break;
    }
    row->setAccessibleName(OverviewRules::volumeName(volume));
    return row;
}

// ---------------------------------------------------------------------------------------------
// LastTestSection

LastTestSection::LastTestSection(std::string key, DriveStore& store, WindowUI& ui, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), store_(store), ui_(ui) {
    auto* layout = column(this, 8);
    layout->addWidget(new PageSectionTitle(QStringLiteral("Last test"), std::nullopt));

    auto* content = new QWidget;
    auto* row = halvora::row(content, 12);
    symbol_ = new SymbolView(QStringLiteral("play.circle"), Theme::font(TextStyle::title3).pixelSize(),
                             Ink::domainTint());
    // Starts empty; refresh() fills in the text once there is a test to describe.
    summary_ = ViewParts::text({}, TextStyle::body);
    showResults_ = new Button(QStringLiteral("Show Results"));
    more_ = new MoreMenu(QStringLiteral("More"));
    runAgain_ = more_->items()->addAction(QStringLiteral("Run Again"));
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(summary_, 1, Qt::AlignVCenter);
    row->addWidget(showResults_, 0, Qt::AlignVCenter);
    row->addWidget(more_, 0, Qt::AlignVCenter);
    layout->addWidget(new ContentCard(std::nullopt, 16, content));
    setDomainTint(this, Domain::tint());

    connect(showResults_, &QPushButton::clicked, this, [this] { ui_.setSheet(WindowUI::Sheet::results(key_)); });
    connect(runAgain_, &QAction::triggered, this, [this] { ui_.runTests(); });
    // Two sources matter: the test records decide whether the section shows and what it says, the
    // drive list whether Run Again is enabled.
    connect(&store_.kept(), &ReportStore::testRecordsChanged, this, &LastTestSection::refresh);
    connect(&store_.list(), &DriveList::drivesChanged, this, &LastTestSection::refresh);
    refresh();
}

// Shows the last entry of this drive's test list. A key without an entry and a key with an empty
// list are treated alike: the section hides. Looking up with find() leaves the map untouched.
void LastTestSection::refresh() {
    const auto& all = store_.tests();
    const auto it = all.find(key_);
    const bool any = it != all.end() && !it->second.empty();
    ViewParts::setShown(this, any);
    // Set before the early return, so the action is right even while the section is hidden. Past
    // results stay visible for a drive the store no longer finds, but can't be run again.
    runAgain_->setEnabled(store_.drive(key_).has_value());
    if (!any) return;
    const TestRecord& last = it->second.back();
    symbol_->setSymbol(OverviewRules::lastTestSymbol(last.kind));
    summary_->setText(TestWords::summaryLine(last));
}

}  // namespace halvora

#include "Views/moc_VolumesSection.cpp"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/TestsSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QShowEvent>
#include <QStringList>
#include <cmath>

#include "Model/DriveSelfTests.hpp"
#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "Model/VerdictRules.hpp"
#include "Model/Wording.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DriveSelfTestSection.hpp"
#include "Views/RunningView.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;

namespace {

// Builds the dialog in which a drive's tests are chosen, started, followed and closed. The sheet
// picks one of four views from the test center's run and the drive's presence, and picks again
// whenever either changes. In the configure view the choices live in one state object: a control
// writes its change there and calls the refresh, which sets the widgets again from that state, the
// drive's volumes and the kept records. Start passes the resulting plan to the test center, whose
// run then decides the view. Volume pickers must be filled before a refresh, since it selects
// among their entries.
QComboBox* picker() {
    auto* box = new QComboBox;
    box->setFont(Theme::font(TextStyle::body));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

QLabel* pickerLabel(const QString& text) {
    auto* label = new QLabel(text);
    // Plain text stops Qt from reading markup into a label.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(TextStyle::body));
    return label;
}

// Falls back to the first entry when the value isn't listed, and to no selection (-1) when the box
// is empty.
void select(QComboBox* box, const QVariant& value) {
    const int index = box->findData(value);
    box->setCurrentIndex(index >= 0 ? index : (box->count() > 0 ? 0 : -1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ConfigureView

ConfigureView::ConfigureView(Drive drive, std::function<void()> close, DriveStore& store, TestCenter& tests,
                             DriveSelfTestCenter& selfTests, QWidget* parent)
    : QWidget(parent), drive_(std::move(drive)), close_(std::move(close)), store_(store), tests_(tests) {
    // Kept choices are loaded before the hold-back below, so that it applies to them as well as to
    // a fresh state.
    if (const TestChoices* kept = tests_.choices(drive_.key)) state_ = *kept;
    // A drive in trouble opens without the long or writing tests, even those of its last run, and
    // says to back up first. Settled as the sheet opens, like the rest of its state.
    const VerdictLevel level = store_.list().level(drive_.key);
    BackupFirstRules::holdBack(state_, level);
    auto* content = new QWidget;
    auto* column = halvora::column(content, 16);
    const auto backupFirst = BackupFirstRules::line(level);
    backupFirst_ = ViewParts::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                          backupFirst.value_or(QString()), TextStyle::body, Ink(Theme::orange()),
                                          Ink::primary());
    // The inner text label is found by type, so it depends on how the symbol label is put
    // together.
    backupFirstText_ = backupFirst_->findChild<TextLabel*>();
    backupFirst_->setAccessibleName(backupFirst.value_or(QString()));
    // The label is built even when there is nothing to warn of, and then hidden.
    ViewParts::setShown(backupFirst_, backupFirst.has_value());
    column->addWidget(backupFirst_);
    // The drive's own self-test comes first where the drive offers one: it needs no volume, and it
    // has its own Start, apart from the sheet's.
    selfTest_ = new DriveSelfTestSection(drive_.key, store_.list(), selfTests);
    if (BackupFirstRules::prefersShortSelfTest(level))
        selfTest_->prefer(std::string(zelvar::selftest::to_string(DriveSelfTestKind::Short)));
    column->addWidget(selfTest_);
    noVolume_ = new SheetStatus;
    // The text is set once; the refresh just shows or hides it.
    noVolume_->setError(TestPlanRules::noVolumeError());
    column->addWidget(noVolume_);
    // Each call also enters its section in the map that the icon, volume and refresh steps at the
    // end of the constructor walk through, so the sections must come first.
    for (const TestKind kind : allTestKinds) column->addWidget(makeSection(kind));

    auto* status = new QWidget;
    auto* statusRow = row(status, 0);
    // The footer and the empty note share one row, and the refresh shows exactly one of them.
    footer_ = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 2);
    emptyNote_ = new SheetStatus;
    statusRow->addWidget(footer_);
    statusRow->addWidget(emptyNote_);

    auto* actions = new QWidget;
    auto* actionRow = row(actions, 12);
    cancel_ = new Button(QStringLiteral("Cancel"));
    // In a dialog a push button is auto-default unless told otherwise, and would then become the
    // default button on gaining focus.
    cancel_->setAutoDefault(false);
    start_ = new Button(QStringLiteral("Start"));
    // Return never starts hours of load on a failing disk. Where Start is the default, the sheet
    // opens on it, so Return starts what the sheet draws as its default; else on Cancel.
    const bool startIsDefault = BackupFirstRules::startIsDefault(level);
    start_->setProminent(startIsDefault);
    connect(cancel_, &QPushButton::clicked, this, [this] { close_(); });
    connect(start_, &QPushButton::clicked, this, &ConfigureView::start);
    actionRow->addWidget(cancel_);
    actionRow->addWidget(start_);
    Sheets::setFirstFocus(startIsDefault ? static_cast<QWidget*>(start_) : cancel_);

    SheetScaffold::Fields fields{QStringLiteral("Test ") + store_.name(drive_.key), TestPlanRules::subtitle(drive_),
                                 QStringLiteral("play.circle"), Domain::tint(), TestsSheet::kWidth,
                                 TestsSheet::kMaxContentHeight, true};
    scaffold_ = new SheetScaffold(fields, content, status, actions);
    halvora::column(this, 0)->addWidget(scaffold_);

    // Estimates and the footer draw on the kept records, so a change in those redraws the view.
    connect(&store_.kept(), &ReportStore::testRecordsChanged, this, &ConfigureView::refresh);
    paintIcons();
    // Filling leaves the pickers on no particular choice; the refresh after it selects the entries
    // the state asks for.
    fillVolumes();
    refresh();
}

// Builds one kind's block and files its widget pointers under the kind. The handlers capture the
// kind and look the section up again, because the local one is gone by the time they run.
QWidget* ConfigureView::makeSection(TestKind kind) {
    Section s;
    auto* content = new QWidget;
    auto* column = halvora::column(content, 8);

    auto* header = new QWidget;
    auto* headerRow = row(header, 8);
    s.toggle = new QCheckBox(TestWords::title(kind));
    s.toggle->setFont(Theme::font(TextStyle::headline));
    s.estimate = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 1);
    headerRow->addWidget(s.toggle);
    headerRow->addStretch(1);
    headerRow->addWidget(s.estimate);
    column->addWidget(header);

    s.explanation = ViewParts::text({}, TextStyle::callout, Ink::secondary());
    column->addWidget(s.explanation);

    auto* controls = new QWidget;
    s.controls = controls;
    auto* controlRow = row(controls, 16);
    auto* volumeBox = new QWidget;
    auto* volumeRow = row(volumeBox, 6);
    s.volume = picker();
    volumeRow->addWidget(pickerLabel(QStringLiteral("Volume")));
    volumeRow->addWidget(s.volume);
    controlRow->addWidget(volumeBox);
    // Kinds without size options get no size picker, so other code tests the pointer before using
    // it.
    if (!TestPlanRules::sizeOptions(kind).empty()) {
        auto* sizeBox = new QWidget;
        auto* sizeRow = row(sizeBox, 6);
        s.size = picker();
        // The byte count is stored as a qlonglong, and the refresh wraps its value in the same
        // type to find the entry again.
        for (const auto& option : TestPlanRules::sizeOptions(kind))
            s.size->addItem(option.label, QVariant::fromValue<qlonglong>(option.bytes));
        sizeRow->addWidget(pickerLabel(TestPlanRules::sizeLabel(kind)));
        sizeRow->addWidget(s.size);
        controlRow->addWidget(sizeBox);
    }
    controlRow->addStretch(1);
    column->addWidget(controls);

    s.blocker = ViewParts::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), {}, TextStyle::callout,
                                       Ink(Theme::orange()), Ink(Theme::warningText()));
    s.blockerText = s.blocker->findChild<TextLabel*>();
    column->addWidget(s.blocker);

    // This signal also fires when code changes the tick, which is why the refresh blocks it while
    // setting the box.
    connect(s.toggle, &QCheckBox::toggled, this, [this, kind](bool on) {
        if (on)
            state_.chosen.insert(kind);
        else
            state_.chosen.erase(kind);
        refresh();
    });
    // Qt sends this signal for a user's pick, not for a selection made by code, so filling the
    // picker never overwrites the state.
    connect(s.volume, &QComboBox::activated, this, [this, kind](int index) {
        // What is kept is the device name, the same value the picker's entries carry as their
        // data.
        state_.volumeID[kind] = sections_.at(kind).volume->itemData(index).toString().toStdString();
        refresh();
    });
    if (s.size)
        connect(s.size, &QComboBox::activated, this, [this, kind](int index) {
            // The speed test has a size of its own; any other kind with a size picker writes the
            // free-space size.
            const std::int64_t bytes = sections_.at(kind).size->itemData(index).toLongLong();
            (kind == TestKind::speed ? state_.speedSize : state_.freeSize) = bytes;
            refresh();
        });

    s.box = ViewParts::formSection(std::nullopt, std::nullopt, content);
    // The map takes a copy, so every pointer must be set before this line; a later change to the
    // local section wouldn't reach it.
    sections_[kind] = s;
    return s.box;
}

std::vector<Volume> ConfigureView::volumes() const { return VerdictRules::testVolumes(drive_); }

std::vector<PlannedTest> ConfigureView::plan() const { return TestPlanRules::plan(state_, volumes()); }

// Returns a copy of this drive's records, empty if the store has none for it.
std::vector<TestRecord> ConfigureView::kept() const {
    const auto& all = store_.tests();
    const auto it = all.find(drive_.key);
    return it == all.end() ? std::vector<TestRecord>{} : it->second;
}

void ConfigureView::setDrive(Drive drive) {
    // The drive list can change without this drive changing. Returning early then leaves the
    // pickers alone instead of clearing and refilling them.
    if (drive == drive_) return;
    drive_ = std::move(drive);
    scaffold_->header()->setTitle(QStringLiteral("Test ") + store_.name(drive_.key));
    scaffold_->header()->setSubtitle(TestPlanRules::subtitle(drive_));
    // The volume list belongs to the old drive, so it is rebuilt before the refresh looks for
    // entries in it.
    fillVolumes();
    refresh();
}

// Replaces all the choices at once; the refresh carries them over to the widgets.
void ConfigureView::setState(TestPlanRules::PlanState state) {
    state_ = std::move(state);
    refresh();
}

void ConfigureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimized window is
    // restored. Going on would put the defaults over what the user has picked since the sheet
    // opened.
    if (event->spontaneous()) return;
    // What was chosen for the drive's last run comes back as it was; else the drive's defaults.
    if (!tests_.choices(drive_.key)) TestPlanRules::applyDefaults(state_, volumes());
    refresh();
}

void ConfigureView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons are drawn in a colour already resolved for the current appearance, so they don't
    // follow a palette change by themselves.
    if (event->type() == QEvent::PaletteChange) paintIcons();
}

// The kinds' symbols, in the tint of the appearance shown.
void ConfigureView::paintIcons() {
    for (auto& [kind, s] : sections_) s.toggle->setIcon(Symbols::icon(TestWords::symbol(kind), Domain::tint().resolve(this), 13));
}

void ConfigureView::fillVolumes() {
    const auto list = volumes();
    for (auto& [kind, s] : sections_) {
        // Clearing and adding entries moves the current index, and the blocker keeps those passing
        // changes from being signalled.
        const QSignalBlocker quiet(s.volume);
        s.volume->clear();
        for (const Volume& v : list)
            s.volume->addItem(TestPlanRules::volumeTitle(v), QString::fromStdString(v.device_name));
    }
}

// Sets the widgets from the state. Volumes, plan and records are read once at the top, so every
// section and the footer work from the same picture.
void ConfigureView::refresh() {
    const auto list = volumes();
    const auto planned = TestPlanRules::plan(state_, list);
    const auto records = kept();
    noVolume_->setVisible(list.empty());
    for (auto& [kind, s] : sections_) {
        const bool chosen = state_.chosen.count(kind) > 0;
        {
            // Without the blocker, setting the tick would run the toggle handler, which calls this
            // method again in the middle of its loop.
            const QSignalBlocker quiet(s.toggle);
            s.toggle->setChecked(chosen);
        }
        const auto volume = TestPlanRules::volume(state_, kind, list);
        // With no volume there is nothing to estimate; the label is hidden and its old text stays
        // unseen.
        s.estimate->setVisible(volume.has_value());
        if (volume)
            s.estimate->setText(TestCenter::estimate({kind, *volume, TestPlanRules::plannedSize(state_, kind)}, drive_,
                                                     records));
        s.explanation->setText(TestPlanRules::explanation(kind, state_, list, drive_));
        // An unticked test keeps its pickers in view but greyed out, still showing the volume and
        // size it would use.
        s.controls->setEnabled(chosen);
        {
            const QSignalBlocker quiet(s.volume);
            select(s.volume, volume ? QString::fromStdString(volume->device_name) : QVariant());
        }
        if (s.size) {
            const QSignalBlocker quiet(s.size);
            select(s.size, QVariant::fromValue<qlonglong>(TestPlanRules::plannedSize(state_, kind)));
        }
        // Only a ticked test can show a blocker; for the others the text is emptied and the label
        // hidden.
        const auto blocker = chosen ? TestPlanRules::blocker(state_, kind, list) : std::nullopt;
        s.blocker->setVisible(blocker.has_value());
        s.blockerText->setText(blocker.value_or(QString()));
    }
    // These two lines are exact opposites: a plan with at least one test shows the footer, an
    // empty one shows the note.
    footer_->setVisible(!planned.empty());
    emptyNote_->setVisible(planned.empty());
    // A ticked test that can't run is said beside Start too, not only in its section out of sight.
    const auto blocked = TestPlanRules::blockedNote(state_, list);
    if (!planned.empty())
        footer_->setText(TestPlanRules::footer(planned, drive_, records) +
                         (blocked ? QString::fromUtf16(kFactSeparator) + *blocked : QString()));
    // The reason a ticked test is blocked goes before the general note on an empty plan.
    emptyNote_->setNote(blocked.value_or(TestPlanRules::emptyPlanNote(state_)));
    // Start follows the plan and not the ticks: if the one ticked test is blocked and so not
    // planned, the button stays disabled.
    start_->setEnabled(!planned.empty());
}

void ConfigureView::start() {
    // The plan is worked out afresh from the current drive and state, and an empty one ends here
    // even if the button was enabled.
    const auto planned = plan();
    if (planned.empty()) return;
    // What it was started with is offered again for the drive's next run.
    const TestChoices chosen = state_;
    tests_.start(drive_.key, planned);
    // Choices are kept only once the test center reports this drive as testing, so a start that
    // didn't take leaves the earlier ones in place.
    if (tests_.isTesting(drive_.key)) tests_.keepChoices(drive_.key, chosen);
    tests_.setSheetOpen(true);
}

// ---------------------------------------------------------------------------------------------
// TestsSheet

TestsSheet::TestsSheet(std::string key, DriveStore& store, TestCenter& tests, DriveSelfTestCenter& selfTests,
                       Platform::Services& services, ShellServices& shell, QWidget* parent)
    : QDialog(parent),
      key_(std::move(key)),
      store_(store),
      tests_(tests),
      selfTests_(selfTests),
      services_(services),
      shell_(shell) {
    setDomainTint(this, Domain::tint());
    setWindowTitle(QStringLiteral("Test ") + store_.name(key_));
    // A change in the run or in the list of drives can each call for another view, so both lead to
    // the same decision.
    connect(&tests_, &TestCenter::runChanged, this, &TestsSheet::choose);
    connect(&store_.list(), &DriveList::drivesChanged, this, &TestsSheet::choose);
    choose();
}

// Decides the mode, then builds a view only if the mode differs from the one shown.
void TestsSheet::choose() {
    const auto& run = tests_.run();
    const auto drive = store_.drive(key_);
    // A run on this drive comes before the question of whether the drive is connected, so
    // unplugging it mid-test doesn't replace the running or finished view. A run on another drive
    // is ignored here.
    if (run && run->driveKey == key_)
        mode_ = run->finished ? Mode::finished : Mode::running;
    else
        mode_ = drive ? Mode::configure : Mode::notConnected;

    if (modeShown_ == mode_) {
        // The open view is kept, and with it what the user has chosen; it is just handed the
        // latest drive. The cast holds because this mode always builds a ConfigureView, and the
        // drive is present because the mode requires it.
        if (mode_ == Mode::configure) static_cast<ConfigureView*>(view_)->setDrive(*drive);
        return;
    }
    modeShown_ = mode_;
    // Calls the base class directly: the views given this callback have no run to settle before
    // closing.
    auto dismiss = [this] { QDialog::reject(); };
    switch (mode_) {
        case Mode::configure: view_ = new ConfigureView(*drive, dismiss, store_, tests_, selfTests_); break;
        case Mode::running:
            view_ = new RunningView([this] { closeRunning(); }, tests_, store_, services_);
            break;
        case Mode::finished:
            view_ = new FinishedView(
                *run, [this] { closeFinished(); }, store_, services_, shell_);
            break;
        case Mode::notConnected: {
            auto* close = new Button(QStringLiteral("Close"));
            close->setAutoDefault(false);
            Sheets::setFirstFocus(close);
            connect(close, &QPushButton::clicked, this, dismiss);
            SheetScaffold::Fields fields{QStringLiteral("Test ") + store_.name(key_), std::nullopt,
                                         QStringLiteral("play.circle"), Domain::tint(), kWidth, 600, false};
            // There is no status widget for this view, and its only action is Close.
            view_ = new SheetScaffold(fields,
                                      ViewParts::text(QStringLiteral("Connect the drive to test it."), TextStyle::body,
                                                      Ink::secondary()),
                                      nullptr, close);
            break;
        }
    }
    ViewParts::present(this, view_);
}

// Closing here marks the sheet as closed in the test center but asks for no stop of the run. The
// base class's reject is named outright, because the override would call back into this method
// without end.
void TestsSheet::closeRunning() {
    if (tests_.sheetOpen()) tests_.setSheetOpen(false);
    QDialog::reject();
}

// Unlike closing during a run, this also dismisses the results, so it must not be used while a
// test is still going.
void TestsSheet::closeFinished() {
    tests_.dismissResults();
    QDialog::reject();
}

// Qt brings Escape and the window's close button here, so both take the same path as the view's
// own closing callback.
void TestsSheet::reject() {
    if (mode_ == Mode::running)
        closeRunning();
    else if (mode_ == Mode::finished)
        closeFinished();
    else
        QDialog::reject();
}

void TestsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A sheet shown again during this drive's run is marked open again, undoing what closing it
    // had set.
    if (tests_.isTesting(key_) && !tests_.sheetOpen()) tests_.setSheetOpen(true);
}

}  // namespace halvora

#include "Views/moc_TestsSheet.cpp"

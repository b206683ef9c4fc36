// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/DrivePage.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "Model/AppState.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/SystemTray.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Wording.hpp"
#include "Views/ActivitySpinner.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/DetailsTab.hpp"
#include "Views/FocusRing.hpp"
#include "Views/HistoryTab.hpp"
#include "Views/WindowUI.hpp"
#include "Views/OverviewTab.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;
using DrivePageRules::Tone;

namespace {

// Tone::none gives no colour, and callers treat that differently: the card's band is passed the
// empty value, while the symbol falls back to the secondary label colour. The switch has no
// default, so a compiler can point out a new tone that lacks a case.
std::optional<DynamicColor> colorOf(Tone tone) {
    switch (tone) {
        case Tone::green: return Theme::green();
        case Tone::orange: return Theme::orange();
        case Tone::red: return Theme::red();
        case Tone::secondary: return Theme::secondaryLabel();
        case Tone::none: break;
    }
    return std::nullopt;
}

// The spinner of a drive being read: larger than the standard one, with its own pace and spokes.
const ActivitySpinner::Look kReadingSpinner{
    .side = 22, .frame = {28, 28}, .stepMs = 80, .spokes = {.inner = 5.0 / 11, .width = 2.5 / 22}};

// One segment of the tab picker: the picker is one stop for Tab, at the segment that shows.
class Segment : public ChoiceButton {
public:
    explicit Segment(const QString& title) : ChoiceButton(title) {
        setFont(Theme::font(TextStyle::body));
        // Expanding lets the segments share out the width of the track, while the height stays at
        // the one sizeHint gives.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The 4 taken off the height matches the 2 above and 2 below in the track's layout, so the
        // track comes out as tall as a normal control: a control height of 28 gives segments of 24
        // inside a track of 28.
        return {fontMetrics().horizontalAdvance(text()) + 24, Theme::controlHeight(Theme::controlSize(this)) - 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Only the checked segment paints a surface of its own; the others leave the track visible
        // behind their text.
        if (isChecked()) {
            paintRaisedSurface(p, QRectF(rect()).adjusted(1, 1, -1, -1), 5, appearanceOf(this));
            p.setPen(Theme::label().resolve(this));
        } else {
            p.setPen(Theme::secondaryLabel().resolve(this));
        }
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
        // Painted last so the ring lies over the surface, on the same inset rectangle and radius,
        // which keeps it within the widget's bounds.
        if (FocusRing::shown(this)) strokeInside(p, QRectF(rect()).adjusted(1, 1, -1, -1), 5, Theme::accent(this), 2);
    }
};

// The track behind the segments.
class SegmentTrack : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()), 7, Theme::chipFill().resolve(this));
    }
};

QString tabTitle(PageTab tab) {
    // The length is passed along because the raw value is not assumed to end in a null character.
    // Only the first letter changes, so "details" would become "Details", and an empty value stays
    // empty.
    QString raw = QString::fromLatin1(rawValue(tab).data(), qsizetype(rawValue(tab).size()));
    return raw.left(1).toUpper() + raw.mid(1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VerdictCard

VerdictCard::VerdictCard(std::string key, DriveStore& store, DriveSelfTestCenter& selfTests, WindowUI& ui,
                         Platform::Services& services, QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      store_(store),
      selfTests_(selfTests),
      ui_(ui),
      services_(services),
      timer_(new QTimer(this)) {
    // The widgets are built once and mostly empty; refresh() at the end of the constructor fills
    // them, and later changes go through it too.
    auto* content = new QWidget;
    // The local names row and column hide the helper functions of the same name, so the helpers
    // need the halvora:: prefix wherever such a local is in scope.
    auto* row = halvora::row(content, 12);

    auto* mark = new QWidget;
    // The symbol and the spinner take turns in this column. Its fixed width keeps the text beside
    // it from shifting when one replaces the other.
    mark->setFixedWidth(32);
    auto* markColumn = column(mark, 0);
    symbol_ = new SymbolView(QStringLiteral("questionmark.circle"), 28, Ink::secondary());
    symbol_->setRendering(Symbols::Rendering::hierarchical);
    spinner_ = new ActivitySpinner(kReadingSpinner);
    markColumn->addWidget(symbol_, 0, Qt::AlignHCenter | Qt::AlignTop);
    markColumn->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignTop);
    markColumn->addStretch(1);
    row->addWidget(mark, 0, Qt::AlignTop);

    auto* texts = new QWidget;
    auto* column = halvora::column(texts, 4);
    headline_ = ViewParts::text({}, TextStyle::title2);
    headline_->setTextStyle(TextStyle::title2, QFont::Bold);
    sentence_ = ViewParts::text({}, TextStyle::body);
    meta_ = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 1);
    meta_->setElideMode(Qt::ElideMiddle);
    column->addWidget(headline_);
    column->addWidget(sentence_);
    column->addWidget(meta_);
    selfTest_ = ViewParts::text({}, TextStyle::callout, Ink(Domain::tintText()), 1);
    selfTest_->setElideMode(Qt::ElideRight);
    column->addWidget(selfTest_);
    // The button has a wrapper of its own so that refresh() can hide the 4 pixel top margin
    // together with the button. Hiding the button alone would leave the gap.
    auto* actions = new QWidget;
    auto* actionRow = halvora::row(actions, 0, {0, 4, 0, 0});
    action_ = new Button({});
    actionRow->addWidget(action_);
    actionRow->addStretch(1);
    column->addWidget(actions);
    row->addWidget(texts, 1, Qt::AlignTop);

    card_ = new ContentCard(std::nullopt, 16, content);
    halvora::column(this, 0)->addWidget(card_);

    connect(action_, &QPushButton::clicked, this, [this] {
        using DrivePageRules::Action;
        // The click follows the action stored by the last refresh(), which also set the button's
        // title, so what runs matches what the button says. Both check actions start the same
        // check here.
        switch (shownAction_) {
            case Action::checkNow:
            case Action::checkNowWakes: store_.check(key_, true); break;
            case Action::runReadTest: ui_.runTests(); break;
            case Action::none: break;
        }
    });
    connect(&store_.list(), &DriveList::drivesChanged, this, &VerdictCard::refresh);
    // The signals share one pointer type, which this braced list requires. Each leads to a full
    // refresh(), which reads the state again, so the slot need not know what changed.
    for (auto signal : {&ReportStore::reportsChanged, &ReportStore::checkingChanged, &ReportStore::failuresChanged,
                        &ReportStore::asleepChanged, &ReportStore::recordsChanged, &ReportStore::testRecordsChanged})
        connect(&store_.kept(), signal, this, &VerdictCard::refresh);
    connect(&selfTests_, &DriveSelfTestCenter::changed, this, &VerdictCard::refresh);
    connect(&services_.prefs.changes(), &Prefs::Changes::changed, this, [this](const QString& key) {
        // The signal reports preference changes by key, and the temperature unit is the one this
        // card reacts to.
        if (key == Prefs::kTemperatureUnit) refresh();
    });
    timer_->setInterval(30'000);
    // Time passing alone affects only the meta line, so the timer calls tick() rather than the
    // full refresh().
    connect(timer_, &QTimer::timeout, this, [this] { tick(services_.now()); });
    timer_->start();
    refresh();
}

// Rebuilds the meta line for the given moment. A drive without a record is passed on as a null
// pointer, and a check counts as running while the key is in the checking set.
void VerdictCard::tick(const QDateTime& now) {
    const auto& records = store_.records();
    const auto record = records.find(key_);
    meta_->setParts(DrivePageRules::metaParts(store_.drive(key_), record == records.end() ? nullptr : &record->second,
                                              store_.kept().checking().count(key_) > 0, now),
                    QString::fromUtf16(kFactSeparator));
}

void VerdictCard::refresh() {
    const DriveState state = store_.list().state(key_);
    const auto look = DrivePageRules::look(state);
    card_->setBand(colorOf(look.band));
    // An empty symbol name in the look means the drive is being read, so exactly one of spinner
    // and symbol is shown.
    const bool spinning = look.symbol.isEmpty();
    ViewParts::setShown(spinner_, spinning);
    ViewParts::setShown(symbol_, !spinning);
    if (!spinning) {
        symbol_->setSymbol(look.symbol);
        symbol_->setInk(Ink(colorOf(look.symbolTone).value_or(Theme::secondaryLabel())));
    }
    headline_->setText(look.headline);
    sentence_->setText(DrivePageRules::sentence(state, store_.list().sentence(key_)));
    tick(services_.now());
    // The drive's own self-test, while its newest reading says it runs one.
    const auto report = store_.reports().find(key_);
    // Points into the stored report instead of copying it, and is null when the key has no report
    // or the report has no self-test part. It is used at once, before the store can change.
    const DriveSelfTest* test =
        report != store_.reports().end() && report->second.drive_self_test ? &*report->second.drive_self_test : nullptr;
    // A drive the store does not list gets no running line, even if an old report for it is still
    // kept.
    const auto running =
        store_.drive(key_) ? DriveSelfTestRules::runningLine(test, selfTests_.runningEstimate(key_)) : std::nullopt;
    ViewParts::setShown(selfTest_, running.has_value());
    selfTest_->setText(running.value_or(QString()));
    // Must be set before the title and the visibility below, which are both worked out from it.
    shownAction_ = DrivePageRules::action(state, store_.drive(key_).has_value());
    action_->setText(DrivePageRules::actionTitle(shownAction_));
    ViewParts::setShown(action_->parentWidget(), shownAction_ != DrivePageRules::Action::none);
    // Reads the sentence back from its label, so this has to come after the label's text is set. A
    // screen reader gets headline, full stop, then sentence.
    setAccessibleName(look.headline + QStringLiteral(". ") + sentence_->text());
}

// ---------------------------------------------------------------------------------------------
// TestBanner

TestBanner::TestBanner(TestCenter& tests, WindowUI& ui, Platform::Services& services, QWidget* parent)
    : QWidget(parent), tests_(tests), services_(services) {
    // The three callbacks open the tests, pause or resume the run, and ask about cancelling. The
    // window's UI object is not kept as a member; the first callback holds a pointer to it, so it
    // must outlive the banner.
    banner_ = new CopyBanner(
        {}, [ui = &ui] { ui->runTests(); },
        [this] {
            // The state is read at the moment of the click, so one button serves both directions.
            if (tests_.paused())
                tests_.resume();
            else
                tests_.pause();
        },
        [this] { askToCancel(tests_, services_, this); });
    column(this, 0)->addWidget(banner_);
    connect(&tests_, &TestCenter::runChanged, this, &TestBanner::refresh);
    connect(&tests_, &TestCenter::pausedChanged, this, &TestBanner::refresh);
    refresh();
}

void TestBanner::refresh() {
    const auto& run = tests_.run();
    const auto banner = run ? DrivePageRules::banner(*run, tests_.paused()) : std::nullopt;
    // This hides the inner banner only. DrivePage separately shows or hides this whole widget by
    // its own conditions, so both have to agree before anything appears.
    ViewParts::setShown(banner_, banner.has_value());
    if (!banner) return;
    banner_->setState({banner->title, banner->detail, banner->fraction, tests_.paused(), banner->canPause});
}

// ---------------------------------------------------------------------------------------------
// FirstRunCard

FirstRunCard::FirstRunCard(DriveStore& store, SystemTray& tray, Preferences& prefs, QWidget* parent) : QWidget(parent) {
    auto* content = new QWidget;
    auto* row = halvora::row(content, 12);
    const int symbolSize = Theme::font(TextStyle::title2).pixelSize();
    auto* symbol = new SymbolView(QStringLiteral("waveform.path.ecg"), symbolSize, Ink(Domain::tint()));
    // The width of 32 equals the mark column in VerdictCard, and the row spacing and card padding
    // match too, so the texts of the two cards line up.
    symbol->setFrame({32, Symbols::iconSide(symbolSize)});
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QWidget;
    auto* column = halvora::column(texts, 8);
    column->addWidget(ViewParts::text(DrivePageRules::firstRunText(), TextStyle::body));
    switch_ = new QCheckBox(DrivePageRules::firstRunToggle());
    switch_->setFont(Theme::font(TextStyle::body));
    // Ticked only if both preferences are on; with just one on, the box starts clear and ticking
    // it writes both. The toggled handler is connected further down, so setting the box here
    // writes nothing.
    switch_->setChecked(prefs.boolValue(Prefs::kShowInMenuBar, false) &&
                        prefs.boolValue(Prefs::kKeepRunningInMenuBar, false));
    column->addWidget(switch_);
    // Offered only where the desktop has a tray to keep watching from.
    switch_->setVisible(tray.available());
    // Keeps the box in step if the tray appears or goes away while the card is open.
    connect(&tray, &SystemTray::availableChanged, switch_, &QWidget::setVisible);
    // Nobody is told anything until a notification is switched on: the card offers it, ticked, and
    // switches it on only when the person presses Done.
    notify_ = new QCheckBox(DrivePageRules::firstRunNotify());
    notify_->setFont(Theme::font(TextStyle::body));
    notify_->setChecked(true);
    column->addWidget(notify_);
    row->addWidget(texts, 1, Qt::AlignTop);
    row->addSpacing(8);
    done_ = new Button(QStringLiteral("Done"));
    row->addWidget(done_, 0, Qt::AlignTop);
    halvora::column(this, 0)->addWidget(new ContentCard(std::nullopt, 16, content));

    // The menu-bar item follows the preference (its changes), so writing it adds or removes
    // the item at once. Keeping watching from the tray means closing the window keeps Halvora.
    connect(switch_, &QCheckBox::toggled, this, [prefs = &prefs](bool on) {
        prefs->set(Prefs::kShowInMenuBar, on);
        prefs->set(Prefs::kKeepRunningInMenuBar, on);
    });
    connect(done_, &QPushButton::clicked, this, [this, store = &store, prefs = &prefs] {
        // A cleared box leaves the notification preferences as they were; it does not switch them
        // off. When ticked, the causes are switched on first, because tellUntold() depends on them
        // being on.
        if (notify_->isChecked()) {
            for (const NotificationCause cause : DrivePageRules::firstRunNotifications()) prefs->setNotify(cause, true);
            // A drive already in trouble is told of now, not at the next check minutes away.
            store->tellUntold();
        }
        // DrivePage listens for the change of this flag and hides the card in response. The
        // preference below is written whether or not the flag was still set.
        if (store->firstRunCard()) store->setFirstRunCard(false);
        prefs->set(Prefs::kFirstRunDone, true);
    });
}

// ---------------------------------------------------------------------------------------------
// DrivePage

DrivePage::DrivePage(std::string key, AppState& state, WindowUI& ui, ShellServices& shell, QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      state_(state),
      store_(state.drives),
      tests_(state.tests),
      ui_(ui),
      shell_(shell) {
    scroll_ = new PageScroll(kMaxWidth, 16);
    column(this, 0)->addWidget(scroll_);
    setDomainTint(this, Domain::tint());

    // The cards are all created up front and keep their order in the page; refreshCards() only
    // shows or hides the banner and the first-run card.
    verdict_ = new VerdictCard(key_, store_, state_.driveSelfTests, ui_, state_.services, this);
    banner_ = new TestBanner(tests_, ui_, state_.services, this);
    firstRun_ = new FirstRunCard(store_, state_.tray, state_.prefs, this);
    scroll_->addWidget(verdict_);
    scroll_->addWidget(banner_);
    scroll_->addWidget(firstRun_);

    auto* pickerRow = new QWidget;
    auto* pickerLayout = row(pickerRow, 0, {0, 4, 0, 0});
    auto* track = new SegmentTrack;
    track->setMaximumWidth(360);
    track->setAccessibleName(QStringLiteral("Show"));
    auto* segments = row(track, 2, {2, 2, 2, 2});
    tabs_ = new QButtonGroup(this);
    for (const PageTab tab : allPageTabs) {
        auto* segment = new Segment(tabTitle(tab));
        // The enum value doubles as the button id, which lets tabButton() and the click handler
        // cast between them. No tab may have the value -1, since Qt would then assign an id
        // itself.
        tabs_->addButton(segment, static_cast<int>(tab));
        segments->addWidget(segment);
    }
    pickerLayout->addWidget(track, 1);
    pickerLayout->addStretch(0);
    scroll_->addWidget(pickerRow);

    tabHost_ = new QWidget;
    column(tabHost_, 0);
    scroll_->addWidget(tabHost_);
    scroll_->stack()->addStretch(1);

    // A click only tells the window's UI object, and its tabChanged signal brings showTab(), so a
    // tab chosen elsewhere takes the same path. idClicked is not sent by setChecked(), so
    // showTab() cannot set off a loop.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { ui_.setTab(static_cast<PageTab>(id)); });
    connect(&ui_, &WindowUI::tabChanged, this, &DrivePage::showTab);
    for (auto signal : {&TestCenter::runChanged, &TestCenter::sheetOpenChanged})
        connect(&tests_, signal, this, &DrivePage::refreshCards);
    connect(&store_, &DriveStore::firstRunCardChanged, this, &DrivePage::refreshCards);
    connect(&store_.list(), &DriveList::drivesChanged, this, &DrivePage::refreshCards);
    // The signals report later changes only, so the starting state is applied by hand here.
    refreshCards();
    showTab();
    ViewParts::settleButtons(scroll_);
}

// Gives null for a tab without a button. showTab() uses the result unchecked, so allPageTabs must
// contain each tab the window can choose.
QAbstractButton* DrivePage::tabButton(PageTab tab) const { return tabs_->button(static_cast<int>(tab)); }

// Null unless the overview is the tab on show. The pointer should not be kept, because showTab()
// discards the view on the next switch.
OverviewTab* DrivePage::overview() const { return qobject_cast<OverviewTab*>(tabView_); }

void DrivePage::refreshCards() {
    const auto& run = tests_.run();
    // The run is tested before it is dereferenced, so the order of these conditions matters. The
    // banner stays away while the test sheet is open or when this drive is not the one being
    // tested.
    ViewParts::setShown(banner_, tests_.isTesting(key_) && !tests_.sheetOpen() && run && DrivePageRules::banner(*run));
    const auto drive = store_.drive(key_);
    ViewParts::setShown(firstRun_, store_.firstRunCard() && drive && drive->internal);
}

void DrivePage::showTab() {
    const PageTab tab = ui_.tab();
    // Without this return, a repeated signal for the same tab would throw away the current view
    // and build it afresh.
    if (tabShown_ == tab) return;
    tabShown_ = tab;
    // Needed when the change did not come from a click. The button group is exclusive, so checking
    // this segment clears the previous one.
    tabButton(tab)->setChecked(true);
    if (tabView_) {
        // Focus inside the tab going away stays with the tabs rather than passing on to whatever
        // follows the page (round to the sidebar's first button).
        if (tabView_->isAncestorOf(QApplication::focusWidget())) tabButton(tab)->setFocus(Qt::OtherFocusReason);
        ViewParts::discard(tabView_);
    }
    // The old view is already discarded here, so each tab needs a case that assigns tabView_;
    // otherwise the layout below would be handed the old pointer.
    switch (tab) {
        case PageTab::overview:
            tabView_ = new OverviewTab(key_, store_, ui_, state_.services);
            break;
        case PageTab::history:
            tabView_ = new HistoryTab(key_, store_.list(), state_.tray, state_.services, HistoryRange::week, std::nullopt,
                                      shell_);
            break;
        case PageTab::details:
            tabView_ = new DetailsTab(key_, store_.list(), state_.services);
            break;
    }
    // The views are created without a parent; adding one to the host's layout makes the host its
    // parent and owner.
    tabHost_->layout()->addWidget(tabView_);
    ViewParts::settleButtons(tabView_);
}

}  // namespace halvora

#include "Views/moc_DrivePage.cpp"

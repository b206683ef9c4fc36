// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/RunningView.hpp"

#include <QKeySequence>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>
#include <algorithm>

#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Wording.hpp"
#include "Views/CancelQuestion.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/ResultsSheet.hpp"
#include "Views/TestsSheet.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;
using RunningRules::Phase;

namespace {

constexpr int kWidth = 820;
constexpr int kMaxContentHeight = 430;

// An indeterminate progress bar: a short segment sliding along the track while it is shown.
class BusyLine : public QWidget {
public:
    // The animation is a child of this widget and is deleted with it. Here it only gets its range
    // and its endless loop; showEvent starts it.
    BusyLine() : animation_(new QVariantAnimation(this)) {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(1200);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            phase_ = v.toReal();
            QWidget::update();
        });
    }

protected:
    // Running only while shown keeps a hidden line from asking for repaints. Each start begins
    // again at 0.
    void showEvent(QShowEvent*) override { animation_->start(); }
    void hideEvent(QHideEvent*) override { animation_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(rect());
        fillRounded(p, track, track.height() / 2, Theme::chipFill().resolve(this));
        // The segment is 30% of the track and travels from wholly left of it to wholly right of
        // it, so the jump back to the start of the loop is not seen. On a track 200 wide it is 60
        // long and x runs from -60 to 200; at phase 0.5 it stands at 70, in the middle.
        const qreal length = track.width() * 0.3;
        const qreal x = -length + (track.width() + length) * phase_;
        const QRectF segment = QRectF(x, 0, length, track.height()).intersected(track);
        // Cut to the track, the part still in view keeps rounded ends of its own. At either end of
        // the loop nothing is left to draw.
        if (!segment.isEmpty()) fillRounded(p, segment, track.height() / 2, Domain::tint().resolve(this));
    }

private:
    QVariantAnimation* animation_;
    qreal phase_ = 0;
};

// The box is returned without a parent, so the caller has to place it. The helper needs its
// namespace here because the local variable of the same name hides it.
QWidget* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* box = new QWidget;
    auto* row = halvora::row(box, 12);
    for (QWidget* b : buttons) row->addWidget(b);
    return box;
}

QWidget* stacked(const std::vector<QWidget*>& items) {
    auto* box = new QWidget;
    auto* column = halvora::column(box, 16);
    for (QWidget* w : items) column->addWidget(w);
    return box;
}

// A volume without a name gives an empty string.
QString nameOf(const PlannedTest& test) { return QString::fromStdString(test.volume.name.value_or(std::string())); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// RunningSection

RunningSection::RunningSection(const PlannedTest& test, DriveStore& store, Platform::Services& services,
                               QWidget* parent)
    : QWidget(parent), test_(test), store_(store), services_(services), host_(new QWidget) {
    // The title and symbol are set once for the section's life. Only what stands inside host_
    // changes, when rebuild swaps the body.
    column(host_, 0);
    column(this, 0)->addWidget(
        ViewParts::formSection(RunningRules::sectionTitle(test_), TestWords::symbol(test_.kind), host_));
}

// Called for each refresh with the test's index in the run. The body is rebuilt only when the
// phase changes, or when an ended test's snapshot differs from the one on show; a running test
// otherwise has its widgets updated in place.
void RunningSection::follow(const TestRun& run, int position, bool paused) {
    const Phase now = RunningRules::phase(position, run);
    const auto snapshot = RunningRules::snapshotOf(run, test_.kind);
    if (now != phase_ || (now == Phase::ended && snapshot != shown_)) rebuild(now, run);
    // Past this point the phase is current, the one phase for which rebuild makes live_. The lines
    // below use it without a check, so this return has to stay ahead of them.
    if (now != Phase::current) return;

    // A test with no snapshot yet, or one whose progress has no fraction, stands at 0.
    const double fraction = snapshot ? snapshot->progress.fraction.value_or(0) : 0;
    // bar_ and percent_ are null for a file system check, which shows a BusyLine instead.
    if (bar_) bar_->setFraction(fraction);
    if (percent_) percent_->setText(percentText(RunningRules::percent(snapshot)));
    live_->setParts(RunningRules::liveFacts(test_.kind, snapshot, paused), QString::fromUtf16(kFactSeparator),
                    std::nullopt);
    // The description carries the changing progress; the accessible name is the section's title,
    // which rebuild sets once.
    body_->setAccessibleDescription(RunningRules::accessibilityValue(snapshot, paused));
}

// Swaps the body for the one that suits the phase. bar_, percent_ and live_ point into the old
// body, so they are cleared along with it, and only the current phase sets them again.
void RunningSection::rebuild(Phase phase, const TestRun& run) {
    phase_ = phase;
    bar_ = nullptr;
    percent_ = nullptr;
    live_ = nullptr;
    ViewParts::discard(body_);
    shown_.reset();

    switch (phase) {
        case Phase::ended:
            // Kept as the mark follow compares later snapshots with, so the same result is not
            // built twice. In the other phases shown_ stays empty.
            shown_ = RunningRules::snapshotOf(run, test_.kind);
            body_ = new ResultView(test_.kind, nameOf(test_), shown_, true, std::nullopt, store_, services_);
            break;
        case Phase::waiting:
        case Phase::skipped:
            body_ = ViewParts::text(phase == Phase::skipped ? QStringLiteral("Skipped") : QStringLiteral("Waiting"),
                                    TextStyle::callout, Ink::secondary());
            break;
        case Phase::current: {
            body_ = new QWidget;
            auto* column = halvora::column(body_, 6);
            // The check gets a line that only shows activity, and leaves bar_ and percent_ null;
            // follow relies on that to skip them.
            if (test_.kind == TestKind::fsCheck) {
                column->addWidget(new BusyLine);
            } else {
                auto* progress = new QWidget;
                auto* row = halvora::row(progress, 8);
                bar_ = new ProgressLine(Ink::domainTint());
                percent_ = ViewParts::text(percentText(0), TextStyle::body, Ink::primary(), 1);
                percent_->setAlignment(Qt::AlignTrailing);
                // A fixed width keeps the bar beside it from changing length as the number gains
                // digits.
                percent_->setFixedWidth(44);
                row->addWidget(bar_, 1, Qt::AlignVCenter);
                row->addWidget(percent_, 0, Qt::AlignVCenter);
                column->addWidget(progress);
            }
            live_ = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 1);
            // Its facts go whole where they don't all fit; one too long alone (the check's step) is
            // cut in its middle.
            live_->setElideMode(Qt::ElideMiddle);
            column->addWidget(live_);
            if (const auto note = RunningRules::currentNote(test_.kind))
                column->addWidget(ViewParts::text(
                    *note, test_.kind == TestKind::fsCheck ? TextStyle::caption : TextStyle::callout, Ink::secondary()));
            body_->setAccessibleName(RunningRules::sectionTitle(test_));
            break;
        }
    }
    // The new body goes into host_'s column, in the place the discarded one had.
    host_->layout()->addWidget(body_);
    ViewParts::settleButtons(body_);
}

// ---------------------------------------------------------------------------------------------
// RunningView

RunningView::RunningView(std::function<void()> close, TestCenter& tests, DriveStore& store,
                         Platform::Services& services, QWidget* parent)
    : QWidget(parent), close_(std::move(close)), tests_(tests), store_(store), services_(services) {
    auto* layout = column(this, 0);
    const auto& run = tests_.run();
    // Without a run the view stays empty: the buttons are not made and the signals below are not
    // connected, so no change of the tests leads to a refresh that would need them.
    if (!run) return;  // nothing to follow

    std::vector<QWidget*> items;
    // sections_ keeps the order of the run's tests, as refresh matches the two by index.
    for (const auto& test : run->tests) {
        auto* section = new RunningSection(test, store_, services_);
        sections_.push_back(section);
        items.push_back(section);
    }
    status_ = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 2);
    hide_ = new Button(QStringLiteral("Hide"));
    pause_ = new Button(QStringLiteral("Pause"));
    cancel_ = new Button(QStringLiteral("Cancel"));
    // In a QDialog an auto-default push button can be pressed by Enter, and these three should act
    // only when chosen.
    for (auto* b : {hide_, pause_, cancel_}) b->setAutoDefault(false);
    Sheets::setFirstFocus(hide_);
    connect(hide_, &QPushButton::clicked, this, [this] { close_(); });
    // The choice is made from the state at the moment of the click, not from the button's title,
    // which refresh keeps in step.
    connect(pause_, &QPushButton::clicked, this, [this] {
        if (tests_.paused())
            tests_.resume();
        else
            tests_.pause();
    });
    // The click only opens the question; nothing is cancelled directly from here.
    connect(cancel_, &QPushButton::clicked, this, [this] { askToCancel(tests_, services_, this); });
    // Ctrl+Shift+P and Ctrl+. are the window's Pause Test and Cancel Test, which reach the sheet
    // (Sheets::attach) and act as its Pause and Cancel do.

    SheetScaffold::Fields fields{RunningRules::title(*run), RunningRules::runningSubtitle(*run),
                                 QStringLiteral("play.circle"), Domain::tint(), kWidth, kMaxContentHeight, true};
    scaffold_ = new SheetScaffold(fields, stacked(items), status_, buttonRow({hide_, pause_, cancel_}));
    layout->addWidget(scaffold_);

    // Both signals lead to the same refresh, which reads everything anew from tests_. The direct
    // call comes last because it fills in sections, status and buttons that must exist by then.
    connect(&tests_, &TestCenter::runChanged, this, &RunningView::refresh);
    connect(&tests_, &TestCenter::pausedChanged, this, &RunningView::refresh);
    refresh();
}

// Brings the whole view in line with the run. It keeps no state of its own between calls, so it
// may run as often as the signals come.
void RunningView::refresh() {
    const auto& run = tests_.run();
    // Sections and tests are paired by index, so a run with another number of tests, say two
    // against three sections, must not be followed.
    if (!run || run->tests.size() != sections_.size()) return;  // the sheet replaces this view
    const bool paused = tests_.paused();
    for (std::size_t i = 0; i < sections_.size(); ++i) sections_[i]->follow(*run, static_cast<int>(i), paused);
    status_->setText(RunningRules::runningStatus(paused));
    pause_->setText(RunningRules::pauseTitle(paused));
    pause_->setEnabled(RunningRules::canPause(*run));
    pause_->setToolTip(RunningRules::pauseHelp(*run));
}

// ---------------------------------------------------------------------------------------------
// FinishedView

FinishedView::FinishedView(const TestRun& run, std::function<void()> close, DriveStore& store,
                           Platform::Services& services, ShellServices& shell, QWidget* parent)
    : QWidget(parent) {
    // The results are taken from the run once. Unlike RunningView, nothing here listens for later
    // changes.
    std::vector<QWidget*> items;
    for (const auto& test : run.tests) {
        // Here the result view is given the run's drive key, which the sections of a running test
        // leave out.
        auto* result = new ResultView(test.kind, nameOf(test), RunningRules::snapshotOf(run, test.kind), false,
                                      run.driveKey, store, services);
        items.push_back(
            ViewParts::formSection(RunningRules::sectionTitle(test), TestWords::symbol(test.kind), result));
    }
    auto* exportButton = new Button(QStringLiteral("Export Report\u2026"));
    exportButton->setAutoDefault(false);
    exportButton->setBordered(false);
    // The key is copied because the run is only a reference and may be gone by the time of a
    // click. The shell is held by reference and has to outlive the button.
    connect(exportButton, &QPushButton::clicked, this, [key = run.driveKey, &shell] { shell.exportReport(key); });
    done_ = new Button(QStringLiteral("Done"));
    done_->setProminent(true);
    Sheets::setFirstFocus(done_);
    // The closer is moved into the connection, so the parameter must not be used after this.
    connect(done_, &QPushButton::clicked, this, [close = std::move(close)] { close(); });

    SheetScaffold::Fields fields{RunningRules::title(run), RunningRules::finishedSubtitle(run),
                                 QStringLiteral("play.circle"), Domain::tint(), kWidth, kMaxContentHeight, true};
    // The run's own results: those recorded since it started.
    const auto& recorded = store.kept().testsOf(run.driveKey);
    // Records dated before the run's start pass without being looked up; one dated at or after it
    // must be saved. With a start at 10:00, a record of 9:50 passes in any case and one of 10:05
    // only if the store has saved it. A drive with no records counts as all kept.
    const bool allKept = std::all_of(recorded.begin(), recorded.end(), [&](const TestRecord& r) {
        return r.date < run.started || store.kept().saved(r.id);
    });
    // The reason is asked for only when a record of this run is not saved.
    const QString status =
        RunningRules::finishedStatus(allKept ? QString() : store.kept().whyNotSaved(SaveProblems::File::tests));
    scaffold_ = new SheetScaffold(fields, stacked(items), ViewParts::text(status, TextStyle::callout, Ink::secondary(), 3),
                                  buttonRow({exportButton, done_}));
    column(this, 0)->addWidget(scaffold_);
}

}  // namespace halvora

#include "Views/moc_RunningView.cpp"

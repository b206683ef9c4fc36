// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/HistoryTab.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Background.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/SystemTray.hpp"
#include "Model/VerdictRules.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DrivePageRules.hpp"
#include "Views/FocusRing.hpp"
#include "Views/HistoryChart.hpp"
#include "Views/PageComponents.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;

// A segmented picker: one segment per title, exactly one chosen; a click or the arrow keys
// choose another.
class SegmentedPicker : public QWidget {
public:
    static constexpr int kMaxWidth = 460;

    // Only stores the callback; nothing is reported for the initial choice. choose_ must be
    // callable, since choose() invokes it without a check.
    SegmentedPicker(QStringList titles, int chosen, std::function<void(int)> choose, QWidget* parent = nullptr)
        : QWidget(parent), titles_(std::move(titles)), chosen_(chosen), choose_(std::move(choose)) {
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("Range"));
        updateAccessibility();
    }

    int chosen() const { return chosen_; }
    // Moves the highlight and the accessible description without calling choose_. That lets
    // HistoryTab::setRange() sync the picker without being called back by it.
    void setChosen(int index) {
        if (index == chosen_) return;
        chosen_ = index;
        updateAccessibility();
        update();
    }
    // The segment at a point, if any.
    std::optional<int> segmentAt(QPointF at) const {
        // The empty check also keeps the next line from dividing by a zero segment width. With
        // five titles over 400 pixels, x = 170 gives 170 / 80 = 2.125, so segment 2; the clamp
        // keeps rounding at the edges inside the list.
        if (titles_.isEmpty() || !rect().contains(at.toPoint())) return std::nullopt;
        return std::clamp(int(at.x() / segmentWidth()), 0, int(titles_.size()) - 1);
    }
    // Uses the same fractional width as segmentAt(), so a click picks the segment painted under
    // it.
    QRectF segmentRect(int index) const { return {index * segmentWidth(), 0, segmentWidth(), qreal(height())}; }

    QSize sizeHint() const override {
        const QFontMetrics m(Theme::font(TextStyle::callout, QFont::Medium));
        int widest = 0;
        for (const QString& t : titles_) widest = std::max(widest, m.horizontalAdvance(t));
        // Every segment gets the width of the widest title plus 24. With the widest at 50, five
        // titles ask for 5 * 74 = 370, while seven would need 518 and are held to 460.
        return {std::min(kMaxWidth, int(titles_.size()) * (widest + 24)), Theme::controlHeight(Theme::ControlSize::regular)};
    }
    QSize minimumSizeHint() const override { return {int(titles_.size()) * 40, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(rect());
        fillRounded(p, whole, 7, Theme::chipFill().resolve(this));
        const QRectF chosen = segmentRect(chosen_).adjusted(2, 2, -2, -2);
        fillRounded(p, chosen, 5, Theme::raised().resolve(this));
        strokeInside(p, chosen, 5, Theme::hairline().resolve(this));
        for (int i = 0; i < int(titles_.size()); ++i) {
            p.setFont(Theme::font(TextStyle::callout, i == chosen_ ? QFont::DemiBold : QFont::Medium));
            p.setPen(Theme::label().resolve(this));
            p.drawText(segmentRect(i), Qt::AlignCenter, titles_[i]);
        }
        if (FocusRing::shown(this)) strokeInside(p, whole, 7, Theme::accent(this), 2);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        if (const auto index = segmentAt(event->position())) choose(*index);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (event->key() == Qt::Key_Left) choose(std::max(0, chosen_ + (rtl ? 1 : -1)));
        else if (event->key() == Qt::Key_Right) choose(std::min(int(titles_.size()) - 1, chosen_ + (rtl ? -1 : 1)));
        else QWidget::keyPressEvent(event);
    }

private:
    qreal segmentWidth() const { return titles_.isEmpty() ? 0 : qreal(width()) / titles_.size(); }
    // The one path for user input: mouse and keys both end here. An index out of range or already
    // chosen is dropped, so an arrow key held to the end of the list reports nothing. The
    // highlight moves before the callback runs, so when that callback leads back to setChosen()
    // with the same index, it returns at once.
    void choose(int index) {
        if (index < 0 || index >= int(titles_.size()) || index == chosen_) return;
        setChosen(index);
        choose_(index);
    }
    void updateAccessibility() {
        // An index outside the titles gives an empty description instead of reading past the list.
        setAccessibleDescription(chosen_ >= 0 && chosen_ < titles_.size() ? titles_[chosen_] : QString());
    }

    QStringList titles_;
    int chosen_;
    std::function<void(int)> choose_;
};

namespace {

// A range that isn't in the list falls back to the first segment.
int indexOf(HistoryRange range) {
    for (int i = 0; i < int(allHistoryRanges.size()); ++i)
        if (allHistoryRanges[std::size_t(i)] == range) return i;
    return 0;
}

}  // namespace

// Builds all widgets once; later changes only show, hide or refill them, apart from the self-test
// rows, which are recreated. A given menuBar value wins over the stored preference, which is read
// here once and not watched afterwards.
HistoryTab::HistoryTab(std::string key, const DriveList& list, SystemTray& tray, Platform::Services& services,
                       HistoryRange range, std::optional<bool> menuBar, ShellServices& shell, QWidget* parent)
    : QWidget(parent),
      key_(std::move(key)),
      list_(list),
      tray_(tray),
      services_(services),
      shell_(shell),
      range_(range),
      menuBar_(menuBar.value_or(services.prefs.boolValue(Prefs::kShowInMenuBar))) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    QStringList titles;
    for (const HistoryRange r : allHistoryRanges) titles << title(r);
    // Titles were added in the order of allHistoryRanges, so a segment's index is also the range's
    // index there.
    picker_ = new SegmentedPicker(titles, indexOf(range_),
                                  [this](int index) { setRange(allHistoryRanges[std::size_t(index)]); });
    picker_->setMaximumWidth(SegmentedPicker::kMaxWidth);
    header->addWidget(picker_, 1, Qt::AlignVCenter);
    header->addStretch(0);
    export_ = new Button(QStringLiteral("Export CSV\u2026"));
    connect(export_, &QPushButton::clicked, this, [this] { shell_.exportCSV(key_); });
    header->addWidget(export_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    oneSample_ = new TextLabel(QString::fromUtf16(HistoryRules::kOneSample), TextStyle::callout, Ink::secondary());
    stack->addWidget(oneSample_);

    auto* emptyColumn = new QWidget;
    auto* emptyStack = new QVBoxLayout(emptyColumn);
    emptyStack->setContentsMargins(0, 0, 0, 0);
    emptyStack->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new SymbolView(QStringLiteral("chart.xyaxis.line"), 13, Ink::primary()), 0, Qt::AlignVCenter);
    heading->addWidget(new TextLabel(QString::fromUtf16(HistoryRules::kHistoryStartsNow), TextStyle::headline), 1,
                       Qt::AlignVCenter);
    emptyStack->addLayout(heading);
    emptyMessage_ = new TextLabel({}, TextStyle::body, Ink::secondary());
    emptyMessage_->setMaxLines(0);
    emptyStack->addWidget(emptyMessage_);
    showTray_ = new Button(QStringLiteral("Show in System Tray"));
    connect(showTray_, &QPushButton::clicked, this, &HistoryTab::turnOnTray);
    emptyStack->addWidget(showTray_, 0, Qt::AlignLeading);
    emptyCard_ = new ContentCard(std::nullopt, 16, emptyColumn);
    stack->addWidget(emptyCard_);

    // rebuild() gives chart i the spec at index i, so this count must not exceed the number of
    // specs sampleCharts() returns.
    for (int i = 0; i < 4; ++i) {
        charts_.push_back(new HistoryChart({}));
        stack->addWidget(charts_.back());
    }
    speed_ = new HistoryChart({});
    stack->addWidget(speed_);

    selfTests_ = new QWidget;
    auto* selfTestColumn = new QVBoxLayout(selfTests_);
    selfTestColumn->setContentsMargins(0, 0, 0, 0);
    selfTestColumn->setSpacing(8);
    selfTestColumn->addWidget(new TextLabel(QString::fromUtf16(HistoryRules::kSelfTests), TextStyle::headline));
    selfTestLines_ = new QWidget;
    auto* lines = new QVBoxLayout(selfTestLines_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    selfTestColumn->addWidget(selfTestLines_);
    stack->addWidget(new ContentCard(std::nullopt, 16, selfTests_));
    // Hides the widget the card placed selfTests_ in, not just its content, so no empty card
    // shows. It has to come after the ContentCard is made, because only then does selfTests_ have
    // that parent. rebuildSelfTests() shows it again once there are lines.
    selfTests_->parentWidget()->setVisible(false);
    stack->addStretch(1);

    // A new revision brings new samples; the drive's report moves the warning rule and the drive
    // list the empty card's wording, so those redraw at once too.
    connect(&list_.kept(), &ReportStore::historyRevisionChanged, this, &HistoryTab::reload);
    connect(&list_.kept(), &ReportStore::reportsChanged, this, &HistoryTab::refresh);
    connect(&list_, &DriveList::drivesChanged, this, [this] {
        if (samples_.empty()) refresh();
    });
    // Test records come from the report store and not from the history file, so only the speed
    // chart is rebuilt and nothing is read again.
    connect(&list_.kept(), &ReportStore::testRecordsChanged, this, &HistoryTab::rebuildSpeed);
    connect(&tray_, &SystemTray::availableChanged, this, &HistoryTab::refresh);
    // Nothing is loaded yet, so this first draws the tab without samples and then starts the first
    // read. The speed chart isn't part of refresh() and needs its own call.
    refresh();
    rebuildSpeed();
}


// Reached from the picker's callback and open to other callers too. The early return stops
// repeats, and rangeChanged goes out only after the range is stored and the tab redrawn.
void HistoryTab::setRange(HistoryRange range) {
    if (range == range_) return;
    range_ = range;
    picker_->setChosen(indexOf(range));
    refresh();
    emit rangeChanged();
}

void HistoryTab::refresh() {
    // The samples held show at once; the history is read again behind them.
    rebuild();
    reload();
}

void HistoryTab::reload() {
    const std::string file = AppPaths::dataFile(QStringLiteral("history.json")).toStdString();
    // Numbers this read so that only the latest one counts. If reads 4 and 5 are both running,
    // reads_ is 5, and the result of 4 is dropped whether it lands before or after 5.
    const std::uint64_t read = ++reads_;
    using Read = std::pair<std::vector<Sample>, std::vector<DriveSelfTestLine>>;
    // The work captures the path and key by value, so it touches no member of the tab. Members are
    // used only in the second function, which takes the outcome.
    inBackground<Read>(
        this,
        [file, key = key_] {
            Read both{HistoryFile::samples(file, key), {}};
            // The self-tests are read on their own: a history that can't give them keeps its samples.
            try {
                both.second = HistoryFile::selfTests(file, key);
            } catch (const std::exception&) {
            }
            return both;
        },
        [this, read](Outcome<Read> outcome) {
            if (read != reads_) return;  // a newer read is on its way
            // From here until the next reload() starts, landed_ equals reads_.
            landed_ = read;
            // An unreadable history shows as none.
            Read both = outcome.value ? std::move(*outcome.value) : Read{};
            // loaded_ is part of the test because a first read that finds nothing equals the empty
            // lists held from the start. Without it rebuild() would be skipped and the empty card
            // would never appear. It must be evaluated before loaded_ is set.
            const bool same = loaded_ && both.first == samples_ && both.second == selfTestHistory_;
            loaded_ = true;
            if (!same) {
                samples_ = std::move(both.first);
                selfTestHistory_ = std::move(both.second);
                rebuild();
            }
            // Sent after each read that isn't outdated, even when the data is unchanged or the
            // read failed.
            emit samplesRead();
        });
}

void HistoryTab::rebuild() {
    // Until the first read lands the tab shows its header alone, not a card that may be wrong.
    const bool none = loaded_ && samples_.empty();
    export_->setEnabled(!samples_.empty());
    oneSample_->setVisible(samples_.size() == 1);

    emptyCard_->setVisible(none);
    // Either lookup may find nothing, and each later use checks for the end first. The iterators
    // are held through this method, so nothing called from it may change the stored reports or
    // records.
    const auto report = list_.kept().reports().find(key_);
    const auto record = list_.kept().records().find(key_);
    const bool noHealth = DrivePageRules::withoutHealthData(
        list_.drive(key_), report == list_.kept().reports().end() ? nullptr : &report->second,
        record == list_.kept().records().end() ? nullptr : &record->second, !samples_.empty());
    const int minutes = services_.prefs.checkMinutes();
    const bool tray = tray_.available();
    emptyMessage_->setText(HistoryRules::emptyMessage(noHealth, minutes, tray));
    // Offered only where it would help: the drive gives health data, the tray item is off, and the
    // system has a tray.
    showTray_->setVisible(!noHealth && !menuBar_ && tray);

    HistoryRules::Inputs inputs;
    inputs.samples = &samples_;
    inputs.range = range_;
    // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5.
    inputs.now = static_cast<double>(services_.now().toMSecsSinceEpoch()) / 1000.0;
    inputs.checkMinutes = minutes;
    inputs.unit = Temperature::current(services_.prefs);
    if (const auto limit =
            VerdictRules::temperatureLimit(report == list_.kept().reports().end() ? nullptr : &report->second))
        inputs.warningCelsius = limit->celsius;
    // A stored report can outlast its drive's place in the list; its values count as a current
    // reading only while the drive is listed.
    if (report != list_.kept().reports().end() && list_.drive(key_))
        inputs.reading = report->second.values;
    auto specs = HistoryRules::sampleCharts(inputs);
    const auto cutoff = HistoryRules::cutoff(range_, inputs.now);
    // front() on an empty vector is undefined, hence the check. The start of the history is taken
    // from the first sample, so it relies on their order.
    const auto historyStart =
        samples_.empty() ? std::nullopt : std::optional<double>(static_cast<double>(samples_.front().time));
    const auto events = HistoryRules::selfTestEvents(selfTestHistory_, cutoff, historyStart);
    for (std::size_t i = 0; i < charts_.size(); ++i) {
        charts_[i]->setVisible(!samples_.empty());
        // Each chart gets its own copy of the events, set before the spec is moved away.
        specs[i].events = events;
        charts_[i]->setSpec(std::move(specs[i]));
    }
    rebuildSelfTests(cutoff, inputs.now);
    // Comes after the specs are set, since the shared gutter is worked out from the charts as they
    // now stand.
    lineUp();
}

void HistoryTab::rebuildSelfTests(std::optional<double> cutoff, double now) {
    const auto lines = HistoryRules::selfTestLines(selfTestHistory_, cutoff, now);
    // Unchanged lines keep their widgets. On the first call an empty list also returns here, which
    // fits the card the constructor left hidden.
    if (lines == selfTestShown_) return;
    selfTestShown_ = lines;
    ViewParts::clear(selfTestLines_->layout());
    // The dates ("about 7 days ago") differ in width; the words start at one edge.
    std::vector<TextLabel*> dates;
    for (const auto& line : lines) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* date = new TextLabel(line.date, TextStyle::callout, Ink::secondary());
        dates.push_back(date);
        auto* words =
            new TextLabel(line.words, TextStyle::callout, line.failed ? Ink(Theme::errorText()) : Ink::primary());
        words->setMaxLines(0);
        layout->addWidget(date, 0, Qt::AlignTop);
        layout->addWidget(words, 1, Qt::AlignTop);
        selfTestLines_->layout()->addWidget(row);
    }
    int widest = 0;
    // Two passes, because the widest date is known only once all rows exist: widths of 60, 95 and
    // 80 give each date a minimum of 95.
    for (const TextLabel* date : dates) widest = std::max(widest, date->sizeHint().width());
    for (TextLabel* date : dates) date->setMinimumWidth(widest);
    selfTests_->parentWidget()->setVisible(!lines.empty());
}

// A drive without test records is passed on as an empty list. When speedChart() returns no chart,
// the widget is hidden and keeps its former spec.
void HistoryTab::rebuildSpeed() {
    const auto tests = list_.kept().tests().find(key_);
    auto chart =
        HistoryRules::speedChart(tests == list_.kept().tests().end() ? std::vector<TestRecord>{} : tests->second);
    speed_->setVisible(chart.has_value());
    if (chart) speed_->setSpec(std::move(*chart));
    lineUp();
}

void HistoryTab::lineUp() {
    // One gutter for every chart of the tab, so their plots start at one left edge.
    std::vector<HistoryChart*> all = charts_;
    all.push_back(speed_);
    const qreal gutter = HistoryChart::sharedGutter(all);
    for (HistoryChart* chart : all) chart->setGutter(gutter);
}

void HistoryTab::turnOnTray() {
    // rebuild() looks at this member and not at the preference, so it must be set before refresh()
    // for the button to disappear.
    menuBar_ = true;
    services_.prefs.set(Prefs::kShowInMenuBar, true);
    shell_.updateTrayItem();
    refresh();
}

}  // namespace halvora

#include "Views/moc_HistoryTab.cpp"

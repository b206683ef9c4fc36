// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/StatusBar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "Model/CheckSchedule.hpp"
#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Views/DesignSystem.hpp"
#include "ViewRules/StatusBarRules.hpp"

namespace halvora {

namespace {
// The status bar's spinner: a little slower than the standard one.
constexpr ActivitySpinner::Look kSpinner{.side = 16, .frame = {}, .stepMs = 100, .spokes = {}};
}  // namespace

// Draws a full circle in the track colour and over it an arc for the share done. The ring is the
// largest square centred in the box, so a box that isn't square doesn't distort it. Painter state
// is restored, so callers may go on drawing.
void paintProgressRing(QPainter& painter, const QRectF& box, double fraction, const QColor& tint, const QColor& track) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(box.width(), box.height());
    // For a side of 14 the line is 2.24 wide, and below about 9.4 the floor of 1.5 applies. Half
    // of it is taken off each edge, because a pen draws on both sides of its path.
    const qreal width = std::max<qreal>(1.5, side * 0.16);
    const QRectF ring = QRectF(box.center() - QPointF(side, side) / 2, QSizeF(side, side))
                            .adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    // std::clamp would pass a NaN through, so values that aren't finite count as no progress.
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (share > 0) {
        painter.setPen(QPen(tint, width, Qt::SolidLine, Qt::FlatCap));
        // Qt counts in sixteenths of a degree, anticlockwise from three o'clock. Starting at 90
        // degrees with a negative span gives a clockwise arc from the top: 0.25 becomes -1440, a
        // quarter turn.
        painter.drawArc(ring, 90 * 16, -int(std::lround(share * 360 * 16)));
    }
    painter.restore();
}

StatusBar::StatusBar(DriveStore& store, CheckSchedule& schedule, Platform::Services& services, QWidget* parent)
    : QWidget(parent),
      store_(store),
      schedule_(schedule),
      services_(services),
      summary_(new TextLabel({}, Theme::TextStyle::callout, Ink::secondary())),
      spinner_(new ActivitySpinner(kSpinner)),
      checking_(
          new TextLabel(QString::fromUtf16(StatusBarRules::kChecking), Theme::TextStyle::callout, Ink::secondary())),
      next_(new TextLabel({}, Theme::TextStyle::callout, Ink::secondary())),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("statusBar"));
    setFixedHeight(StatusBarRules::kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    // The summary gives way in a narrow window, leaving the trailing texts their width.
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(summary_, 1);
    layout->addWidget(spinner_);
    layout->addWidget(checking_);
    layout->addWidget(next_);

    connect(&store_, &DriveStore::checkingAllChanged, this, &StatusBar::refresh);
    connect(&store_.list(), &DriveList::drivesChanged, this, &StatusBar::refresh);
    // These signals share one type, so a loop over their member pointers can connect them all to
    // the same slot.
    for (auto signal : {&ReportStore::reportsChanged, &ReportStore::recordsChanged, &ReportStore::testRecordsChanged,
                        &ReportStore::failuresChanged, &ReportStore::asleepChanged, &ReportStore::checkingChanged})
        connect(&store_.kept(), signal, this, &StatusBar::refresh);
    connect(&schedule_, &CheckSchedule::nextCheckChanged, this, &StatusBar::refresh);
    // The label for the next check depends on the current time as well as on the schedule, so it
    // is also renewed when no signal comes.
    timer_->setInterval(StatusBarRules::kRefreshSeconds * 1000);
    connect(timer_, &QTimer::timeout, this, &StatusBar::refreshNext);
    timer_->start();
    // Signals only report later changes, so the first texts are set here.
    refresh();
}

QSize StatusBar::sizeHint() const { return {QWidget::sizeHint().width(), StatusBarRules::kHeight}; }

// Asks isHidden(), not isVisible(), so the answer is right even before the window itself is shown.
QString StatusBar::trailingText() const {
    if (!checking_->isHidden()) return checking_->text();
    if (!next_->isHidden()) return next_->text();
    return {};
}

bool StatusBar::spinning() const { return !spinner_->isHidden(); }

// One value from the rules decides all three visibilities, so the checking text and the next check
// don't show together.
void StatusBar::refresh() {
    summary_->setText(store_.list().statusLine());
    const auto trailing = StatusBarRules::trailing(store_, schedule_);
    spinner_->setVisible(trailing == StatusBarRules::Trailing::checking);
    checking_->setVisible(trailing == StatusBarRules::Trailing::checking);
    next_->setVisible(trailing == StatusBarRules::Trailing::nextCheck);
    refreshNext();
}

// Without a next check the old text stays in the label; whether it shows is decided in refresh().
void StatusBar::refreshNext() {
    if (const auto& next = schedule_.nextCheck()) next_->setText(StatusBarRules::nextLabel(*next, services_.now()));
}

SaveProblemBar::SaveProblemBar(DriveStore& store, QWidget* parent)
    : QWidget(parent), store_(store), line_(new TextLabel({}, Theme::TextStyle::callout, Ink::primary())) {
    setObjectName(QStringLiteral("saveProblem"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(8);
    const QFont font = Theme::font(Theme::TextStyle::callout);
    symbol_ = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), font.pixelSize(), Ink(Theme::orange()));
    layout->addWidget(symbol_, 0, Qt::AlignTop);
    line_->setMaxLines(0);
    layout->addWidget(line_, 1);
    // As tall as its wrapped text at the width the window's column gives it: the column asks its
    // layout, which asks the text, at every width, whenever the line comes.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout doesn't ask for a height that fits the width, and a wrapped
    // message would be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&store_.kept(), &ReportStore::saveProblemChanged, this, &SaveProblemBar::refresh);
    refresh();
}

// An empty message hides the whole bar, so it takes no room in the window's layout.
void SaveProblemBar::refresh() {
    const QString line = store_.kept().saveProblem();
    line_->setText(line);
    setAccessibleName(line);
    setVisible(!line.isEmpty());
}

void SaveProblemBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRect(p, QRectF(rect()), Theme::material().resolve(this));
    fillRect(p, QRectF(0, 0, width(), 1), Theme::hairline().resolve(this));
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    fillRect(p, QRectF(rect()), Theme::material().resolve(this));
    fillRect(p, QRectF(0, 0, width(), 1), Theme::hairline().resolve(this));
}

}  // namespace halvora

#include "Views/moc_StatusBar.cpp"

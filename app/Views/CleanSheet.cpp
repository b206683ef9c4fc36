// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/CleanSheet.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QtMath>

#include "Model/Wording.hpp"
#include "Views/ActivitySpinner.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"
#include "Views/FocusRing.hpp"
#include "Views/PageComponents.hpp"
#include "Views/StorageCategoryRow.hpp"
#include "ViewRules/StoragePageRules.hpp"

namespace halvora {

using Theme::TextStyle;
namespace Rules = StoragePageRules;

namespace {

// Shows what a clean would take, starts it once confirmed, and reports how it went. CleanSheet
// builds its contents from a plan, and its confirm button calls performClean on the storage
// center. The center holds the state: its two signals lead to refresh, which locks the buttons,
// turns the spinner in the busy one and shows an error. Another plan rebuilds the contents within
// the same dialog. CleanResultBanner lists the failures of a finished clean, and its close button
// clears the result in the center.
constexpr int kSpinnerGap = 6;

// The box of the items a clean takes: a raised, rounded surface with a hairline edge.
class ItemBox : public QWidget {
public:
    ItemBox() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r(rect());
        // The fill comes first, as it would otherwise cover the inner edge drawn next.
        fillRounded(p, r, 10, Theme::raised().resolve(this));
        strokeInside(p, r, 10, Theme::hairline().resolve(this));
    }
};

// One item of the box: its title and path on the left, its size on the right.
QWidget* itemRow(const StorageItem& item) {
    // Made without a parent: the layout the caller adds it to takes it over.
    auto* line = new QWidget;
    auto* h = row(line, 8, {12, 6, 12, 6});
    auto* texts = new QWidget;
    auto* v = column(texts, 1);
    auto* title = new TextLabel(qstr(item.title), TextStyle::body);
    // Eliding in the middle keeps both ends readable, so names that differ just in their last
    // letters stay apart.
    title->setElideMode(Qt::ElideMiddle);
    v->addWidget(title);
    if (item.path) {
        auto* path = new TextLabel(DesignRules::abbreviatedPath(qstr(*item.path), QDir::homePath()), TextStyle::caption,
                                   Ink::secondary());
        path->setElideMode(Qt::ElideMiddle);
        v->addWidget(path);
    }
    // The stretch gives the texts the spare width, which holds the size at the far edge.
    h->addWidget(texts, 1);
    h->addSpacing(8);
    h->addWidget(new TextLabel(Rules::sheetItemSize(item), TextStyle::body), 0, Qt::AlignVCenter);
    return line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BusyButton

BusyButton::BusyButton(const QString& title, const DynamicColor& tint, QWidget* parent)
    : Button(title, parent), tint_(tint), spin_(new SpinnerClock(spinnerStepMs, [this] {
          // setBusy starts the clock without asking whether the button is visible, so a tick may
          // come while it is hidden.
          if (isVisible()) update();
      }, this)) {
    // This also makes the button the default one, so the setDefault below has to come after it.
    setProminent(true);
    // Drawn as the prominent button, but bound to no key: Return never starts a removal.
    setDefault(false);
}

// Sets the flag before updateGeometry, because the layout then asks sizeHint again and the answer
// depends on it. A repeated state returns early, so refresh can call this after every signal
// without disturbing the turning spinner.
void BusyButton::setBusy(bool on) {
    if (on == busy_) return;
    busy_ = on;
    spin_->setRunning(on);
    updateGeometry();
    update();
}

QSize BusyButton::sizeHint() const {
    QSize s = Button::sizeHint();
    // The small spinner and its gap add 16 + 6, so a button 100 wide asks for 122 while busy.
    if (busy_) s.rwidth() += spinnerSide(Theme::ControlSize::small) + kSpinnerGap;
    return s;
}

// Paints the whole button itself instead of calling Button::paintEvent, because the fill follows
// the given tint and the spinner has to stand in front of the title.
void BusyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF r(rect());
    constexpr qreal radius = 6;
    if (enabled) {
        QColor fill = tint_.resolve(this);
        if (isDown()) fill = fill.darker(118);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, fill.lighter(112));
        g.setColorAt(1, fill);
        fillRounded(p, r, radius, g);
        strokeInside(p, r, radius, QColor(255, 255, 255, 30), 1.0);
    } else {
        // The opacity stays set for the rest of the paint, so the spinner and the title of a
        // disabled button fade with its bezel.
        p.setOpacity(0.55);
        paintBezel(p, this, r, false, false);
    }
    const QColor ink = enabled ? QColor(Qt::white) : Theme::tertiaryLabel().resolve(this);
    QFont font = Theme::font(TextStyle::body);
    p.setFont(font);
    const qreal titleWidth = QFontMetricsF(font).horizontalAdvance(text());
    const qreal spinner = busy_ ? spinnerSide(Theme::ControlSize::small) : 0;
    const qreal content = titleWidth + (busy_ ? spinner + kSpinnerGap : 0);
    // Spinner, gap and title are centred as one block. In a button 142 wide with a title of 80,
    // the content is 102, the spinner starts at 20 and the title at 42.
    qreal x = (width() - content) / 2;
    if (busy_) {
        paintSpinner(p, QRectF(x, (height() - spinner) / 2, spinner, spinner), spin_->phase(),
                     enabled ? ink : Theme::secondaryLabel().resolve(this));
        x += spinner + kSpinnerGap;
    }
    p.setPen(ink);
    // drawText clips to its rectangle; the extra unit of width leaves room for rounding at the
    // last letter.
    p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

// ---------------------------------------------------------------------------------------------
// CleanSheet

CleanSheet::CleanSheet(const StorageRules::Plan& plan, StorageCenter& center, QWidget* parent)
    : QDialog(parent), plan_(plan), center_(center) {
    setObjectName(QStringLiteral("clean-sheet"));
    setWindowModality(Qt::WindowModal);
    setDomainTint(this, Domain::tint());
    auto* layout = column(this, 0);
    // Ties the dialog to its layout's size hint: it follows when the contents change, and the user
    // can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Ends in refresh, so a clean that is already running shows before the first signal arrives.
    build();
    connect(&center_, &StorageCenter::cleaningChanged, this, &CleanSheet::refresh);
    connect(&center_, &StorageCenter::cleanErrorChanged, this, &CleanSheet::refresh);
}

void CleanSheet::setPlan(const StorageRules::Plan& plan) {
    // An equal plan keeps the present widgets, and with them the focus and the scroll position.
    if (plan == plan_) return;
    plan_ = plan;
    build();
}

void CleanSheet::build() {
    // A deleted widget leaves its layout by itself, which makes room for the new scaffold. The
    // member pointers to labels and buttons are set again below, before the closing refresh uses
    // them.
    delete scaffold_;
    const StorageCategory& category = plan_.category;
    const auto mode = Rules::trashMode(plan_);

    auto* content = new QWidget;
    auto* v = column(content, 12);
    auto* sentence = new TextLabel(StorageRules::confirmSentence(plan_), TextStyle::body);
    // Zero lifts the line limit, so the sentence wraps in full instead of being elided.
    sentence->setMaxLines(0);
    v->addWidget(sentence);
    if (const auto note = Rules::cleanNote(plan_))
        v->addWidget(
            new IconLabel(QStringLiteral("info.circle"), Ink::secondary(), *note, TextStyle::callout, Ink::secondary()));

    auto* box = new ItemBox;
    auto* rows = column(box, 0);
    itemRows_ = 0;
    for (const auto& item : plan_.items) {
        // The box stops at kSheetItems rows, and itemRows_ ends as the number shown. The line
        // after the loop is given the full count of the plan's items.
        if (itemRows_ == int(Rules::kSheetItems)) break;
        if (itemRows_ > 0) rows->addWidget(new Divider);
        rows->addWidget(itemRow(item));
        ++itemRows_;
    }
    // A rebuild may need no such line, so the pointer from the former build must not stay.
    more_ = nullptr;
    if (const auto more = Rules::moreLine(plan_.items.size())) {
        rows->addWidget(new Divider);
        auto* line = new QWidget;
        more_ = new TextLabel(*more, TextStyle::callout, Ink::secondary());
        row(line, 0, {12, 6, 12, 6})->addWidget(more_, 1);
        rows->addWidget(line);
    }
    v->addWidget(box);
    auto* last = new TextLabel(Rules::onlyTheseLine(category), TextStyle::caption, Ink::secondary());
    last->setMaxLines(0);
    v->addWidget(last);

    status_ = new SheetStatus;
    status_->setNote(mode.note);

    auto* actions = new QWidget;
    auto* h = row(actions, 12);
    cancel_ = new Button(QStringLiteral("Cancel"));
    connect(cancel_, &QPushButton::clicked, this, &CleanSheet::reject);
    // The same test colours this button and the scaffold's symbol: red whenever the plan doesn't
    // go to the Trash.
    clean_ = new BusyButton(StorageRules::confirmButton(plan_),
                            mode.toTrash ? DynamicColor(Theme::actionColor()) : Theme::red());
    // Starts the clean and leaves the sheet open; progress and errors come back through the
    // center's signals.
    connect(clean_, &QPushButton::clicked, this, [this] { center_.performClean(); });
    h->addWidget(cancel_);
    h->addWidget(clean_);

    SheetScaffold::Fields fields;
    fields.title = StorageRules::confirmTitle(plan_);
    fields.subtitle = qstr(category.title);
    fields.symbol = mode.symbol;
    fields.tint = mode.toTrash ? Domain::tint() : Theme::red();
    fields.width = 560;
    fields.maxContentHeight = 420;
    fields.scrolls = true;
    scaffold_ = new SheetScaffold(fields, content, status_, actions);
    layout()->addWidget(scaffold_);
    // A layout shows a new child later, from the event loop, and passes over hidden widgets when
    // it measures. Shown at once, the scaffold counts in fitContent below.
    scaffold_->show();
    setWindowTitle(Sheets::title(StorageRules::confirmButton(plan_), singleLine(qstr(category.title))));
    // The focus starts on Cancel, so a key pressed by habit doesn't set off a removal.
    Sheets::setFirstFocus(cancel_);
    // In a rebuild of an open sheet the focused button may just have been deleted, so the focus
    // has to be placed again.
    if (isVisible()) Sheets::focusFirst(this);
    refresh();
    fitContent();
}

void CleanSheet::fitContent() {
    // The scrolling content knows its height only at its real width, which it has after one
    // pass of the layout: the second pass sizes the sheet to it.
    layout()->activate();
    // activate does nothing on a layout that still counts as up to date. This marks it stale, so
    // the second call really measures again.
    if (QWidget* area = scaffold_->scrollArea()) area->updateGeometry();
    layout()->activate();
}

void CleanSheet::showEvent(QShowEvent* event) {
    fitContent();
    QDialog::showEvent(event);
}

// Reads the present state from the center instead of taking it from a signal, so both signals and
// build can share it in whatever order they come.
void CleanSheet::refresh() {
    const bool cleaning = center_.cleaning();
    cancel_->setEnabled(!cleaning);
    clean_->setEnabled(!cleaning);
    clean_->setBusy(cleaning);
    status_->setError(center_.cleanError());
}

void CleanSheet::reject() {
    // Escape and the window's close button reach reject too, not just Cancel, so disabling that
    // button alone wouldn't hold the sheet open during a clean.
    if (center_.cleaning()) return;
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// CleanResultBanner

CleanResultBanner::CleanResultBanner(const QString& title, const std::vector<StorageCleanFailure>& failures,
                                     StorageCenter& center, QWidget* parent)
    : QWidget(parent), failed_(!failures.empty()) {
    // The clean's toast says the same: the banner stands for it.
    ToastStack::says(this, title);
    auto* h = row(this, 12, {12, 12, 12, 12});
    const QFont symbolFont = Theme::font(TextStyle::title3);
    auto* symbol = new SymbolView(failed_ ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                                  symbolFont.pixelSize(), Ink(failed_ ? Theme::orange() : Theme::green()));
    // A clean result's one line sits on the middle line with its icon and the close button; a
    // failure's lines run down from the heading, its icon and close button beside the heading.
    const Qt::Alignment place = failed_ ? Qt::AlignTop : Qt::AlignVCenter;
    h->addWidget(symbol, 0, place);

    auto* texts = new QWidget;
    auto* v = column(texts, 2);
    auto* heading = new TextLabel(singleLine(title), TextStyle::headline);
    heading->setMaxLines(0);
    v->addWidget(heading);
    for (const QString& line : Rules::bannerFailures(failures)) {
        auto* label = new TextLabel(singleLine(line), TextStyle::callout, Ink::secondary());
        // A failure gets two lines at most, the second elided, while the heading above may wrap
        // freely.
        label->setMaxLines(2);
        v->addWidget(label);
        lines_.push_back(label);
    }
    h->addWidget(texts, 1, place);
    // Clears the result in the center and doesn't hide the banner itself. The button keeps a
    // reference to the center, which therefore has to outlive it.
    close_ = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close"), std::nullopt, 30,
                            [&center] { center.setLastResult(std::nullopt); });
    addWithOutset(h, close_, place);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

void CleanResultBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const DynamicColor& tone = failed_ ? Theme::orange() : Theme::green();
    const QRectF r(rect());
    fillRounded(p, r, 12, tone.withOpacity(0.08).resolve(this));
    strokeInside(p, r, 12, tone.withOpacity(0.3).resolve(this));
}

}  // namespace halvora

#include "Views/moc_CleanSheet.cpp"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateViews/UpdateViews.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <utility>

#include "Views/ActivitySpinner.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/FocusRing.hpp"
#include "Views/SettingsForm.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

using namespace UpdateViewRules;
using Theme::TextStyle;

namespace {

// ---- Small views of the update faces ----

// A link: an optional symbol and the text in the link colour; the pointer turns into a hand.
class LinkButton : public QAbstractButton {
public:
    // QAbstractButton brings the clicking and the keyboard handling; the look comes from
    // paintEvent. The fixed size policy keeps the clickable area as small as the text.
    LinkButton(const QString& title, const QString& symbol, const QString& help) : symbol_(symbol) {
        setText(title);
        setToolTip(help);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(Theme::font(TextStyle::body));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        // The width of the symbol's box plus a gap of 4. paintEvent moves the text by the same
        // amount, so the two must change together or the text is cut off.
        const qreal symbolWidth = symbol_.isEmpty() ? 0 : Symbols::boxSide(font().pixelSize()) + 4;
        return {int(std::ceil(symbolWidth + fm.horizontalAdvance(text()))), int(std::ceil(fm.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A factor of 100 leaves the colour as it is; 130 darkens it while the mouse button is
        // held down.
        const QColor ink = Theme::accent(this).darker(isDown() ? 130 : 100);
        qreal x = 0;
        if (!symbol_.isEmpty()) {
            const qreal side = Symbols::boxSide(font().pixelSize());
            Symbols::paint(p, symbol_, QRectF(0, (height() - side) / 2, side, side), ink);
            x = side + 4;
        }
        p.setFont(font());
        p.setPen(ink);
        // Leading alignment follows the layout direction of the text, and the single line matches
        // the height that sizeHint asks for.
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   text());
        if (FocusRing::shown(this)) strokeInside(p, QRectF(rect()), 4, Theme::accent(this), 1);
    }

private:
    QString symbol_;
};

// A widget drawn from a value that runs from `start` to `end` over and over while it shows.
class Animated : public QWidget {
public:
    Animated(const QVariant& start, const QVariant& end, int milliseconds) {
        // The animation is a child of the widget and goes with it.
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(start);
        animation_->setEndValue(end);
        animation_->setDuration(milliseconds);
        // A loop count of -1 runs until it is stopped, which hideEvent does.
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    QVariant value() const { return animation_->currentValue(); }
    // Running only while shown means a hidden widget causes no repaints. Each new showing starts
    // from the beginning.
    void showEvent(QShowEvent*) override { animation_->start(); }
    void hideEvent(QHideEvent*) override { animation_->stop(); }

private:
    QVariantAnimation* animation_;
};

// An indeterminate linear progress bar: a segment sweeping along a track while it shows.
class ActivityBar : public Animated {
public:
    // One sweep from 0 to 1 takes 1.4 seconds.
    ActivityBar() : Animated(0.0, 1.0, 1400) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(6);
        setAccessibleName(QStringLiteral("Progress"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(0, 0, width(), height());
        fillRounded(p, track, height() / 2.0, Theme::chipFill().resolve(this));
        // Started a third of the way, so a still picture shows the segment too.
        const qreal t = std::fmod(value().toDouble() + 0.35, 1.0);
        const qreal segment = width() * 0.3;
        // At t = 0 the segment lies just outside the left edge, and as t nears 1 its left side
        // reaches the right edge. For a width of 100 it is 30 wide and starts at -30; the first
        // picture, at t = 0.35, has it from 15.5 to 45.5.
        const qreal left = -segment + t * (width() + segment);
        // Clipping to the track makes the segment grow in and shrink out at the ends. Fully
        // outside there is nothing left to draw.
        const QRectF bar = QRectF(left, 0, segment, height()).intersected(track);
        if (bar.width() > 0) fillRounded(p, bar, height() / 2.0, Theme::accent(this));
    }
};

// A symbol beside wrapping text, both in one ink.
QWidget* notice(const QString& symbol, const QString& text, Ink ink, TextStyle style) {
    // Returned without a parent: the layout it is added to takes it over.
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const qreal points = Theme::font(style).pixelSize();
    auto* glyph = new SymbolView(symbol, points, ink);
    auto* label = new TextLabel(text, style, ink);
    // A maximum of 0 lines goes with the labels here that are meant to wrap, whatever their
    // length.
    label->setMaxLines(0);
    // Aligned to the top, so the symbol stays beside the first line when the text wraps. The
    // stretch of 1 gives the label the remaining width.
    row->addWidget(glyph, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    box->setAccessibleName(text);
    return box;
}

// The critical release's badge: white symbol and text on a red rounded rectangle.
class Badge : public QWidget {
public:
    explicit Badge(const QString& text) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        const Ink white{QColor(Qt::white)};
        row->addWidget(new SymbolView(QStringLiteral("exclamationmark.octagon.fill"),
                                      Theme::font(TextStyle::callout).pixelSize(), white, Symbols::Weight::semibold));
        auto* label = new TextLabel(text, TextStyle::callout, white);
        label->setTextStyle(TextStyle::callout, QFont::DemiBold);
        row->addWidget(label);
        // Maximum keeps the badge from being stretched past its content to the width of the
        // column.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()), 6, Theme::red().resolve(this));
    }
};

// The "What’s New" box: a title and one bulleted row per note, on the raised surface.
QWidget* notesBox(const QStringList& notes) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* title = new TextLabel(QStringLiteral("What’s New"), TextStyle::callout);
    title->setTextStyle(TextStyle::callout, QFont::DemiBold);
    column->addWidget(title);
    for (const QString& note : notes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        // The bullet is a label of its own, so the following lines of a wrapped note line up with
        // its text and not under the bullet.
        row->addWidget(new TextLabel(QStringLiteral("•"), TextStyle::callout), 0, Qt::AlignTop);
        auto* text = new TextLabel(note, TextStyle::callout);
        text->setMaxLines(0);
        row->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(row);
    }
    auto* surface = new RaisedSurface(content, 10);
    surface->setObjectName(QStringLiteral("notes"));
    return surface;
}

// Leaves the style's own weight in place unless one is given.
TextLabel* wrapping(const QString& text, TextStyle style, Ink ink, std::optional<QFont::Weight> weight = {}) {
    auto* label = new TextLabel(text, style, ink);
    if (weight) label->setTextStyle(style, weight);
    label->setMaxLines(0);
    return label;
}

// Maps each kind of item to a new widget without a parent; the layout in UpdatePanel::rebuild
// adopts it.
QWidget* itemView(const Item& item) {
    switch (item.kind) {
        case Item::Kind::title:
            return wrapping(item.text, TextStyle::title3, Ink::primary(), QFont::DemiBold);
        case Item::Kind::secondary:
            return wrapping(item.text, TextStyle::body, Ink::secondary());
        case Item::Kind::callout:
            return wrapping(item.text, TextStyle::callout, Ink::secondary());
        case Item::Kind::caption:
            return wrapping(item.text, TextStyle::caption, Ink::secondary());
        case Item::Kind::progress:
            return new ActivityBar;
        case Item::Kind::badge:
            return new Badge(item.text);
        case Item::Kind::problem:
            return notice(QStringLiteral("exclamationmark.triangle.fill"), item.text, Theme::warningText(),
                          TextStyle::callout);
        case Item::Kind::waiting:
            return notice(QStringLiteral("hourglass"), item.text, Ink::secondary(), TextStyle::callout);
        case Item::Kind::notes:
            return notesBox(item.notes);
    }
    // An unknown kind yields an empty widget rather than null, so the caller can add the result
    // without a test.
    return new QWidget;
}

// A control of a button row or of the pane; links get the download symbol in the window only.
QAbstractButton* controlView(Updater& updater, const Control& control, bool linkSymbol) {
    QAbstractButton* view = nullptr;
    if (control.kind == Control::Kind::link) {
        view =
            new LinkButton(control.title, linkSymbol ? QStringLiteral("arrow.down.circle") : QString(), control.help);
    } else {
        auto* button = new Button(control.title);
        // In a dialog, an auto-default button takes over Return while it has the focus. With that
        // off, Return stays with the one control the rules marked as default.
        button->setAutoDefault(false);
        if (control.prominent) button->setProminent(true);
        button->setDefault(control.isDefault);
        if (!control.help.isEmpty()) button->setToolTip(control.help);
        view = button;
    }
    // The title doubles as the object name, and both control() lookups search by it. Two controls
    // with the same title in one row could not be told apart.
    view->setObjectName(control.title);
    // With the view as context the connection ends with the button. The updater is held by
    // reference and has to outlive the view.
    QObject::connect(view, &QAbstractButton::clicked, view,
                     [&updater, action = control.action] { UpdateViews::perform(updater, action); });
    return view;
}

// The application's icon at 64 × 64 points, sharp at any pixel ratio.
class AppIconView : public QWidget {
public:
    AppIconView() {
        setFixedSize(64, 64);
        // Clicks pass through to the panel beneath, as the icon has no action of its own.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QString());  // decoration only
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Read at each painting, so an icon set after the window was made still appears. Without
        // one the 64 × 64 space stays empty and the text keeps its place.
        const QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) return;
        QPainter p(this);
        icon.paint(&p, rect());
    }
};

// ---- The desktop's side of the updater ----

class DesktopSurface : public UpdateSurface {
public:
    // Forwards the updater's requests to the functions further down, so the updater itself needs
    // to know no widgets.
    void showWindow(bool activate, bool critical) override { UpdateWindow::show(activate, critical); }
    int runAlert(const UpdateAlert& alert) override { return UpdateViews::runAlert(alert); }
    bool sheetOpen() override { return UpdateViews::sheetOpen(); }
    void openURL(const QUrl& url) override { QDesktopServices::openUrl(url); }
};

// A QPointer turns null when the window is deleted by whatever route, and UpdateWindow::show then
// makes a new one.
QPointer<UpdateWindowView> theWindow;

}  // namespace

// ---- UpdateViews ----

namespace UpdateViews {

void install(Updater& updater) { updater.setSurface(std::make_shared<DesktopSurface>()); }

// The surface is set before the updater starts, so anything the start brings up has a place to be
// shown.
void start() {
    install(Updater::shared());
    Updater::shared().start();
}

// Every button, link and menu command ends up here. The work waits for the next turn of the event
// loop: an action may change the phase, which rebuilds the panel, and the button's own click
// should be finished by then.
void perform(Updater& updater, Action action) {
    QPointer<Updater> target(&updater);
    // The updater is also the timer's context, so Qt drops the call if the updater is destroyed
    // before the timer fires.
    QTimer::singleShot(0, &updater, [target, action] {
        if (!target) return;
        Updater& u = *target;
        switch (action) {
            case Action::close:
                UpdateWindow::close();
                break;
            case Action::installUpdate:
                u.installAvailable();
                break;
            case Action::showWindow:
                // Opened by the user: the window is activated, and a stay-on-top flag left from a
                // critical showing is taken off.
                UpdateWindow::show(true, false);
                break;
            case Action::restartToUpdate:
                u.restartToUpdate();
                break;
            case Action::dontRestart:
                // Only the waiting is cleared. The update stays ready, and the panel changes to
                // its offer to restart.
                u.setWaitingToRestart(std::nullopt);
                break;
            case Action::check:
                u.check(true);
                break;
            case Action::acknowledgeReport:
                // The report is cleared before the window closes, so the next opening shows the
                // current phase instead of the same report.
                u.setReport(std::nullopt);
                UpdateWindow::close();
                break;
            case Action::download:
                QDesktopServices::openUrl(UpdateConfig::downloadPage());
                break;
        }
    });
}

// Builds the box without running it; runAlert does that. The caller owns the box, even when a
// parent is given.
std::unique_ptr<QMessageBox> makeAlert(const UpdateAlert& alert, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QStringLiteral("Halvora"));
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informative);
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull()) box->setIconPixmap(icon.pixmap(64, 64));
    // An alert without buttons gets a single OK. runAlert repeats this fallback so that its
    // indices refer to the same list.
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    for (int i = 0; i < titles.size(); ++i) {
        // A button counts as dismissing by its exact English title. An alert that words it
        // differently gets no escape button from this test.
        const bool dismisses = titles[i] == u"Cancel" || titles[i] == u"Not Now";
        // The first button accepts, whatever its title. For "Install", "Details", "Not Now" the
        // roles are accept, action and reject.
        const auto role = i == 0      ? QMessageBox::AcceptRole
                          : dismisses ? QMessageBox::RejectRole
                                      : QMessageBox::ActionRole;
        QPushButton* button = box->addButton(titles[i], role);
        // runAlert finds the chosen button by this name. The position in the box is no help, as
        // the platform may arrange buttons by role.
        button->setObjectName(titles[i]);
        if (i == 0) box->setDefaultButton(button);
        // Escape goes to the dismissing button. A lone button gets it too, so a plain message can
        // be closed from the keyboard.
        if (dismisses || titles.size() == 1) box->setEscapeButton(button);
    }
    // Paths and error texts go in: no label may read them as markup.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return box;
}

// Blocks in an event loop of its own until the box closes, while timers and signals go on being
// handled. Returns the index in the alert's list of buttons, or -1 if the box closed without one.
int runAlert(const UpdateAlert& alert) {
    const auto box = makeAlert(alert);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    const QAbstractButton* chosen = box->clickedButton();
    // Looks up the name set in makeAlert. indexOf returns the first match, so the titles in one
    // alert have to differ.
    return chosen ? static_cast<int>(titles.indexOf(chosen->objectName())) : -1;
}

// A sheet here is a visible, window-modal dialog whose parent window is visible too. The update
// window is not modal and runAlert's box is application-modal, so neither counts.
bool sheetOpen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* dialog = qobject_cast<const QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal && dialog->parentWidget() &&
            dialog->parentWidget()->window()->isVisible())
            return true;
    }
    return false;
}

}  // namespace UpdateViews

// ---- UpdatePanel ----

UpdatePanel::UpdatePanel(Updater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
    // The width is fixed because the wrapped texts get their height from it; see idealHeight.
    setFixedWidth(kWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(16);
    row->addWidget(new AppIconView, 0, Qt::AlignTop);
    // The holder stays for the panel's whole life. rebuild exchanges just the content inside its
    // column, and the icon beside it is left alone.
    auto* holder = new QWidget;
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    row->addWidget(holder, 1, Qt::AlignTop);
    // The four signals share one signature, so one list can hold them. Each leads to a full
    // rebuild, since any of them can change the layout.
    for (auto signal : {&Updater::phaseChanged, &Updater::reportChanged, &Updater::locationChanged,
                        &Updater::waitingToRestartChanged})
        connect(&updater_, signal, this, &UpdatePanel::rebuild);
    // Builds the first face. The signal relaid that this sends has no listener yet, which is why
    // UpdateWindowView calls fit() itself.
    rebuild();
}

// Replaces the whole content with what the rules give for the updater's present state. The steps
// run in order: note the focus, retire the old content, build the new, then measure and report the
// height.
void UpdatePanel::rebuild() {
    panel_ = panel(PanelState::of(updater_));
    // Unless the user's focus sits elsewhere in this window, the new layout takes it.
    const QWidget* focus = QApplication::focusWidget();
    // Decided before the old content is hidden, because hiding a widget that has the focus moves
    // the focus elsewhere. The new default button may take it if there was no content, if nothing
    // or another window has the focus, or if it lies within the old content.
    const bool refocus = !content_ || !focus || focus->window() != window() || content_->isAncestorOf(focus);
    if (content_) {
        // Hidden at once: until its deletion the old content is still in the column, and a visible
        // one would add to the height measured below.
        content_->hide();
        content_->deleteLater();  // one of its buttons may still be handling its click
    }
    content_ = new QWidget;
    auto* items = new QVBoxLayout(content_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    for (const Item& item : panel_.items) items->addWidget(itemView(item));

    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("buttons"));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);
    // The old buttons are about to be deleted, and the new layout may have neither role. Resetting
    // both keeps defaultButton() and cancelButton() from returning a button of the previous face.
    cancel_ = nullptr;
    default_ = nullptr;
    std::vector<QAbstractButton*> links;
    for (const Control& control : panel_.controls) {
        if (control.kind == Control::Kind::space) {
            // The stretch pushes what follows it to the far end of the row.
            row->addStretch(1);
            continue;
        }
        QAbstractButton* view = controlView(updater_, control, true);
        row->addWidget(view, 0, Qt::AlignVCenter);
        if (control.kind == Control::Kind::link) links.push_back(view);
        if (control.isCancel) cancel_ = view;
        if (control.isDefault) default_ = view;
    }
    // Set before the row is measured below, since the size of the controls decides how wide it is.
    Theme::setControlSize(buttons, Theme::footerControls);
    // Where the link and the buttons don't fit side by side, the link takes a line of its own above
    // them, rather than being cut.
    if (!links.empty() && row->sizeHint().width() > kWidth - 24 - 64 - 16 - 24) {
        auto* linkRow = new QHBoxLayout;
        linkRow->setContentsMargins(0, 4, 0, 0);
        for (QAbstractButton* link : links) {
            // Taken out of the button row before it joins the other one, as a widget belongs in
            // one layout at a time.
            row->removeWidget(link);
            linkRow->addWidget(link);
        }
        // Keeps the link at the leading edge instead of spreading it over the line.
        linkRow->addStretch(1);
        items->addLayout(linkRow);
    }
    items->addWidget(buttons);
    column_->addWidget(content_);
    // In a visible window the layout would show the new content only at the next turn of the
    // event loop, and until then leave it out of the height.
    content_->show();
    // A new layout's focus starts on its default button, not on the first thing in the row (the link).
    if (default_ && refocus) default_->setFocus(Qt::OtherFocusReason);
    // The layouts above learn of the new content only when their events come; the height is needed now.
    column_->invalidate();
    // Passes the change on from the holder to the panel's own layout, which is invalidated next.
    // Each level caches its size, and a stale one would give the height of the previous face.
    column_->parentWidget()->updateGeometry();
    layout()->invalidate();
    // The panel gets its height first; relaid then lets the window take the same one.
    setFixedHeight(idealHeight());
    emit relaid();
}

// Wrapped labels make the height depend on the width, so it is asked for at kWidth. The plain size
// hint serves if nothing in the layout wraps.
int UpdatePanel::idealHeight() const {
    QLayout* l = layout();
    return l->hasHeightForWidth() ? l->totalHeightForWidth(kWidth) : l->totalSizeHint().height();
}

// Searches the current content only. A button of the same title in old content that still waits
// for its deletion is not found.
QAbstractButton* UpdatePanel::control(const QString& title) const {
    return content_ ? content_->findChild<QAbstractButton*>(title) : nullptr;
}

// ---- UpdateWindowView ----

UpdateWindowView::UpdateWindowView(Updater& updater, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Software Update"));
    setObjectName(QStringLiteral("update"));
    // CustomizeWindowHint switches off the default decorations, leaving a title bar with a close
    // button and none to minimize or maximize.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);
    // Closing the window hides it and keeps the object, which UpdateWindow::show then uses again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = new UpdatePanel(updater);
    layout->addWidget(panel_);
    connect(panel_, &UpdatePanel::relaid, this, &UpdateWindowView::fit);
    // Must come before the window is moved: the centring below works from rect(), which needs the
    // final size.
    fit();
    // Without a screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Runs at each relaid, so the window follows the panel's height and the user can't resize it.
void UpdateWindowView::fit() { setFixedSize(UpdatePanel::kWidth, panel_->idealHeight()); }

// The window is reused, so the focus may still sit on a control from its last showing. Each
// opening starts on the default button again, if the layout has one.
void UpdateWindowView::showEvent(QShowEvent* event) {
    if (QAbstractButton* button = panel_->defaultButton()) button->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

// Handles Escape here because QDialog would close on it whatever the layout. Clicking the cancel
// button runs that button's own action instead; where the layout has none, the key is taken and
// nothing happens.
void UpdateWindowView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (QAbstractButton* cancel = panel_->cancelButton()) cancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

namespace UpdateWindow {

// The one way the window comes up. It is made at the first call and reused afterwards, with its
// flags adjusted to the present request.
void show(bool activate, bool critical) {
    if (!theWindow) theWindow = new UpdateWindowView(Updater::shared());
    UpdateWindowView* w = theWindow;
    // Changed only when it differs, since setting a window flag hides a visible window and would
    // make it flicker at every call.
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != critical)
        w->setWindowFlag(Qt::WindowStaysOnTopHint, critical);  // hides the window; shown again below
    // Read when the window is shown, so it has to be set before show().
    w->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    w->show();
    w->raise();
    if (activate) w->activateWindow();
    // A duration of 0 keeps the alert in the task bar until the window becomes active.
    if (critical) QApplication::alert(w, 0);
}

// Hides without deleting. The panel goes on following the updater, so it is up to date when the
// window returns.
void close() {
    if (theWindow) theWindow->hide();
}

UpdateWindowView* window() { return theWindow; }

// Deletes the window at once, not at the next turn of the event loop. With no window this deletes
// null, which does nothing, and the QPointer clears itself.
void discard() { delete theWindow.data(); }

}  // namespace UpdateWindow

// ---- UpdatesSettings ----

namespace {

// Empties a layout; its widgets go one turn of the event loop later, since a button among them
// may still be handling its click.
void clear(QLayout* layout) {
    // takeAt hands the item over to the caller, who has to delete it. Deleting the item does not
    // delete its widget, so that is dealt with separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden right away, so the old widgets are not seen beside the new ones while they
            // wait for deletion. UpdatesSettings::control relies on this to skip them.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

Ink toneInk(Status::Tone tone) {
    switch (tone) {
        case Status::Tone::secondary:
            return Ink::secondary();
        case Status::Tone::orange:
            return Theme::warningText();
        case Status::Tone::green:
            return Theme::green();
        // Plain and medium share the primary ink; medium differs in weight, which statusView sets.
        default:
            return Ink::primary();
    }
}

// Makes a new widget for each refresh; the caller's layout takes it over.
QWidget* statusView(const Status& status) {
    const Ink ink = toneInk(status.tone);
    QWidget* view = nullptr;
    switch (status.kind) {
        case Status::Kind::text: {
            auto* label = wrapping(status.text, TextStyle::body, ink);
            if (status.tone == Status::Tone::medium) label->setTextStyle(TextStyle::body, QFont::Medium);
            view = label;
            break;
        }
        case Status::Kind::spinner: {
            view = new QWidget;
            auto* h = new QHBoxLayout(view);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            h->addWidget(new ActivitySpinner(Theme::ControlSize::small), 0, Qt::AlignVCenter);
            h->addWidget(new TextLabel(status.text, TextStyle::body, ink), 0, Qt::AlignVCenter);
            break;
        }
        case Status::Kind::label:
            view = notice(status.symbol, status.text, ink, TextStyle::body);
            break;
    }
    view->setObjectName(QStringLiteral("status"));
    // Filled for a failed check, where it holds the reason, and empty for the other statuses that
    // the rules build.
    view->setToolTip(status.help);
    return view;
}

}  // namespace

// Builds the rows once and leaves the changing parts empty. refreshSwitches and refreshStatus fill
// them, both at the end here and whenever the updater reports a change.
UpdatesSettings::UpdatesSettings(Updater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
    SettingsForm form(this, kHeight);
    Theme::setControlSize(form.content(), Theme::contentControls);
    const auto row = &SettingsForm::row;

    // "Halvora": the version, the status with its action, the failure, the location's problem.
    auto* halvora = form.section(QStringLiteral("Halvora"));
    // A plain QLabel, since its text can be selected with the mouse and copied.
    auto* installed = new QLabel(installedText(updater_.running()));
    installed->setTextFormat(Qt::PlainText);
    installed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    installed->setFont(Theme::font(TextStyle::body));
    installed->setObjectName(QStringLiteral("installed"));
    halvora->add(row(new TextLabel(QStringLiteral("Installed"), TextStyle::body), installed));

    auto* statusLabel = new QWidget;
    auto* labelColumn = new QVBoxLayout(statusLabel);
    labelColumn->setContentsMargins(0, 0, 0, 0);
    labelColumn->setSpacing(2);
    labelColumn->addWidget(new TextLabel(QStringLiteral("Status"), TextStyle::body));
    // The caption keeps its words on one line; the status beside it wraps instead.
    caption_ = new TextLabel({}, TextStyle::callout, Ink::secondary());
    // Minimum makes the caption's natural width its least width, so the row can't squeeze it.
    caption_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    labelColumn->addWidget(caption_);
    // The status and its action stand side by side where they fit beside the label, else the
    // action goes under the status: neither wraps.
    statusValue_ = new QWidget;
    // This gives the widget the layout that refreshStatus fetches through layout(), so it must
    // come before the first refresh.
    SettingsForm::trailingFlow(statusValue_);
    halvora->add(row(statusLabel, statusValue_));

    // Starts without text. refreshStatus sets it and shows the row only in the failed phase.
    failedText_ = wrapping({}, TextStyle::callout, Ink::secondary());
    failedText_->setObjectName(QStringLiteral("failure"));
    failedRow_ = row(failedText_, nullptr);
    halvora->add(failedRow_);

    // A container, since the notice inside it is made anew at each refresh. Its layout is emptied
    // and filled there, while the row itself stays.
    problemLabel_ = new QWidget;
    auto* problemLayout = new QVBoxLayout(problemLabel_);
    problemLayout->setContentsMargins(0, 0, 0, 0);
    problemRow_ = row(problemLabel_, nullptr);
    halvora->add(problemRow_);

    // "Automatic Updates": the two switches and where updates come from.
    const auto newSwitch = [](const QString& name) {
        auto* s = new Switch;
        s->setObjectName(name);
        return s;
    };
    check_ = newSwitch(QStringLiteral("updates.checkAutomatically"));
    install_ = newSwitch(QStringLiteral("updates.installAutomatically"));
    const QString checkTitle = QStringLiteral("Check for updates automatically");
    const QString installTitle = QStringLiteral("Download and install updates automatically");
    check_->setAccessibleName(checkTitle);
    install_->setAccessibleName(installTitle);
    auto* automatic = form.section(QStringLiteral("Automatic Updates"));
    automatic->add(row(wrapping(checkTitle, TextStyle::body, Ink::primary()), check_));
    automatic->add(row(wrapping(installTitle, TextStyle::body, Ink::primary()), install_));
    // A packaged copy has an empty footer text, and then no footer is added at all.
    if (const QString text = footer(updater_.isPackaged()); !text.isEmpty())
        form.footer(wrapping(text, TextStyle::caption, Ink::secondary()));

    // The switches get their values before toggled is connected, so building the pane writes
    // nothing back to the updater.
    refreshSwitches();
    connect(check_, &QAbstractButton::toggled, this, [this](bool on) {
        // Writes only a real change. When the updater already has the value, setting it again
        // would send signals round in a circle.
        if (on != updater_.checkAutomatically()) updater_.setCheckAutomatically(on);
    });
    connect(install_, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != updater_.installAutomatically()) updater_.setInstallAutomatically(on);
    });
    // Either setting refreshes both switches, because the install switch depends on whether checks
    // are on.
    connect(&updater_, &Updater::checkAutomaticallyChanged, this, &UpdatesSettings::refreshSwitches);
    connect(&updater_, &Updater::installAutomaticallyChanged, this, &UpdatesSettings::refreshSwitches);
    for (auto signal : {&Updater::phaseChanged, &Updater::lastCheckChanged, &Updater::locationChanged})
        connect(&updater_, signal, this, &UpdatesSettings::refreshStatus);
    refreshStatus();
}

// Sets both switches from the updater. It runs after each change of either setting, including one
// that came from these same switches.
void UpdatesSettings::refreshSwitches() {
    // setChecked would emit toggled and write the shown value back. An unsupported copy shows both
    // switches as off whatever the settings are, and without the blockers that off could overwrite
    // a stored on.
    const QSignalBlocker a(check_), b(install_);
    const Switches shown =
        switches(updater_.checkAutomatically(), updater_.installAutomatically(), updater_.isSupported(),
                 updater_.isPackaged());
    for (const auto& [view, rule] : {std::pair{check_, shown.check}, std::pair{install_, shown.install}}) {
        view->setChecked(rule.on);
        view->setEnabled(rule.enabled);
        view->setToolTip(rule.help);
    }
}

// Rebuilds the status with its actions and the problem notice, and updates the caption and the
// failure text in place. One snapshot serves all rows, so they agree with each other.
void UpdatesSettings::refreshStatus() {
    const PaneState state = PaneState::of(updater_);
    // A package's copy never checks: no word of when it last did.
    caption_->setText(statusCaption(state.lastCheck));
    caption_->setVisible(!state.packaged);

    QLayout* value = statusValue_->layout();
    // Often runs as a result of a click on one of these very buttons, such as Check Now, so
    // clear() puts the deletion off.
    clear(value);
    value->addWidget(statusView(status(state.phase, state.supported, state.packaged)));
    // The namespace is spelled out because QWidget has a member function called actions, which
    // would be found first. Spaces need no handling here: these rules return just links and
    // buttons.
    for (const Control& control : UpdateViewRules::actions(state.phase, state.supported, state.packaged))
        value->addWidget(controlView(updater_, control, false));

    const bool failed = state.phase.is(UpdatePhase::Kind::failed);
    failedRow_->setVisible(failed);
    failedText_->setText(failure(state.phase));

    clear(problemLabel_->layout());
    if (state.problem)
        problemLabel_->layout()->addWidget(notice(QStringLiteral("exclamationmark.triangle.fill"), *state.problem,
                                                  Theme::warningText(), TextStyle::callout));
    // The whole row is hidden without a problem, as an empty one would leave a gap in the section.
    problemRow_->setVisible(state.problem.has_value());
}

QAbstractButton* UpdatesSettings::control(const QString& title) const {
    // After a refresh, old buttons of the same title may still be waiting for deletion; they are
    // hidden and get skipped. isHidden() is asked rather than isVisible(), so a button is found
    // even before the pane itself is on screen.
    for (QAbstractButton* b : findChildren<QAbstractButton*>(title))
        if (!b->isHidden() && b->parentWidget() && !b->parentWidget()->isHidden()) return b;
    return nullptr;
}

// ---- UpdateCommands ----

namespace UpdateCommands {

// Makes the menu item, whose title follows the phase. The parent owns the action.
QAction* makeAction(Updater& updater, QObject* parent) {
    auto* action = new QAction(menuTitle(updater.phase(), updater.isPackaged()), parent);
    action->setObjectName(QStringLiteral("updateCommand"));
    // Keeps macOS from moving the item to the application menu on account of its title.
    action->setMenuRole(QAction::NoRole);
    // apt updates a package's copy: the item only says so.
    if (updater.isPackaged()) {
        action->setEnabled(false);
        return action;
    }
    // The action is the context, so the connection ends when the menu deletes it. A packaged copy
    // returned earlier, so the title needs just the phase.
    QObject::connect(&updater, &Updater::phaseChanged, action,
                     [action, &updater] { action->setText(menuTitle(updater.phase())); });
    // The phase is read at the moment of the click, by the same test as in menuTitle, so the item
    // does what its title says.
    QObject::connect(action, &QAction::triggered, &updater, [&updater] {
        UpdateViews::perform(updater,
                             updater.phase().is(UpdatePhase::Kind::ready) ? Action::restartToUpdate : Action::check);
    });
    return action;
}

// Adds the command to an existing Help menu, or makes one if the bar has none. Returns the action,
// which belongs to that menu.
QAction* install(QMenuBar* bar, Updater& updater) {
    QMenu* help = nullptr;
    // The mnemonic mark is removed before comparing, so "&Help" matches. Entries without a submenu
    // are passed over, and if several match, the last one is used.
    for (QAction* entry : bar->actions())
        if (entry->menu() && entry->text().remove(u'&') == u"Help") help = entry->menu();
    if (!help) help = bar->addMenu(QStringLiteral("&Help"));
    help->addSeparator();
    QAction* action = makeAction(updater, help);
    help->addAction(action);
    return action;
}

}  // namespace UpdateCommands

}  // namespace halvora

#include "UpdateViews/moc_UpdateViews.cpp"

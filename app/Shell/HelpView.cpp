// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shell/HelpView.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <iterator>

#include "Identity/AppIdentity.hpp"
#include "Shell/BuildCommit.hpp"
#include "Shell/Settings.hpp"
#include "Shell/ShellParts.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/FocusRing.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

namespace HelpRules {

namespace {

// One entry becomes one label on the page, in this order. An entry that begins with "## " is a
// subheading: subheading() strips the marker and showTopic() sets the rest in the headline style.
// The other entries are plain paragraphs.
constexpr const char16_t* kVerdicts[] = {
    u"Halvora turns what the drive reports into one word and one sentence that says why.",
    u"## Good",
    u"No warnings from the drive, no errors, wear and temperature in range.",
    u"## Watch",
    u"Something worth keeping an eye on: Watch when the drive has used 90 % of its rated life, its spare blocks are close to its own limit, it runs at or above its warning temperature in two readings in a row (the drive’s own limit where it gives one, else 70 °C for an SSD and 55 °C for a hard disk), its error log grew this month, it has a few reallocated or unstable sectors (hard disks and SATA SSDs), the drive’s own self-test failed (until a later test of the same kind passes; one stopped or interrupted changes nothing), or Linux counted read or write errors on it (only where the kernel keeps error counters for the drive; for most drives it keeps none, and nothing is said). Keep a current backup.",
    u"## Replace soon",
    u"The drive reports a critical warning (spare below its limit, reliability degraded, read-only, power-loss protection failed), media errors that increased (or any at all on the first reading), 100 % of its rated life used, sectors that keep being reallocated, a failing self-assessment, or a read or free-space test of Halvora’s found files or blocks that can’t be read. Back it up now and plan a replacement.",
    u"## No health data",
    u"The drive is connected in a way that hides its health from apps, usually USB. The tests still work.",
    u"## What doesn’t count",
    u"Unsafe shutdowns and power cycles are shown but never change the verdict: every computer that lost power and every drive unplugged without ejecting counts them.",
    u"## Settling",
    u"A verdict gets worse as soon as a reading shows it, and better only after two clean readings in a row, so it doesn’t flicker.",
    u"Halvora never claims a drive will or won’t fail. Drives fail without warning too; backups are the only real protection.",
};
constexpr const char16_t* kDrives[] = {
    u"Health data comes from the drive itself (NVMe SMART or ATA SMART). Linux lets only root read it: run as root, Halvora reads it directly; otherwise it reads it through its own read-only helper, which polkit lets the person at the computer run once Halvora is installed for every user.",
    u"## Reports health",
    u"The computer’s internal NVMe SSDs and SATA drives, and NVMe SSDs in Thunderbolt or USB4 enclosures. SATA drives behind a USB bridge that passes ATA commands through (SAT). NVMe SSDs in USB enclosures whose bridge Halvora knows: JMicron (JMS583, and JMS581 or JMS586 carrying an NVMe drive), ASMedia (ASM2362, ASM2364, ASM2464PD, as in the Samsung T7, T7 Shield and T9 and the Crucial X9 Pro and X10 Pro) and Realtek (RTL9210, RTL9211, RTL9220).",
    u"## Doesn’t report health",
    u"Drives behind a USB bridge Halvora doesn’t know, or one that passes no health commands: many USB sticks, card readers and some external hard disks. A bridge Halvora doesn’t know is never sent NVMe commands, as some hang on a command they don’t know. Paravirtual disks in virtual machines (virtio and the like) have no health data to read.",
    u"Disk images and network volumes aren’t drives; check the drive that holds them.",
    u"Disks offers no SMART data for these drives, for the same reason.",
};
constexpr const char16_t* kTests[] = {
    u"Tests work on any drive with a mounted volume, also over USB. They read files or write one temporary file; nothing else is changed.",
    u"## Read test",
    u"Reads every file on the volume once and lists the files that can’t be read. A drive with weak sectors or failing flash shows up as read errors on specific files, so you know what to restore from a backup. It doesn’t read free space or file-system structures, and because most file systems keep no checksums of file contents, silently changed data reads “fine”. Reading raw disks needs administrator rights on Linux, so Halvora doesn’t do it.",
    u"## Free-space test",
    u"Writes a test file into free space with a pattern unique to every block, flushes it to the drive, reads it back and compares. It shows that the space hands data back intact and exposes fake-capacity flash drives and cards when you test most of the free space. Choose several GB, more than the drive’s cache.",
    u"## Speed test",
    u"Writes a temporary file and reads it back, sequentially in 1 MB blocks and randomly in 4 KB blocks, bypassing the system’s cache. A drive that gets much slower over time, or a USB drive far below its bus speed, is worth a closer look (try another cable first).",
    u"## Filesystem check",
    u"Runs the file system’s own check (fsck) in its read-only mode, without repairing anything. It can’t judge an ext4 or XFS volume mounted for writing, nor any mounted Btrfs one, the usual startup volume among them: the tests sheet says so before the check. Check such a volume from a live system (ext4 and XFS also once mounted read-only). Repairs happen in Disks, or with fsck on the unmounted volume.",
    u"Every test can be cancelled (once it has run a few seconds, Halvora asks first); the read, free-space and speed tests can also be paused. Test files are removed on finish, cancel and the next launch.",
    u"## Drive self-test",
    u"Many drives can check themselves. Where a drive offers it, its self-test comes first in the tests sheet, with the drive’s own estimate beside each kind and a Start of its own. The drive does the work: you can keep using it, close the window or quit Halvora while it runs, and the sidebar, the drive’s page and the system tray show how far it is. Stop ends it early; Escape doesn’t.",
    u"Short checks the drive’s electronics and reads a sample of its surface, in about two minutes. Extended reads all of it: from about an hour on a fast SSD to many hours on a large hard disk. Conveyance, on some hard disks, looks for damage from transport, in a few minutes. The time left comes from the drive’s own estimate and how far it says it is.",
    u"When a test ends, Halvora shows how it came out, and the result stays in the drive’s History. A failed self-test means the drive found a part of itself it can’t read or that doesn’t work: the drive turns Watch and its sentence says where the test failed. Back the drive up now and run the extended test again; a drive that keeps failing its self-test should be replaced. A test you stopped or a reset interrupted changes nothing.",
};
constexpr const char16_t* kSystemData[] = {
    u"Disk usage tools show caches, logs, downloaded packages, developer files and other hidden data only as folders, without saying what they are. Halvora measures them in your home folder and the system’s folders, and explains each one.",
    u"## Safety",
    u"Safe to delete: nothing you need is lost (your logs, the Trash). Safe, rebuilds itself: caches and build files that come back when needed. Review first: things you may still want, like app data, containers, developer tools and installers you downloaded; only the items you tick are removed. Kept by the system: what the system or another account keeps among them (the system’s logs and journal, the packages APT downloaded, another user’s files), counted apart from yours and never cleaned here. Don’t delete: the system or the desktop manages it (swap, temporary files, your keyrings and the Flatpak installation); it is shown so you know what it is.",
    u"## Cleaning",
    u"Every Clean button asks first and lists what goes. Halvora then measures the category again and removes only what it finds there, never anything outside its folders. Some things go to the Trash: the space returns when you empty it. What the system’s tools manage (/var/log and the journal, the package managers’ downloads, /tmp and /var/tmp) and what the desktop keeps for itself (your keyrings, the Flatpak installation, its records of recent files and its search indexes) is never removed from here, whoever runs Halvora, root too: those items are dimmed, and their category says who clears them and, where one command clears exactly that place, gives it to copy. Files of another user are never removed either. Containers and their images (Docker, Podman and others) are never deleted: clean them up with the tool.",
    u"## Sizes",
    u"Sizes are the space files take on the disk. Files that share space (hard links) free less when deleted; those sizes say “About”. Disk usage tools count these folders their own way, so their totals can differ.",
    u"## Unreadable folders",
    u"Folders your user can’t read (the system’s, other users’ files) can’t be measured; their categories say so. That is never a problem; change a folder’s permissions only if you want it counted.",
};
// The last entry has to stay last, because paragraphs() appends the sentence about the network to
// whatever stands at the end of this list.
constexpr const char16_t* kPermissions[] = {
    u"Linux lets only root read a drive’s health. Once Halvora is installed for every user, polkit lets the person at the computer run its read-only helper without a password; a remote session needs an administrator’s. Run as root, Halvora reads the drives directly.",
    u"The read test reads files. Files your user can’t read (the system’s, other users’ files) are counted, not read; that is never a problem.",
    u"The speed and free-space tests write one temporary file, on a volume your user can write to.",
    u"Notifications go to the desktop’s notification service once you switch one on. Launch at login and the tray icon are off until you turn them on.",
    u"No account, no tracking.",  // then what the updater says of the network, else kNoNetwork
};
// Stands in when the caller of paragraphs() hands over an empty network text.
constexpr const char16_t* kNoNetwork = u"Halvora uses no network.";

// Follows the generated list of shortcuts on the keyboard page, so it opens with a subheading of
// its own to end the "Commands" section.
constexpr const char16_t* kMovingAround[] = {
    u"## Moving around",
    u"Tab and Shift+Tab go from control to control. In System Data, Tab goes through an open category’s items before it reaches the next category.",
    u"Return presses the button that has the focus. In a text field it presses the sheet’s default button, such as Rename; on a check box or a list it presses nothing. Esc closes a menu, a popover or a sheet, and never stops a test. Cancel on the drive’s page, Cancel in the tests sheet and the Drive menu’s Cancel Test (Ctrl+.) each ask first once the test has run a few seconds, and so does quitting while a test runs; a test also ends when its drive is unplugged.",
};

// Taking the array by reference lets the compiler deduce N, so a paragraph can be added to or
// removed from a table with no count to keep in step. A plain pointer parameter would lose the
// length.
template <std::size_t N>
QStringList list(const char16_t* const (&texts)[N]) {
    QStringList out;
    out.reserve(qsizetype(N));
    // fromUtf16 without a length reads up to the literal's terminating zero and copies the text,
    // so the result can be changed without touching the constant tables.
    for (const char16_t* text : texts) out << QString::fromUtf16(text);
    return out;
}

}  // namespace

// The title is more than a label: it is the sidebar row's text, the heading of the page and the
// key topic() searches by. Two topics must not share one, or topic() would find only the earlier
// of them.
QString title(Topic topic) {
    switch (topic) {
        case Topic::verdicts:
            return QStringLiteral("How Verdicts Work");
        case Topic::drives:
            return QStringLiteral("Which Drives Report Health");
        case Topic::tests:
            return QStringLiteral("What the Tests Prove");
        case Topic::systemData:
            return QStringLiteral("What System Data Is");
        case Topic::permissions:
            return QStringLiteral("Permissions and Privacy");
        case Topic::keyboard:
            return QStringLiteral("Keyboard Shortcuts");
    }
    // Reached only with a value that is none of the cases above, such as a bad cast from an int;
    // the title is then a null string. With no default case, compilers can warn when a new topic
    // is missing from the switch.
    return {};
}

// Gives the symbol's name, not a picture. The HelpView constructor stores it in the sidebar item,
// and TopicDelegate::paint hands it to Symbols::paint.
QString symbol(Topic topic) {
    switch (topic) {
        case Topic::verdicts:
            return QStringLiteral("waveform.path.ecg");
        case Topic::drives:
            return QStringLiteral("internaldrive");
        case Topic::tests:
            return QStringLiteral("play.circle");
        case Topic::systemData:
            return QStringLiteral("square.stack.3d.up");
        case Topic::permissions:
            return QStringLiteral("lock");
        case Topic::keyboard:
            return QStringLiteral("keyboard");
    }
    return {};
}

// The reverse of title(): it compares raw with each title in turn, exactly and with regard to
// case. "Permissions and Privacy" gives Topic::permissions, while "permissions" gives nullopt.
std::optional<Topic> topic(const QString& raw) {
    for (const Topic t : allTopics)
        if (title(t) == raw) return t;
    return std::nullopt;
}

// Builds the page's text anew on each call. networkUse matters to the permissions topic alone; the
// other topics ignore it.
QStringList paragraphs(Topic topic, const QString& networkUse) {
    switch (topic) {
        case Topic::verdicts:
            return list(kVerdicts);
        case Topic::drives:
            return list(kDrives);
        case Topic::tests:
            return list(kTests);
        case Topic::systemData:
            return list(kSystemData);
        case Topic::permissions: {
            QStringList out = list(kPermissions);
            // Extends the last paragraph instead of adding one. With an empty networkUse it ends
            // "No account, no tracking. Halvora uses no network." Only this copy changes, so the
            // next call starts from the bare sentence again.
            out.last() += u' ' + (networkUse.isEmpty() ? QString::fromUtf16(kNoNetwork) : networkUse);
            return out;
        }
        case Topic::keyboard: {
            // The same table the Keyboard settings pane shows, one shortcut a paragraph.
            QStringList out{QStringLiteral("## Commands")};
            // The keys go first: a row with action "A" and keys "K" reads "K: A".
            for (const auto& [action, keys] : KeyboardShortcuts::rows()) out << keys + QStringLiteral(": ") + action;
            return out + list(kMovingAround);
        }
    }
    // A value outside the enumeration yields an empty list, and the page then shows its heading
    // alone.
    return {};
}

// Tells the two kinds of paragraph apart. "## Good" gives "Good"; "##Good", without the space,
// gives nullopt and would be shown as body text with its marks. The caller must test the optional,
// not the string, since "## " alone gives an empty heading.
std::optional<QString> subheading(const QString& paragraph) {
    if (!paragraph.startsWith(QStringLiteral("## "))) return std::nullopt;
    // Three is the length of the "## " marker tested above; the two have to change together.
    return paragraph.mid(3);
}

}  // namespace HelpRules

namespace AboutRules {

Facts current() {
    // The version as --version prints it.
    return {QStringLiteral("Halvora"), InstalledApp::current().label(), QStringLiteral(HALVORA_LICENSE), QStringLiteral(HALVORA_PROJECT_URL),
            QString::fromLatin1(BuildInfo::kBuiltFrom)};
}

// Leaves out facts.name, which AboutView shows as a heading of its own. The address stands without
// a label; the other lines carry one.
QStringList lines(const Facts& facts) {
    return {QStringLiteral("Version ") + facts.version, QStringLiteral("Licence: ") + facts.licence, facts.address,
            QStringLiteral("Built from ") + facts.builtFrom};
}

}  // namespace AboutRules

// Stacks the icon, the name, one label for each line of AboutRules::lines() and the Close button.
// The widgets are created without a parent; adding them to the layout makes this view their owner.
AboutView::AboutView(const AboutRules::Facts& facts, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 20);
    stack->setSpacing(8);
    auto* icon = new QLabel;
    // The icon is read once, here. AppDelegate::didFinishLaunching() sets the application's icon,
    // so a view built before that would not pick it up later.
    icon->setPixmap(QApplication::windowIcon().pixmap(64));
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new TextLabel(facts.name, Theme::TextStyle::title2, Ink::primary());
    name->setObjectName(QStringLiteral("name"));
    stack->addWidget(name, 0, Qt::AlignHCenter);
    for (const QString& line : AboutRules::lines(facts)) {
        auto* label = new QLabel(line);
        // A QLabel guesses the format of its text by default; plain text shows the facts letter
        // for letter, even if one holds something that looks like markup.
        label->setTextFormat(Qt::PlainText);
        // Lets the version or the address be selected and copied, for example into a report.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setFont(Theme::font(Theme::TextStyle::callout));
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label);
    }
    stack->addSpacing(8);
    auto* close = new Button(QStringLiteral("Close"));
    close->setDefault(true);
    // window() is looked up at the click, not now, because the view may be placed in its window
    // only after this constructor has run. What closes is that whole window, not just this widget.
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    stack->addWidget(close, 0, Qt::AlignRight);
}

namespace {

using HelpRules::Topic;
using Theme::TextStyle;

// Serves twice: as the height each sidebar item asks for and as the lower limit in
// TopicDelegate::sizeHint().
constexpr int kRowHeight = 36;
constexpr int kSidebarMin = 200;
// The width the sidebar starts with; dragging the splitter moves it between the minimum and the
// maximum.
constexpr int kSidebarIdeal = 230;
constexpr int kSidebarMax = 280;
// Includes the padding on both sides, so the text itself is at most 680 - 2 × 24 = 632 wide.
constexpr int kDetailMaxWidth = 680;
constexpr int kDetailPadding = 24;
constexpr int kDetailSpacing = 16;
// Comes on top of the layout's spacing: the gap above a subheading is 16 + 8 = 24, against 16
// between paragraphs.
constexpr int kSubheadingPadding = 8;

// The action colour of the main window, handed to everything inside as the area's fill.
DynamicColor domainFillColour() { return DynamicColor(QColor(47, 91, 133)); }

// A backdrop of one colour that follows the appearance.
class Backdrop : public QWidget {
public:
    // Takes a function rather than a colour, so that the palette is asked again at each repaint
    // and a change of appearance needs no further code. The function must not be empty, as
    // paintEvent() calls it without a test.
    explicit Backdrop(std::function<QColor(const QWidget*)> colour) : colour_(std::move(colour)) {}

protected:
    // Fills the whole rectangle whatever part needs repainting; Qt clips the painter to the region
    // of the event.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), colour_(this));
    }

private:
    std::function<QColor(const QWidget*)> colour_;
};

// A sidebar row: the topic's symbol in the section tint and its title; the chosen row is filled
// with the tint and drawn in white.
class TopicDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class returns the item's own size hint when it has one. The HelpView constructor
    // sets 230 by 36, so those rows come out 36 high; an item without a hint gets its natural
    // height, but no less than 36.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize natural = QStyledItemDelegate::sizeHint(option, index);
        return {natural.width(), std::max(kRowHeight, natural.height())};
    }

    // Draws the row entirely by itself and never calls the base class, so the style's own
    // selection, hover and focus marks don't appear. Whatever a row should show has to be drawn
    // here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QWidget* view = option.widget;
        const bool chosen = option.state & QStyle::State_Selected;
        // The inset leaves a gap between neighbouring rows and at the sides: an item of 230 by 36
        // gives a row of 218 by 32, with 4 between one fill and the next.
        const QRectF row = QRectF(option.rect).adjusted(6, 2, -6, -2);
        // The view uses one painter for all its rows, so the hint, pen and font set here must be
        // undone at the end, or they would carry over to the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor tint = domainTint(view);
        // The keyboard's ring goes around the row it is on, a point clear of the row's fill.
        const auto* list = qobject_cast<const QAbstractItemView*>(view);
        // The ring follows the current row and the fill follows the selected one. The two can
        // differ for a moment, for example after Ctrl+click has deselected the current row. A view
        // that is no item view gets no ring.
        const bool ringed = list && FocusRing::shown(list) && list->currentIndex() == index;
        if (ringed) FocusRing::paint(*painter, view, row, 6);
        // The chosen topic is filled with the area's fill, dark enough in both appearances for
        // white text (the lighter tint of the dark appearance is not).
        if (chosen) fillRounded(*painter, ringed ? row.adjusted(3, 3, -3, -3) : row, ringed ? 3 : 6, domainFill(view));
        const QColor ink = chosen ? QColor(Qt::white) : Theme::label().resolve(view);
        const qreal side = Symbols::boxSide(15);
        // Centres the symbol vertically; its left edge lies 6 inside the row, which is 12 from the
        // item's edge.
        const QRectF box(row.left() + 6, row.center().y() - side / 2, side, side);
        // Reads the role in which the constructor stored HelpRules::symbol(). On the filled row
        // the symbol takes the text's white, as the tint would hardly stand out against the fill.
        Symbols::paint(*painter, index.data(Qt::UserRole + 1).toString(), box, chosen ? ink : tint);
        painter->setPen(ink);
        // Has to come before the text is drawn: the painter's fontMetrics() below measure with
        // this font, and the title is shortened to fit by that measure.
        painter->setFont(Theme::font(TextStyle::body));
        // Starts 7 to the right of the symbol and stops 4 short of the row's end. A title too long
        // for this width ends in an ellipsis, and the item's tooltip holds it in full.
        const QRectF text = row.adjusted(6 + box.width() + 7, 0, -4, 0);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            int(text.width())));
        painter->restore();
    }
};

TextLabel* wrapping(const QString& text, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt) {
    auto* label = new TextLabel(text, style);
    // Without a weight the label keeps the one that belongs to its style; only the page's title
    // passes one.
    if (weight) label->setTextStyle(style, weight);
    label->setMaxLines(0);
    return label;
}

}  // namespace

// Builds both panes, selects the first row and then fills the detail. From there on a change of
// topic runs through the sidebar's selection: setTopic() or a click moves it, selectionChanged()
// stores the topic, and showTopic() rebuilds the page.
HelpView::HelpView(QWidget* parent) : QWidget(parent) {
    // TopicDelegate::paint() asks for this tint and fill through the list it draws in.
    setDomainTint(this, Domain::tint());
    setDomainFill(this, domainFillColour());

    auto* split = new QSplitter(Qt::Horizontal, this);
    // Otherwise dragging the handle far enough would fold a pane away to nothing, in spite of the
    // sidebar's minimum width.
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);

    // Mixes the translucent inset shade into the window colour by hand, which gives an opaque
    // result that doesn't depend on what lies beneath. A window channel of 1.0, a shade channel of
    // 0.0 and an alpha of 0.1 give 1.0 × 0.9 + 0.0 × 0.1 = 0.9.
    auto* side = new Backdrop([](const QWidget* w) {
        const QColor window = w->palette().color(QPalette::Window);
        const QColor shade = Theme::inset().resolve(w);
        const qreal a = shade.alphaF();
        return QColor::fromRgbF(window.redF() * (1 - a) + shade.redF() * a, window.greenF() * (1 - a) + shade.greenF() * a,
                                window.blueF() * (1 - a) + shade.blueF() * a);
    });
    side->setMinimumWidth(kSidebarMin);
    side->setMaximumWidth(kSidebarMax);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 8, 0, 8);
    sidebar_ = new QListWidget;
    sidebar_->setFrameShape(QFrame::NoFrame);
    // The rows are painted on the viewport, a child widget with a background of its own. It has to
    // stay unfilled as well as the list, or it would cover the backdrop's colour.
    sidebar_->viewport()->setAutoFillBackground(false);
    sidebar_->setAutoFillBackground(false);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    // A view doesn't take ownership of its delegate, so the list is made its parent to have it
    // deleted together with the list.
    sidebar_->setItemDelegate(new TopicDelegate(sidebar_));
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setAccessibleName(QStringLiteral("Help topics"));
    for (const Topic t : HelpRules::allTopics) {
        // Giving the list as parent appends the item and makes the list its owner. The rows
        // therefore stand in the order of allTopics, which setTopic() relies on to turn a topic
        // into a row number.
        auto* item = new QListWidgetItem(HelpRules::title(t), sidebar_);
        // selectionChanged() reads the topic back from this role, so both must use the same role
        // and the same int conversion.
        item->setData(Qt::UserRole, int(t));
        item->setData(Qt::UserRole + 1, HelpRules::symbol(t));
        item->setSizeHint({kSidebarIdeal, kRowHeight});
        item->setToolTip(HelpRules::title(t));
    }
    sideLayout->addWidget(sidebar_);

    auto* main = new Backdrop([](const QWidget* w) { return w->palette().color(QPalette::Base); });
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the page take the width of the viewport, so paragraphs wrap to the window. With the
    // horizontal scroll bar off, text wider than that could not be reached.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // A topic longer than the window takes the keyboard's focus to scroll by its keys.
    FocusRing::scrollStop(scroll_, 4);
    mainLayout->addWidget(scroll_);

    split->addWidget(side);
    split->addWidget(main);
    // When the window grows, the added width goes to the detail and the sidebar keeps its own.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarIdeal, 10'000});

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Done before the connection below, so the slot doesn't run while the view is being built.
    // showTopic() draws topic_, not the selected row, so the value topic_ starts with has to be
    // the topic of row 0.
    sidebar_->setCurrentRow(0);
    connect(sidebar_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HelpView::selectionChanged);
    showTopic();
}

// Only moves the selection; storing the topic and rebuilding the page is left to
// selectionChanged(). Asking for the topic already selected therefore changes nothing.
void HelpView::setTopic(Topic topic) {
    const int row = int(std::distance(HelpRules::allTopics.begin(),
                                      std::find(HelpRules::allTopics.begin(), HelpRules::allTopics.end(), topic)));
    sidebar_->setCurrentRow(row);
}

// Keeps the detail in step with the sidebar, whether the selection moved by mouse, by key or
// through setTopic().
void HelpView::selectionChanged() {
    const auto chosen = sidebar_->selectedItems();
    // Ctrl+click on the selected row clears the selection even in single-selection mode.
    if (chosen.isEmpty()) {
        // Nothing chosen keeps the topic shown, and its row chosen.
        const QSignalBlocker quiet(sidebar_->selectionModel());
        // topic_ is still the topic on show, so this selects its row again. The blocker keeps the
        // change from calling this method a second time.
        setTopic(topic_);
        // The view learns of selection changes from the same signal that is blocked here, so it
        // has to be told to repaint, or the row could stay drawn as unselected.
        sidebar_->viewport()->update();
        return;
    }
    const auto next = static_cast<Topic>(chosen.first()->data(Qt::UserRole).toInt());
    // Building the same page again would throw the reader back to its top.
    if (next == topic_) return;
    // Must be set before the call, since showTopic() takes the topic from this field.
    topic_ = next;
    showTopic();
}

// Builds a complete new page for topic_ and swaps it into the scroll area, rather than changing
// the labels of the old one.
void HelpView::showTopic() {
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    // Points into the page now being built. It is replaced before setWidget() deletes the previous
    // page, so it isn't left pointing at a deleted widget.
    detail_ = new QWidget;
    detail_->setMaximumWidth(kDetailMaxWidth);
    auto* stack = new QVBoxLayout(detail_);
    stack->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
    stack->setSpacing(kDetailSpacing);
    stack->addWidget(wrapping(HelpRules::title(topic_), TextStyle::title2, QFont::Bold));
    // The network text is read each time a page is built, so a change to it shows the next time
    // the permissions topic is opened.
    for (const QString& paragraph : HelpRules::paragraphs(topic_, shellParts().networkUse)) {
        if (const auto heading = HelpRules::subheading(paragraph)) {
            // The stack's spacing is the same between all its entries, so the extra room above a
            // subheading comes from the top margin of a small widget around it.
            auto* holder = new QWidget;
            auto* v = new QVBoxLayout(holder);
            v->setContentsMargins(0, kSubheadingPadding, 0, 0);
            v->addWidget(wrapping(*heading, TextStyle::headline));
            stack->addWidget(holder);
        } else {
            stack->addWidget(wrapping(paragraph, TextStyle::body));
        }
    }
    // Takes up the spare height when a topic is shorter than the window; without it the paragraphs
    // would be spread apart.
    stack->addStretch(1);
    // The detail takes the width first, up to its maximum, and the empty stretch after it gets the
    // remainder. In a viewport of 900 the column is 680 wide, at the left, with 220 blank beside
    // it.
    row->addWidget(detail_, 1);
    row->addStretch(0);
    // Comes after the page has its layout and content: a layout added to the widget only
    // afterwards would leave the page without a proper size, and so not visible.
    scroll_->setWidget(page);  // the previous page goes with it
    // Has to be repeated after setWidget(), which switches the background filling on for the
    // widget it is given; the same call at the top of this method doesn't survive it.
    page->setAutoFillBackground(false);  // the detail's own backdrop shows through
}

}  // namespace halvora

#include "Shell/moc_HelpView.cpp"

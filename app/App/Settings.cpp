#include "App/Settings.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "App/HalvoraApp.hpp"
#include "Bridge/DriveBridge.hpp"
#include "Model/AppPaths.hpp"
#include "Model/Automation.hpp"
#include "Model/DriveStore.hpp"
#include "Model/FileIO.hpp"
#include "Model/MainWindow.hpp"
#include "Model/Notifier.hpp"
#include "Model/Platform.hpp"
#include "Model/Prefs.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Wording.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/DesignRules.hpp"
#include "Views/DesignSystem.hpp"
#include "Views/MainWindow.hpp"
#include "Views/SettingsForm.hpp"
#include "Views/Symbols.hpp"

namespace halvora {

using Theme::TextStyle;

// ---------------------------------------------------------------------------------------------
// Keyboard shortcuts

namespace KeyboardShortcuts {

const std::vector<std::pair<QString, QString>>& rows() {
    // The keys as this desktop's menus write them: Ctrl for the command key, F1 for help; the
    // cells with three and two keys are written short so that each row keeps to one line.
    static const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("Check now (chosen drive)"), QStringLiteral("Ctrl+R")},
        {QStringLiteral("Check every drive"), QStringLiteral("Ctrl+Shift+R")},
        {QStringLiteral("Run tests… / Show test"), QStringLiteral("Ctrl+T")},
        {QStringLiteral("Cancel the running test"), QStringLiteral("Ctrl+.")},
        {QStringLiteral("Pause / resume"), QStringLiteral("Ctrl+Shift+P")},
        {QStringLiteral("Eject the chosen drive"), QStringLiteral("Ctrl+E")},
        {QStringLiteral("Overview / History / Details"), QStringLiteral("Ctrl+1/2/3")},
        {QStringLiteral("Next / previous drive"), QStringLiteral("Ctrl+↓/↑")},
        {QStringLiteral("Export report…"), QStringLiteral("Ctrl+Shift+E")},
        {QStringLiteral("Open the main window"), QStringLiteral("Ctrl+O")},
        {QStringLiteral("Settings"), QStringLiteral("Ctrl+,")},
        {QStringLiteral("Help"), QStringLiteral("F1")},
        {QStringLiteral("Quit"), QStringLiteral("Ctrl+Q")},
    };
    return table;
}

}  // namespace KeyboardShortcuts

// ---------------------------------------------------------------------------------------------
// Launch at login

namespace LoginItem {

namespace {

// A program path as one argument of a desktop entry's Exec line: quoted, with the characters the
// quoting reserves escaped, then escaped again as a string value ("\" twice), and "%" doubled.
QString execArgument(const QString& path) {
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    QString value = u'"' + quoted + u'"';
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u'%', QStringLiteral("%%"));
    return value;
}

// The value of `key` in the entry's main group, none when absent.
std::optional<QString> entryValue(const QString& text, const QString& key) {
    bool inMain = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMain) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == key) return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

}  // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.kestrune.halvora.desktop");
}

QString entryText(const QString& executable) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Halvora\n"
               "Comment=Watches the health of the drives\n"
               "Exec=%1\n"
               "Icon=halvora\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}

Status status() {
    // A pipe or device in the entry's place must not hold the settings window.
    const auto bytes = FileIO::read(entryPath(), 64 * 1024);
    if (!bytes) return Status::notRegistered;
    const QString text = QString::fromStdString(*bytes);
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true") ||
        entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false"))
        return Status::requiresApproval;
    return Status::enabled;
}

void set(bool on) {
    if (!AppBundle::isApplication()) return;
    const QString path = entryPath();
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw Error(QStringLiteral("The login item “%1” couldn’t be removed: %2.").arg(path, file.errorString())
                            .toStdString());
        return;
    }
    const QString program = AppBundle::current()->executable();
    if (program.contains(u'\n') || program.contains(u'\r'))
        throw Error(QStringLiteral("The program’s path can’t be written into a login item.").toStdString());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program).toUtf8()) < 0 || !file.commit())
        throw Error(
            QStringLiteral("The login item “%1” couldn’t be saved: %2.").arg(path, file.errorString()).toStdString());
}

}  // namespace LoginItem

// ---------------------------------------------------------------------------------------------
// Rules

namespace SettingsRules {

QString displayName(const DriveRecord& record) {
    return QString::fromStdString(record.customName ? *record.customName : record.autoName);
}

bool nameBefore(const QString& a, const QString& b) {
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

std::vector<DriveRecord> listOrder(const DriveRecords& records) {
    std::vector<DriveRecord> out;
    out.reserve(records.size());
    for (const auto& [key, record] : records) out.push_back(record);
    std::stable_sort(out.begin(), out.end(), [](const DriveRecord& a, const DriveRecord& b) {
        if (a.isInternal != b.isInternal) return a.isInternal;
        return nameBefore(displayName(a), displayName(b));
    });
    return out;
}

QString detailLine(const DriveRecord& record, bool connected) {
    QStringList parts;
    const QString model = QString::fromStdString(record.model);
    if (!model.isEmpty() && model != displayName(record)) parts << model;
    if (record.serial && !record.serial->empty()) {
        const QList<uint> serial = QString::fromStdString(*record.serial).toUcs4();
        const QList<uint> tail = serial.mid(std::max<qsizetype>(0, serial.size() - 6));
        parts << QStringLiteral("serial …") + QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()),
                                                                 tail.size());
    }
    parts << QStringLiteral("first seen ") + DesignRules::abbreviatedDate(record.firstSeen);
    parts << (connected ? QStringLiteral("connected")
                        : QStringLiteral("last seen ") + DesignRules::abbreviatedDate(record.lastSeen));
    return parts.join(QStringLiteral(" · "));
}

QString removedText(std::int64_t removed) {
    if (removed == 0) return QStringLiteral("None found");
    const QString noun = removed == 1 ? QStringLiteral("file") : plural(QStringLiteral("file"));
    return QStringLiteral("Removed %1 %2").arg(wordingLocale().toString(qlonglong(removed)), noun);
}

QString loginNote(bool application, LoginItem::Status status) {
    if (!application) return QStringLiteral("Available in the app bundle, not in this copy.");
    if (status == LoginItem::Status::requiresApproval)
        return QStringLiteral("Allow it in System Settings › General › Login Items.");
    return QStringLiteral("macOS shows its own “Background items added” notice.");
}

QString hideDockNote(bool menuBar) {
    return menuBar ? QStringLiteral("The menu bar item’s Open shows the window and the menus.")
                   : QStringLiteral("Show it in the menu bar first.");
}

NotificationNote notificationNote(bool bundleIdentifier, bool automation, const QString& status) {
    if (!bundleIdentifier || automation) return NotificationNote::thisCopy;
    if (status == QStringLiteral("denied")) return NotificationNote::denied;
    return NotificationNote::none;
}

QString notificationTitle(NotificationCause cause) {
    switch (cause) {
        case NotificationCause::watch:
            return QStringLiteral("A drive needs watching");
        case NotificationCause::replace:
            return QStringLiteral("A drive should be replaced soon");
        case NotificationCause::newErrors:
            return QStringLiteral("A drive reports new errors");
        case NotificationCause::temperature:
            return QStringLiteral("A drive runs hot for 10 minutes");
        case NotificationCause::wear:
            return QStringLiteral("Wear passes 90 % or 100 %");
        case NotificationCause::tests:
            return QStringLiteral("A test finishes while Halvora is in the background");
    }
    return {};
}

QString notificationSection(NotificationCause cause) {
    switch (cause) {
        case NotificationCause::watch:
        case NotificationCause::replace:
        case NotificationCause::newErrors:
            return QStringLiteral("Health changes");
        case NotificationCause::temperature:
            return QStringLiteral("Temperature");
        case NotificationCause::wear:
            return QStringLiteral("Wear");
        case NotificationCause::tests:
            return QStringLiteral("Tests");
    }
    return {};
}

}  // namespace SettingsRules

// ---------------------------------------------------------------------------------------------
// The switch

namespace {

constexpr QSize kSwitch{38, 22};
constexpr QSize kSmallSwitch{30, 18};

const DynamicColor& switchTrack() {
    static const DynamicColor off = Theme::dynamic(QColor(0, 0, 0, 34), QColor(255, 255, 255, 46));
    return off;
}

}  // namespace

Switch::Switch(bool small, QWidget* parent) : QAbstractButton(parent), small_(small) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const { return small_ ? kSmallSwitch : kSwitch; }

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.45);
    const QSize size = sizeHint();
    const QRectF track(QPointF(0, (height() - size.height()) / 2.0), QSizeF(size));
    const qreal radius = track.height() / 2;
    fillRounded(p, track, radius, isChecked() ? domainTint(this) : switchTrack().resolve(this));
    const qreal inset = 2;
    const qreal knob = track.height() - 2 * inset;
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    const QRectF circle(x, track.top() + inset, knob, knob);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(circle);
    if (FocusRing::shown(this)) {
        p.setOpacity(1);
        strokeInside(p, track.adjusted(-2, -2, 2, 2), radius + 2, Theme::accent(this), 2);
    }
}

// ---------------------------------------------------------------------------------------------
// The grouped form the panes are made of: sections of rows on raised surfaces, an optional
// header above and footer below each, in a scrolling column of the pane's height.

namespace {

constexpr int kRowPadding = 10;
constexpr int kPaneHeight = 430;
constexpr int kAdvancedHeight = 300;

TextLabel* note(const QString& text, TextStyle style = TextStyle::caption, Ink ink = Ink::secondary()) {
    auto* label = new TextLabel(text, style, ink);
    label->setMaxLines(0);
    return label;
}

// The line between two rows of a section.
class Hairline : public QWidget {
public:
    Hairline() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRect(p, QRectF(kRowPadding, 0, width() - 2 * kRowPadding, 1), Theme::hairline().resolve(this));
    }
};

// The widget inside margins of its own.
QWidget* padded(QWidget* content, int horizontal, int vertical = 0) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->addWidget(content);
    return box;
}

class SectionBox : public QWidget {
public:
    SectionBox() {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    void add(QWidget* row) {
        if (layout_->count() > 0) layout_->addWidget(new Hairline);
        layout_->addWidget(row);
    }
    bool empty() const { return layout_->count() == 0; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintRaisedSurface(p, QRectF(rect()), 8, appearanceOf(this));
    }

private:
    QVBoxLayout* layout_;
};

class Form {
public:
    // Lays the form into `pane`, `height` points high.
    Form(QWidget* pane, int height) {
        column_ = settingsForm(pane, height);
    }
    ~Form() { column_->addStretch(1); }

    // A new section, with its header above.
    SectionBox* section(QWidget* header = nullptr) {
        auto* holder = new QWidget;
        auto* v = new QVBoxLayout(holder);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        if (header) v->addWidget(padded(header, kRowPadding));
        auto* box = new SectionBox;
        v->addWidget(box);
        footerLayout_ = v;
        column_->addWidget(holder);
        return box;
    }
    SectionBox* section(const QString& header) {
        return section(new TextLabel(header, TextStyle::headline, Ink::secondary()));
    }
    // A text below the last section.
    void footer(const QString& text) {
        footerLayout_->addWidget(padded(note(text), kRowPadding));
    }
    // A widget of its own between the sections.
    void add(QWidget* widget) { column_->addWidget(widget); }

private:
    QVBoxLayout* column_;
    QVBoxLayout* footerLayout_ = nullptr;
};

// A row: the title with lines below it at the leading side, the control at the trailing side.
QWidget* labeledRow(const QString& title, QWidget* control, std::initializer_list<QWidget*> lines = {}) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
    h->setSpacing(12);
    auto* text = new QWidget;
    auto* v = new QVBoxLayout(text);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* label = new TextLabel(title, TextStyle::body);
    label->setMaxLines(0);
    v->addWidget(label);
    for (QWidget* line : lines) v->addWidget(line);
    h->addWidget(text, 1, Qt::AlignVCenter);
    if (control) h->addWidget(control, 0, Qt::AlignVCenter);
    row->setAccessibleName(title);
    return row;
}

QComboBox* picker(const QString& name, const std::vector<std::pair<QString, QVariant>>& options, const QVariant& value) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    for (const auto& [title, data] : options) box->addItem(title, data);
    box->setCurrentIndex(box->findData(value));  // none when the value is not an option
    box->setMinimumHeight(Theme::controlHeight(Theme::contentControls));
    return box;
}

Switch* toggle(const QString& name, bool on, const QString& accessibleName) {
    auto* s = new Switch;
    s->setObjectName(name);
    s->setChecked(on);
    s->setAccessibleName(accessibleName);
    return s;
}

// A pane's button whose text is drawn red.
Button* destructive(const QString& title) {
    auto* button = new Button(title);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Theme::red().light());
    button->setPalette(palette);
    return button;
}

void raiseHistoryRevision() {
    auto& store = DriveStore::shared();
    store.setHistoryRevision(store.historyRevision() + 1);
}

void updateMenuBarItem() {
    if (const auto& update = shellParts().updateMenuBarItem) update();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// General

GeneralSettings::GeneralSettings(QWidget* parent) : QWidget(parent) {
    Form form(this, kPaneHeight);
    const bool menuBar = Prefs::boolValue(Prefs::kShowInMenuBar, false);

    SectionBox* checks = form.section();
    auto* minutes = picker(Prefs::kCheckMinutes,
                           {{QStringLiteral("5 minutes"), 5},
                            {QStringLiteral("10 minutes"), 10},
                            {QStringLiteral("30 minutes"), 30},
                            {QStringLiteral("hour"), 60}},
                           Prefs::checkMinutes());
    connect(minutes, &QComboBox::currentIndexChanged, this, [minutes] {
        Prefs::set(Prefs::kCheckMinutes, std::int64_t(minutes->currentData().toInt()));
        DriveStore::shared().schedule();
    });
    checks->add(labeledRow(QStringLiteral("Check drives every"), minutes));

    auto* wake = toggle(Prefs::kWakeSleepingDrives, Prefs::boolValue(Prefs::kWakeSleepingDrives, false),
                        QStringLiteral("Let checks wake sleeping drives"));
    connect(wake, &Switch::toggled, this, [](bool on) { Prefs::set(Prefs::kWakeSleepingDrives, on); });
    checks->add(labeledRow(
        QStringLiteral("Let checks wake sleeping drives"), wake,
        {note(QStringLiteral("Otherwise spinning disks that went to sleep are left alone; their last values are shown."))}));

    auto* unit = picker(Prefs::kTemperatureUnit,
                        {{QStringLiteral("System setting"), QStringLiteral("system")},
                         {QStringLiteral("°C"), QStringLiteral("celsius")},
                         {QStringLiteral("°F"), QStringLiteral("fahrenheit")}},
                        Prefs::storedText(Prefs::kTemperatureUnit).value_or(QStringLiteral("system")));
    connect(unit, &QComboBox::currentIndexChanged, this, [unit] {
        Prefs::set(Prefs::kTemperatureUnit, unit->currentData().toString());
        raiseHistoryRevision();
    });
    checks->add(labeledRow(QStringLiteral("Temperature in"), unit));

    SectionBox* menu = form.section();
    menuBar_ = toggle(Prefs::kShowInMenuBar, menuBar, QStringLiteral("Show in the menu bar"));
    connect(menuBar_, &Switch::toggled, this, &GeneralSettings::menuBarChanged);
    menu->add(labeledRow(QStringLiteral("Show in the menu bar"), menuBar_));

    keepRunning_ = toggle(Prefs::kKeepRunningInMenuBar, Prefs::boolValue(Prefs::kKeepRunningInMenuBar, false),
                          QStringLiteral("Keep running in the menu bar when the window closes"));
    connect(keepRunning_, &Switch::toggled, this, [](bool on) { Prefs::set(Prefs::kKeepRunningInMenuBar, on); });
    keepNote_ = note(SettingsRules::hideDockNote(false));
    menu->add(labeledRow(QStringLiteral("Keep running in the menu bar when the window closes"), keepRunning_, {keepNote_}));

    hideDock_ = toggle(Prefs::kHideDockIcon, Prefs::boolValue(Prefs::kHideDockIcon, false),
                       QStringLiteral("Hide the Dock icon"));
    connect(hideDock_, &Switch::toggled, this, [](bool on) {
        Prefs::set(Prefs::kHideDockIcon, on);
        updateMenuBarItem();
    });
    hideNote_ = note({});
    menu->add(labeledRow(QStringLiteral("Hide the Dock icon"), hideDock_, {hideNote_}));

    login_ = toggle(QStringLiteral("launchAtLogin"), loginEnabled(), QStringLiteral("Launch at login"));
    connect(login_, &Switch::toggled, this, &GeneralSettings::loginChanged);
    loginNote_ = note({});
    loginNote_->setObjectName(QStringLiteral("loginNote"));
    problem_ = note({}, TextStyle::caption, Ink(Theme::red()));
    problem_->setObjectName(QStringLiteral("loginProblem"));
    problem_->hide();
    menu->add(labeledRow(QStringLiteral("Launch at login"), login_, {loginNote_, problem_}));
    form.footer(
        QStringLiteral("Health data comes from the drive itself (NVMe SMART) and needs no permission. USB enclosures "
                       "usually don’t pass it on; tests still work there."));
    refreshCompanions();
}

void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCompanions();
}

bool GeneralSettings::loginEnabled() {
    return AppBundle::isApplication() && LoginItem::status() == LoginItem::Status::enabled;
}

void GeneralSettings::menuBarChanged(bool on) {
    Prefs::set(Prefs::kShowInMenuBar, on);
    if (!on) {
        const QSignalBlocker quiet(hideDock_);
        hideDock_->setChecked(false);
        Prefs::set(Prefs::kHideDockIcon, false);
    }
    updateMenuBarItem();
    refreshCompanions();
}

void GeneralSettings::loginChanged(bool on) {
    try {
        LoginItem::set(on);
        problem_->hide();
        problem_->setText({});
    } catch (const std::exception& e) {
        problem_->setText(QString::fromUtf8(e.what()));
        problem_->show();
        // Back to what really holds, without asking the system again.
        const QSignalBlocker quiet(login_);
        login_->setChecked(loginEnabled());
    }
    refreshCompanions();
}

void GeneralSettings::refreshCompanions() {
    const bool menuBar = menuBar_->isChecked();
    keepRunning_->setEnabled(menuBar);
    keepNote_->setVisible(!menuBar);
    hideDock_->setEnabled(menuBar);
    hideNote_->setText(SettingsRules::hideDockNote(menuBar));
    const bool application = AppBundle::isApplication();
    login_->setEnabled(application);
    loginNote_->setText(SettingsRules::loginNote(application, application ? LoginItem::status()
                                                                             : LoginItem::Status::notRegistered));
}

// ---------------------------------------------------------------------------------------------
// Notifications

NotificationSettings::NotificationSettings(QWidget* parent) : QWidget(parent) {
    Form form(this, kPaneHeight);

    copyNote_ = padded(note(QStringLiteral("Notifications work in the app bundle, not in this copy."), TextStyle::body),
                       kRowPadding);
    copyNote_->setObjectName(QStringLiteral("notificationsThisCopy"));
    form.add(copyNote_);

    denied_ = new QWidget;
    denied_->setObjectName(QStringLiteral("notificationsDenied"));
    auto* deniedRow = new QHBoxLayout(denied_);
    deniedRow->setContentsMargins(kRowPadding, 0, kRowPadding, 0);
    auto* deniedText = note(QStringLiteral("Notifications are off for Halvora in System Settings"), TextStyle::body);
    deniedRow->addWidget(deniedText, 1, Qt::AlignVCenter);
    // The desktop has no settings page of its own to open for this.
    deniedRow->addWidget(new Button(QStringLiteral("Open Notification Settings")), 0, Qt::AlignVCenter);
    form.add(denied_);

    std::map<QString, SectionBox*> sections;
    for (const NotificationCause cause : allNotificationCauses) {
        const QString section = SettingsRules::notificationSection(cause);
        if (!sections.count(section)) sections[section] = form.section(section);
        on_[cause] = Prefs::notify(cause);
        const QString title = SettingsRules::notificationTitle(cause);
        auto* s = toggle(Prefs::notifyKey(cause), on_[cause], title);
        connect(s, &Switch::toggled, this, [this, cause](bool on) { toggled(cause, on); });
        sections[section]->add(labeledRow(title, s));
    }
    setStatus(status_);
}

void NotificationSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    QTimer::singleShot(0, this, [this] { setStatus(Notifier::status()); });
}

void NotificationSettings::toggled(NotificationCause cause, bool on) {
    on_[cause] = on;
    Prefs::setNotify(cause, on);
    if (on && status_ == QStringLiteral("undetermined")) {
        // The desktop asks nobody for permission: the answer is whether notifications can be shown.
        QTimer::singleShot(0, this, [this] { setStatus(Notifier::status()); });
    }
}

void NotificationSettings::setStatus(const QString& status) {
    status_ = status;
    const auto shown = SettingsRules::notificationNote(AppBundle::hasIdentifier(), Automation::isActive(), status_);
    copyNote_->setVisible(shown == SettingsRules::NotificationNote::thisCopy);
    denied_->setVisible(shown == SettingsRules::NotificationNote::denied);
}

// ---------------------------------------------------------------------------------------------
// Drives

namespace {

// "Notify" and the row's small switch; a click on the text flips the switch too.
class NotifyGroup : public QWidget {
public:
    explicit NotifyGroup(bool on) {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(new TextLabel(QStringLiteral("Notify"), TextStyle::callout, Ink::secondary()), 0,
                     Qt::AlignVCenter);
        toggle_ = new Switch(true);
        toggle_->setObjectName(QStringLiteral("notify"));
        toggle_->setAccessibleName(QStringLiteral("Notifications for this drive"));
        toggle_->setChecked(on);
        h->addWidget(toggle_, 0, Qt::AlignVCenter);
        setToolTip(QStringLiteral("Notifications for this drive"));
    }
    Switch* toggle() const { return toggle_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_->click();
    }

private:
    Switch* toggle_;
};

bool isConnected(const std::string& key) {
    const auto& drives = DriveStore::shared().drives();
    return std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.key == key; });
}

}  // namespace

DrivesSettings::DrivesSettings(QWidget* parent) : QWidget(parent) {
    Form form(this, kPaneHeight);
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new TextLabel(QStringLiteral("Drives seen"), TextStyle::headline, Ink::secondary()), 0,
                 Qt::AlignVCenter);
    h->addStretch(1);
    more_ = new MoreMenu(QStringLiteral("More"));
    more_->setObjectName(QStringLiteral("more"));
    QAction* forgetAll = more_->items()->addAction(QStringLiteral("Forget Disconnected Drives"));
    forgetAll->setObjectName(QStringLiteral("forgetDisconnected"));
    connect(forgetAll, &QAction::triggered, this, [] { DriveStore::shared().forgetDisconnected(); });
    h->addWidget(more_, 0, Qt::AlignVCenter);

    SectionBox* box = form.section(header);
    auto* list = new QWidget;
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    box->add(list);

    auto& store = DriveStore::shared();
    connect(&store, &DriveStore::recordsChanged, this, &DrivesSettings::rebuildSoon);
    connect(&store, &DriveStore::drivesChanged, this, &DrivesSettings::rebuildSoon);
    rebuild();
}

void DrivesSettings::rebuildSoon() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildPending_ = false;
        rebuild();
    });
}

void DrivesSettings::rebuild() {
    const bool typing = focusName_ || qobject_cast<QLineEdit*>(focusWidget());
    focusName_ = false;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& store = DriveStore::shared();
    more_->items()->actions().first()->setEnabled(!store.seenBefore().empty());

    const auto records = SettingsRules::listOrder(store.records());
    if (records.empty()) {
        auto* empty = note(QStringLiteral("Drives you connect show up here."), TextStyle::body);
        empty->setObjectName(QStringLiteral("noDrives"));
        rows_->addWidget(padded(empty, kRowPadding, 10));
        return;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) rows_->addWidget(new Hairline);
        rows_->addWidget(row(records[i], isConnected(records[i].key)));
    }
    if (typing && renaming_)
        if (auto* field = findChild<QLineEdit*>(QStringLiteral("name"))) field->setFocus();
}

QWidget* DrivesSettings::row(const DriveRecord& record, bool connected) {
    const std::string key = record.key;
    const bool editing = renaming_ == key;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("drive:") + QString::fromStdString(key));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
    h->setSpacing(10);

    auto* text = new QWidget;
    auto* v = new QVBoxLayout(text);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    if (editing) {
        auto* field = new QLineEdit(newName_);
        field->setObjectName(QStringLiteral("name"));
        field->setPlaceholderText(QStringLiteral("Name"));
        field->setAccessibleName(QStringLiteral("Name"));
        field->setFixedWidth(200);
        connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { newName_ = t; });
        connect(field, &QLineEdit::returnPressed, this, [this, key] { save(key); });
        v->addWidget(field);
    } else {
        auto* name = new TextLabel(SettingsRules::displayName(record), TextStyle::body);
        name->setObjectName(QStringLiteral("name"));
        v->addWidget(name);
    }
    auto* detail = new TextLabel(SettingsRules::detailLine(record, connected), TextStyle::caption, Ink::secondary());
    detail->setObjectName(QStringLiteral("detail"));
    detail->setMaxLines(0);  // all of it, over two lines where the buttons leave no room
    v->addWidget(detail);
    h->addWidget(text, 1, Qt::AlignVCenter);

    auto* notify = new NotifyGroup(record.notifications);
    connect(notify->toggle(), &Switch::toggled, this, [key](bool on) {
        auto& store = DriveStore::shared();
        store.editRecord(key, [on](DriveRecord& r) { r.notifications = on; });
        RecordStore::saveDrives(store.records());
    });
    h->addWidget(notify, 0, Qt::AlignVCenter);

    auto* rename = new Button(editing ? QStringLiteral("Save") : QStringLiteral("Rename"));
    rename->setObjectName(QStringLiteral("rename"));
    connect(rename, &QPushButton::clicked, this, [this, key, editing, name = SettingsRules::displayName(record)] {
        if (editing) {
            save(key);
            return;
        }
        // Another row's unsaved text goes.
        renaming_ = key;
        newName_ = name;
        focusName_ = true;
        rebuildSoon();
    });
    h->addWidget(rename, 0, Qt::AlignVCenter);

    if (!connected) {
        auto* forget = destructive(QStringLiteral("Forget"));
        forget->setObjectName(QStringLiteral("forget"));
        connect(forget, &QPushButton::clicked, this, [key] {
            WindowUI::shared().setForgetting(key);
            MainWindow::open();
        });
        h->addWidget(forget, 0, Qt::AlignVCenter);
    }
    return row;
}

void DrivesSettings::save(const std::string& key) {
    renaming_.reset();
    DriveStore::shared().rename(key, newName_);
    rebuildSoon();
}

// ---------------------------------------------------------------------------------------------
// Advanced

AdvancedSettings::AdvancedSettings(std::int64_t keep, QWidget* parent) : QWidget(parent) {
    Form form(this, kAdvancedHeight);
    SectionBox* box = form.section();

    auto* days = picker(Prefs::kKeepHistoryDays,
                        {{QStringLiteral("90 days"), qlonglong(90)},
                         {QStringLiteral("1 year"), qlonglong(365)},
                         {QStringLiteral("For ever"), qlonglong(0)}},
                        qlonglong(keep));
    connect(days, &QComboBox::currentIndexChanged, this,
            [this, days] { keepChanged(days->currentData().toLongLong()); });
    box->add(labeledRow(QStringLiteral("Keep history for"), days));

    auto* exportAll = new Button(QStringLiteral("Export All History…"));
    exportAll->setObjectName(QStringLiteral("exportAllHistory"));
    connect(exportAll, &QPushButton::clicked, this, [] {
        if (const auto& exportAllHistory = shellParts().exportAllHistory) exportAllHistory();
    });
    box->add(labeledRow(QStringLiteral("History"), exportAll));

    auto* files = new QWidget;
    auto* filesRow = new QHBoxLayout(files);
    filesRow->setContentsMargins(0, 0, 0, 0);
    removed_ = new TextLabel({}, TextStyle::body, Ink::secondary());
    removed_->setObjectName(QStringLiteral("removed"));
    removed_->hide();
    filesRow->addWidget(removed_, 0, Qt::AlignVCenter);
    auto* clear = new Button(QStringLiteral("Clear Test File Leftovers"));
    clear->setObjectName(QStringLiteral("clearLeftovers"));
    connect(clear, &QPushButton::clicked, this, [this] {
        removed_->setText(SettingsRules::removedText(TestCenter::cleanLeftovers()));
        removed_->show();
    });
    filesRow->addWidget(clear, 0, Qt::AlignVCenter);
    box->add(labeledRow(QStringLiteral("Test files"), files));

    auto* folder = new QWidget;
    auto* folderRow = new QHBoxLayout(folder);
    folderRow->setContentsMargins(0, 0, 0, 0);
    const QString data = AppPaths::data();
    auto* path = new PathText(data, QStringLiteral("No folder chosen"));
    path->setObjectName(QStringLiteral("dataFolder"));
    path->setMaximumWidth(220);
    folderRow->addWidget(path, 1, Qt::AlignVCenter);
    auto* reveal = new Button(QStringLiteral("Show in Finder"));
    reveal->setObjectName(QStringLiteral("showInFinder"));
    connect(reveal, &QPushButton::clicked, this, [data] {
        if (const auto& workspace = Platform::services().workspace) workspace->selectFile(data);
    });
    folderRow->addWidget(reveal, 0, Qt::AlignVCenter);
    box->add(labeledRow(QStringLiteral("Data folder"), folder));

    form.footer(
        QStringLiteral("Halvora reads files for the read test, writes one temporary file for the speed and "
                       "free-space tests, and never reads disks directly, so it installs no helper."));
}

void AdvancedSettings::keepChanged(std::int64_t days) {
    Prefs::set(Prefs::kKeepHistoryDays, days);
    if (days <= 0) return;
    try {
        HistoryFile::prune(AppPaths::dataFile(QStringLiteral("history.json")).toStdString(), days);
    } catch (...) {
        // The next start prunes again.
    }
    raiseHistoryRevision();
}

// ---------------------------------------------------------------------------------------------
// The window

namespace {

constexpr int kBarHeight = 58;
constexpr int kPaneButtonWidth = 72;

// A pane's button: its symbol over its title; the chosen one on a light wash, in the tint.
class PaneButton : public QAbstractButton {
public:
    PaneButton(const QString& title, const QString& symbol) : symbol_(symbol) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {kPaneButtonWidth, kBarHeight - 8}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) fillRounded(p, area, 6, Theme::chipFill().resolve(this));
        const QColor ink = isChecked() ? domainTint(this) : Theme::secondaryLabel().resolve(this);
        const qreal side = Symbols::boxSide(18);
        Symbols::paint(p, symbol_, QRectF(area.center().x() - side / 2, area.top() + 4, side, side), ink);
        p.setPen(isChecked() ? domainTint(this) : Theme::label().resolve(this));
        p.setFont(Theme::font(TextStyle::caption));
        p.drawText(QRectF(area.left(), area.top() + 6 + side, area.width(), area.height() - 6 - side),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
    }

private:
    QString symbol_;
};

class Bar : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRect(p, QRectF(0, height() - 1, width(), 1), Theme::hairline().resolve(this));
    }
};

}  // namespace

SettingsView::SettingsView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    Theme::setControlSize(this, Theme::contentControls);
    setDomainTint(this, Domain::tint());
    setDomainFill(this, DynamicColor(QColor(47, 91, 133)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new Bar;
    bar_->setObjectName(QStringLiteral("toolbar"));  // where the automation finds the pane buttons
    bar_->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);
    row->addStretch(1);
    row->addStretch(1);
    layout->addWidget(bar_);
    stack_ = new QStackedWidget;
    layout->addWidget(stack_);
    buttons_ = new QButtonGroup(this);
    buttons_->setExclusive(true);

    add(QStringLiteral("General"), QStringLiteral("gearshape"), new GeneralSettings);
    add(QStringLiteral("Notifications"), QStringLiteral("bell"), new NotificationSettings);
    add(QStringLiteral("Drives"), QStringLiteral("internaldrive"), new DrivesSettings);
    add(QStringLiteral("Advanced"), QStringLiteral("slider.horizontal.3"),
        new AdvancedSettings(Prefs::storedInteger(Prefs::kKeepHistoryDays).value_or(0)));
    auto* keyboard = new QWidget;
    auto* padded = new QVBoxLayout(keyboard);
    padded->setContentsMargins(24, 24, 24, 24);
    padded->addWidget(new ShortcutTable(KeyboardShortcuts::rows()));
    keyboard->setFixedHeight(keyboard->sizeHint().height());
    add(QStringLiteral("Keyboard"), QStringLiteral("keyboard"), keyboard);
    if (const auto& updates = shellParts().updatesPane)
        if (QWidget* pane = updates()) add(QStringLiteral("Updates"), QStringLiteral("arrow.down.circle"), pane);

    connect(buttons_, &QButtonGroup::idClicked, this, &SettingsView::showPane);
    showPane(0);
}

void SettingsView::add(const QString& title, const QString& symbol, QWidget* pane) {
    const int index = int(titles_.size());
    titles_ << title;
    pane->setObjectName(title);
    stack_->addWidget(pane);
    auto* button = new PaneButton(title, symbol);
    buttons_->addButton(button, index);
    auto* row = static_cast<QHBoxLayout*>(bar_->layout());
    row->insertWidget(row->count() - 1, button);
}

void SettingsView::showPane(int index) {
    if (index < 0 || index >= stack_->count()) return;
    buttons_->button(index)->setChecked(true);
    stack_->setCurrentIndex(index);
    // The window takes the pane's height.
    setFixedHeight(kBarHeight + stack_->widget(index)->height());
}

QStringList SettingsView::titles() const { return titles_; }

QString SettingsView::current() const { return titles_.value(stack_->currentIndex()); }

bool SettingsView::select(const QString& title) {
    const int index = int(titles_.indexOf(title));
    if (index < 0) return false;
    showPane(index);
    return true;
}

QWidget* SettingsView::pane(const QString& title) const {
    const int index = int(titles_.indexOf(title));
    return index < 0 ? nullptr : stack_->widget(index);
}

}  // namespace halvora

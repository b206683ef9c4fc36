// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/ResultsSheet.hpp"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>

#include "Model/DriveStore.hpp"
#include "Model/Platform.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/TestsSheet.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;
using Type = ResultRules::Item::Type;

void openDiskTool(const Platform::Services& services) {
    if (const auto& workspace = services.workspace) workspace->openDiskTool();
}

namespace {

QFont monospaced(TextStyle style) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(Theme::font(style).pixelSize());
    return font;
}

// One line of fixed-width text, cut in the middle when it does not fit; it can be selected, and
// its tooltip holds all of it.
class SelectableLine : public QLabel {
public:
    explicit SelectableLine(QString text) : full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFont(monospaced(TextStyle::caption));
        setToolTip(full_);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setText(full_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

private:
    QString full_;
};

// The speed test's grid: write and read speeds, sequential and random.
QWidget* speedGrid(const ResultRules::SpeedGrid& g) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(4);
    auto figure = [](const QString& text) {
        auto* label = ViewParts::text(text, TextStyle::title3, Ink::primary(), 1);
        label->setTextStyle(TextStyle::title3, QFont::DemiBold);
        return label;
    };
    grid->addWidget(ViewParts::text(QStringLiteral("Write"), TextStyle::body, Ink::secondary(), 1), 0, 1);
    grid->addWidget(ViewParts::text(QStringLiteral("Read"), TextStyle::body, Ink::secondary(), 1), 0, 2);
    grid->addWidget(ViewParts::text(QStringLiteral("Sequential"), TextStyle::body, Ink::primary(), 1), 1, 0);
    grid->addWidget(figure(g.seqWrite), 1, 1);
    grid->addWidget(figure(g.seqRead), 1, 2);
    grid->addWidget(ViewParts::text(QStringLiteral("Random 4 KB"), TextStyle::body, Ink::primary(), 1), 2, 0);
    grid->addWidget(figure(g.randomWrite), 2, 1);
    grid->addWidget(figure(g.randomRead), 2, 2);
    grid->addWidget(ViewParts::text(g.operations, TextStyle::callout, Ink::secondary(), 1), 2, 3);
    grid->setColumnStretch(4, 1);
    return box;
}

// The "Details" disclosure of a check's output.
QWidget* outputDisclosure(const ResultRules::Item& item, std::function<void()> toggle) {
    auto* box = new QWidget;
    auto* layout = column(box, 6);
    auto* label = new QPushButton((item.open ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) +
                                  QStringLiteral("Details"));
    label->setFlat(true);
    label->setFont(Theme::font(TextStyle::body));
    label->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    label->setAccessibleName(QStringLiteral("Details"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(label, &QPushButton::clicked, label, std::move(toggle));
    layout->addWidget(label);
    if (item.open) {
        auto* text = new QLabel(item.text);
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setFont(monospaced(TextStyle::caption));
        text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidget(text);
        scroll->setMaximumHeight(160);
        scroll->viewport()->setAutoFillBackground(false);
        text->setAutoFillBackground(false);
        layout->addWidget(scroll);
    }
    return box;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ResultView

ResultView::ResultView(TestKind kind, QString volume, std::optional<JobSnapshot> snapshot, bool compact,
                       std::optional<std::string> driveKey, DriveStore& store, Platform::Services& services,
                       QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      volume_(std::move(volume)),
      snapshot_(std::move(snapshot)),
      compact_(compact),
      driveKey_(std::move(driveKey)),
      store_(store),
      services_(services),
      column_(column(this, 6)) {
    if (driveKey_) {
        connect(&store_.kept(), &ReportStore::testRecordsChanged, this, &ResultView::rebuild);
        connect(&store_.list(), &DriveList::drivesChanged, this, &ResultView::rebuild);
    }
    rebuild();
}

void ResultView::perform(ResultRules::Action action) {
    switch (action) {
        case ResultRules::Action::showAll:
            showAll_ = true;
            rebuild();
            break;
        case ResultRules::Action::toggleOutput:
            showOutput_ = !showOutput_;
            rebuild();
            break;
        case ResultRules::Action::openDiskTool:
            openDiskTool(services_);
            break;
        case ResultRules::Action::none:
            break;
    }
}

void ResultView::rebuild() {
    ResultRules::Input in;
    in.kind = kind_;
    in.volume = volume_;
    in.snapshot = snapshot_;
    in.compact = compact_;
    in.showAll = showAll_;
    in.showOutput = showOutput_;
    const auto& workspace = services_.workspace;
    in.diskTool = workspace && workspace->hasDiskTool();
    if (driveKey_) {
        const auto& tests = store_.tests();
        if (const auto it = tests.find(*driveKey_); it != tests.end()) in.previousSpeed = ResultRules::previousSpeed(it->second);
        const auto drive = store_.drive(driveKey_);
        in.usbDrive = drive && drive->interface == Interface::Usb;
    }
    ResultRules::Content next = ResultRules::content(in);
    if (column_->count() > 0 && next.items == content_.items && next.grid == content_.grid) return;
    content_ = std::move(next);

    ViewParts::clear(column_);
    for (const auto& item : content_.items) column_->addWidget(widgetFor(item));
    ViewParts::settleButtons(this);
    QStringList spoken;
    for (const auto& item : content_.items) spoken << item.text;
    setAccessibleName(spoken.join(u' '));
}

QWidget* ResultView::widgetFor(const ResultRules::Item& item) {
    switch (item.type) {
        case Type::waiting: return ViewParts::text(item.text, TextStyle::body, Ink::secondary());
        case Type::headline:
            // The mark takes the colour; the headline stays in the text colour.
            return ViewParts::symbolLabel(
                item.good ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                item.text, TextStyle::headline, Ink(item.good ? Theme::green() : Theme::orange()), Ink::primary());
        case Type::facts:
        case Type::note: return ViewParts::text(item.text, TextStyle::callout, Ink::secondary());
        case Type::warning: return ViewParts::text(item.text, TextStyle::body);
        case Type::message: return ViewParts::text(item.text, TextStyle::callout);
        case Type::hint: return ViewParts::text(item.text, TextStyle::callout, Ink(Theme::warningText()));
        case Type::fileRow: return new SelectableLine(item.text);
        case Type::stopped:
            return ViewParts::symbolLabel(QStringLiteral("stop.circle"), item.text, TextStyle::body, Ink::secondary());
        case Type::failure:
            return ViewParts::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), item.text, TextStyle::body,
                                          Ink(Theme::orange()), Ink(Theme::warningText()));
        case Type::speedGrid: return speedGrid(content_.grid.value_or(ResultRules::SpeedGrid{}));
        case Type::output:
            return outputDisclosure(item, [this, action = item.action] { perform(action); });
        case Type::button: {
            auto* holder = new QWidget;
            auto* layout = row(holder, 0);
            auto* button = new Button(item.text);
            connect(button, &QPushButton::clicked, this, [this, action = item.action] { perform(action); });
            layout->addWidget(button);
            layout->addStretch(1);
            return holder;
        }
    }
    return new QWidget;
}

// ---------------------------------------------------------------------------------------------
// ResultsSheet

ResultsSheet::ResultsSheet(std::string key, DriveStore& store, Platform::Services& services, ShellServices& shell,
                           QWidget* parent)
    : QDialog(parent), key_(std::move(key)), store_(store), services_(services), entries_(new QWidget) {
    column(entries_, 16);
    status_ = ViewParts::text({}, TextStyle::callout, Ink::secondary(), 3);

    auto* actions = new QWidget;
    auto* row = halvora::row(actions, 12);
    auto* exportButton = new Button(QStringLiteral("Export Report\u2026"));
    exportButton->setAutoDefault(false);
    exportButton->setBordered(false);
    connect(exportButton, &QPushButton::clicked, this, [this, &shell] { shell.exportReport(key_); });
    auto* done = new Button(QStringLiteral("Done"));
    done->setProminent(true);
    Sheets::setFirstFocus(done);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(exportButton);
    row->addWidget(done);

    SheetScaffold::Fields fields{QStringLiteral("Test results"), store_.name(key_), QStringLiteral("doc.text"),
                                 Domain::tint(), kWidth, kMaxContentHeight, true};
    scaffold_ = new SheetScaffold(fields, entries_, status_, actions);
    setDomainTint(scaffold_, Domain::tint());
    ViewParts::present(this, scaffold_);
    setWindowTitle(QStringLiteral("Test results"));

    connect(&store_.kept(), &ReportStore::testRecordsChanged, this, &ResultsSheet::refresh);
    connect(&store_.kept(), &ReportStore::recordsChanged, this,
            [this] { scaffold_->header()->setSubtitle(store_.name(key_)); });
    refresh();
}

QList<ResultView*> ResultsSheet::results() const {
    QList<ResultView*> views;
    for (auto* child : entries_->findChildren<ResultView*>())
        if (child->isVisibleTo(entries_)) views << child;
    return views;
}

void ResultsSheet::refresh() {
    const auto& all = store_.tests();
    const auto it = all.find(key_);
    const std::vector<TestRecord> kept = it == all.end() ? std::vector<TestRecord>{} : it->second;
    const auto notKept = std::count_if(kept.begin(), kept.end(),
                                       [this](const TestRecord& r) { return !store_.kept().saved(r.id); });
    status_->setText(ResultRules::keptStatus(static_cast<std::int64_t>(kept.size()), notKept,
                                             store_.kept().whyNotSaved(SaveProblems::File::tests)));

    auto* layout = entries_->layout();
    ViewParts::clear(layout);
    for (const TestRecord& record : ResultRules::shownRecords(kept)) {
        const TestKind kind = ResultRules::kindOf(record);
        auto* view = new ResultView(kind, QString::fromStdString(record.volume), ResultRules::snapshotFrom(record),
                                    false, key_, store_, services_);
        layout->addWidget(ViewParts::formSection(ResultRules::sectionTitle(record), TestWords::symbol(kind), view));
    }
    ViewParts::settleButtons(entries_);
}

}  // namespace halvora

#include "Views/moc_ResultsSheet.cpp"

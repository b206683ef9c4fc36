// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/DriveSelfTestSection.hpp"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QRadioButton>

#include "Model/DriveList.hpp"
#include "Model/DriveSelfTests.hpp"
#include "Model/Wording.hpp"
#include "Views/Controls.hpp"
#include "Views/DesignComponents.hpp"
#include "Views/ViewParts.hpp"

namespace halvora {

using Theme::TextStyle;

// Builds the section that offers, follows and reports the self-test of the one drive named by the
// key. The constructor makes every row once, and refresh() then shows, hides and fills them from
// what the test centre says about that key. The buttons change nothing on screen themselves: they
// ask the centre to start or stop, and the rows follow when it signals a change. rebuildChoices()
// keeps choices_ and kinds_ the same length and in the same order, so one index names the same
// kind in both.
DriveSelfTestSection::DriveSelfTestSection(std::string key, const DriveList& list, DriveSelfTestCenter& center,
                                           QWidget* parent)
    : QWidget(parent), key_(std::move(key)), list_(list), center_(center) {
    auto* content = new QWidget;
    auto* column = halvora::column(content, 8);
    column->addWidget(ViewParts::text(QStringLiteral("Drive self-test"), TextStyle::headline));
    intro_ = ViewParts::text(QStringLiteral("The drive checks itself. You can keep using it, close this "
                                            "window or quit Halvora while it runs."),
                             TextStyle::callout, Ink::secondary());
    column->addWidget(intro_);

    // Made empty: refresh() puts the reason in only while the drive is one that can't run a test.
    whyNot_ = ViewParts::text({}, TextStyle::callout, Ink::secondary());
    column->addWidget(whyNot_);

    offers_ = new QWidget;
    auto* offerRow = row(offers_, 16);
    choiceBox_ = new QWidget;
    // Gives the box the layout that rebuildChoices() later fills through choiceBox_->layout(); it
    // holds no choices yet.
    halvora::column(choiceBox_, 4);
    offerRow->addWidget(choiceBox_, 1);
    auto* buttons = new QWidget;
    auto* buttonRow = row(buttons, 8);
    wake_ = new Button(QStringLiteral("Wake and Start"));
    // In a dialog an auto-default button takes Return for itself. With that off on all three
    // buttons, Return comes up to keyPressEvent(), which decides whether a test may start.
    wake_->setAutoDefault(false);
    start_ = new Button(QStringLiteral("Start Self-Test"));
    start_->setAutoDefault(false);
    buttonRow->addWidget(wake_);
    buttonRow->addWidget(start_);
    offerRow->addWidget(buttons, 0, Qt::AlignBottom);
    column->addWidget(offers_);

    runningBox_ = new QWidget;
    auto* runningColumn = halvora::column(runningBox_, 6);
    runningTitle_ = ViewParts::text({}, TextStyle::body, Ink::primary(), 1);
    runningColumn->addWidget(runningTitle_);
    auto* progress = new QWidget;
    auto* progressRow = row(progress, 8);
    bar_ = new ProgressLine(Ink::domainTint());
    percent_ = ViewParts::text(percentText(0), TextStyle::body, Ink::primary(), 1);
    percent_->setAlignment(Qt::AlignTrailing);
    // A fixed width keeps the bar from changing length as the text grows from one digit to three.
    percent_->setFixedWidth(44);
    progressRow->addWidget(bar_, 1, Qt::AlignVCenter);
    progressRow->addWidget(percent_, 0, Qt::AlignVCenter);
    runningColumn->addWidget(progress);
    auto* live = new QWidget;
    auto* liveRow = row(live, 8);
    progressText_ = ViewParts::text({}, TextStyle::callout, Ink::secondary());
    stop_ = new Button(QStringLiteral("Stop"));
    stop_->setAutoDefault(false);
    liveRow->addWidget(progressText_, 1);
    liveRow->addWidget(stop_, 0, Qt::AlignVCenter);
    runningColumn->addWidget(live);
    column->addWidget(runningBox_);

    result_ = ViewParts::symbolLabel(QStringLiteral("checkmark.circle.fill"), {}, TextStyle::body, Ink(Theme::green()),
                                     Ink::primary());
    // Kept so that refresh() can change the words without making the row again.
    resultText_ = result_->findChild<TextLabel*>();
    column->addWidget(result_);

    refusal_ = ViewParts::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), {}, TextStyle::callout,
                                      Ink(Theme::orange()), Ink(Theme::warningText()));
    refusalText_ = refusal_->findChild<TextLabel*>();
    column->addWidget(refusal_);

    halvora::column(this, 0)->addWidget(ViewParts::formSection(std::nullopt, std::nullopt, content));

    connect(start_, &QPushButton::clicked, this, [this] { start(false); });
    connect(wake_, &QPushButton::clicked, this, [this] { start(true); });
    connect(stop_, &QPushButton::clicked, this, &DriveSelfTestSection::stop);
    connect(&center_, &DriveSelfTestCenter::changed, this, &DriveSelfTestSection::refresh);
    // The wake button depends on which drives are asleep, so a change there has to refresh the
    // section as well.
    connect(&list_.kept(), &ReportStore::asleepChanged, this, &DriveSelfTestSection::refresh);
    // Fills the rows from the present state, without waiting for a first signal.
    refresh();
}

// The kind of the checked choice, or the first kind if none is checked. It is empty when nothing
// is offered, which start() takes as nothing to do.
std::string DriveSelfTestSection::chosen() const {
    for (std::size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i]->isChecked()) return kinds_[i];
    return kinds_.empty() ? std::string() : kinds_.front();
}

// The kind is remembered even if it isn't offered yet: rebuildChoices() checks it once the offered
// kinds change. Nothing here forgets it, so at each later change of kinds it also goes before the
// person's own pick.
void DriveSelfTestSection::prefer(std::string kind) {
    preferred_ = std::move(kind);
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i] == preferred_) choices_[i]->setChecked(true);
}

void DriveSelfTestSection::start(bool wake) {
    const std::string kind = chosen();
    if (!kind.empty()) center_.start(key_, kind, wake);
}

void DriveSelfTestSection::stop() { center_.stop(key_); }

// Return starts the chosen test without waking the drive. start_ itself is never hidden, only the
// row around it, so isVisibleTo(this) is what tells whether tests are on offer. Other keys, and
// Return with a modifier, go on to the base class.
void DriveSelfTestSection::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && start_->isVisibleTo(this) && start_->isEnabled()) {
        start(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Makes new radio buttons only when the list of kinds differs from the last one, so that an
// ordinary refresh leaves the buttons, and the focus on them, alone.
void DriveSelfTestSection::rebuildChoices() {
    const auto* test = center_.selfTest(key_);
    const auto offers = test ? DriveSelfTestRules::offers(*test) : std::vector<DriveSelfTestRules::Offer>{};
    std::vector<std::string> kinds;
    for (const auto& o : offers) kinds.emplace_back(zelvar::selftest::to_string(o.kind));
    // Read before choices_ is cleared below, since the pick is known only from the old buttons.
    std::string was = chosen();
    auto* layout = choiceBox_->layout();
    if (kinds != kinds_) {
        if (!preferred_.empty()) was = preferred_;
        ViewParts::clear(layout);
        choices_.clear();
        auto* group = new QButtonGroup(choiceBox_);
        for (const auto& o : offers) {
            auto* choice = new QRadioButton(DriveSelfTestRules::offerLine(o));
            choice->setFont(Theme::font(TextStyle::body));
            group->addButton(choice);
            layout->addWidget(choice);
            choices_.push_back(choice);
        }
        kinds_ = kinds;
    }
    // Same kinds, new estimates: the texts follow the drive.
    for (std::size_t i = 0; i < offers.size(); ++i) choices_[i]->setText(DriveSelfTestRules::offerLine(offers[i]));
    // With no offers there is no first choice to check below.
    if (choices_.empty()) return;
    // The old pick stays checked if it is still offered, otherwise the first one is. With two
    // kinds and the second picked, keep becomes 1; if that pick is gone, keep stays 0.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i] == was) keep = i;
    choices_[keep]->setChecked(true);
}

// Reads everything anew from the centre, so it can be called at any time and in any state.
void DriveSelfTestSection::refresh() {
    const auto* test = center_.selfTest(key_);
    const auto shows = DriveSelfTestRules::shows(test);
    ViewParts::setShown(this, shows != DriveSelfTestRules::Shows::nothing);
    const bool busy = center_.busy(key_);

    // A drive that can't run one (a bridge that passes none) is told so, not how one runs.
    ViewParts::setShown(intro_, shows != DriveSelfTestRules::Shows::notOffered);
    ViewParts::setShown(whyNot_, shows == DriveSelfTestRules::Shows::notOffered);
    if (test && shows == DriveSelfTestRules::Shows::notOffered) whyNot_->setText(DriveSelfTestRules::whyNot(*test));

    ViewParts::setShown(offers_, shows == DriveSelfTestRules::Shows::offers);
    // Has to run before the choices are enabled or disabled below, as it may replace the buttons.
    rebuildChoices();
    start_->setEnabled(!busy);
    for (auto* c : choices_) c->setEnabled(!busy);

    ViewParts::setShown(runningBox_, shows == DriveSelfTestRules::Shows::running);
    if (test && test->running) {
        runningTitle_->setText(DriveSelfTestRules::runningTitle(test->running->kind));
        const auto done = DriveSelfTestRules::percentDone(*test->running);
        // The bar takes a fraction and the rules give a percentage: 25 becomes 0.25.
        bar_->setFraction(static_cast<double>(done) / 100.0);
        percent_->setText(percentText(done));
        // The percent stands beside the bar; the line under it says the time left, where the drive
        // gives an estimate.
        const auto estimate = center_.runningEstimate(key_);
        const auto left = DriveSelfTestRules::timeLeft(estimate, test->running->percent_remaining);
        // Without an estimate the line is emptied, so that no earlier time left stays on show.
        progressText_->setText(left.value_or(QString()));
        runningBox_->setAccessibleName(DriveSelfTestRules::runningTitle(test->running->kind));
        runningBox_->setAccessibleDescription(DriveSelfTestRules::progressLine(*test->running, estimate));
    }
    stop_->setEnabled(!busy);

    const auto ended = center_.lastEnded(key_);
    // The last result may stand beside the offers, but gives way while a test runs.
    ViewParts::setShown(result_, ended.has_value() && shows != DriveSelfTestRules::Shows::running);
    if (ended) {
        const bool failed = DriveSelfTestRules::failed(ended->result);
        const bool passed = ended->result == DriveSelfTestOutcome::Passed;
        if (auto* symbol = result_->findChild<SymbolView*>()) {
            // A result that is neither a failure nor a pass gets the neutral symbol and the
            // secondary colour, so it reads as neither.
            symbol->setSymbol(failed   ? QStringLiteral("exclamationmark.triangle.fill")
                              : passed ? QStringLiteral("checkmark.circle.fill")
                                       : QStringLiteral("info.circle"));
            symbol->setInk(failed ? Ink(Theme::orange()) : passed ? Ink(Theme::green()) : Ink::secondary());
        }
        const QString text = DriveSelfTestRules::endTitle(*ended, list_.name(key_)) +
                             QString::fromUtf16(kFactSeparator) + DriveSelfTestRules::endBody(*ended);
        resultText_->setText(text);
        result_->setAccessibleName(text);
    }

    const auto refusal = center_.refusal(key_);
    ViewParts::setShown(refusal_, refusal.has_value());
    refusalText_->setText(refusal.value_or(QString()));
    // A drive left asleep can be woken for the test, at the person's word.
    ViewParts::setShown(wake_, refusal.has_value() && list_.kept().asleep().count(key_) > 0 &&
                                   shows == DriveSelfTestRules::Shows::offers);
    wake_->setEnabled(!busy);
    ViewParts::settleButtons(this);
}

}  // namespace halvora

#include "Views/moc_DriveSelfTestSection.cpp"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Views/CancelQuestion.hpp"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <optional>

#include "Model/AutomationSwitch.hpp"
#include "Model/Platform.hpp"
#include "Model/TestCenter.hpp"
#include "Model/Wording.hpp"
#include "Views/DesignComponents.hpp"
#include "ViewRules/DesignRules.hpp"
#include "ViewRules/TestWords.hpp"

namespace halvora {

namespace CancelRules {

qint64 elapsedSeconds(const TestRun& run, const QDateTime& now) {
    return run.started.isValid() ? run.started.secsTo(now) : 0;
}

bool asks(bool unfinished, qint64 elapsedSeconds, bool automation) {
    return unfinished && !automation && (elapsedSeconds > kQuietSeconds || elapsedSeconds < 0);
}

QString testTitle(TestKind kind) {
    switch (kind) {
        case TestKind::readFiles:
            return QStringLiteral("read test");
        case TestKind::freeSpace:
            return QStringLiteral("free-space test");
        case TestKind::speed:
            return QStringLiteral("speed test");
        case TestKind::fsCheck:
            return QStringLiteral("filesystem check");
    }
    return QStringLiteral("test");
}

namespace {

std::optional<TestKind> currentKind(const TestRun& run) {
    if (run.index < 0 || run.index >= int(run.tests.size())) return std::nullopt;
    return run.tests[std::size_t(run.index)].kind;
}

}  // namespace

QString underWay(const TestRun& run, bool paused) {
    const auto kind = currentKind(run);
    const QString title = kind ? testTitle(*kind) : QStringLiteral("test");
    const QString state = paused ? QStringLiteral("paused") : QStringLiteral("running");
    // The check's progress isn't counted, and past the last test nothing has a share done. One pass
    // over each pattern, so a drive named like a place holder ("%1") stays as it is.
    if (!kind || kind == TestKind::fsCheck) return QStringLiteral("A %1 is %2 on %3.").arg(title, state, run.driveName);
    const auto snapshot = run.currentSnapshot();
    const double percent = snapshot ? snapshot->progress.fraction.value_or(0) * 100 : 0;
    const auto whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(std::clamp(percent, 0.0, 100.0))) : 0LL;
    return QStringLiteral("A %1 is %2 on %3 (%4).").arg(title, state, run.driveName, percentText(whole));
}

QString question(const TestRun& run, bool paused) { return underWay(run, paused) + QStringLiteral(" Stop it?"); }
QString informativeText(const TestRun& run) {
    const auto kind = currentKind(run);
    return kind ? TestWords::whenStopped(*kind) : QStringLiteral("The test stops.");
}
QString keepButton() { return QStringLiteral("Keep Testing"); }
QString stopButton() { return QStringLiteral("Stop Test"); }

}  // namespace CancelRules

void askToCancel(TestCenter& tests, const Platform::Services& services, QWidget* over) {
    // The one question open at a time, whichever Cancel opened it.
    static QPointer<QMessageBox> open;
    const auto& run = tests.run();
    if (!run || run->finished) return;
    if (!CancelRules::asks(true, CancelRules::elapsedSeconds(*run, services.now()), Automation::isActive())) {
        tests.cancel();
        return;
    }
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    // Over the sheet in front of the window, never over the window it blocks.
    QWidget* window = Sheets::front(over);
    auto* box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("cancelQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Halvora"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64));
    box->setTextFormat(Qt::PlainText);
    box->setText(DesignRules::unitsKept(CancelRules::question(*run, tests.paused())));
    box->setInformativeText(CancelRules::informativeText(*run));
    QPushButton* keep = box->addButton(CancelRules::keepButton(), QMessageBox::RejectRole);
    QPushButton* stop = box->addButton(CancelRules::stopButton(), QMessageBox::DestructiveRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    Sheets::holdWindowKeys(box);
    Sheets::returnFocus(box);
    // The question is about the run it named: once that run has ended (or another has taken its
    // place) the question goes, and an answer given meanwhile stops nothing else.
    const auto same = [&tests, started = run->started] {
        const auto& now = tests.run();
        return now && !now->finished && now->started == started;
    };
    QObject::connect(box, &QMessageBox::finished, &tests, [&tests, box, stop, same] {
        if (box->clickedButton() == stop && same()) tests.cancel();
    });
    QObject::connect(&tests, &TestCenter::runChanged, box, [box, same] {
        if (!same()) box->reject();
    });
    // Paused or resumed meanwhile (from the tray, the keys of another window): it says which.
    QObject::connect(&tests, &TestCenter::pausedChanged, box, [box, &tests, same] {
        if (same()) box->setText(DesignRules::unitsKept(CancelRules::question(*tests.run(), tests.paused())));
    });
    open = box;
    box->open();
}

}  // namespace halvora

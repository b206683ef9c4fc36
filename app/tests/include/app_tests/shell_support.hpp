// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the shell's tests: answering the modal question the code under test puts up and
// the temporary files a drive test leaves.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>

#include "Desktop/AppInstall.hpp"
#include "Shell/HalvoraApp.hpp"
#include "UpdaterModes/SelfTestUpdates.hpp"
#include "Shell/ShellParts.hpp"

namespace halvora::testing {

// Holds the answers not given yet; never destroyed, so none outlives it at exit.
inline QObject& unansweredQuestions() {
    static auto* holder = new QObject;
    return *holder;
}

// Presses the button titled `button` of the next message box that comes up modally, after
// `look` has seen it; one already up when this is called is left to its own answer, however soon
// the check comes. Gives up after 20 s.
inline void answerNextQuestion(const QString& button, std::function<void(QMessageBox&)> look = {}) {
    auto* timer = new QTimer(&unansweredQuestions());
    auto tries = std::make_shared<int>(0);
    const QPointer<QWidget> already = QApplication::activeModalWidget();
    QObject::connect(timer, &QTimer::timeout, [timer, tries, button, look, already] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box == already) box = nullptr;
        if (!box && ++*tries < 2000) return;
        timer->stop();
        timer->deleteLater();
        if (!box) return;
        if (look) look(*box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        box->reject();
    });
    timer->start(10);
}

// Drops the answers a test left waiting: their `look` may hold that test's locals, and a question
// of the next test must not reach it.
inline void forgetUnansweredQuestions() { qDeleteAll(unansweredQuestions().children()); }

// A fake install in `folder` (bin/halvora and lib/halvora), made the copy's own for the life of
// the object.
class OwnInstall {
public:
    explicit OwnInstall(const QString& folder) : path_(folder) {
        QDir().mkpath(folder + QStringLiteral("/bin"));
        QDir().mkpath(folder + QStringLiteral("/lib/halvora"));
        QFile program(folder + QStringLiteral("/bin/halvora"));
        if (program.open(QIODevice::WriteOnly)) program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AppInstall::replaceForTesting(AppInstall::at(folder + QStringLiteral("/bin/halvora")));
    }
    ~OwnInstall() { AppInstall::replaceForTesting(std::nullopt); }
    const QString& path() const { return path_; }

private:
    QString path_;
};

// No install at all for the life of the object.
class NoInstall {
public:
    NoInstall() { AppInstall::replaceForTesting(std::optional<AppInstall::Install>()); }
    ~NoInstall() { AppInstall::replaceForTesting(std::nullopt); }
};

// The drive-test files of this process in the folder.
inline QStringList ownTestFiles(const QString& folder) {
    const QString ours = QStringLiteral("-%1-").arg(::getpid());
    QStringList out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QStringLiteral(".zelvar-")) && name.contains(ours)) out << name;
    return out;
}

}  // namespace halvora::testing

#include "Views/MainWindow.hpp"

#include "Model/Background.hpp"
#include "Model/DriveStore.hpp"
#include "Model/TestCenter.hpp"

namespace halvora {

QString WindowUI::Sheet::identity() const {
    const char* prefix = "tests-";
    if (kind == Kind::rename) prefix = "rename-";
    if (kind == Kind::results) prefix = "results-";
    return QLatin1String(prefix) + QString::fromStdString(key);
}

WindowUI::WindowUI(QObject* parent) : QObject(parent) {}

WindowUI& WindowUI::shared() {
    static WindowUI* state = new WindowUI;  // lives as long as the process
    return *state;
}

void WindowUI::setSheet(std::optional<Sheet> sheet) {
    if (assignChanged(sheet_, std::move(sheet))) emit sheetChanged();
}

void WindowUI::setForgetting(std::optional<std::string> key) {
    if (assignChanged(forgetting_, std::move(key))) emit forgettingChanged();
}

void WindowUI::runTests() {
    TestCenter& tests = TestCenter::shared();
    DriveStore& drives = DriveStore::shared();
    if (const auto& run = tests.run(); run && !run->finished) {
        const std::string key = run->driveKey;
        drives.setSelection(key);
        tests.setSheetOpen(true);
        setSheet(Sheet::tests(key));
        return;
    }
    const auto& selection = drives.selection();
    if (selection && drives.drive(selection)) setSheet(Sheet::tests(*selection));
}

}  // namespace halvora

// The main window's shared user-interface state: the one sheet it shows and the drive waiting for
// the Forget confirmation. It lives outside the window so that menus, the settings window, the
// drive page and the automation can drive the window; the main window presents what it says and
// clears it when the sheet or the confirmation closes.
//
// `WindowUI::shared()` is made on first use on the main thread and lives for the process. Setting
// `sheet` or `forgetting` to the value it already holds notifies nobody. `runTests()` shows the
// unfinished test run (selecting its drive), else opens the tests sheet for the selected connected
// drive, else does nothing. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>

namespace halvora {

class WindowUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<halvora::WindowUI::Sheet> sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(std::optional<std::string> forgetting READ forgetting WRITE setForgetting NOTIFY forgettingChanged)

public:
    // The one sheet of the main window, for one drive key.
    struct Sheet {
        enum class Kind { tests, rename, results };
        Kind kind = Kind::tests;
        std::string key;

        static Sheet tests(std::string key) { return {Kind::tests, std::move(key)}; }
        static Sheet rename(std::string key) { return {Kind::rename, std::move(key)}; }
        static Sheet results(std::string key) { return {Kind::results, std::move(key)}; }

        // "tests-", "rename-" or "results-" and the key: a change of identity replaces the sheet.
        QString identity() const;
        bool operator==(const Sheet&) const = default;
    };

    explicit WindowUI(QObject* parent = nullptr);

    // The shared state, made on first use on the main thread.
    static WindowUI& shared();

    const std::optional<Sheet>& sheet() const { return sheet_; }
    void setSheet(std::optional<Sheet> sheet);
    const std::optional<std::string>& forgetting() const { return forgetting_; }
    void setForgetting(std::optional<std::string> key);

    // Shows the unfinished run whichever drive was selected, else plans tests for the selected
    // connected drive; else nothing. Reads the shared test centre and drive store.
    void runTests();

signals:
    void sheetChanged();
    void forgettingChanged();

private:
    std::optional<Sheet> sheet_;
    std::optional<std::string> forgetting_;
};

}  // namespace halvora

// SPDX-License-Identifier: GPL-3.0-or-later
// The sheet in which the user gives a drive a name of their own: "Rename Drive" with the record's
// model as subtitle, a name field that starts with the drive's own name (else its automatic one)
// and a note naming the automatic name. Return saves through `DriveStore::rename` and closes;
// Cancel and Escape close without saving. The store trims the name; an empty one brings the
// automatic name back. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;

namespace halvora {

class Button;
class DriveStore;
class SheetScaffold;
class TextLabel;

class RenameSheet : public QWidget {
    Q_OBJECT

public:
    // `dismiss` closes the sheet (the window then clears its sheet state).
    RenameSheet(std::string key, DriveStore& store, std::function<void()> dismiss, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return field_; }
    TextLabel* note() const { return note_; }
    SheetScaffold* scaffold() const { return scaffold_; }
    Button* renameButton() const { return rename_; }
    Button* cancelButton() const { return cancel_; }

    // Renames the drive to the field's text and closes the sheet; only once.
    void save();
    void cancel();

private:
    std::string key_;
    DriveStore& store_;
    std::function<void()> dismiss_;
    QLineEdit* field_;
    TextLabel* note_;
    SheetScaffold* scaffold_;
    Button* cancel_;
    Button* rename_;
    bool done_ = false;
};

}  // namespace halvora

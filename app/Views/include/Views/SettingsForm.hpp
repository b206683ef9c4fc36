// SPDX-License-Identifier: GPL-3.0-or-later
// The form kit of the settings panes (the application's own and the updater's):
// - `SettingsForm(pane, height)`: lays the pane out: fixed at `height`, a frameless scroll area
//   filling it (a Tab stop only while it scrolls), and in it a column of sections (margins 20, 18
//   between sections), kept to the top of the pane once the form is done with (when the
//   SettingsForm goes out of scope); `fitHeight` lets a pane of few rows grow to show them all
//   with the margin below.
// - A section: an optional header (a headline text or a widget of its own) above a
//   `SectionBox`, and optional footers below it; between sections, widgets of their own.
// - `SectionBox`: rows on the raised surface, a hairline between each two rows shown.
// - `row(label, value)`: the label at the leading side, the value at the trailing side, both
//   centred across; `labeledRow(title, control, lines)`: the same with a wrapping title and lines
//   under it as the label, the title its accessible name.
// - `note(text)`: a wrapping caption in the secondary label colour; `padded(content, …)`: a
//   widget inside margins of its own.
// - `trailingFlow(widget)`: a layout for a row's value of several parts (a status and its
//   button): side by side at the trailing edge where they fit, else one under another, each
//   whole on its line.
// The on/off switch the rows hold is the design system's `Switch` (Controls.hpp).
#pragma once

#include <QString>
#include <QWidget>
#include <initializer_list>
#include <vector>

#include "Views/Controls.hpp"

class QLayout;
class QVBoxLayout;

namespace halvora {

class SectionBox : public QWidget {
    Q_OBJECT

public:
    explicit SectionBox(QWidget* parent = nullptr);
    void add(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
};

class SettingsForm {
public:
    // The room between a row's edge and what it holds, and between a section's edge and its
    // header and footer.
    static constexpr int kRowPadding = 10;

    SettingsForm(QWidget* pane, int height);
    ~SettingsForm();
    SettingsForm(const SettingsForm&) = delete;
    SettingsForm& operator=(const SettingsForm&) = delete;

    // The scrolled widget the sections sit in.
    QWidget* content() const;

    // A new section below the others, with its header above it.
    SectionBox* section(QWidget* header = nullptr);
    SectionBox* section(const QString& header);
    // A footer below the last section.
    void footer(QWidget* footer);
    void footer(const QString& text);
    // A widget of its own between the sections.
    void add(QWidget* widget);

    static QWidget* row(QWidget* label, QWidget* value);
    static QWidget* labeledRow(const QString& title, QWidget* control, std::initializer_list<QWidget*> lines = {});
    static TextLabel* note(const QString& text, Theme::TextStyle style = Theme::TextStyle::caption,
                           Ink ink = Ink::secondary());
    static QWidget* padded(QWidget* content, int horizontal, int vertical = 0);
    static QLayout* trailingFlow(QWidget* widget);
    // Holds a pane of few rows at `least` points, or taller when its content and the form's
    // margins need more at `width`, so that its last section never runs into the window's edge.
    static void fitHeight(QWidget* pane, int least, int width);

private:
    QVBoxLayout* column_;
    QVBoxLayout* sectionLayout_ = nullptr;
};

}  // namespace halvora

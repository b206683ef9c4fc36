// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces the drive page and the test sheets share: text labels set up in one call, a symbol
// beside a text, and a window-modal dialog that takes its sheet's size. Their box layouts, dividers
// and other controls come from the design system (Controls.hpp).
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <optional>

#include "Views/Controls.hpp"
#include "Views/DesignSystem.hpp"

namespace halvora::ViewParts {

// A label in a style and ink; `lines` 0 wraps onto as many lines as the text needs.
TextLabel* text(const QString& text, Theme::TextStyle style, Ink ink = Ink::primary(), int lines = 0);

// A symbol beside a wrapping text, aligned to the text's first line: both in `ink`, or the text in
// `textInk` when given.
QWidget* symbolLabel(const QString& symbol, const QString& text, Theme::TextStyle style, Ink ink,
                     std::optional<Ink> textInk = std::nullopt);

// Shows or hides a widget that may not have its parent yet: a widget without one is only hidden,
// never shown as a window of its own, and shows with the parent it gets later.
void setShown(QWidget* widget, bool on);

// Tells the layouts that the buttons inside `subtree` may have a new size: a button's height follows
// the control size of the container it ends up in, which it learns of only when asked. Call it
// once a subtree built apart has joined its page or sheet.
void settleButtons(QWidget* subtree);

// A form section (DesignComponents.hpp) that grows with its content's wrapped text: the
// section's own vertical policy holds it to its one-line size hint, which cuts off lines that
// wrap.
QWidget* formSection(const std::optional<QString>& title, const std::optional<QString>& symbol, QWidget* content);

// Takes a widget away: hidden at once, deleted once the event loop turns (it may be the view
// whose button led here).
void discard(QWidget* widget);
// Takes every item out of a layout, discarding its widgets.
void clear(QLayout* layout);

// Puts `content` (a sheet scaffold) in `dialog`: window-modal when it has a parent, sized by the
// content, with the sheet background behind it. Replaces what the dialog showed before.
void present(QDialog* dialog, QWidget* content);

}  // namespace halvora::ViewParts

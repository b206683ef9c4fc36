// SPDX-License-Identifier: GPL-3.0-or-later
// What Return (and Enter) does, the same in every window: it presses the focused button; in a text
// field it goes to the field and then to the window's default button (a sheet's Start or Rename);
// anywhere else in a sheet or dialog (a check box, a switch, a list) it presses nothing, so that a
// key meant for one control never starts what the default button starts. One filter on the
// application does this; main thread only.
#pragma once

class QWidget;

namespace halvora::ReturnKey {

// Where the focus is, as far as Return is concerned: on a push button (one that acts when pressed,
// not a check box or switch), in a text field, or elsewhere.
enum class Focus { button, field, other };
Focus focusOf(const QWidget* widget);

// What Return does: press the focused button; let the key go on its way (to the field, then the
// dialog's default button, or to the widget outside a dialog); or press nothing.
enum class Action { pressFocused, passOn, nothing };
Action action(Focus focus, bool inDialog);

// Puts the filter on the application (once; later calls do nothing).
void install();

}  // namespace halvora::ReturnKey

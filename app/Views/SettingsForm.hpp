// The form of a settings pane: the pane fixed at its height, a frameless scroll area filling it,
// and inside it the column the pane lays its sections into.
#pragma once

class QVBoxLayout;
class QWidget;

namespace halvora {

// Lays the scrolling form into `pane`, `height` points high; returns the column of sections
// (margins 20, 18 between sections), whose parent widget is the scrolled content.
QVBoxLayout* settingsForm(QWidget* pane, int height);

}  // namespace halvora

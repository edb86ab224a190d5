// The main window's way into the path window: one item on its menu bar,
// after the menus it has, that opens the one path window or brings it to the
// front.
#pragma once

class QComboBox;
class QMainWindow;
class QMenuBar;

namespace quarnel {

class EchoEngine;
class PathWindow;

// Adds the item "Path" to `bar`. The path window it opens belongs to
// `window` and goes with it; its host box gets the presets of `hosts`.
void AddPathWindowItem(QMainWindow& window, QMenuBar& bar, const QComboBox& hosts);

// The path window of `window`, made on first use.
PathWindow& ShowPathWindow(QMainWindow& window, EchoEngine& engine, const QComboBox& hosts);

}  // namespace quarnel

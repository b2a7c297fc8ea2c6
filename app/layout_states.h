#pragma once
// Checks of the window layouts kept in the settings, before Qt restores them. QSplitter and
// QMainWindow check only a state's first numbers and take the rest as they find it: a damaged
// splitter state turns the splitter or reserves room for billions of sizes, and a damaged window
// state indexes past Qt's dock areas (a crash). Each check walks the state as Qt 6 writes it, with
// every count, marker and index bounded by the widgets at hand.

#include <QByteArray>
#include <string>

class QMainWindow;
class QSplitter;

// Why state is not one that splitter.saveState() writes for a splitter like this one (its
// orientation, its number of views); empty when it is.
std::string splitter_state_problem(const QSplitter& splitter, const QByteArray& state);

// Why state is not one that window.saveState() writes for this window: its dock widgets by
// name, each at most once, and no tool bars but its own; empty when it is.
std::string window_state_problem(const QMainWindow& window, const QByteArray& state);

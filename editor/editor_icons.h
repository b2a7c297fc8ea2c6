#pragma once
// The tool buttons' icons, drawn once at start-up.

#include <QColor>
#include <QIcon>

namespace editor_icons {
QIcon drag();
QIcon dot(const QColor& colour);
// The brush of the active label: a square of its colour with a dark rim (pale colours show).
QIcon label_square(const QColor& colour);
// A small square of a label's colour for lists.
QIcon label_swatch(const QColor& colour);
QIcon grow(const QColor& colour);
QIcon threshold(const QColor& colour);
QIcon fill(const QColor& colour);
QIcon remove(const QColor& colour);
// rotation 0 for undo, 180 for redo
QIcon undo_arrow(double rotation);
}  // namespace editor_icons

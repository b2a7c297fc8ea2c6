#pragma once
/// The active label in the tool column: a button that paints it (a square of its colour) and
/// below it a box listing labels 1 to 3, the described ones, those present and the active one,
/// each with swatch, value and name; a value 1 to 65535 or a name can be typed in.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "imaging/label_volume.h"

using imaging::label_value;

class QComboBox;
class QToolButton;
class label_counts;
class reporter;
class welk_overlay;

class label_chooser : public QWidget {
  Q_OBJECT

 public:
  /// counts: the labels present, kept by the document.
  label_chooser(welk_overlay* overlay, const label_counts* counts, reporter* messages, QWidget* parent = nullptr);

  /// The active label's brush's button (the tool column's, in its group).
  QToolButton* button() const { return button_; }
  QComboBox* box() const { return box_; }

 public slots:
  /// The list, rebuilt when its labels or their look changed, showing the active label; the
  /// button in its colour.
  void update();

 signals:
  /// A label was chosen in the list or typed (1 to 65535).
  void chosen(label_value label);

 private:
  /// Enter in the box: the label typed, or the active one shown again when there is none.
  void choose_typed();

  welk_overlay* overlay_;
  const label_counts* counts_;
  reporter* messages_;
  QToolButton* button_ = nullptr;
  QComboBox* box_ = nullptr;
  std::vector<label_value> listed_;              // the list, in order
  std::uint64_t version_ = ~std::uint64_t(0);  // of the overlay's labels it was made with
};

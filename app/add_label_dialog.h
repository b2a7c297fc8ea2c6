#pragma once
// Edit → Add label: a value, a name and a colour for a new label (or new looks for one already
// there). The value proposed is the first that is neither described nor present; the colour, that
// value's built-in one.

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>

#include "app/label_statistics_model.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QLabel;

class add_label_dialog : public QDialog {
  Q_OBJECT

 public:
  // labels: the table as it is, for the proposal and the note on a value already described.
  // pick: asks for a colour from a start (the window's, which tests answer); empty on cancel.
  add_label_dialog(const label_table& labels, std::function<QColor(const QColor&)> pick, QWidget* parent = nullptr);

  table_label value() const;
  QString name() const;
  QColor colour() const { return colour_; }
  void set_colour(const QColor& colour);

  QSpinBox* value_box() const { return value_; }
  QLineEdit* name_box() const { return name_; }
  QPushButton* colour_button() const { return colour_button_; }
  // Says when the value chosen is described already (its looks are then replaced).
  QLabel* note() const { return note_; }

  // The first value from 4 up that the table leaves as built in and unnamed and that counts
  // (of the labels present) gives no voxels; 1 when every value is taken.
  static table_label first_free(const label_table& labels, const std::function<bool(table_label)>& present);

 private:
  void follow_value();

  const label_table& labels_;
  std::function<QColor(const QColor&)> pick_;
  QSpinBox* value_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* colour_button_ = nullptr;
  QLabel* note_ = nullptr;
  QColor colour_;
  bool colour_chosen_ = false;
};

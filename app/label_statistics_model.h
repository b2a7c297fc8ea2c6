#pragma once
// The editor's label statistics as a table: one row per label present, with whether it is shown,
// its colour, name, voxel count and volume. Columns are numbered by the column enum, so that one
// can be added there. Unchecking a label's box hides it in every view (its voxels stay); the
// name and the opacity are edited in place, the colour through set_colour. Every edit goes
// through the overlay's label table, so that every view and the chooser show it.

#include <QAbstractTableModel>
#include <QColor>
#include <vector>

#include "overlay/label_statistics.h"
#include "overlay/label_table.h"

namespace label_value_detail {
template <class R, class C, class A>
A argument_of(R (C::*)(A) const);
}  // namespace label_value_detail
// The label table's own value type, whatever its width.
using table_label = decltype(label_value_detail::argument_of(&label_table::name));

class welk_overlay_editor;

class label_statistics_model : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum column {
    shown_column,
    label_column,
    colour_column,
    opacity_column,
    name_column,
    voxels_column,
    mm3_column,
    ml_column,
    column_count
  };

  // Follows the editor (not owned, it must outlive the model).
  explicit label_statistics_model(welk_overlay_editor* editor, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // Display: nothing (shown), the label, nothing (colour), the opacity in percent ("60 %"), the
  // name, voxels, mm³ to 0.1, ml to 0.001. Check state: shown or hidden. Decoration: the colour
  // swatch. Edit: the name, the opacity as an int 0 to 100. Qt::UserRole: the number itself
  // (label and voxels as qulonglong, volumes as double).
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The shown column's check box shows or hides the label in the views; the name and opacity
  // columns take their edits (an opacity is clamped to 0 to 100).
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // The label of row's colour, its opacity kept; false for no row or an invalid colour.
  bool set_colour(int row, const QColor& colour);
  // The label of a row; 0 for none.
  table_label label_of(int row) const;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  const std::vector<label_row>& rows() const { return rows_; }

 public slots:
  // Takes the editor's statistics again. The same labels keep their rows (only the figures
  // change); other labels reset the table.
  void refresh();
  // The labels' look or names changed: every row is shown again.
  void refresh_labels();

 private:
  welk_overlay_editor* editor_;
  std::vector<label_row> rows_;
};

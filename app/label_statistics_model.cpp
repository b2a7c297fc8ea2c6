/*
 * Presents the editor's label statistics as table rows and turns edits in the cells into changes
 * of the overlay's label table. The figures are a copy in rows_, taken by the constructor and by
 * refresh, while names, colours, opacity and visibility are read from the overlay on every data()
 * call. A name, opacity or colour edit changes one entry in a copy of the label table and hands
 * that copy to the overlay. The edits emit no dataChanged themselves; refresh_labels does that
 * when the overlay signals labels_changed.
 */
#include "app/label_statistics_model.h"

#include <QColor>
#include <algorithm>
#include <cmath>

#include "editor/welk_overlay_editor.h"
#include "overlay/welk_overlay.h"

label_statistics_model::label_statistics_model(welk_overlay_editor* editor, QObject* parent)
    : QAbstractTableModel(parent), editor_(editor)
{
  // The two signals stay apart because new figures mean fetching the rows again, while a new look
  // only needs the existing rows repainted.
  connect(editor_, &welk_overlay_editor::label_statistics_changed, this, &label_statistics_model::refresh);
  connect(&editor_->overlay(), &welk_overlay::labels_changed, this, &label_statistics_model::refresh_labels);
  rows_ = editor_->label_statistics_rows();
}

int label_statistics_model::rowCount(const QModelIndex& parent) const
{
  // A table has no child rows, so Qt's model rules ask for 0 under any valid parent.
  return parent.isValid() ? 0 : int(rows_.size());
}

int label_statistics_model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QVariant label_statistics_model::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const label_row& r = rows_[std::size_t(index.row())];
  const int c = index.column();
  const label_table& labels = editor_->overlay().labels();
  if (role == Qt::DisplayRole) {
    switch (c) {
      case label_column: return QString::number(r.label);
      // The alpha of 0 to 255 is shown as a whole percentage: 128 * 100 / 255 is 50.2, shown as
      // 50.
      case opacity_column: return tr("%1 %").arg(std::lround(labels.colour(r.label).a * 100.0 / 255.0));
      case name_column: return QString::fromStdString(labels.name(r.label));
      case voxels_column: return QString::number(r.voxels);
      case mm3_column: return QString::number(r.mm3, 'f', 1);
      case ml_column: return QString::number(r.ml, 'f', 3);
      default: return {};
    }
  }
  if (role == Qt::EditRole) {
    if (c == name_column) return QString::fromStdString(labels.name(r.label));
    // An int without the percent sign, so that Qt's default delegate opens a spin box and setData
    // can read the value back with toInt.
    if (c == opacity_column) return int(std::lround(labels.colour(r.label).a * 100.0 / 255.0));
    return {};
  }
  if (role == Qt::ToolTipRole && c == colour_column) return tr("Double-click to choose the colour");
  if (role == Qt::ToolTipRole && c == name_column) return tr("Double-click to edit the name");
  if (role == Qt::ToolTipRole && c == opacity_column) return tr("Double-click to set the opacity, 0 to 100 %");
  // Plain numbers for sorting or calculating; as display text "10" would sort before "9".
  if (role == Qt::UserRole) {
    switch (c) {
      case label_column: return qulonglong(r.label);
      case voxels_column: return qulonglong(r.voxels);
      case mm3_column: return r.mm3;
      case ml_column: return r.ml;
      default: return {};
    }
  }
  if (role == Qt::CheckStateRole && c == shown_column) return labels.visible(r.label) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::ToolTipRole && c == shown_column)
    return labels.visible(r.label) ? tr("Shown in the views; uncheck to hide") : tr("Hidden; check to show");
  if (role == Qt::DecorationRole && c == colour_column) return QColor(editor_->overlay().label_colour(r.label));
  if (role == Qt::TextAlignmentRole && c != colour_column && c != shown_column && c != name_column)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags label_statistics_model::flags(const QModelIndex& index) const
{
  // The views offer a check box or an editor only where these flags allow it, so they must name
  // the same columns that setData accepts.
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == shown_column) f |= Qt::ItemIsUserCheckable;
  if (index.isValid() && (index.column() == name_column || index.column() == opacity_column)) f |= Qt::ItemIsEditable;
  return f;
}

table_label label_statistics_model::label_of(int row) const
{
  // Label 0 doubles as the answer for "no such row", which set_colour relies on to refuse a bad
  // row.
  return row >= 0 && row < int(rows_.size()) ? table_label(rows_[std::size_t(row)].label) : table_label(0);
}

bool label_statistics_model::set_colour(int row, const QColor& colour)
{
  const table_label label = label_of(row);
  if (label == 0 || !colour.isValid()) return false;
  welk_overlay& overlay = editor_->overlay();
  // A copy, so the overlay sees nothing of the change until set_labels hands over the finished
  // table.
  label_table table = overlay.labels();
  label_entry e = table.entry(label);
  e.colour = {std::uint8_t(colour.red()), std::uint8_t(colour.green()), std::uint8_t(colour.blue()), e.colour.a};
  // Choosing the colour a label already has counts as success but skips set_labels, and with it a
  // needless update.
  if (e == table.entry(label)) return true;
  table.set_entry(label, e);
  overlay.set_labels(table);
  return true;
}

bool label_statistics_model::setData(const QModelIndex& index, const QVariant& value, int role)
{
  // isValid rules out negative rows; the upper bound catches an index kept from before the rows
  // became fewer.
  if (!index.isValid() || index.row() >= int(rows_.size())) return false;
  const table_label label = label_of(index.row());
  if (role == Qt::EditRole && (index.column() == name_column || index.column() == opacity_column)) {
    welk_overlay& overlay = editor_->overlay();
    label_table table = overlay.labels();
    label_entry e = table.entry(label);
    if (index.column() == name_column) {
      e.name = value.toString().trimmed().toStdString();
    } else {
      bool number = false;
      const int percent = value.toInt(&number);
      // Text that is no number is refused before anything has reached the overlay, so the old
      // opacity stays.
      if (!number) return false;
      // 50 gives 127.5 and is stored as 128, which data() shows as 50 again. Each whole percentage
      // survives this round trip, because one percent spans about 2.5 alpha steps. An entry of 150
      // is clamped to 100 and stored as 255.
      e.colour.a = std::uint8_t(std::lround(std::clamp(percent, 0, 100) * 255.0 / 100.0));
    }
    if (e == table.entry(label)) return true;
    // set_entry makes the name fit every file format.
    table.set_entry(label, e);
    overlay.set_labels(table);
    return true;
  }
  if (index.column() != shown_column || role != Qt::CheckStateRole) return false;
  const bool shown = value.toInt() == Qt::Checked;
  // Through the overlay, which redraws the views and tells this model (refresh_labels).
  editor_->overlay().set_label_visible(rows_[std::size_t(index.row())].label, shown);
  return true;
}

void label_statistics_model::refresh_labels()
{
  // Without rows there is no last row to name, and the range would consist of invalid indexes.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, column_count - 1));
}

QVariant label_statistics_model::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case shown_column: return tr("Shown");
    case label_column: return tr("Label");
    case colour_column: return tr("Colour");
    case opacity_column: return tr("Opacity");
    case name_column: return tr("Name");
    case voxels_column: return tr("Voxels");
    case mm3_column: return tr("mm\u00b3");
    case ml_column: return tr("ml");
    default: return {};
  }
}

void label_statistics_model::refresh()
{
  std::vector<label_row> next = editor_->label_statistics_rows();
  bool same_labels = next.size() == rows_.size();
  // Compares position by position, so the same labels in another order also count as different and
  // reset the table.
  for (std::size_t n = 0; same_labels && n < next.size(); ++n) same_labels = next[n].label == rows_[n].label;
  if (!same_labels) {
    // rows_ may change its length only between these two calls. A reset makes views drop their
    // selection and any open editor, which is why it is kept for a changed set of labels.
    beginResetModel();
    rows_ = std::move(next);
    endResetModel();
    return;
  }
  // The row count is unchanged here, so the rows can be swapped without a reset and announced as
  // changed data.
  rows_ = std::move(next);
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, column_count - 1));
}

// The main window's label statistics panel: a table of the labels present, as a dock.

#include "app/welk_overlay_editor_tool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "app/add_label_dialog.h"
#include "app/file_filters.h"
#include "app/label_statistics_model.h"
#include "app/layout_states.h"
#include "app/path_utils.h"
#include "app/settings_file.h"
#include "app/status_readout.h"
#include "app/surface_export.h"
#include "editor/file_names.h"
#include "overlay/blob_operations.h"
#include "overlay/label_surface.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

// The statistics table, wide enough from the start for labels of millions of voxels, so that the
// panel keeps its width while the figures grow.
class statistics_table_view : public QTableView {
 public:
  QSize sizeHint() const override
  {
    const QFontMetrics fm(font());
    int width = 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    for (int c = 0; model() && c < model()->columnCount(); ++c) {
      const QString header = model()->headerData(c, Qt::Horizontal).toString();
      int widest = 0;
      switch (c) {
        case label_statistics_model::shown_column:
          widest = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
          break;
        case label_statistics_model::label_column: widest = fm.horizontalAdvance("255"); break;
        case label_statistics_model::opacity_column: widest = fm.horizontalAdvance("100 %"); break;
        // Names as loaded, up to a common atlas region's length.
        case label_statistics_model::name_column:
          widest = std::min(sizeHintForColumn(c), fm.horizontalAdvance("Frontal_Sup_Orb_L"));
          break;
        case label_statistics_model::voxels_column: widest = fm.horizontalAdvance("9999999"); break;
        case label_statistics_model::mm3_column: widest = fm.horizontalAdvance("9999999.9"); break;
        case label_statistics_model::ml_column: widest = fm.horizontalAdvance("9999.999"); break;
        default: break;
      }
      width += std::max(fm.horizontalAdvance(header), widest) + fm.averageCharWidth() * 2;
    }
    return QSize(width, QTableView::sizeHint().height());
  }
};

}  // namespace

void welk_overlay_editor_tool::add_label_statistics()
{
  statistics_model_ = new label_statistics_model(&editor_, this);
  auto* table = new statistics_table_view;
  table->setModel(statistics_model_);
  table->verticalHeader()->hide();
  // A line of text per label, so that an atlas's hundred regions fit in few screens.
  table->verticalHeader()->setMinimumSectionSize(1);
  table->verticalHeader()->setDefaultSectionSize(std::max(table->fontMetrics().height(), 16) + 6);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The name and the opacity are edited in place; the colour is picked (below).
  table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Long names are cut short, never the figures after them.
  table->horizontalHeader()->setSectionResizeMode(label_statistics_model::name_column, QHeaderView::Stretch);
  table->setTextElideMode(Qt::ElideRight);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.column() != label_statistics_model::colour_column) return;
    const table_label label = statistics_model_->label_of(index.row());
    const QColor chosen = ask_colour(QColor(editor_.overlay().label_colour(label)), tr("Colour of label %1").arg(label));
    if (chosen.isValid()) statistics_model_->set_colour(index.row(), chosen);
  });
  statistics_table_ = table;
  // Names loaded widen the panel up to a common region name's length, never narrow it.
  connect(&editor_.overlay(), &welk_overlay::labels_changed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!statistics_dock_ || !statistics_table_ || !statistics_dock_->isVisible() || statistics_dock_->isFloating())
        return;
      const int wanted = statistics_table_->sizeHint().width() + 8;
      const int extra = wanted - statistics_dock_->width();
      if (extra <= 0) return;
      // A window with room on its screen grows by what the names need, so that the views keep
      // their size; without room the panel takes at most a third of the window.
      int grow = 0;
      if (!isMaximized() && !isFullScreen() && screen())
        grow = std::clamp(std::min(extra, screen()->availableGeometry().width() - frameGeometry().width()), 0, extra);
      if (grow > 0) resize(width() + grow, height());
      const int panel = std::min(wanted, std::max(width() / 3, statistics_dock_->width() + grow));
      if (statistics_dock_->width() < panel) resizeDocks({statistics_dock_}, {panel}, Qt::Horizontal);
    });
  });

  add_label_action_ = new QAction(tr("&Add label\u2026"), this);
  add_label_action_->setStatusTip(tr("Describe a label: its value, name and colour; the brush then paints it"));
  connect(add_label_action_, &QAction::triggered, this, &welk_overlay_editor_tool::add_label);
  auto* add = new QToolButton;
  add->setDefaultAction(add_label_action_);
  add->setToolButtonStyle(Qt::ToolButtonTextOnly);

  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table);
  auto* row = new QHBoxLayout;
  row->addWidget(add);
  row->addStretch();
  layout->addLayout(row);
  statistics_dock_ = new QDockWidget(tr("Label statistics"), this);
  statistics_dock_->setObjectName("label_statistics");  // for the saved window state
  statistics_dock_->setWidget(panel);
  addDockWidget(Qt::RightDockWidgetArea, statistics_dock_);

  export_statistics_action_ = new QAction(tr("&Export label statistics\u2026"), this);
  export_statistics_action_->setStatusTip(tr("Write the label statistics as CSV"));
  connect(export_statistics_action_, &QAction::triggered, this, &welk_overlay_editor_tool::export_label_statistics);
}

QColor welk_overlay_editor_tool::ask_colour(const QColor& start, const QString& title)
{
  return QColorDialog::getColor(start, this, title);
}

bool welk_overlay_editor_tool::ask_new_label(add_label_dialog& dialog) { return dialog.exec() == QDialog::Accepted; }

void welk_overlay_editor_tool::add_label()
{
  welk_overlay& overlay = editor_.overlay();
  const label_counts& counts = editor_.label_statistics();
  add_label_dialog dialog(overlay.labels(), [this](const QColor& c) { return ask_colour(c, tr("Label colour")); }, this);
  dialog.value_box()->setValue(
      int(add_label_dialog::first_free(overlay.labels(), [&counts](table_label v) { return counts[v] > 0; })));
  if (!ask_new_label(dialog)) return;
  const table_label value = dialog.value();
  label_table table = overlay.labels();
  label_entry e = table.entry(value);
  const QColor c = dialog.colour();
  if (c.isValid())
    e.colour = {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue()),
                e.colour.a ? e.colour.a : std::uint8_t(255)};
  e.name = dialog.name().toStdString();
  e.visible = true;
  table.set_entry(value, e);
  overlay.set_labels(table);
  // Added to be painted.
  editor_.set_active_label(value);
  report(e.name.empty() ? tr("Label %1 added; the brush paints it").arg(value)
                        : tr("Label %1 (%2) added; the brush paints it").arg(value).arg(dialog.name()));
}

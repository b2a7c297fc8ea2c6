// The main window's label statistics panel: a table of the labels present, as a dock.

#include "app/welk_overlay_editor_tool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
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
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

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
class statistics_table : public QTableView {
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
  auto* table = new statistics_table;
  table->setModel(statistics_model_);
  table->verticalHeader()->hide();
  // A line of text per label, so that an atlas's hundred regions fit in few screens.
  table->verticalHeader()->setMinimumSectionSize(1);
  table->verticalHeader()->setDefaultSectionSize(std::max(table->fontMetrics().height(), 16) + 6);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  statistics_dock_ = new QDockWidget(tr("Label statistics"), this);
  statistics_dock_->setObjectName("label_statistics");  // for the saved window state
  statistics_dock_->setWidget(table);
  addDockWidget(Qt::RightDockWidgetArea, statistics_dock_);

  export_statistics_action_ = new QAction(tr("&Export label statistics\u2026"), this);
  export_statistics_action_->setStatusTip(tr("Write the label statistics as CSV"));
  connect(export_statistics_action_, &QAction::triggered, this, &welk_overlay_editor_tool::export_label_statistics);
}

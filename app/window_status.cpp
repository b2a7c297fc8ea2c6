// The main window's status texts: the cross-hair voxel, the voxel under the mouse, one-line reports.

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

// Millimetres to a tenth, rounded first so that a coordinate a hair below zero does not read "-0.0".
QString mm(double v)
{
  // -0.04 goes through round(-0.4) to -0.0, which compares equal to 0.0 and is replaced by a plain
  // 0.0; -0.06 rounds to -0.1 and keeps its sign.
  const double rounded = std::round(v * 10.0) / 10.0;
  return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 1);
}

}  // namespace

QString welk_overlay_editor_tool::cross_hair_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p)
{
  return tr("Cross-hair voxel (%1, %2, %3)  world (%4, %5, %6) mm")
      .arg(i)
      .arg(j)
      .arg(k)
      .arg(mm(p.x), mm(p.y), mm(p.z));
}

void welk_overlay_editor_tool::show_cross_hair_voxel(unsigned i, unsigned j, unsigned k)
{
  cross_hair_label_->setText(cross_hair_text(i, j, k, editor_.image_geometry().world_of(i, j, k)));
}

QString welk_overlay_editor_tool::mouse_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p,
                                            const QString& value, unsigned label, const QString& name)
{
  // The name goes in last, so that a "%1" inside it is not taken for a place marker; the five
  // strings below are filled in by one call for the same reason.
  const QString label_text = name.isEmpty() ? QString::number(label) : QString("%1 (%2)").arg(label).arg(name);
  return tr("Voxel (%1, %2, %3)  world (%4, %5, %6) mm  value %7  label %8")
      .arg(i)
      .arg(j)
      .arg(k)
      .arg(mm(p.x), mm(p.y), mm(p.z), value, label_text);
}

QString welk_overlay_editor_tool::label_name(label_value label) const
{
  return QString::fromStdString(editor_.overlay().labels().name(label));
}

void welk_overlay_editor_tool::set_up_mouse_readout()
{
  // Left of the cross-hair label. Updating it costs a label's text, never a view's redraw.
  mouse_label_ = new QLabel;
  mouse_label_->setContentsMargins(0, 0, 12, 0);
  // The status bar takes ownership of the label, made without a parent. A permanent widget is not
  // covered by messages, which is why report has to hide it.
  statusBar()->insertPermanentWidget(0, mouse_label_, 0);
  // The other half of report: an empty text means that the message has timed out or been cleared,
  // so the readout comes back.
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (message.isEmpty()) mouse_label_->show();
  });
  welk_slices_and_projection* views = editor_.display();
  for (int n = 1; n <= 3; ++n) {
    welk_slice_display* d = views->display(n);
    connect(d, &welk_slice_display::mouse_moved_over, this, [this, d](const QPointF& scene_point) {
      // The display and the point are kept, not the voxel, so that refresh_mouse_voxel can find
      // the voxel afresh when the slice under a still mouse changes.
      mouse_display_ = d;
      mouse_point_ = scene_point;
      refresh_mouse_voxel();
    });
    connect(d, &welk_slice_display::mouse_left, this, [this, d] {
      // When the mouse goes from one slice to another, a leave that arrives after the new slice's
      // first move must not wipe the new readout.
      if (mouse_display_ != d) return;
      mouse_display_ = nullptr;
      clear_mouse_voxel();
    });
  }
  // A still mouse over a slice that changes, or over labels that change.
  connect(views, &welk_three_slice_display::cross_hair_voxel_changed, this,
          &welk_overlay_editor_tool::refresh_mouse_voxel);
  connect(&editor_.overlay(), &welk_geometric_object::object_changed, this,
          &welk_overlay_editor_tool::refresh_mouse_voxel);
}

// The readout is hidden, not cleared: its text can go on changing meanwhile and is current when
// the label returns.
void welk_overlay_editor_tool::report(const QString& text)
{
  // The mouse readout and the cross-hair label leave a message little room: the readout steps
  // aside while the message stands.
  mouse_label_->hide();
  statusBar()->showMessage(text, report_ms);
}

void welk_overlay_editor_tool::refresh_mouse_voxel()
{
  // Cross-hair and label changes call this too, when the mouse may be over no slice.
  if (!mouse_display_) return;
  // From the scene point to the world and then to a voxel, with the display as it stands now; a
  // point that gives no voxel empties the readout.
  const auto voxel = mouse_display_->voxel_at(mouse_display_->world_point(mouse_point_));
  if (voxel) show_mouse_voxel((*voxel)[0], (*voxel)[1], (*voxel)[2]);
  else clear_mouse_voxel();
}

void welk_overlay_editor_tool::show_mouse_voxel(unsigned i, unsigned j, unsigned k)
{
  const imaging::view3d_base* image = editor_.image().get();
  // The indices are unsigned, so only the upper ends need a test.
  if (!image || i >= image->ni() || j >= image->nj() || k >= image->nk()) {
    clear_mouse_voxel();
    return;
  }
  const imaging::label_volume& labels = editor_.overlay().voxels();
  // The labels are checked against their own size, not the image's: where they are smaller or hold
  // no planes, label 0 is shown rather than reading past their end.
  const bool labelled = i < labels.ni() && j < labels.nj() && k < labels.nk() && labels.base().nplanes() > 0;
  const label_value label = labelled ? labels.at(i, j, k) : 0;
  mouse_label_->setText(mouse_text(i, j, k, editor_.image_geometry().world_of(i, j, k),
                                   voxel_value_text(*image, i, j, k), label, label_name(label)));
}

void welk_overlay_editor_tool::clear_mouse_voxel() { mouse_label_->clear(); }

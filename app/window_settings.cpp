// The main window's settings: written at the end, read and checked at the start.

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

// The keys and the form of the values are a contract with read_settings: a key renamed or a value
// stored another way on one side alone is skipped or reported at the next start.
void welk_overlay_editor_tool::write_settings(QSettings& settings)
{
  settings.setValue("directories/image", qt_path(image_dir_));
  settings.setValue("directories/overlay", qt_path(overlay_dir_));
  settings.setValue("window/geometry", saveGeometry());
  QVariantList splitters;
  // The states are stored by position in the order findChildren gives, without names, so adding or
  // reordering splitters changes what a saved list means.
  for (const QSplitter* s : editor_.findChildren<QSplitter*>()) splitters << s->saveState();
  settings.setValue("window/splitters", splitters);
  settings.setValue("overlay/opacity", int(editor_.overlay().alpha()));
  settings.setValue("brush/radius", editor_.overlay().brush().radius);
  settings.setValue("window/state", saveState());
  settings.setValue("view/anatomical_orientation", orientation_action_->isChecked());
  settings.setValue("view/convention", neurological_action_->isChecked() ? "neurological" : "radiological");
  recent_.write(settings);
}

// Each key stands alone: a missing one keeps the present value, and a bad one is reported through
// settings_problem without stopping the rest. Numbers out of range are pulled to the nearest
// limit, unreadable ones dropped.
void welk_overlay_editor_tool::read_settings(QSettings& settings)
{
  if (const std::optional<QString> dir = settings_path(settings, "directories/image")) image_dir_ = local_path(*dir);
  if (const std::optional<QString> dir = settings_path(settings, "directories/overlay")) overlay_dir_ = local_path(*dir);
  if (settings.contains("window/geometry") && !restoreGeometry(settings.value("window/geometry").toByteArray()))
    settings_problem(settings, "window/geometry", "is no saved window geometry; ignored");
  if (settings.contains("window/splitters")) restore_splitters(settings);

  bool ok = false;
  if (settings.contains("overlay/opacity")) {
    const QVariant v = settings.value("overlay/opacity");
    // ok is shared with the radius below; each conversion sets it afresh before it is tested.
    const int opacity = v.toInt(&ok);
    if (!ok) settings_problem(settings, "overlay/opacity", shown_value(v) + " is no whole number; ignored");
    else {
      constexpr int most = std::numeric_limits<std::uint8_t>::max();
      // Clamped as an int, before the narrowing: 300 becomes 255 and is reported, where a direct
      // cast to std::uint8_t would wrap it to 44.
      const int used = std::clamp(opacity, 0, most);
      if (used != opacity)
        settings_problem(settings, "overlay/opacity",
                         shown_value(v) + " is outside 0 to " + std::to_string(most) + "; " + std::to_string(used) +
                             " used");
      editor_.overlay().set_alpha(std::uint8_t(used));
    }
  }
  if (settings.contains("brush/radius")) {
    const QVariant v = settings.value("brush/radius");
    const double radius = v.toDouble(&ok);
    if (!ok || !std::isfinite(radius)) settings_problem(settings, "brush/radius", shown_value(v) + " is no number; ignored");
    else {
      const double used = std::clamp(radius, blobs::min_brush_radius, blobs::max_brush_radius);
      if (used != radius)
        settings_problem(settings, "brush/radius",
                         shown_value(v) + " is outside " + QString::number(blobs::min_brush_radius).toStdString() +
                             " to " + QString::number(blobs::max_brush_radius).toStdString() + "; " +
                             QString::number(used).toStdString() + " used");
      editor_.set_brush_radius(used);
    }
  }
  if (settings.contains("window/state")) {
    const QByteArray state = settings.value("window/state").toByteArray();
    // restoreState runs only when why is empty, so an empty why in the message below means that
    // restoreState itself refused the bytes.
    const std::string why = window_state_problem(*this, state);
    if (!why.empty() || !restoreState(state))
      settings_problem(settings, "window/state", (why.empty() ? "is no window state" : why) + "; ignored");
  }

  // The convention first, so that turning the orientation on shows it at once.
  if (settings.contains("view/convention")) {
    const QVariant v = settings.value("view/convention");
    const QString convention = v.toString();
    // The match is exact, case included: "Neurological" is reported and neither action is touched.
    if (convention == "neurological") neurological_action_->setChecked(true);
    else if (convention == "radiological") radiological_action_->setChecked(true);
    else settings_problem(settings, "view/convention", shown_value(v) + " is neither radiological nor neurological; ignored");
  }
  // Anything but a plain yes leaves the grid's own views.
  if (settings.contains("view/anatomical_orientation")) {
    const QVariant v = settings.value("view/anatomical_orientation");
    const QString anatomical = v.toString();
    // Compared as text, so that a stored bool, which turns into "true" or "false", and a 1 or 0 go
    // through the same test. Unlike the other keys, an unknown word such as "yes" is not ignored:
    // it is reported and switches the orientation off.
    const bool yes = anatomical == "true" || anatomical == "1";
    if (!yes && anatomical != "false" && anatomical != "0")
      settings_problem(settings, "view/anatomical_orientation", shown_value(v) + " is neither true nor false; false used");
    orientation_action_->setChecked(yes);
  }
  recent_.read(settings);
  // After recent_.read, so that the menu can show the list just read.
  rebuild_recent_menu();
}

// All or nothing on the count, then entry by entry: a list of the wrong length is dropped whole,
// while in one of the right length a bad entry leaves the others restored.
void welk_overlay_editor_tool::restore_splitters(QSettings& settings)
{
  const QVariant value = settings.value("window/splitters");
  const QVariantList splitters = value.toList();
  const QList<QSplitter*> here = editor_.findChildren<QSplitter*>();
  // Only onto the same arrangement of splitters.
  const bool list = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
  // toList gives an empty list for a value that is no list, which would pass the size test in a
  // window without splitters; hence the type test as well. QSettings can hand a list of strings
  // back as a QStringList, so both types count.
  if (!list || splitters.size() != here.size()) {
    settings_problem(settings, "window/splitters",
                     shown_value(value) + " is not the states of this window's " + std::to_string(here.size()) +
                         " splitters; ignored");
    return;
  }
  for (int n = 0; n < here.size(); ++n) {
    const QByteArray state = splitters[n].toByteArray();
    const std::string why = splitter_state_problem(*here[n], state);
    if (why.empty() && here[n]->restoreState(state)) continue;
    settings_problem(settings, "window/splitters",
                     "entry " + std::to_string(n + 1) + " " + (why.empty() ? "is no splitter state" : why) + "; ignored");
  }
}

// Opens the settings afresh on each call, so a failure shows here as a null settings with the
// reasons in problems. settings_refused_ then makes later calls return before they open anything.
void welk_overlay_editor_tool::save_settings()
{
  if (settings_refused_) return;
  settings_access access = open_settings();
  if (!access.settings) {
    // Turned into something else since the start: left alone from now on, said once.
    for (const std::string& line : access.problems) std::cerr << line << std::endl;
    settings_refused_ = true;
    return;
  }
  write_settings(*access.settings);
}

#include "app/welk_overlay_editor_tool.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <array>
#include <cmath>

#include "app/path_utils.h"
#include "editor/file_names.h"
#include "slices/welk_slices_and_projection.h"

welk_overlay_editor_tool::welk_overlay_editor_tool() : QMainWindow(nullptr), editor_(this)
{
  setCentralWidget(&editor_);

  QAction* open_image = add_action(tr("&Open Image"), tr("Ctrl+O"), tr("Open an image"));
  QAction* load_overlay = add_action(tr("&Load Overlay"), tr("Ctrl+L"), tr("Load a set of overlay"));
  QAction* save_overlay = add_action(tr("Save &overlay"), tr("Ctrl+P"), tr("Save overlay to file"));
  QAction* clear_overlay = add_action(tr("&Clear overlay"), tr("Ctrl+C"), tr("Remove all overlay."));
  QAction* more_opaque = add_action(tr("&More opaque"), tr("Ctrl+M"), tr("Make overlay more opaque."));
  QAction* less_opaque = add_action(tr("&Less opaque"), tr("Ctrl+N"), tr("Make overlay less opaque."));
  QAction* help = add_action(tr("&Help"), tr("Ctrl+H"), tr("Help: Show help information"));

  connect(open_image, &QAction::triggered, this, qOverload<>(&welk_overlay_editor_tool::load_image));
  connect(load_overlay, &QAction::triggered, this, qOverload<>(&welk_overlay_editor_tool::load_overlay));
  connect(save_overlay, &QAction::triggered, this, &welk_overlay_editor_tool::save_overlay);
  connect(clear_overlay, &QAction::triggered, &editor_, &welk_overlay_editor::clear_overlay);
  connect(more_opaque, &QAction::triggered, &editor_, &welk_overlay_editor::more_opaque);
  connect(less_opaque, &QAction::triggered, &editor_, &welk_overlay_editor::less_opaque);
  connect(help, &QAction::triggered, this, &welk_overlay_editor_tool::show_help);

  file_menu_ = menuBar()->addMenu(tr("&File"));
  file_menu_->addAction(open_image);
  file_menu_->addAction(load_overlay);
  file_menu_->addAction(save_overlay);
  file_menu_->addAction(clear_overlay);
  view_menu_ = menuBar()->addMenu(tr("&View"));
  view_menu_->addAction(more_opaque);
  view_menu_->addAction(less_opaque);
  help_menu_ = menuBar()->addMenu(tr("&Help"));
  help_menu_->addAction(help);

  image_label_ = new QLabel;
  statusBar()->addPermanentWidget(image_label_, 0);
  // Permanent, so that the menus' status tips leave it in place; left of the image's name.
  cross_hair_label_ = new QLabel;
  statusBar()->insertPermanentWidget(0, cross_hair_label_, 0);
  connect(editor_.display(), &welk_three_slice_display::cross_hair_voxel_changed, this,
          &welk_overlay_editor_tool::show_cross_hair_voxel);
  const std::array<unsigned, 3> voxel = editor_.display()->cross_hair_voxel();
  show_cross_hair_voxel(voxel[0], voxel[1], voxel[2]);

  overlay_dir_ = "./";
  image_dir_ = "./";

  // Room for four readable views on an ordinary screen.
  setWindowTitle("welk_overlay_editor");
  resize(1100, 820);
}

welk_overlay_editor_tool::~welk_overlay_editor_tool() = default;

QAction* welk_overlay_editor_tool::add_action(const QString& text, const QString& shortcut, const QString& tip)
{
  auto* action = new QAction(text, this);
  action->setShortcut(QKeySequence(shortcut));
  action->setStatusTip(tip);
  actions_.append(action);
  return action;
}

QString welk_overlay_editor_tool::ask_open_file(const QString& caption, const std::string& dir)
{
  return QFileDialog::getOpenFileName(this, caption, qt_path(dir), QString());
}

QString welk_overlay_editor_tool::ask_save_file(const QString& caption, const std::string& dir)
{
  return QFileDialog::getSaveFileName(this, caption, qt_path(dir), QString());
}

void welk_overlay_editor_tool::load_image()
{
  QString name = ask_open_file("Open Image", image_dir_);
  if (!name.isEmpty()) load_image(name);
}

void welk_overlay_editor_tool::load_image(const QString& filename)
{
  if (filename.isEmpty()) return;
  if (!editor_.load_image(filename)) return;
  const imaging::view3d_base& image = *editor_.image();
  const std::string path = local_path(filename);
  image_label_->setText(qt_path(path_strip_directory(path)) + " " + QString::number(image.ni()) + "x" +
                        QString::number(image.nj()) + "x" + QString::number(image.nk()));
  image_dir_ = path_dirname(path);
}

void welk_overlay_editor_tool::load_overlay()
{
  QString name = ask_open_file("Load overlay", overlay_dir_);
  if (!name.isEmpty()) editor_.load_overlay(name);
}

void welk_overlay_editor_tool::load_overlay(const QString& filename) { editor_.load_overlay(filename); }

void welk_overlay_editor_tool::save_overlay()
{
  QString name = ask_save_file("Save overlay", overlay_dir_);
  if (!name.isEmpty() && editor_.save_overlay(name)) overlay_dir_ = path_dirname(local_path(name));
}

QString welk_overlay_editor_tool::help_text()
{
  return tr("Tool to edit overlay on 3D image volumes\n"
            "In slice views:\n"
            "  Drag cross-hair lines to show different slices\n"
            "  A/Z keys to move through slices\n"
            "  Q/W keys increase/decrease value mapped to black\n"
            "  E/R keys increase/decrease value mapped to white\n"
            "  N key displays full intensity range\n"
            "  U key unzooms to display whole image\n"
            "  Cntr-N/M to decrease/increase opacity.\n"
            "In projection view:\n"
            "  A/Z and S/D change viewpoint\n"
            "  M toggles moving on/off\n");
}

QString welk_overlay_editor_tool::cross_hair_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p)
{
  // Rounded first, so that a coordinate a hair below zero does not read "-0.0".
  auto mm = [](double v) {
    const double rounded = std::round(v * 10.0) / 10.0;
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 1);
  };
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

void welk_overlay_editor_tool::show_help()
{
  QMessageBox::information(this, tr("welk_overlay_editor_tool"), help_text(), QMessageBox::Ok, QMessageBox::NoButton);
}

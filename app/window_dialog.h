#pragma once
// View → Window and level: the window typed as width and level or as the values shown black and
// white, or taken from a preset: CT's usual windows in Hounsfield units, and for any scan the
// full range and the robust windows between percentiles of the whole image's values.

#include <QDialog>
#include <QString>
#include <vector>

class QComboBox;
class QDoubleSpinBox;

namespace imaging {
class view3d_base;
}

// The values at these fractions (0 to 1) of an image's voxels, in increasing order of fraction;
// the first plane of a colour image. From a sample of at most about a million voxels spread
// evenly, which puts each within a fraction of a percent of the exact one.
std::vector<double> image_percentiles(const imaging::view3d_base& image, const std::vector<double>& fractions);

class window_dialog : public QDialog {
  Q_OBJECT

 public:
  struct preset {
    QString name;
    double black, white;
  };
  // image: the one shown, for the full range and the percentiles (none without it).
  window_dialog(const imaging::view3d_base* image, double black, double white, QWidget* parent = nullptr);

  // CT's by width and level, then the image's: full range, 0.5 to 99.5 % and 1 to 99 %.
  const std::vector<preset>& presets() const { return presets_; }
  void choose_preset(int n);

  double black() const;
  double white() const;
  void set_window(double black, double white);

  QComboBox* preset_box() const { return preset_box_; }
  QDoubleSpinBox* width_box() const { return width_; }
  QDoubleSpinBox* level_box() const { return level_; }
  QDoubleSpinBox* black_box() const { return black_; }
  QDoubleSpinBox* white_box() const { return white_; }

 signals:
  // Apply pressed, or OK.
  void applied(double black, double white);

 private:
  void from_width_level();
  void from_black_white();

  std::vector<preset> presets_;
  QComboBox* preset_box_ = nullptr;
  QDoubleSpinBox* width_ = nullptr;
  QDoubleSpinBox* level_ = nullptr;
  QDoubleSpinBox* black_ = nullptr;
  QDoubleSpinBox* white_ = nullptr;
  bool updating_ = false;
};

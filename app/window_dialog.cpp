/*
 * Lets the user set the grey window of an image as width and level, as the values shown black and
 * white, or from a preset, and samples the image's voxels to build the percentile presets. Four
 * number boxes hold two views of one window: an edit to either pair recomputes the other, and a
 * shared flag keeps the signals this raises from coming back round. The window stands only in
 * those boxes until OK or Apply sends it out through the applied signal.
 */
#include "app/window_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "imaging/pixel_format.h"
#include "imaging/view3d.h"

std::vector<double> image_percentiles(const imaging::view3d_base& image, const std::vector<double>& fractions)
{
  std::vector<double> sample;
  const std::size_t n = std::size_t(image.ni()) * image.nj() * image.nk();
  if (n == 0) return std::vector<double>(fractions.size(), 0.0);
  // One voxel in step is taken: 512 x 512 x 300 is 78,643,200 voxels, so step is 78 and about
  // 1,008,000 are looked at; below two million voxels step is 1.
  const std::size_t step = std::max<std::size_t>(1, n / 1000000);
  sample.reserve(n / step + 1);
  imaging::visit_pixel_type(image.format(), [&](auto tag) {
    using T = decltype(tag);
    const auto* typed = dynamic_cast<const imaging::view3d<T>*>(&image);
    if (!typed) return;
    std::size_t at = 0;
    for (unsigned k = 0; k < typed->nk(); ++k)
      for (unsigned j = 0; j < typed->nj(); ++j)
        for (unsigned i = 0; i < typed->ni(); ++i, ++at)
          if (at % step == 0) {
            const double v = double((*typed)(i, j, k));
            // A NaN has no place in an ordering, so letting one in would break nth_element below.
            if (std::isfinite(v)) sample.push_back(v);
          }
  });
  std::vector<double> out;
  if (sample.empty()) return std::vector<double>(fractions.size(), 0.0);
  for (const double f : fractions) {
    // The nearest rank: with 1001 samples, 0.005 gives 0.005 * 1000 + 0.5 = 5.5, cut to index 5.
    // The empty check above keeps size() - 1 from wrapping.
    const auto at = std::size_t(std::clamp(f, 0.0, 1.0) * double(sample.size() - 1) + 0.5);
    // Reorders the sample over its full length each time, so the fractions may come in any order.
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(at), sample.end());
    out.push_back(sample[at]);
  }
  return out;
}

window_dialog::window_dialog(const imaging::view3d_base* image, double black, double white, QWidget* parent)
    : QDialog(parent)
{
  setWindowTitle(tr("Window and level"));
  // Width 400 at level 40 runs from 40 - 200 = -160 to 40 + 200 = 240.
  auto by_width = [](const QString& name, double width, double level) {
    return preset{name, level - width / 2, level + width / 2};
  };
  presets_ = {by_width(tr("CT brain (80 / 40)"), 80, 40), by_width(tr("CT soft tissue (400 / 40)"), 400, 40),
              by_width(tr("CT bone (2000 / 500)"), 2000, 500), by_width(tr("CT lung (1500 / -600)"), 1500, -600)};
  if (image) {
    const std::vector<double> p = image_percentiles(*image, {0.0, 1.0, 0.005, 0.995, 0.01, 0.99});
    presets_.push_back({tr("Full range"), p[0], p[1]});
    presets_.push_back({tr("0.5 to 99.5 % of the values"), p[2], p[3]});
    presets_.push_back({tr("1 to 99 % of the values"), p[4], p[5]});
  }

  preset_box_ = new QComboBox(this);
  // Entry 0 stands for no preset, so preset n sits at entry n + 1.
  preset_box_->addItem(tr("(typed)"));
  for (const preset& p : presets_) preset_box_->addItem(p.name);
  auto number_box = [this] {
    auto* b = new QDoubleSpinBox(this);
    b->setRange(-1e9, 1e9);
    b->setDecimals(3);
    // With tracking on, typing 400 would recompute the other pair at 4, 40 and 400.
    b->setKeyboardTracking(false);
    return b;
  };
  width_ = number_box();
  level_ = number_box();
  black_ = number_box();
  white_ = number_box();

  auto* form = new QFormLayout;
  form->addRow(tr("&Preset:"), preset_box_);
  form->addRow(tr("&Width:"), width_);
  form->addRow(tr("&Level:"), level_);
  form->addRow(tr("&Black at:"), black_);
  form->addRow(tr("W&hite at:"), white_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    emit applied(this->black(), this->white());
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Apply's role raises neither accepted nor rejected, so the button itself is connected.
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
          [this] { emit applied(this->black(), this->white()); });
  connect(preset_box_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    if (index > 0) choose_preset(index - 1);
  });
  for (QDoubleSpinBox* b : {width_, level_}) connect(b, &QDoubleSpinBox::valueChanged, this, &window_dialog::from_width_level);
  for (QDoubleSpinBox* b : {black_, white_}) connect(b, &QDoubleSpinBox::valueChanged, this, &window_dialog::from_black_white);
  set_window(black, white);
}

double window_dialog::black() const { return black_->value(); }
double window_dialog::white() const { return white_->value(); }

void window_dialog::choose_preset(int n)
{
  if (n < 0 || n >= int(presets_.size())) return;
  set_window(presets_[std::size_t(n)].black, presets_[std::size_t(n)].white);
  const QSignalBlocker quiet(preset_box_);
  preset_box_->setCurrentIndex(n + 1);
}

void window_dialog::set_window(double black, double white)
{
  // A setValue that changes a box emits valueChanged: going from 0..100 to 200..300,
  // from_black_white would otherwise run with black at 200 and white still at 100.
  updating_ = true;
  black_->setValue(black);
  white_->setValue(white);
  width_->setValue(white - black);
  level_->setValue((black + white) / 2);
  updating_ = false;
}

void window_dialog::from_width_level()
{
  if (updating_) return;
  updating_ = true;
  black_->setValue(level_->value() - width_->value() / 2);
  white_->setValue(level_->value() + width_->value() / 2);
  preset_box_->setCurrentIndex(0);
  updating_ = false;
}

void window_dialog::from_black_white()
{
  if (updating_) return;
  updating_ = true;
  // A black above white gives a negative width, which the boxes' range allows.
  width_->setValue(white_->value() - black_->value());
  level_->setValue((black_->value() + white_->value()) / 2);
  preset_box_->setCurrentIndex(0);
  updating_ = false;
}

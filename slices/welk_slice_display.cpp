#include "slices/welk_slice_display.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "imaging/displayable.h"
#include "slices/slice_mapping.h"
#include "slices/welk_slice_display_view.h"
#include "widgets/zarn_convert_image.h"

namespace {
// Step of the window keys, as a fraction of the value span.
constexpr double window_step = 0.05;
}  // namespace

welk_slice_display::welk_slice_display(QWidget* parent) : QWidget(parent)
{
  pixmap_item_.setOffset(-0.5, -0.5);
  scene_.addItem(&pixmap_item_);
  scene_.addItem(&h_line_);
  scene_.addItem(&v_line_);
  h_line_.setZValue(199.0);
  v_line_.setZValue(199.0);
  view_ = new welk_slice_display_view(&scene_, this);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setLayout(layout);
}

// Members go in reverse order: lines, pixmap item, pixmap, picture, byte slice, then the scene
// with any slice graphics still in it; the view, a child widget, follows.
welk_slice_display::~welk_slice_display() = default;

void welk_slice_display::set_image(const imaging::view3d_base& image, double wi, double wj, double wk,
                                   imaging::slice_format sf)
{
  image_ = &image;
  // Voxels of another image may sit where the last one's did.
  slab_.clear();
  wi_ = wi;
  wj_ = wj;
  wk_ = wk;
  slice_format_ = sf;
  slice_ = n_slices() / 2;
  auto_window_ = false;
  refresh();
}

unsigned welk_slice_display::n_slices() const
{
  return image_ ? imaging::n_slices(*image_, slice_format_) : 0;
}

double welk_slice_display::normal_width() const { return imaging::slice_widths(slice_format_, wi_, wj_, wk_).normal; }

template <class T> void welk_slice_display::show_slice(const imaging::view3d<T>& volume)
{
  // Cross-cut slices come from the slab of neighbouring slices read with them, or are cut
  // directly while it is being read.
  std::optional<imaging::view2d<T>> cached = slab_.slice(volume, slice_, slice_format_);
  imaging::view2d<T> s = cached ? *cached : imaging::slice(volume, slice_, slice_format_);
  // Rows shown right to left are mapped in memory order, and turned round by the copy into the
  // picture, which copies anyway: no pass of their own.
  // Only grey and three-plane colour pictures exist: other plane counts show their first plane.
  if (s.nplanes() == 2 || s.nplanes() > 3) s = imaging::plane(s, 0);
  const bool reversed = s.istep() == -1 && s.ni() > 1;
  if (reversed) s = imaging::reversed_columns(s);
  if (pinned_window_ && !auto_window_) {
    // The slice's own span first, then the fractions that put the pinned values at its ends.
    slices::map_to_byte(s, 0.0, 1.0, mapped_, false, &window_values_);
    const double min = window_values_[0], span = window_values_[1] - window_values_[0];
    if (span > 0) {
      range_lo_ = ((*pinned_window_)[0] - min) / span;
      range_hi_ = ((*pinned_window_)[1] - min) / span;
    }
  }
  slices::map_to_byte(s, range_lo_, range_hi_, mapped_, auto_window_, &window_values_);
  byte_slice_ = reversed ? imaging::reversed_columns(mapped_) : mapped_;
  zarn_convert_image(byte_slice_, picture_);
  // Keep the 8-bit picture as it is: converting it to 32 bits here would cost more than the
  // whole mapping, and painting converts only what is on screen.
  pixmap_ = QPixmap::fromImage(picture_, Qt::NoFormatConversion);
  pixmap_item_.setPixmap(pixmap_);
  const imaging::along_slice<double> w = imaging::slice_widths(slice_format_, wi_, wj_, wk_);
  pixmap_item_.setTransform(QTransform::fromScale(w.column, w.row));
  // Setting an unchanged rectangle would still make every view recompute its scroll bars.
  const QRectF rect = pixmap_item_.sceneBoundingRect();
  if (!scene_rect_ || *scene_rect_ != rect) {
    scene_.setSceneRect(rect);
    scene_rect_ = rect;
  }
}

void welk_slice_display::refresh()
{
  if (!image_ || slice_ >= n_slices()) return;
  // Other pixel types are not shown; the previous picture stays.
  imaging::visit_displayable(*image_, [this](const auto& volume) { show_slice(volume); });
}

void welk_slice_display::set_slice(unsigned index)
{
  if (!image_ || index == slice_) return;
  const unsigned n = n_slices();
  if (n == 0) return;
  slice_ = std::min(index, n - 1);
  refresh();
}

void welk_slice_display::show_format(imaging::slice_format sf, unsigned index)
{
  slice_format_ = sf;
  if (!image_) return;
  const unsigned n = n_slices();
  slice_ = n == 0 ? 0 : std::min(index, n - 1);
  refresh();
}

void welk_slice_display::step_to(unsigned index)
{
  if (!image_ || index >= n_slices() || index == slice_) return;
  slice_ = index;
  refresh();
  emit slice_changed();
}

void welk_slice_display::inc_slice() { step_to(slice_ + 1); }

void welk_slice_display::dec_slice()
{
  if (slice_ > 0) step_to(slice_ - 1);
}

void welk_slice_display::go_to_first_slice() { step_to(0); }

void welk_slice_display::go_to_last_slice()
{
  if (n_slices() > 0) step_to(n_slices() - 1);
}

void welk_slice_display::set_slice_format(imaging::slice_format sf)
{
  if (!image_) return;
  set_image(*image_, wi_, wj_, wk_, sf);
  reset_cross_hair_lines();
}

void welk_slice_display::set_range_lo(double f) { set_range(f, range_hi_); }

void welk_slice_display::set_range_hi(double f) { set_range(range_lo_, f); }

void welk_slice_display::set_full_range() { set_range(0.0, 1.0); }

void welk_slice_display::set_window_values(double black, double white)
{
  pinned_window_ = std::array<double, 2>{black, white};
  auto_window_ = false;
  refresh();
  emit window_changed();
}

void welk_slice_display::set_range(double lo, double hi)
{
  pinned_window_.reset();
  range_lo_ = lo;
  range_hi_ = hi;
  refresh();
  emit window_changed();
}

void welk_slice_display::step_slices(int n)
{
  const unsigned count = n_slices();
  if (count == 0) return;
  const long long to = std::clamp<long long>(static_cast<long long>(slice_) + n, 0, static_cast<long long>(count) - 1);
  step_to(unsigned(to));
}

void welk_slice_display::unzoom() { view_->fitInView(scene_.sceneRect(), Qt::KeepAspectRatio); }

void welk_slice_display::set_cross_hair(double x, double y)
{
  v_line_.set_x(x);
  h_line_.set_y(y);
}

void welk_slice_display::reset_cross_hair_lines()
{
  const imaging::along_slice<double> widths = imaging::slice_widths(slice_format_, wi_, wj_, wk_);
  span_cross_hair_lines(widths.column * byte_slice_.ni() / 2, widths.row * byte_slice_.nj() / 2);
}

void welk_slice_display::span_cross_hair_lines(double x, double y)
{
  const imaging::along_slice<double> widths = imaging::slice_widths(slice_format_, wi_, wj_, wk_);
  const double w = widths.column * byte_slice_.ni();
  const double d = widths.row * byte_slice_.nj();
  h_line_.set_bounds(0, 0, w, d, y);
  v_line_.set_bounds(0, 0, w, d, x);
}

void welk_slice_display::set_side_letters(const std::array<QString, 4>& letters)
{
  if (letters == side_letters_) return;
  side_letters_ = letters;
  view_->viewport()->update();
}

imaging::voxel_grid welk_slice_display::grid() const
{
  imaging::voxel_grid g;
  if (image_) g.size = {image_->ni(), image_->nj(), image_->nk()};
  g.widths = {wi_, wj_, wk_};
  return g;
}

imaging::point3d welk_slice_display::world_point(const QPointF& scene_point) const
{
  return imaging::slice_to_world(slice_format_, grid(), scene_point.x(), scene_point.y(), slice_ * normal_width());
}

std::optional<std::array<unsigned, 3>> welk_slice_display::voxel_at(const imaging::point3d& p) const
{
  if (!image_) return std::nullopt;
  // Pixel n of the picture covers [n - 0.5, n + 0.5) widths.
  const double c[3] = {p.x / wi_ + 0.5, p.y / wj_ + 0.5, p.z / wk_ + 0.5};
  const unsigned n[3] = {image_->ni(), image_->nj(), image_->nk()};
  std::array<unsigned, 3> voxel{};
  for (int a = 0; a < 3; ++a) {
    if (!(c[a] >= 0.0 && c[a] < double(n[a]))) return std::nullopt;  // NaN too
    voxel[std::size_t(a)] = unsigned(std::floor(c[a]));
  }
  return voxel;
}

QSize welk_slice_display::minimumSizeHint() const { return QSize(150, 150); }

void welk_slice_display::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
    case Qt::Key_A:
    case Qt::Key_PageUp: inc_slice(); break;
    case Qt::Key_Z:
    case Qt::Key_PageDown: dec_slice(); break;
    case Qt::Key_Home: go_to_first_slice(); break;
    case Qt::Key_End: go_to_last_slice(); break;
    case Qt::Key_U: unzoom(); break;
    case Qt::Key_H: {
      const bool visible = !v_line_.isVisible();
      v_line_.setVisible(visible);
      h_line_.setVisible(visible);
      break;
    }
    case Qt::Key_Q: set_range_lo(range_lo_ - window_step); break;
    case Qt::Key_W: set_range_lo(range_lo_ + window_step); break;
    case Qt::Key_E: set_range_hi(range_hi_ - window_step); break;
    case Qt::Key_R: set_range_hi(range_hi_ + window_step); break;
    case Qt::Key_N: set_full_range(); break;
    case Qt::Key_T:
      pinned_window_.reset();
      auto_window_ = !auto_window_;
      refresh();
      emit window_changed();
      break;
    default: event->ignore(); return;
  }
  event->accept();
}

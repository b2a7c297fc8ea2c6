#include "overlay/welk_overlay_slice_graphic.h"

#include <QAction>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "imaging/slice.h"
#include "overlay/welk_overlay.h"
#include "widgets/zarn_convert_image.h"

namespace {

// Labels without a colour of their own (4 from thresholding a blue blob, or any byte a loaded
// file holds) are drawn in magenta, so that the user sees them and can remove them.
constexpr int other_red = 255, other_green = 0, other_blue = 255;

// The menu entries, in menu order; the copies are shown only where the neighbour exists.
enum class entry {
  delete_blob,
  delete_green,
  delete_red,
  delete_blue,
  set_green,
  set_red,
  set_blue,
  copy_slice_below,
  copy_slice_above,
  copy_mask_below,
  copy_mask_above,
  grow,
  threshold,
  fill_green,
  fill_red,
  fill_blue,
  fill_all_green,
  fill_all_red,
  fill_all_blue,
};

struct entry_text {
  entry e;
  const char* text;
};

constexpr entry_text entries[] = {
    {entry::delete_blob, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Delete Blob")},
    {entry::delete_green, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Delete Green Blobs")},
    {entry::delete_red, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Delete Red Blobs")},
    {entry::delete_blue, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Delete Blue Blobs")},
    {entry::set_green, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Set Blob to Green")},
    {entry::set_red, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Set Blob to Red")},
    {entry::set_blue, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Set Blob to Blue")},
    {entry::copy_slice_below, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Copy slice below")},
    {entry::copy_slice_above, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Copy slice above")},
    {entry::copy_mask_below, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Copy mask below")},
    {entry::copy_mask_above, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Copy mask above")},
    {entry::grow, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Grow blob")},
    {entry::threshold, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Threshold blob")},
    {entry::fill_green, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill Green blobs")},
    {entry::fill_red, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill Red blobs")},
    {entry::fill_blue, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill Blue blobs")},
    {entry::fill_all_green, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill all Green blobs")},
    {entry::fill_all_red, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill all Red blobs")},
    {entry::fill_all_blue, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Fill all Blue blobs")},
};

bool has_pixels(const imaging::view3d<std::uint8_t>& v)
{
  return v.ni() > 0 && v.nj() > 0 && v.nk() > 0 && v.nplanes() > 0;
}

// The volume axes (0 = i, 1 = j, 2 = k) along a slice format's columns, rows and normal.
struct slice_axes {
  int column, row, normal;
};
slice_axes axes_of(imaging::slice_format f)
{
  switch (f) {
    case imaging::slice_format::IJ: return {0, 1, 2};
    case imaging::slice_format::JI: return {1, 0, 2};
    case imaging::slice_format::IK: return {0, 2, 1};
    case imaging::slice_format::KI: return {2, 0, 1};
    case imaging::slice_format::JK: return {1, 2, 0};
    case imaging::slice_format::KJ: return {2, 1, 0};
  }
  return {0, 1, 2};
}

unsigned& lo_of(voxel_box& b, int axis) { return axis == 0 ? b.i0 : axis == 1 ? b.j0 : b.k0; }
unsigned& hi_of(voxel_box& b, int axis) { return axis == 0 ? b.i1 : axis == 1 ? b.j1 : b.k1; }

// [lo, hi] as pixel indices clamped to 0 .. n - 1; false when nothing of it lies there.
bool clamp_range(double lo, double hi, unsigned n, unsigned& first, unsigned& last)
{
  if (std::isnan(lo) || std::isnan(hi)) {
    first = 0;  // unknown: all of it
    last = n - 1;
    return n > 0;
  }
  lo = std::max(lo, 0.0);
  hi = std::min(hi, double(n) - 1);
  if (n == 0 || lo > hi) return false;
  first = unsigned(std::floor(lo));
  last = unsigned(std::ceil(hi));
  return true;
}

// A copy of src in memory order of its pixels, walked along its smaller step: a slice cut across
// the volume's rows has every pixel in a cache line of its own, and walking down its columns
// keeps to few pages at a time.
void gather_by_columns(const imaging::view2d<std::uint8_t>& src, imaging::view2d<std::uint8_t>& out)
{
  out.set_size(src.ni(), src.nj(), 1);
  const unsigned ni = src.ni(), nj = src.nj();
  const std::ptrdiff_t is = src.istep(), js = src.jstep();
  const std::uint8_t* top = src.top_left_ptr();
  std::uint8_t* dst = out.top_left_ptr();
  for (unsigned i = 0; i < ni; ++i) {
    const std::uint8_t* s = top + std::ptrdiff_t(i) * is;
    std::uint8_t* d = dst + i;
    for (unsigned j = 0; j < nj; ++j) d[std::size_t(j) * ni] = s[std::ptrdiff_t(j) * js];
  }
}

}  // namespace

welk_overlay_slice_graphic::welk_overlay_slice_graphic()
{
  setFlag(QGraphicsItem::ItemIsSelectable, true);
  setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
  setZValue(101.0);
}

welk_overlay_slice_graphic::~welk_overlay_slice_graphic() = default;

void welk_overlay_slice_graphic::set_object(welk_geometric_object* object)
{
  welk_slice_graphic::set_object(object);
  overlay_ = dynamic_cast<welk_overlay*>(object);
  update_view();
}

// ---- geometry --------------------------------------------------------------------------------

blobs::slice_widths welk_overlay_slice_graphic::widths() const
{
  if (!overlay_) return {};
  const auto& w = overlay_->voxel_width();
  return blobs::widths_of(slice_format_, w[0], w[1], w[2]);
}

unsigned welk_overlay_slice_graphic::n_slices() const
{
  if (!overlay_) return 0;
  return imaging::n_slices(overlay_->voxels(), slice_format_);
}

long welk_overlay_slice_graphic::current_index() const
{
  if (!overlay_ || !has_pixels(overlay_->voxels())) return -1;
  const long k = blobs::index_of(slice_position_ / widths().n);
  return k >= 0 && k < long(n_slices()) ? k : -1;
}

bool welk_overlay_slice_graphic::current_slice(blobs::byte_slice& slice) const
{
  const long k = current_index();
  if (k < 0) return false;
  slice = imaging::slice(overlay_->voxels(), unsigned(k), slice_format_);
  return !slice.empty();
}

void welk_overlay_slice_graphic::pixel_of(const QPointF& p, long& i, long& j) const
{
  const blobs::pixel_point q = blobs::to_pixel(p.x(), p.y(), widths());
  i = blobs::index_of(q.x);
  j = blobs::index_of(q.y);
}

void welk_overlay_slice_graphic::announce_change()
{
  if (overlay_) overlay_->announce_change();
}

void welk_overlay_slice_graphic::announce_slice_change(double c0, double c1, double r0, double r1)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  const slice_axes ax = axes_of(slice_format_);
  voxel_box box;
  unsigned first, last;
  if (clamp_range(c0, c1, slice.ni(), first, last) && clamp_range(r0, r1, slice.nj(), lo_of(box, ax.row), hi_of(box, ax.row))) {
    lo_of(box, ax.column) = first;
    hi_of(box, ax.column) = last;
  } else {
    // Nothing of the slice: a box that holds no voxels.
    lo_of(box, ax.column) = 1;
    hi_of(box, ax.column) = 0;
  }
  lo_of(box, ax.normal) = hi_of(box, ax.normal) = unsigned(current_index());
  overlay_->announce_change_in(box);
}

// ---- drawing ---------------------------------------------------------------------------------

const std::vector<QRgb>& welk_overlay_slice_graphic::colour_table()
{
  const std::uint8_t alpha = overlay_->alpha();
  if (table_alpha_ != alpha) {
    // 256 entries, so that every byte of the slice is a valid colour index.
    table_ = overlay_labels::colour_table(alpha);
    table_.resize(256, qRgba(other_red, other_green, other_blue, alpha));
    table_alpha_ = alpha;
  }
  return table_;
}

void welk_overlay_slice_graphic::update_view()
{
  if (overlay_ && overlay_->changed_box() && redraw_changed_box(*overlay_->changed_box())) return;

  prepareGeometryChange();
  if (!overlay_) {
    update();
    return;
  }

  // Let go of a cached image slice that no longer fits at once: a float slice shares its image's
  // memory, which would otherwise outlive the image that the editor has dropped.
  if (image_slice_key_.valid && !same_key(image_slice_key_, key_now())) {
    image_slice_ = blobs::float_slice();
    image_slice_key_ = image_key();
    features_key_ = image_key();
  }

  // Without a slice to show (no voxels yet, or a position outside the overlay) draw nothing
  // rather than keep the picture of a slice that is no longer there.
  const long k = current_index();
  slice_index_ = int(k);
  if (k < 0) {
    if (!image_.isNull()) {
      image_ = QImage();
      pixmap_ = QPixmap();
      pixmap_stale_ = false;
      rect_ = QRectF();
      update();
    }
    return;
  }

  blobs::byte_slice slice = imaging::slice(overlay_->voxels(), unsigned(k), slice_format_);
  if (std::abs(slice.istep()) > std::abs(slice.jstep()) && slice.nj() > 1) {
    gather_by_columns(slice, gathered_);
    slice = gathered_;
  }
  zarn_convert_image(slice, colour_table(), image_);
  drawn_format_ = slice_format_;
  // The pixmap is made when the item is next painted, so that several redraws between two
  // paints cost one conversion.
  pixmap_stale_ = true;
  pixmap_dirty_ = QRect();

  const blobs::slice_widths w = widths();
  a_ = w.a;
  b_ = w.b;
  rect_ = image_.isNull() ? QRectF()
                          : QRectF(-a_ / 2, -b_ / 2, a_ * image_.width(), b_ * image_.height());
  update();
}

bool welk_overlay_slice_graphic::redraw_changed_box(const voxel_box& box)
{
  // Only a picture of this very slice, drawn the same way, can be patched.
  const long k = current_index();
  if (image_.isNull() || k < 0 || k != slice_index_ || drawn_format_ != slice_format_ ||
      table_alpha_ != overlay_->alpha())
    return false;
  const blobs::slice_widths w = widths();
  if (w.a != a_ || w.b != b_) return false;
  const blobs::byte_slice slice = imaging::slice(overlay_->voxels(), unsigned(k), slice_format_);
  if (int(slice.ni()) != image_.width() || int(slice.nj()) != image_.height()) return false;

  voxel_box b = box;
  const slice_axes ax = axes_of(slice_format_);
  if (unsigned(k) < lo_of(b, ax.normal) || unsigned(k) > hi_of(b, ax.normal)) return true;  // not this slice
  const unsigned c0 = lo_of(b, ax.column), r0 = lo_of(b, ax.row);
  const unsigned c1 = std::min(hi_of(b, ax.column), slice.ni() - 1), r1 = std::min(hi_of(b, ax.row), slice.nj() - 1);
  if (c0 > c1 || r0 > r1) return true;

  uchar* bits = image_.bits();
  const qsizetype bpl = image_.bytesPerLine();
  for (unsigned r = r0; r <= r1; ++r) {
    uchar* out = bits + qsizetype(r) * bpl;
    for (unsigned c = c0; c <= c1; ++c) out[c] = slice(c, r);
  }
  const QRect changed(int(c0), int(r0), int(c1 - c0 + 1), int(r1 - r0 + 1));
  pixmap_dirty_ = pixmap_dirty_.united(changed);
  update(QRectF((c0 - 0.5) * a_, (r0 - 0.5) * b_, changed.width() * a_, changed.height() * b_));
  return true;
}

const QPixmap& welk_overlay_slice_graphic::pixmap()
{
  if (pixmap_stale_) {
    pixmap_ = QPixmap::fromImage(image_);
    pixmap_stale_ = false;
    pixmap_dirty_ = QRect();
  } else if (!pixmap_dirty_.isEmpty()) {
    QPainter painter(&pixmap_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(pixmap_dirty_.topLeft(), image_, pixmap_dirty_);
    pixmap_dirty_ = QRect();
  }
  return pixmap_;
}

QRectF welk_overlay_slice_graphic::boundingRect() const { return rect_; }

void welk_overlay_slice_graphic::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
  if (image_.isNull()) return;
  const QPixmap& picture = pixmap();
  painter->save();
  painter->scale(a_, b_);
  painter->drawPixmap(QPointF(-0.5, -0.5), picture);
  painter->restore();
}

// ---- label editing ---------------------------------------------------------------------------

void welk_overlay_slice_graphic::brush_to(const QPointF& p, bool new_stroke)
{
  const blobs::pixel_point q = blobs::to_pixel(p.x(), p.y(), widths());
  blobs::byte_slice slice;
  if (!current_slice(slice)) {
    last_point_ = q;
    return;
  }
  const std::uint8_t value = overlay_->paint_value();
  const blobs::pixel_point from = new_stroke ? q : last_point_;
  if (new_stroke) {
    blobs::paint_disk(slice, q.x, q.y, blobs::brush_radius, value);
    last_point_ = q;
  } else {
    blobs::brush_segment(slice, last_point_, q, value);
  }
  // Every disk lies within the radius of the segment, give or take the pixel it starts in.
  const double reach = blobs::brush_radius + 1;
  announce_slice_change(std::min(from.x, q.x) - reach, std::max(from.x, q.x) + reach, std::min(from.y, q.y) - reach,
                        std::max(from.y, q.y) + reach);
}

void welk_overlay_slice_graphic::select_blob(const QPointF& p)
{
  blob_chords_.clear();
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  long i, j;
  pixel_of(p, i, j);
  blob_chords_ = blobs::select_blob(slice, i, j);
}

void welk_overlay_slice_graphic::set_blob_value(const QPointF& p, std::uint8_t value)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  select_blob(p);
  blobs::set_chords_value(slice, blob_chords_, value);
  announce_change();
}

void welk_overlay_slice_graphic::delete_value(std::uint8_t value)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  blobs::delete_value(slice, value);
  announce_change();
}

void welk_overlay_slice_graphic::copy_slice_from(int k)
{
  blobs::byte_slice slice;
  if (!current_slice(slice) || k == current_index() || k < 0 || k >= int(n_slices())) return;
  blobs::copy_slice(slice, imaging::slice(overlay_->voxels(), unsigned(k), slice_format_));
  announce_change();
}

void welk_overlay_slice_graphic::copy_mask_from(int k, std::uint8_t value)
{
  blobs::byte_slice slice;
  if (!current_slice(slice) || k == current_index() || k < 0 || k >= int(n_slices())) return;
  blobs::copy_mask(slice, imaging::slice(overlay_->voxels(), unsigned(k), slice_format_), value);
  announce_change();
}

void welk_overlay_slice_graphic::fill_blobs(std::uint8_t value)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  blobs::fill_holes(slice, value);
  announce_change();
}

void welk_overlay_slice_graphic::fill_all_blobs(std::uint8_t value)
{
  if (!overlay_ || !has_pixels(overlay_->voxels())) return;
  const unsigned n = n_slices();
  for (unsigned k = 0; k < n; ++k) {
    blobs::byte_slice slice = imaging::slice(overlay_->voxels(), k, slice_format_);
    blobs::fill_holes(slice, value);
  }
  announce_change();
}

// ---- image slice and features ----------------------------------------------------------------

welk_overlay_slice_graphic::image_key welk_overlay_slice_graphic::key_now() const
{
  image_key key;
  key.valid = true;
  key.index = current_index();
  key.format = slice_format_;
  if (overlay_ && overlay_->image_ptr() && *overlay_->image_ptr()) {
    const imaging::volume_ptr& image = *overlay_->image_ptr();
    key.image = image;
    key.ni = image->ni();
    key.nj = image->nj();
    key.nk = image->nk();
    key.nplanes = image->nplanes();
    key.pixel = image->format();
  }
  return key;
}

bool welk_overlay_slice_graphic::same_key(const image_key& a, const image_key& b)
{
  // Owner comparison: a weak pointer keeps its control block, so a later image never matches an
  // earlier one, even when it is allocated at the same address.
  const bool same_image = !a.image.owner_before(b.image) && !b.image.owner_before(a.image);
  return a.valid && b.valid && same_image && a.index == b.index && a.format == b.format && a.ni == b.ni &&
         a.nj == b.nj && a.nk == b.nk && a.nplanes == b.nplanes && a.pixel == b.pixel;
}

const blobs::float_slice& welk_overlay_slice_graphic::image_slice()
{
  const image_key key = key_now();
  if (same_key(key, image_slice_key_)) return image_slice_;
  image_slice_key_ = key;
  image_slice_ = blobs::float_slice();
  const imaging::view3d_base* image = overlay_ ? overlay_->image() : nullptr;
  if (!image || key.index < 0) return image_slice_;
  const blobs::image_slice_status status = blobs::float_image_slice(*image, key.index, slice_format_, image_slice_);
  if (status == blobs::image_slice_status::unsupported_format)
    std::cout << "welk_overlay_slice_graphic can't cope with image type:" << imaging::name(image->format())
              << std::endl;
  return image_slice_;
}

const blobs::float_slice& welk_overlay_slice_graphic::feature_slice()
{
  const image_key key = key_now();
  if (same_key(key, features_key_)) return features_;
  blobs::compute_features(image_slice(), features_);
  features_key_ = key;
  return features_;
}

// ---- growing and thresholding ----------------------------------------------------------------

void welk_overlay_slice_graphic::grow_blob(const QPointF& p)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) return;
  long i, j;
  pixel_of(p, i, j);
  blobs::grow_blob(slice, feature_slice(), i, j);
  announce_change();
}

float welk_overlay_slice_graphic::threshold_event(const QPointF& p, const QPoint& screen_pos,
                                                   blobs::threshold_phase phase)
{
  blobs::byte_slice slice;
  if (!current_slice(slice)) {
    // No slice to work on: the gesture has no blob, and a release keeps the threshold.
    if (phase == blobs::threshold_phase::press) {
      threshold_.label = 0;
      threshold_.blob.clear();
      threshold_.press_x = screen_pos.x();
      threshold_.press_y = screen_pos.y();
    }
    return 0.0f;
  }
  long i, j;
  pixel_of(p, i, j);
  // An empty slice of features leaves the gesture without a blob; only a press needs them
  // before the label check, so a move of an empty gesture computes nothing.
  const bool press = phase == blobs::threshold_phase::press;
  if (!press && threshold_.label == 0) return 0.0f;
  const blobs::threshold_result r =
      blobs::threshold_step(threshold_, slice, feature_slice(), i, j, screen_pos.x(), screen_pos.y(), phase);
  if (!r.applied) return 0.0f;
  // Only the blob's pixels change.
  double c0 = HUGE_VAL, c1 = -HUGE_VAL, r0 = HUGE_VAL, r1 = -HUGE_VAL;
  for (const imaging::chord& c : threshold_.blob) {
    c0 = std::min(c0, double(c.ilo));
    c1 = std::max(c1, double(c.ihi));
    r0 = std::min(r0, double(c.j));
    r1 = std::max(r1, double(c.j));
  }
  announce_slice_change(c0, c1, r0, r1);
  return r.t;
}

float welk_overlay_slice_graphic::threshold_blob(const QPointF& p, const QPoint& screen_pos, bool is_press)
{
  return threshold_event(p, screen_pos, is_press ? blobs::threshold_phase::press : blobs::threshold_phase::move);
}

float welk_overlay_slice_graphic::threshold_blob(const QGraphicsSceneMouseEvent* event, bool is_press)
{
  return threshold_blob(event->scenePos(), event->screenPos(), is_press);
}

float welk_overlay_slice_graphic::finish_threshold(const QPointF& p, const QPoint& screen_pos)
{
  return threshold_event(p, screen_pos, blobs::threshold_phase::release);
}

// ---- mouse -----------------------------------------------------------------------------------

void welk_overlay_slice_graphic::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
  // Taking every press makes this item the grabber of the gesture's moves and release.
  event->accept();
  if (event->button() == Qt::RightButton) {
    show_context_menu(event->scenePos(), event->screenPos());
    return;
  }
  gesture_ = overlay_ && overlay_->editable();
  if (!gesture_) return;
  switch (overlay_->mouse_action()) {
    case 1: grow_blob(event->scenePos()); break;
    case 2: threshold_blob(event, true); break;
    default: brush_to(event->scenePos(), true); break;
  }
}

void welk_overlay_slice_graphic::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
  if (!gesture_ || !overlay_ || !overlay_->editable()) return;
  switch (overlay_->mouse_action()) {
    case 1: grow_blob(event->scenePos()); break;
    case 2: threshold_blob(event, false); break;
    default: brush_to(event->scenePos(), false); break;
  }
}

void welk_overlay_slice_graphic::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
  // The right button's gesture is the menu; it records nothing.
  if (event->button() == Qt::RightButton || !gesture_) return;
  gesture_ = false;
  if (!overlay_ || !overlay_->editable()) return;
  if (overlay_->mouse_action() == 2) finish_threshold(event->scenePos(), event->screenPos());
  emit overlay_->big_change_made();
}

// ---- context menu ----------------------------------------------------------------------------

QStringList welk_overlay_slice_graphic::menu_entries() const
{
  const long s = slice_index_;
  const bool valid = s >= 0 && s < long(n_slices());
  const bool below = valid && s > 0, above = valid && s + 1 < long(n_slices());
  QStringList out;
  for (const entry_text& e : entries) {
    if ((e.e == entry::copy_slice_below || e.e == entry::copy_mask_below) && !below) continue;
    if ((e.e == entry::copy_slice_above || e.e == entry::copy_mask_above) && !above) continue;
    out << tr(e.text);
  }
  return out;
}

void welk_overlay_slice_graphic::menu_action(const QString& text, const QPointF& p, const QPoint& screen_pos)
{
  const entry_text* chosen = nullptr;
  for (const entry_text& e : entries)
    if (text == tr(e.text)) chosen = &e;
  if (!chosen) return;
  const int s = slice_index_;
  switch (chosen->e) {
    case entry::delete_blob: set_blob_value(p, overlay_labels::empty); break;
    case entry::delete_green: delete_value(overlay_labels::green); break;
    case entry::delete_red: delete_value(overlay_labels::red); break;
    case entry::delete_blue: delete_value(overlay_labels::blue); break;
    case entry::set_green: set_blob_value(p, overlay_labels::green); break;
    case entry::set_red: set_blob_value(p, overlay_labels::red); break;
    case entry::set_blue: set_blob_value(p, overlay_labels::blue); break;
    case entry::copy_slice_below: copy_slice_from(s - 1); break;
    case entry::copy_slice_above: copy_slice_from(s + 1); break;
    case entry::copy_mask_below: copy_mask_from(s - 1, overlay_labels::green); break;
    case entry::copy_mask_above: copy_mask_from(s + 1, overlay_labels::green); break;
    case entry::grow: grow_blob(p); break;
    case entry::threshold: threshold_blob(p, screen_pos, true); break;
    case entry::fill_green: fill_blobs(overlay_labels::green); break;
    case entry::fill_red: fill_blobs(overlay_labels::red); break;
    case entry::fill_blue: fill_blobs(overlay_labels::blue); break;
    case entry::fill_all_green: fill_all_blobs(overlay_labels::green); break;
    case entry::fill_all_red: fill_all_blobs(overlay_labels::red); break;
    case entry::fill_all_blue: fill_all_blobs(overlay_labels::blue); break;
  }
}

void welk_overlay_slice_graphic::show_context_menu(const QPointF& p, const QPoint& screen_pos)
{
  const QStringList choices = menu_entries();
  QString chosen;
  if (menu_runner_) {
    chosen = menu_runner_(choices, screen_pos);
  } else {
    QMenu menu;
    std::vector<QAction*> actions;
    for (const QString& c : choices) actions.push_back(menu.addAction(c));
    // Recognised by the action itself: a style may add shortcut marks to the shown text.
    const QAction* picked = menu.exec(screen_pos);
    for (std::size_t n = 0; n < actions.size(); ++n)
      if (actions[n] == picked) chosen = choices[int(n)];
  }
  if (!chosen.isEmpty()) menu_action(chosen, p, screen_pos);
}

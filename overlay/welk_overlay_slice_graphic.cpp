#include "overlay/welk_overlay_slice_graphic.h"

#include <QAction>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <iterator>
#include <array>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "overlay/welk_overlay.h"
#include "widgets/zarn_convert_image.h"

namespace {

// The menu entries, in menu order; the copies are shown only where the neighbour exists.
enum class entry {
  delete_blob,
  delete_green,
  delete_red,
  delete_blue,
  set_green,
  set_red,
  set_blue,
  set_active,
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
    {entry::set_active, QT_TRANSLATE_NOOP("welk_overlay_slice_graphic", "Set Blob to active label")},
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

// A copy of src in memory order of its pixels, tile by tile, each tile written row by row: a
// slice cut across the volume's rows has every pixel in a cache line of its own, and one whose
// columns cross the rows (JI, KI) reads few source rows per tile, all cached until it is done.
template <class T> void gather_by_columns(const imaging::view2d<T>& src, imaging::view2d<T>& out)
{
  constexpr unsigned tile = 16;
  out.set_size(src.ni(), src.nj(), 1);
  const unsigned ni = src.ni(), nj = src.nj();
  const std::ptrdiff_t is = src.istep(), js = src.jstep();
  const T* top = src.top_left_ptr();
  T* dst = out.top_left_ptr();
  for (unsigned j0 = 0; j0 < nj; j0 += tile)
    for (unsigned i0 = 0; i0 < ni; i0 += tile) {
      const unsigned j1 = std::min(nj, j0 + tile), i1 = std::min(ni, i0 + tile);
      for (unsigned j = j0; j < j1; ++j) {
        const T* s = top + std::ptrdiff_t(j) * js;
        T* d = dst + std::size_t(j) * ni;
        for (unsigned i = i0; i < i1; ++i) d[i] = s[std::ptrdiff_t(i) * is];
      }
    }
}

// A slice of 16-bit labels as a premultiplied ARGB32 picture (what the pixmap holds, so that
// making it is a copy), each value through the table (one premultiplied entry per value): an
// indexed picture holds 256 colours only.
void wide_picture(const imaging::view2d<std::uint16_t>& slice, const std::vector<QRgb>& table, QImage& image)
{
  if (slice.ni() == 0 || slice.nj() == 0) {
    image = QImage();
    return;
  }
  if (image.width() != int(slice.ni()) || image.height() != int(slice.nj()) ||
      image.format() != QImage::Format_ARGB32_Premultiplied)
    image = QImage(int(slice.ni()), int(slice.nj()), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) throw std::bad_alloc();
  const QRgb* colours = table.data();
  for (unsigned j = 0; j < slice.nj(); ++j) {
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(j)));
    const std::uint16_t* row = slice.top_left_ptr() + std::ptrdiff_t(j) * slice.jstep();
    const std::ptrdiff_t is = slice.istep();
    for (unsigned i = 0; i < slice.ni(); ++i) out[i] = colours[row[std::ptrdiff_t(i) * is]];
  }
}

// The brush's outline. Its shape is empty, so that presses and the editor's item under the mouse
// find the overlay graphic beneath it. Its bounds are the ellipse's own (the base class would take
// them from the shape): the views pad every repaint by two pixels, more than the cosmetic pen
// reaches outside.
class outline_item : public QGraphicsEllipseItem {
 public:
  using QGraphicsEllipseItem::QGraphicsEllipseItem;
  QPainterPath shape() const override { return QPainterPath(); }
  QRectF boundingRect() const override { return rect(); }
};

}  // namespace

welk_overlay_slice_graphic::welk_overlay_slice_graphic()
{
  setFlag(QGraphicsItem::ItemIsSelectable, true);
  setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
  setZValue(101.0);
  outline_ = new outline_item(this);
  outline_->setAcceptedMouseButtons(Qt::NoButton);
  outline_->setBrush(Qt::NoBrush);
  outline_->hide();
}

welk_overlay_slice_graphic::~welk_overlay_slice_graphic() = default;

void welk_overlay_slice_graphic::set_object(welk_geometric_object* object)
{
  welk_slice_graphic::set_object(object);
  overlay_ = dynamic_cast<welk_overlay*>(object);
  editing_.set_overlay(overlay_);
  if (overlay_)
    connect(overlay_, &welk_overlay::brush_changed, this, &welk_overlay_slice_graphic::update_brush_outline,
            Qt::UniqueConnection);
  update_view();
}

// ---- geometry --------------------------------------------------------------------------------

std::array<double, 3> welk_overlay_slice_graphic::voxel_width() const
{
  return overlay_ ? overlay_->voxel_width() : std::array<double, 3>{1.0, 1.0, 1.0};
}

imaging::along_slice<double> welk_overlay_slice_graphic::widths() const
{
  const std::array<double, 3> w = voxel_width();
  return imaging::slice_widths(slice_format_, w[0], w[1], w[2]);
}

unsigned welk_overlay_slice_graphic::n_slices() const { return editing_.n_slices(slice_format_); }

imaging::slice_location welk_overlay_slice_graphic::location_of(const QPointF& p) const
{
  imaging::voxel_grid grid;
  grid.widths = voxel_width();
  if (overlay_) grid.size = {overlay_->voxels().ni(), overlay_->voxels().nj(), overlay_->voxels().nk()};
  const imaging::point3d world = imaging::slice_to_world(slice_format_, grid, p.x(), p.y(), slice_position_);
  return imaging::locate(slice_format_, grid, world).value_or(imaging::slice_location{});
}

void welk_overlay_slice_graphic::set_slice_position(double position)
{
  const double before = slice_position_;
  slice_position_ = position;
  const long k = current_index();
  if (overlay_ && k >= 0 && k == slice_index_ && !image_.isNull() && drawn_format_ == slice_format_ &&
      table_alpha_ == overlay_->alpha()) {
    const imaging::along_slice<double> w = widths();
    if (w.column == a_ && w.row == b_) return;
  }
  slice_position_ = before;
  welk_slice_graphic::set_slice_position(position);
}

long welk_overlay_slice_graphic::current_index() const
{
  return editing_.index_of({slice_format_, location_of(QPointF()).index});
}

blobs::pixel_point welk_overlay_slice_graphic::pixel_point_of(const QPointF& p) const
{
  const imaging::slice_location at = location_of(p);
  return {at.column, at.row};
}

// ---- drawing ---------------------------------------------------------------------------------

const std::vector<QRgb>& welk_overlay_slice_graphic::colour_table()
{
  const std::uint8_t alpha = overlay_->alpha();
  // An entry for every value the storage holds, so that every voxel is a valid index.
  const unsigned entries = overlay_->voxels().wide() ? imaging::max_label + 1 : 256;
  if (table_alpha_ != alpha || table_version_ != overlay_->labels_version() || table_.size() != entries) {
    table_ = overlay_labels::colour_table(overlay_->labels(), alpha, entries);
    if (entries > 256)
      for (QRgb& c : table_) c = qPremultiply(c);
    table_alpha_ = alpha;
    table_version_ = overlay_->labels_version();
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

  // Let go of a cached image slice that no longer fits at once, rather than keep an image that
  // the editor has dropped.
  editing_.drop_stale_caches(current());
  if (mouse_at_) update_brush_outline();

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

  if (overlay_->voxels().wide()) {
    imaging::view2d<std::uint16_t> slice = imaging::slice(overlay_->voxels().words(), unsigned(k), slice_format_);
    if (std::abs(slice.istep()) > std::abs(slice.jstep()) && slice.nj() > 1) {
      gather_by_columns(slice, gathered_wide_);
      slice = gathered_wide_;
    }
    wide_picture(slice, colour_table(), image_);
  } else {
    gathered_wide_ = imaging::view2d<std::uint16_t>();
    imaging::view2d<std::uint8_t> slice = imaging::slice(overlay_->voxels().bytes(), unsigned(k), slice_format_);
    if (std::abs(slice.istep()) > std::abs(slice.jstep()) && slice.nj() > 1) {
      gather_by_columns(slice, gathered_);
      slice = gathered_;
    }
    zarn_convert_image(slice, colour_table(), image_);
  }
  drawn_format_ = slice_format_;
  drawn_wide_ = overlay_->voxels().wide();
  // The pixmap is made when the item is next painted, so that several redraws between two
  // paints cost one conversion.
  pixmap_stale_ = true;
  pixmap_dirty_ = QRect();

  const imaging::along_slice<double> w = widths();
  a_ = w.column;
  b_ = w.row;
  rect_ = image_.isNull() ? QRectF()
                          : QRectF(-a_ / 2, -b_ / 2, a_ * image_.width(), b_ * image_.height());
  update();
}

bool welk_overlay_slice_graphic::redraw_changed_box(const voxel_box& box)
{
  // Only a picture of this very slice, drawn the same way, can be patched.
  const long k = current_index();
  if (image_.isNull() || k < 0 || k != slice_index_ || drawn_format_ != slice_format_ ||
      table_alpha_ != overlay_->alpha() || table_version_ != overlay_->labels_version() ||
      drawn_wide_ != overlay_->voxels().wide())
    return false;
  const imaging::along_slice<double> w = widths();
  if (w.column != a_ || w.row != b_) return false;
  return overlay_->voxels().visit([&](const auto& v) { return patch_box(imaging::slice(v, unsigned(k), slice_format_), box); });
}

template <class T> bool welk_overlay_slice_graphic::patch_box(const imaging::view2d<T>& slice, const voxel_box& box)
{
  const long k = slice_index_;
  if (int(slice.ni()) != image_.width() || int(slice.nj()) != image_.height()) return false;

  const imaging::slice_frame ax = *imaging::slice_axes(slice_format_);
  if (unsigned(k) < box.lo(ax.normal) || unsigned(k) > box.hi(ax.normal)) return true;  // not this slice
  unsigned c0 = box.lo(ax.column), r0 = box.lo(ax.row);
  unsigned c1 = std::min(box.hi(ax.column), slice.ni() - 1), r1 = std::min(box.hi(ax.row), slice.nj() - 1);
  if (c0 > c1 || r0 > r1) return true;
  // A reversed axis shows the box's voxels from the other end.
  if (ax.flip_column) std::tie(c0, c1) = std::make_pair(slice.ni() - 1 - c1, slice.ni() - 1 - c0);
  if (ax.flip_row) std::tie(r0, r1) = std::make_pair(slice.nj() - 1 - r1, slice.nj() - 1 - r0);

  uchar* bits = image_.bits();
  const qsizetype bpl = image_.bytesPerLine();
  for (unsigned r = r0; r <= r1; ++r) {
    uchar* out = bits + qsizetype(r) * bpl;
    if constexpr (sizeof(T) == 1) {
      for (unsigned c = c0; c <= c1; ++c) out[c] = slice(c, r);
    } else {
      QRgb* argb = reinterpret_cast<QRgb*>(out);
      for (unsigned c = c0; c <= c1; ++c) argb[c] = table_[slice(c, r)];
    }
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

// ---- mouse -----------------------------------------------------------------------------------

void welk_overlay_slice_graphic::out_of_memory(const QString& what)
{
  // No exception may leave an event handler: the gesture stops, and the editor puts back the
  // labels as they were before it.
  editing_.cancel_gesture();
  if (overlay_) overlay_->gesture_out_of_memory(what);
}

slice_tool_context welk_overlay_slice_graphic::context_of(const QPointF& p, const QPoint& screen_pos)
{
  return {editing_, *overlay_, current(), pixel_point_of(p), screen_pos.x(), screen_pos.y()};
}

void welk_overlay_slice_graphic::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
  // Taking every press makes this item the grabber of the gesture's moves and release.
  event->accept();
  if (event->button() == Qt::RightButton) {
    show_context_menu(event->scenePos(), event->screenPos());
    return;
  }
  // Only the left button edits; the others' presses are taken and do nothing.
  if (event->button() != Qt::LeftButton) return;
  if (!overlay_ || !overlay_->editable()) {
    editing_.cancel_gesture();
    return;
  }
  try {
    overlay_->tool().press(context_of(event->scenePos(), event->screenPos()));
  } catch (const std::bad_alloc&) {
    out_of_memory(tr("editing the labels"));
  }
}

void welk_overlay_slice_graphic::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
  if (!overlay_ || !overlay_->editable()) return;
  try {
    overlay_->tool().move(context_of(event->scenePos(), event->screenPos()));
  } catch (const std::bad_alloc&) {
    out_of_memory(tr("editing the labels"));
  }
}

void welk_overlay_slice_graphic::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
  // The right button's gesture is the menu; it records nothing.
  if (event->button() != Qt::LeftButton) return;
  if (!overlay_ || !overlay_->editable()) {
    editing_.cancel_gesture();
    return;
  }
  bool ended = false;
  try {
    ended = overlay_->tool().release(context_of(event->scenePos(), event->screenPos()));
  } catch (const std::bad_alloc&) {
    out_of_memory(tr("editing the labels"));
    return;
  }
  if (ended) overlay_->end_gesture();
}

// ---- brush outline ---------------------------------------------------------------------------

void welk_overlay_slice_graphic::update_brush_outline()
{
  if (!mouse_at_ || !overlay_ || !overlay_->brushing() || current_index() < 0) {
    outline_->hide();
    return;
  }
  // The disk is round in pixels; a ball is round in millimetres, its radius set along columns.
  const imaging::along_slice<double> w = widths();
  const brush_shape& brush = overlay_->brush();
  const double rx = brush.radius * w.column, ry = brush.ball ? rx : brush.radius * w.row;
  outline_->setRect(QRectF(mouse_at_->x() - rx, mouse_at_->y() - ry, 2 * rx, 2 * ry));
  // Erasing has no colour of its own; white shows on the dark parts of a scan.
  const std::uint8_t label = overlay_->paint_value();
  QPen pen(label == 0 ? QColor(Qt::white) : QColor(overlay_->label_colour(label)));
  pen.setCosmetic(true);
  pen.setWidthF(1.5);
  outline_->setPen(pen);
  outline_->show();
}

QVariant welk_overlay_slice_graphic::itemChange(GraphicsItemChange change, const QVariant& value)
{
  if (change == ItemSceneChange) {
    if (QGraphicsScene* old = scene()) old->removeEventFilter(this);
    mouse_at_.reset();
    outline_->hide();
  } else if (change == ItemSceneHasChanged) {
    if (auto* now = value.value<QGraphicsScene*>()) now->installEventFilter(this);
  }
  return welk_slice_graphic::itemChange(change, value);
}

bool welk_overlay_slice_graphic::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == scene()) {
    if (event->type() == QEvent::GraphicsSceneMouseMove) {
      mouse_at_ = static_cast<QGraphicsSceneMouseEvent*>(event)->scenePos();
      update_brush_outline();
    } else if (event->type() == QEvent::GraphicsSceneLeave) {
      mouse_at_.reset();
      update_brush_outline();
    }
  }
  return welk_slice_graphic::eventFilter(watched, event);
}

// ---- context menu ----------------------------------------------------------------------------

std::vector<int> welk_overlay_slice_graphic::offered_entries() const
{
  const long s = slice_index_;
  const bool valid = s >= 0 && s < long(n_slices());
  const bool below = valid && s > 0, above = valid && s + 1 < long(n_slices());
  std::vector<int> out;
  for (int n = 0; n < int(std::size(entries)); ++n) {
    const entry e = entries[n].e;
    if ((e == entry::copy_slice_below || e == entry::copy_mask_below) && !below) continue;
    if ((e == entry::copy_slice_above || e == entry::copy_mask_above) && !above) continue;
    out.push_back(n);
  }
  // The chosen tool's entries follow, numbered after the table's.
  if (overlay_)
    for (int m = 0; m < int(overlay_->tool().menu_entries().size()); ++m) out.push_back(int(std::size(entries)) + m);
  return out;
}

QStringList welk_overlay_slice_graphic::menu_entries() const
{
  QStringList out;
  for (const int n : offered_entries()) {
    if (n < int(std::size(entries)))
      out << tr(entries[n].text);
    else
      out << overlay_->tool().menu_entries().value(n - int(std::size(entries)));
  }
  return out;
}

void welk_overlay_slice_graphic::menu_action(const QString& text, const QPointF& p, const QPoint& screen_pos)
{
  const QStringList shown = menu_entries();
  const std::vector<int> offered = offered_entries();
  const int at = int(shown.indexOf(text));
  if (at >= 0) apply_offered(offered[std::size_t(at)], p, screen_pos);
}

void welk_overlay_slice_graphic::apply_offered(int n, const QPointF& p, const QPoint& screen_pos)
{
  if (n < 0 || !overlay_) return;
  const int own = int(std::size(entries));
  const QString text = n < own ? tr(entries[n].text) : overlay_->tool().menu_entries().value(n - own);
  const overlay_slice here = current();
  const blobs::pixel_point q = pixel_point_of(p);
  // The copies name their neighbours from the slice last drawn, as the menu offered them.
  const long s = slice_index_;
  // An operation that changed the labels ends, like a gesture, with a recorded state.
  bool changed = false;
  const QMetaObject::Connection watch =
      overlay_ ? connect(overlay_, &welk_geometric_object::object_changed, this, [&changed] { changed = true; })
               : QMetaObject::Connection();
  try {
    if (n < own)
      apply_entry(int(entries[n].e), here, q, s, screen_pos);
    else
      overlay_->tool().menu_action(n - own, {editing_, *overlay_, here, q, screen_pos.x(), screen_pos.y()});
  } catch (const std::bad_alloc&) {
    disconnect(watch);
    out_of_memory(tr("\"%1\"").arg(text));
    return;
  }
  disconnect(watch);
  if (changed) overlay_->end_gesture();
}

void welk_overlay_slice_graphic::apply_entry(int chosen, const overlay_slice& here, const blobs::pixel_point& q, long s,
                                             const QPoint& screen_pos)
{
  const std::uint8_t empty = value_of(overlay_label::empty), green = value_of(overlay_label::green),
                     red = value_of(overlay_label::red), blue = value_of(overlay_label::blue);
  switch (entry(chosen)) {
    case entry::delete_blob: editing_.set_blob_value(here, q, empty); break;
    case entry::delete_green: editing_.delete_value(here, green); break;
    case entry::delete_red: editing_.delete_value(here, red); break;
    case entry::delete_blue: editing_.delete_value(here, blue); break;
    case entry::set_green: editing_.set_blob_value(here, q, green); break;
    case entry::set_red: editing_.set_blob_value(here, q, red); break;
    case entry::set_blue: editing_.set_blob_value(here, q, blue); break;
    case entry::set_active: editing_.set_blob_value(here, q, overlay_->active_label()); break;
    case entry::copy_slice_below: editing_.copy_slice_from(here, s - 1); break;
    case entry::copy_slice_above: editing_.copy_slice_from(here, s + 1); break;
    case entry::copy_mask_below: editing_.copy_mask_from(here, s - 1, green); break;
    case entry::copy_mask_above: editing_.copy_mask_from(here, s + 1, green); break;
    case entry::grow: editing_.grow_blob(here, q); break;
    case entry::threshold:
      editing_.threshold_blob(here, q, screen_pos.x(), screen_pos.y(), blobs::threshold_phase::press);
      break;
    case entry::fill_green: editing_.fill_blobs(here, green); break;
    case entry::fill_red: editing_.fill_blobs(here, red); break;
    case entry::fill_blue: editing_.fill_blobs(here, blue); break;
    case entry::fill_all_green: editing_.fill_all_blobs(slice_format_, green); break;
    case entry::fill_all_red: editing_.fill_all_blobs(slice_format_, red); break;
    case entry::fill_all_blue: editing_.fill_all_blobs(slice_format_, blue); break;
  }
}

void welk_overlay_slice_graphic::show_context_menu(const QPointF& p, const QPoint& screen_pos)
{
  if (!overlay_ || overlay_->locked()) return;
  // The entries offered now, applied by which one was picked: never by matching the shown text,
  // which a style or a translation may change.
  const std::vector<int> offered = offered_entries();
  const QStringList choices = menu_entries();
  int chosen = -1;
  if (menu_runner_) {
    const int at = int(choices.indexOf(menu_runner_(choices, screen_pos)));
    if (at >= 0) chosen = offered[std::size_t(at)];
  } else {
    QMenu menu;
    std::vector<QAction*> actions;
    for (const QString& c : choices) actions.push_back(menu.addAction(c));
    const QAction* picked = menu.exec(screen_pos);
    for (std::size_t n = 0; n < actions.size(); ++n)
      if (actions[n] == picked) chosen = offered[n];
  }
  if (chosen >= 0) apply_offered(chosen, p, screen_pos);
}

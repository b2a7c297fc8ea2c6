#include "overlay/welk_overlay.h"

#include <QColor>
#include <algorithm>
#include <cmath>

#include "overlay/welk_overlay_projection_item.h"
#include "overlay/welk_overlay_slice_graphic.h"

QRgb overlay_labels::label_colour(const label_table& table, label_value label)
{
  if (label == 0) return qRgba(0, 0, 0, 0);
  const label_rgba c = table.colour(label);
  return qRgb(c.r, c.g, c.b);
}

std::vector<QRgb> overlay_labels::colour_table(const label_table& table, std::uint8_t alpha, unsigned entries)
{
  std::vector<QRgb> out(entries, qRgba(0, 0, 0, 0));
  for (unsigned v = 1; v < entries; ++v) {
    const label_value label = label_value(v);
    if (!table.visible(label)) continue;
    const QRgb c = label_colour(table, label);
    const int a = int(alpha) * table.colour(label).a / 255;  // 255 * 255 / 255 stays 255
    out[v] = qRgba(qRed(c), qGreen(c), qBlue(c), a);
  }
  return out;
}

welk_overlay::welk_overlay()
{
  connect(&surfaces_, &welk_overlay_surfaces::ready, this, &welk_geometric_object::projection_changed);
  connect(&surfaces_, &welk_overlay_surfaces::refused, this, &welk_overlay::surfaces_refused);
  connect(&surfaces_, &welk_overlay_surfaces::out_of_memory, this, &welk_overlay::surfaces_out_of_memory);
}
welk_overlay::~welk_overlay() = default;

namespace {
// Clears the overlay's change box while it lives, so that a change announced from inside another
// announcement is seen as a change anywhere.
struct unboxed {
  voxel_box& box;
  bool& has;
  voxel_box saved_box;
  bool saved_has;
  unboxed(voxel_box& b, bool& h) : box(b), has(h), saved_box(b), saved_has(h) { has = false; }
  ~unboxed()
  {
    box = saved_box;
    has = saved_has;
  }
};
}  // namespace

void welk_overlay::set_editable(bool editable)
{
  if (editable_ == editable) return;
  editable_ = editable;
  emit brush_changed();
}

void welk_overlay::set_mouse_action(overlay_action action) { set_tool(action_tool(action)); }

void welk_overlay::set_tool(const slice_tool& tool)
{
  tool_ = &tool;
  if (mouse_action_ == tool.action()) return;
  mouse_action_ = tool.action();
  emit brush_changed();
}

void welk_overlay::set_paint_value(label_value value)
{
  if (paint_value_ == value) return;
  paint_value_ = value;
  emit brush_changed();
}

void welk_overlay::set_active_label(label_value label)
{
  if (label == 0 || label == active_label_) return;
  active_label_ = label;
  emit active_label_changed(label);
}

void welk_overlay::set_labels(const label_table& table)
{
  labels_ = table;
  ++labels_version_;
  emit labels_changed();
  // Only the look changed: the slices and the surfaces' colours, not the surfaces.
  emit_changed_anywhere();
  emit projection_changed();
}

void welk_overlay::set_label_visible(label_value label, bool visible)
{
  if (label == 0 || labels_.visible(label) == visible) return;
  label_table table = labels_;
  table.set_visible(label, visible);
  set_labels(table);
}

void welk_overlay::set_brush(const brush_shape& brush)
{
  brush_shape b = brush;
  b.radius = std::isnan(b.radius) ? brush_.radius
                                  : std::clamp(b.radius, blobs::min_brush_radius, blobs::max_brush_radius);
  if (b.radius == brush_.radius && b.ball == brush_.ball) return;
  brush_ = b;
  emit brush_changed();
}

void welk_overlay::set_alpha(std::uint8_t alpha)
{
  alpha_ = alpha;
  // Only the look changed: the surfaces stay as they are.
  emit_changed_anywhere();
}

void welk_overlay::set_size(unsigned ni, unsigned nj, unsigned nk, const imaging::volume_geometry& geometry)
{
  if (voxels_.wide() || voxels_.ni() != ni || voxels_.nj() != nj || voxels_.nk() != nk) {
    // The old buffer goes first, so that the two are never held at once. A new buffer comes
    // zeroed; filling it would only make the system hand out all its pages at once (1 GB for a
    // 1024^3 image) instead of as they are painted.
    voxels_ = imaging::label_volume();
    voxels_ = imaging::label_volume(ni, nj, nk);
  } else {
    voxels_.bytes().fill(0);
  }
  geometry_ = geometry;
  announce_change();
  surfaces_.note_new_empty_volume();
  update_surfaces();
}

void welk_overlay::set_size(unsigned ni, unsigned nj, unsigned nk, double wi, double wj, double wk)
{
  imaging::volume_geometry g;
  g.widths = {wi, wj, wk};
  set_size(ni, nj, nk, g);
}

void welk_overlay::set_voxels(const imaging::label_volume& voxels, const imaging::volume_geometry& geometry)
{
  voxels_ = voxels.deep_copy();
  geometry_ = geometry;
  surfaces_.note_new_volume();
  announce_change();
  update_surfaces();
}

void welk_overlay::take_voxels(imaging::label_volume voxels, const imaging::volume_geometry& geometry,
                               bool zeros)
{
  voxels_ = std::move(voxels);
  geometry_ = geometry;
  // After the announcement, which counts as a change of the voxels and would undo "zeros".
  announce_change();
  if (zeros) surfaces_.note_new_empty_volume();
  else surfaces_.note_new_volume();
  update_surfaces();
}

void welk_overlay::set_voxels(const imaging::label_volume& voxels, double wi, double wj, double wk)
{
  imaging::volume_geometry g;
  g.widths = {wi, wj, wk};
  set_voxels(voxels, g);
}


void welk_overlay::make_room_for(label_value value)
{
  if (voxels_.holds(value)) return;
  voxels_.widen();
  // Every picture is drawn anew with the wider colour table.
  emit_changed_anywhere();
}

void welk_overlay::set_surfaces_shown(bool shown)
{
  if (shown == surfaces_.enabled()) return;
  surfaces_.set_enabled(shown);
  emit projection_changed();
}

void welk_overlay::forget_changes()
{
  announced_ = voxel_box{1, 0, 1, 0, 1, 0};
  announced_anywhere_ = false;
}

std::optional<voxel_box> welk_overlay::announced_changes() const
{
  if (announced_anywhere_) return std::nullopt;
  return announced_;
}

void welk_overlay::end_gesture()
{
  const bool outer = gesture_announced_;
  gesture_announced_ = true;
  emit big_change_made();
  gesture_announced_ = outer;
}

void welk_overlay::announce_change()
{
  announced_anywhere_ = true;
  surfaces_.note_change_anywhere();
  emit_changed_anywhere();
}

void welk_overlay::emit_changed_anywhere()
{
  unboxed everywhere(changed_box_, has_changed_box_);
  emit object_changed();
}

void welk_overlay::announce_change_in(const voxel_box& box)
{
  surfaces_.note_change(box);
  // Restored afterwards: an announcement made by a receiver of another ends with the outer one.
  if (box.i0 <= box.i1 && box.j0 <= box.j1 && box.k0 <= box.k1) {
    if (announced_.i0 > announced_.i1 || announced_.j0 > announced_.j1 || announced_.k0 > announced_.k1) {
      announced_ = box;
    } else {
      announced_.i0 = std::min(announced_.i0, box.i0);
      announced_.i1 = std::max(announced_.i1, box.i1);
      announced_.j0 = std::min(announced_.j0, box.j0);
      announced_.j1 = std::max(announced_.j1, box.j1);
      announced_.k0 = std::min(announced_.k0, box.k0);
      announced_.k1 = std::max(announced_.k1, box.k1);
    }
  }
  unboxed outer(changed_box_, has_changed_box_);
  changed_box_ = box;
  has_changed_box_ = true;
  emit object_changed();
}

welk_slice_graphic* welk_overlay::new_slice_graphic()
{
  auto* graphic = new welk_overlay_slice_graphic;
  graphic->set_object(this);
  return graphic;
}

welk_projection_item* welk_overlay::new_projection_item() { return new welk_overlay_projection_item(this); }

imaging::point3d welk_overlay::reference_point() const { return imaging::point3d(0, 0, 0); }



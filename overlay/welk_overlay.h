#pragma once
// The label volume painted over the image: values 0 to 65535 (a byte a voxel while they fit in
// one, see imaging::label_volume), 0 empty, 1 green, 2 red, 3 blue, any other value a label of its
// own colour. The editor owns the single overlay and keeps it the
// size of the image. The labels' colours, names and visibility travel with it (labels()).

#include <QRgb>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/view3d.h"
#include "overlay/label_table.h"
#include "overlay/label_surface.h"
#include "overlay/overlay_editing.h"
#include "overlay/slice_tool.h"
#include "overlay/welk_overlay_surfaces.h"
#include "slices/welk_geometric_object.h"

// The colours labels are shown in. Every user of a label's colour (the slice pictures, swatches,
// the brush's outline, the 3D view) takes it from here, so that a loaded table shows everywhere.
namespace overlay_labels {
// The colour of a label as the table gives it, opaque; label 0 is fully transparent.
QRgb label_colour(const label_table& table, label_value label);
// The ARGB entries the slice pictures are drawn with, one per value below entries (256 for byte
// labels, 65536 for wide ones): each label's colour with the overlay's opacity times the label's
// own, hidden labels and label 0 fully transparent.
std::vector<QRgb> colour_table(const label_table& table, std::uint8_t alpha, unsigned entries = 256);
}  // namespace overlay_labels

class welk_overlay : public welk_geometric_object, public overlay_volume {
  Q_OBJECT

 public:
  welk_overlay();
  ~welk_overlay() override;

  // The image the overlay lies over: the editor's handle, read by the blob tools (not owned).
  void set_image_ptr(const imaging::volume_ptr* image_ptr) { image_ptr_ = image_ptr; }
  // The editing state; each emits brush_changed() when it changes something.
  void set_editable(bool editable);
  // A bare action for the left button (action_tool), or the chosen editing tool (not owned;
  // it outlives the overlay). Either sets mouse_action().
  void set_mouse_action(overlay_action action);
  void set_tool(const slice_tool& tool);
  void set_paint_value(label_value value);
  // The brush's shape, its radius limited to blobs::min_brush_radius .. max_brush_radius (a
  // radius that is no number keeps the old one); emits brush_changed() when it changes.
  void set_brush(const brush_shape& brush);
  // Stores the opacity and redraws, even when unchanged.
  void set_alpha(std::uint8_t alpha);
  // An all-zero volume of this size (plane count kept, at least one) with this geometry; given
  // widths only, origin 0 and the identity direction.
  void set_size(unsigned ni, unsigned nj, unsigned nk, const imaging::volume_geometry& geometry);
  void set_size(unsigned ni, unsigned nj, unsigned nk, double wi, double wj, double wk);
  // A private copy of the given voxels with this geometry, or these widths.
  void set_voxels(const imaging::label_volume& voxels, const imaging::volume_geometry& geometry);
  void set_voxels(const imaging::label_volume& voxels, double wi, double wj, double wk);
  // As set_voxels, taking over voxels' buffer instead of copying it: the caller hands over a
  // buffer of its own that nothing else writes. zeros: it holds zeros only (a fresh buffer), so
  // that the surfaces need no copy of it. Allocates nothing, so that whoever prepared the
  // buffer can change over to it without a failure half way.
  void take_voxels(imaging::label_volume voxels, const imaging::volume_geometry& geometry, bool zeros);
  // Bytes each voxel's label takes (one or two), for estimates of the memory copies need.
  std::uint64_t bytes_per_voxel() const { return voxels_.bytes_per_voxel(); }
  // Makes the storage hold value (two bytes a voxel when it is past 255), announcing a change
  // anywhere when it widened. Throws std::bad_alloc, leaving the voxels as they were.
  void make_room_for(label_value value) override;

  // The labels' colours, names and visibility. Changing them redraws every view (labels_changed(),
  // then object_changed()); the voxels stay as they are.
  const label_table& labels() const { return labels_; }
  void set_labels(const label_table& table);
  void set_label_visible(label_value label, bool visible);
  // Counts the changes of labels(), so that a picture can tell whether it was drawn with these.
  std::uint64_t labels_version() const { return labels_version_; }
  // The colour label is shown in (overlay_labels::label_colour of labels()).
  QRgb label_colour(label_value label) const { return overlay_labels::label_colour(labels_, label); }

  // The label chosen to paint with, 1 to 65535 (1 at first): what the brush paints in the paint
  // mode of the chooser and what "Set Blob to active label" gives. 0 is refused (erasing is a
  // mode, not a label); emits active_label_changed() when it changes.
  void set_active_label(label_value label);
  label_value active_label() const { return active_label_; }

  // Emits object_changed() for a change that may be anywhere. Every change of the voxels is
  // announced here or in announce_change_in.
  void announce_change() override;
  // Emits object_changed() noting that only the voxels inside box changed, so that a view can
  // redraw just that part (a brush step touches a few voxels of a large volume). Receivers that
  // do not look at the note redraw everything, as for any other object_changed().
  void announce_change_in(const voxel_box& box) override;
  void threshold_applied(float t) override { emit threshold_shown(t); }
  // A gesture did nothing, for the reason given: emits refused(), for the window to show.
  void action_refused(const std::string& reason) override { emit refused(QString::fromStdString(reason)); }
  // While object_changed() is being emitted: the box of the change, or null when the change may
  // be anywhere.
  const voxel_box* changed_box() const { return has_changed_box_ ? &changed_box_ : nullptr; }

  // A running account of the announced changes, so that the undo history can look at just the
  // voxels that changed. forget_changes() starts it afresh (the owner does after recording).
  // announced_changes(): a box holding every change announced in a box since then (lo > hi when
  // none), or nothing once a change anywhere was announced.
  void forget_changes();
  std::optional<voxel_box> announced_changes() const;
  // Stops whatever gesture a slice graphic was in after an allocation failed in it, and emits
  // out_of_memory(what).
  void gesture_out_of_memory(const QString& what) { emit out_of_memory(what); }
  // Ends an editing gesture whose every change was announced: emits big_change_made() with
  // gesture_announced() true, so that the receiver may rely on announced_changes(). A plain
  // emit of big_change_made() (voxels written without announcing) leaves it false.
  void end_gesture();
  bool gesture_announced() const { return gesture_announced_; }

  welk_slice_graphic* new_slice_graphic() override;
  welk_projection_item* new_projection_item() override;
  imaging::point3d reference_point() const override;

  imaging::label_volume& voxels() override { return voxels_; }
  const imaging::label_volume& voxels() const { return voxels_; }
  // Millimetres along i, j, k.
  const std::array<double, 3>& voxel_width() const override { return geometry_.widths; }
  // Where the voxels lie in the world (the image's, so that saved labels stay in register).
  const imaging::volume_geometry& geometry() const { return geometry_; }
  const imaging::volume_ptr* image_ptr() const override { return image_ptr_; }
  // The image under the overlay, or null when there is none.
  const imaging::view3d_base* image() const { return image_ptr_ && *image_ptr_ ? image_ptr_->get() : nullptr; }
  label_value paint_value() const { return paint_value_; }
  const brush_shape& brush() const { return brush_; }
  // Whether a press in a slice graphic paints with the brush (or erases with it).
  bool brushing() const { return editable_ && mouse_action_ == overlay_action::brush; }

  // The labels' surfaces for the 3D view, as last rebuilt (their size trails a new volume's
  // until it has been rebuilt).
  const surfaces::label_surfaces& surfaces() const { return surfaces_.current(); }
  // Rebuilds in the background the surfaces where voxels changed since the last rebuild, as
  // announced; projection_changed() follows when they are in place. New volumes (set_size,
  // set_voxels) ask for it themselves; the editor asks after every recorded or restored state.
  void update_surfaces() { surfaces_.update(); }
  // Whether the projection item draws the surfaces (shown at first); hidden, they are not
  // rebuilt until shown again.
  void set_surfaces_shown(bool shown);
  bool surfaces_shown() const { return surfaces_.enabled(); }
  // Waits for the rebuild under way and those that follow it (for tests and benchmarks).
  void finish_surfaces() { surfaces_.finish(); }
  bool surfaces_busy() const { return surfaces_.busy(); }
  std::uint8_t alpha() const { return alpha_; }
  bool editable() const { return editable_; }
  // While locked (a file is read or written, or labels are worked out, in the background), no
  // menu operation or gesture changes the voxels, whatever the mode.
  void set_locked(bool locked) { locked_ = locked; }
  bool locked() const { return locked_; }
  overlay_action mouse_action() const { return mouse_action_; }
  // What the slice graphics' left button and context menu run.
  const slice_tool& tool() const { return *tool_; }

 signals:
  // An editing gesture of a slice graphic has ended: the editor records an undo state.
  void big_change_made();
  // The brush's shape or label, or whether it paints at all, has changed.
  void brush_changed();
  // labels() has changed.
  void labels_changed();
  void active_label_changed(label_value label);
  // An allocation failed during an editing gesture or menu entry (what: "painting"), which was
  // stopped: the owner puts back the labels as they were before it.
  void out_of_memory(const QString& what);
  // The surfaces were not rebuilt for lack of memory (see welk_overlay_surfaces): refused before
  // starting, with the reason, or failed part way.
  void surfaces_refused(const QString& reason);
  void surfaces_out_of_memory();
  // A threshold gesture applied threshold t, while it drags and at its release.
  void threshold_shown(float t);
  // A gesture did nothing, for this one-line reason.
  void refused(const QString& reason);

 private:
  // object_changed() for a change anywhere, without noting voxels to rebuild.
  void emit_changed_anywhere();

  imaging::label_volume voxels_;
  imaging::volume_geometry geometry_;
  const imaging::volume_ptr* image_ptr_ = nullptr;
  label_value paint_value_ = 0;
  std::uint8_t alpha_ = 170;
  bool editable_ = true;
  overlay_action mouse_action_ = overlay_action::brush;
  const slice_tool* tool_ = &action_tool(overlay_action::brush);
  brush_shape brush_;
  label_table labels_;
  std::uint64_t labels_version_ = 0;
  label_value active_label_ = 1;
  voxel_box changed_box_;
  bool has_changed_box_ = false;
  welk_overlay_surfaces surfaces_{this};
  voxel_box announced_{1, 0, 1, 0, 1, 0};
  bool announced_anywhere_ = true;  // nothing is known before the first forget_changes()
  bool gesture_announced_ = false;
  bool locked_ = false;
};
